// Joining from a Welcome (RFC 9420 §12.4.3.1) and exporting a GroupInfo.
#include <memory>
#include <utility>

#include "mls/framing/mls_message.h"
#include "mls/group/epoch.h"
#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/messages/extensions.h"
#include "mls/messages/key_package.h"
#include "mls/messages/welcome.h"
#include "mls/schedule/psk.h"
#include "mls/schedule/transcript_hash.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/tree_validation.h"
#include "mls/tree/treekem.h"
#include "support/try.h"

namespace mls::group {
namespace {

// The PSKs a Welcome names: external ones only, since a joiner holds no
// earlier epoch of this group.
Result<std::vector<PskWithSecret>> welcome_psks(
    const std::vector<PreSharedKeyId>& ids, const PskLookup& psks) {
  // Lists the PSKs in the order the Welcome names them, each paired with its secret.
  std::vector<PskWithSecret> out;
  for (const PreSharedKeyId& id : ids) {
    // Any resumption PSK fails the whole join.
    if (id.psk_type != PskType::kExternal)
      return error("welcome names a resumption pre-shared key");
    std::optional<Secret> secret =
        psks ? psks(id.psk_id) : std::optional<Secret>();
    if (!secret) return error("welcome names an unknown pre-shared key");
    out.push_back(PskWithSecret{id, std::move(*secret)});
  }
  return out;
}

// What a Welcome gives its recipient once decrypted: the KeyPackage it was
// made for, the GroupSecrets, the PSK secret and the GroupInfo.
struct OpenedWelcome {
  KeyPackageBundle bundle;
  KeyPackage key_package;
  GroupSecrets secrets;
  Secret psk_secret;
  GroupInfo info;
};

// Finds our KeyPackage among the recipients and decrypts what is ours.
Result<OpenedWelcome> open_welcome(const CipherSuite& suite,
                                   const Welcome& welcome,
                                   const KeyPackageLookup& key_packages,
                                   const PskLookup& psks) {
  const EncryptedGroupSecrets* entry = nullptr;
  std::optional<KeyPackageBundle> bundle;
  // The first entry whose ref the lookup knows is used; an error from the lookup ends the join at
  // once.
  for (const EncryptedGroupSecrets& s : welcome.secrets) {
    QUV_ASSIGN_OR_RETURN(bundle, key_packages(s.new_member));
    if (bundle) {
      entry = &s;
      break;
    }
  }
  if (entry == nullptr) return error("welcome is for no key package of ours");
  OpenedWelcome out;
  out.bundle = std::move(*bundle);
  QUV_ASSIGN_OR_RETURN(out.key_package,
                       decode_all<KeyPackage>(out.bundle.key_package));
  // The KeyPackage made for us must use the Welcome's cipher suite.
  if (out.key_package.cipher_suite != welcome.cipher_suite)
    return error("key package and welcome differ in cipher suite");

  // Our init private key opens the entry; the encrypted GroupInfo is passed in along with the
  // entry's ciphertext.
  QUV_ASSIGN_OR_RETURN(out.secrets,
                       decrypt_group_secrets(suite, out.bundle.init_private_key,
                                             welcome.encrypted_group_info,
                                             entry->encrypted_group_secrets));
  QUV_ASSIGN_OR_RETURN(auto found, welcome_psks(out.secrets.psks, psks));
  QUV_ASSIGN_OR_RETURN(out.psk_secret, derive_psk_secret(suite, found));
  // The PSK secret is combined with the joiner secret to give the key that decrypts the GroupInfo.
  QUV_ASSIGN_OR_RETURN(
      Secret welcome_secret,
      derive_welcome_secret(suite, out.secrets.joiner_secret, out.psk_secret));
  QUV_ASSIGN_OR_RETURN(
      Bytes info_bytes,
      decrypt_group_info(suite, welcome_secret, welcome.encrypted_group_info));
  QUV_ASSIGN_OR_RETURN(out.info, decode_all<GroupInfo>(info_bytes));
  const GroupContext& context = out.info.group_context;
  // Both the version and the cipher suite in the decrypted context must match; otherwise the join
  // is refused.
  if (context.version != kProtocolVersionMls10 ||
      context.cipher_suite != out.key_package.cipher_suite)
    return error("group info of another version or cipher suite");
  return out;
}

// The group's tree, from the GroupInfo's extension or else the one given
// beside the Welcome, checked against the GroupInfo (RFC 9420 §12.4.3.1).
Result<RatchetTree> joined_tree(const CipherSuite& suite, const GroupInfo& info,
                                std::optional<ByteSpan> ratchet_tree) {
  RatchetTree tree;
  // A tree in the GroupInfo's extension takes precedence over one passed beside the Welcome.
  if (const Extension* e =
          find_extension(info.extensions, kExtensionRatchetTree)) {
    QUV_ASSIGN_OR_RETURN(tree, parse_ratchet_tree(*e));
  } else if (ratchet_tree) {
    // decode_front reads only the tree itself, so bytes after it are ignored.
    QUV_ASSIGN_OR_RETURN(auto given, decode_front<RatchetTree>(*ratchet_tree));
    tree = std::move(given.first);
  } else {
    return error("no ratchet tree: none in the welcome and none given");
  }
  const GroupContext& context = info.group_context;
  const LeafNode* signer_leaf = tree.leaf(info.signer);
  // The GroupInfo's signer must be a non-blank leaf of this tree, whose key then checks the
  // signature.
  if (signer_leaf == nullptr) return error("group info signer is not a member");
  if (!info.verify_signature(suite, signer_leaf->signature_key))
    return error("group info signature does not verify");
  // Hashes are computed before tree_hash() is read.
  tree.warm_hashes();
  if (tree.tree_hash() != context.tree_hash)
    return error("ratchet tree does not match the group's tree hash");
  LeafNodeRules rules;
  rules.group_id = context.group_id;
  rules.cipher_suite = context.cipher_suite;
  rules.group_extensions = &context.extensions;
  // Leaves are checked against this group's id, cipher suite and extensions.
  QUV_TRY(validate_ratchet_tree(suite, tree, rules));
  return tree;
}

// Our leaf is the one of our KeyPackage.
Result<LeafIndex> find_own_leaf(const RatchetTree& tree, const KeyPackage& kp) {
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(LeafIndex{i});
    // The whole leaf node must be equal to our KeyPackage's leaf, not just its key.
    if (leaf != nullptr && *leaf == kp.leaf_node) return LeafIndex{i};
  }
  return error("our key package is not in the group's tree");
}

}  // namespace

Result<StagedJoin> stage_join(const CipherSuite& suite, ByteSpan welcome_bytes,
                              std::optional<ByteSpan> ratchet_tree,
                              const KeyPackageLookup& key_packages,
                              const JoinConfig& config, const PskLookup& psks) {
  // Read in place: the message stays inside its Result (no variant move).
  Reader reader(welcome_bytes);
  Result<MlsMessage> message = MlsMessage::decode(reader);
  // The decode error is returned as a new error carrying the same text.
  if (!message) return error(message.error());
  const Welcome* welcome = std::get_if<Welcome>(&message->body);
  if (welcome == nullptr) return error("expected a welcome");
  if (welcome->cipher_suite != suite.id())
    return error("welcome of another cipher suite");
  QUV_ASSIGN_OR_RETURN(OpenedWelcome opened,
                       open_welcome(suite, *welcome, key_packages, psks));
  const GroupInfo& info = opened.info;
  const GroupContext& context = info.group_context;
  QUV_ASSIGN_OR_RETURN(RatchetTree tree,
                       joined_tree(suite, info, ratchet_tree));
  QUV_ASSIGN_OR_RETURN(LeafIndex own, find_own_leaf(tree, opened.key_package));

  auto d = std::make_shared<detail::GroupData>();
  d->suite = suite;
  d->config = config;
  d->own_leaf = own;
  // Our leaf's private encryption key is stored under the leaf's node index.
  d->private_keys.emplace(leaf_to_node(own),
                          opened.bundle.encryption_private_key);
  // When a path secret came with the Welcome, the private keys of the nodes it covers, from the
  // signer's path up from our position, are derived and replace any entry at the same node.
  if (opened.secrets.path_secret) {
    QUV_ASSIGN_OR_RETURN(PathSecrets path,
                         derive_path_from(suite, tree, info.signer, own,
                                          *opened.secrets.path_secret));
    for (auto& [node, key] : path.private_keys)
      d->private_keys[node] = std::move(key);
  }
  // The context and tree must be stored before encoded_context reads them to derive the epoch
  // secrets.
  d->context = context;
  d->tree = std::make_shared<const RatchetTree>(std::move(tree));
  QUV_ASSIGN_OR_RETURN(
      EpochSecrets epoch,
      derive_epoch_secrets(suite, opened.secrets.joiner_secret,
                           opened.psk_secret, detail::encoded_context(*d)));
  // A matching confirmation tag shows that our derived epoch secrets are the group's.
  if (!verify_confirmation_tag(suite, epoch.confirmation_key,
                               context.confirmed_transcript_hash,
                               info.confirmation_tag))
    return error("group info confirmation tag does not verify");
  d->confirmation_tag = info.confirmation_tag;
  // The interim hash is kept for the transcript of the next commit.
  d->interim_transcript_hash = interim_transcript_hash(
      suite, context.confirmed_transcript_hash, info.confirmation_tag);
  QUV_TRY(detail::install_epoch(*d, std::move(epoch)));

  StagedJoin out;
  out.state = GroupState(std::move(d));
  out.key_package_ref = opened.bundle.ref;
  // A last-resort key package is kept for reuse; any other should be deleted.
  out.delete_key_package = !is_last_resort(opened.key_package.extensions);
  return out;
}

Result<Bytes> export_group_info(const GroupState& state, const Signer& signer,
                                bool with_ratchet_tree) {
  const detail::GroupData& d = state.data();
  QUV_TRY(detail::need_tree(d));
  // A member who has been removed cannot export a GroupInfo.
  if (!d.active) return error("we are no longer a member of this group");
  GroupInfo info;
  info.group_context = d.context;
  // The tree goes in only on request; without it, joiners need the tree passed beside the Welcome.
  if (with_ratchet_tree)
    info.extensions.push_back(make_ratchet_tree_extension(*d.tree));
  info.confirmation_tag = d.confirmation_tag;
  info.signer = d.own_leaf;
  // Signed as our own leaf, which is what a joiner checks against the leaf's signature key.
  QUV_TRY(info.sign(d.suite, signer.private_key));
  MlsMessage m;
  m.body = std::move(info);
  return encode(m);
}

}  // namespace mls::group
