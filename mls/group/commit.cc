// Commits (RFC 9420 §12.2-§12.4.2): validating and applying proposal lists,
// creating our own commits with their Welcome, and staging received ones.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mls/crypto/parallel.h"
#include "mls/framing/mls_message.h"
#include "mls/group/commit_internal.h"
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
namespace detail {
namespace {

// One proposal of a commit with the leaf that sent it (nullopt for an
// external or new-member sender). The proposal is borrowed from the commit's
// list or the queue of received proposals, which outlive the entry.
struct Entry {
  const Proposal* proposal = nullptr;
  std::optional<LeafIndex> sender;
  // An Add whose key package's signatures we verified when it was given to
  // us (add_members of a ValidKeyPackage).
  bool signatures_verified = false;
};

// What applying a proposal list gives (RFC 9420 §12.3).
struct Applied {
  RatchetTree tree;
  ExtensionList extensions;
  std::vector<LeafIndex> added_leaves;  // in the order of the Adds
  std::vector<const KeyPackage*> added;
  std::vector<PreSharedKeyId> psks;
  bool path_required = false;
  bool removes_own = false;
};

std::string_view key_view(ByteSpan key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()),
                          key.size());
}

LeafNodeRules rules_for(const GroupData& d, const ExtensionList* extensions) {
  LeafNodeRules rules;
  rules.group_id = d.context.group_id;
  rules.cipher_suite = d.context.cipher_suite;
  rules.version = d.context.version;
  rules.group_extensions = extensions;
  return rules;
}

// Checks a single proposal (RFC 9420 §12.1) against the group as it is
// before the commit; `extensions` are the group context extensions in force
// for it (after a GroupContextExtensions of the same list).
Status validate_one(const GroupData& d, const Proposal& p,
                    std::optional<LeafIndex> sender,
                    const ExtensionList& extensions,
                    bool signatures_verified = false) {
  const RatchetTree& tree = *d.tree;
  if (const Add* add = std::get_if<Add>(&p.content)) {
    LeafNodeRules rules = rules_for(d, &extensions);
    rules.signatures_verified = signatures_verified;
    QUV_TRY(validate_key_package(d.suite, add->key_package, rules));
    return {};
  }
  if (const Update* update = std::get_if<Update>(&p.content)) {
    if (!sender) return error("update from a non-member");
    const LeafNode* current = tree.leaf(*sender);
    if (current == nullptr) return error("update from a blank leaf");
    LeafNodeRules rules = rules_for(d, &extensions);
    QUV_TRY(validate_leaf_node(d.suite, update->leaf_node, *sender, rules,
                               LeafNodeSource::kUpdate));
    QUV_TRY(validate_leaf_in_tree(tree, update->leaf_node, *sender));
    if (update->leaf_node.encryption_key == current->encryption_key)
      return error("update keeps the old encryption key");
    return {};
  }
  if (const Remove* remove = std::get_if<Remove>(&p.content)) {
    if (tree.leaf(remove->removed) == nullptr)
      return error("remove of a blank or unknown leaf");
    return {};
  }
  if (const PreSharedKey* psk = std::get_if<PreSharedKey>(&p.content)) {
    if (psk->psk.psk_nonce.size() != d.suite.hash_size())
      return error("psk nonce of the wrong size");
    if (psk->psk.psk_type == PskType::kResumption &&
        psk->psk.usage != ResumptionPskUsage::kApplication)
      return error("resumption psk with a reinit or branch usage");
    return {};
  }
  if (std::holds_alternative<ReInit>(p.content))
    return error("reinit is not supported");
  if (std::holds_alternative<ExternalInitProposal>(p.content))
    return error("external init outside an external commit");
  if (const auto* gce = std::get_if<GroupContextExtensions>(&p.content)) {
    if (has_duplicate_extensions(gce->extensions))
      return error("duplicate group context extension");
    std::optional<RequiredCapabilities> required;
    if (const Extension* e =
            find_extension(gce->extensions, kExtensionRequiredCapabilities)) {
      QUV_ASSIGN_OR_RETURN(required, parse_required_capabilities(*e));
    }
    for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
      const LeafNode* leaf = tree.leaf(LeafIndex{i});
      if (leaf == nullptr) continue;
      for (const Extension& e : gce->extensions)
        if (!leaf->capabilities.supports_extension(e.extension_type))
          return error("a member does not support a group extension");
      if (required && !required->met_by(leaf->capabilities))
        return error("a member lacks a required capability");
    }
    return {};
  }
  return error("unsupported proposal type");
}

// The list checks of RFC 9420 §12.2 for a regular commit by `committer`.
Status validate_list(const GroupData& d, const std::vector<Entry>& entries,
                     LeafIndex committer) {
  const RatchetTree& tree = *d.tree;
  ExtensionList extensions = d.context.extensions;
  int gce_count = 0;
  for (const Entry& e : entries) {
    if (const auto* gce =
            std::get_if<GroupContextExtensions>(&e.proposal->content)) {
      if (++gce_count > 1)
        return error("more than one group context extensions proposal");
      extensions = gce->extensions;
    }
  }
  // Each proposal's own checks (the signatures of an Add's key package)
  // are independent of the others: they run on worker threads, and their
  // results are read in list order below.
  std::vector<Status> checked(entries.size());
  QUV_TRY(
      parallel_for(entries.size(), kParallelCutOver, [&](size_t i) -> Status {
        checked[i] = validate_one(d, *entries[i].proposal, entries[i].sender,
                                  extensions, entries[i].signatures_verified);
        return {};
      }));
  std::set<LeafIndex> changed_leaves;
  std::unordered_set<std::string_view> removed_keys;
  std::unordered_set<std::string_view> added_keys;
  std::vector<std::string_view> added_order;
  std::vector<Bytes> psk_ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    QUV_TRY(checked[i]);
    if (std::holds_alternative<Update>(e.proposal->content)) {
      if (e.sender == committer)
        return error("commit contains the committer's own update");
      if (!changed_leaves.insert(*e.sender).second)
        return error("two updates or removes of one leaf");
    } else if (const Remove* r = std::get_if<Remove>(&e.proposal->content)) {
      if (r->removed == committer) return error("commit removes the committer");
      if (!changed_leaves.insert(r->removed).second)
        return error("two updates or removes of one leaf");
      removed_keys.insert(key_view(tree.leaf(r->removed)->signature_key));
    } else if (const Add* a = std::get_if<Add>(&e.proposal->content)) {
      std::string_view key = key_view(a->key_package.leaf_node.signature_key);
      if (!added_keys.insert(key).second)
        return error("two adds of the same client");
      added_order.push_back(key);
    } else if (const auto* p =
                   std::get_if<PreSharedKey>(&e.proposal->content)) {
      Bytes id = encode(p->psk);
      if (std::find(psk_ids.begin(), psk_ids.end(), id) != psk_ids.end())
        return error("two psk proposals of the same psk");
      psk_ids.push_back(std::move(id));
    }
  }
  // An Add of a client already in the group, unless it is removed here.
  if (added_order.empty()) return {};
  std::unordered_set<std::string_view> members;
  members.reserve(tree.leaf_count());
  for (uint32_t i = 0; i < tree.leaf_count(); ++i)
    if (auto leaf = tree.leaf_keys(LeafIndex{i}))
      members.insert(key_view(leaf->signature_key));
  for (std::string_view key : added_order)
    if (removed_keys.count(key) == 0 && members.count(key) != 0)
      return error("add of a client already in the group");
  return {};
}

// Applies the list in the order of RFC 9420 §12.3.
Result<Applied> apply_list(const GroupData& d,
                           const std::vector<Entry>& entries) {
  Applied out;
  out.tree = *d.tree;
  out.extensions = d.context.extensions;
  out.path_required = entries.empty();
  for (const Entry& e : entries) {
    uint16_t type = e.proposal->type();
    if (type == kProposalUpdate || type == kProposalRemove ||
        type == kProposalExternalInit ||
        type == kProposalGroupContextExtensions)
      out.path_required = true;
    if (const auto* gce =
            std::get_if<GroupContextExtensions>(&e.proposal->content))
      out.extensions = gce->extensions;
  }
  for (const Entry& e : entries)
    if (const Update* u = std::get_if<Update>(&e.proposal->content))
      out.tree.update_leaf(*e.sender, u->leaf_node);
  for (const Entry& e : entries) {
    if (const Remove* r = std::get_if<Remove>(&e.proposal->content)) {
      if (r->removed == d.own_leaf) out.removes_own = true;
      out.tree.remove_leaf(r->removed);
    }
  }
  // Each Add takes the leftmost blank leaf, so none is left of the last one.
  LeafIndex first_free{0};
  for (const Entry& e : entries) {
    if (const Add* a = std::get_if<Add>(&e.proposal->content)) {
      QUV_ASSIGN_OR_RETURN(
          LeafIndex leaf,
          out.tree.add_leaf(a->key_package.leaf_node, first_free));
      first_free = LeafIndex{leaf.value() + 1};
      out.added_leaves.push_back(leaf);
      out.added.push_back(&a->key_package);
    }
  }
  for (const Entry& e : entries)
    if (const auto* p = std::get_if<PreSharedKey>(&e.proposal->content))
      out.psks.push_back(p->psk);
  // Adds must not duplicate keys of the tree they join.
  if (!out.added.empty()) {
    const TreeKeyIndex index(out.tree);
    for (size_t i = 0; i < out.added.size(); ++i)
      QUV_TRY(index.check(out.added[i]->leaf_node, out.added_leaves[i]));
  }
  return out;
}

// The proposals a commit names, by value or by reference. `verified[i]`,
// where given, marks list[i] as an Add whose signatures were verified.
Result<std::vector<Entry>> resolve(const GroupData& d,
                                   const std::vector<ProposalOrRef>& list,
                                   LeafIndex committer,
                                   const std::vector<bool>& verified = {}) {
  std::vector<Entry> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const ProposalOrRef& p = list[i];
    if (const Proposal* value = p.proposal()) {
      out.push_back(
          Entry{value, committer, i < verified.size() && verified[i]});
      continue;
    }
    const Bytes& ref = *p.reference();
    auto it =
        std::find_if(d.proposals.begin(), d.proposals.end(),
                     [&](const QueuedProposal& q) { return q.ref == ref; });
    if (it == d.proposals.end())
      return error("commit names a proposal we have not received");
    out.push_back(Entry{&it->proposal, it->sender_leaf});
  }
  return out;
}

// The secrets of the PSKs a commit or Welcome names.
Result<std::vector<PskWithSecret>> find_psks(
    const GroupData* d, const std::vector<PreSharedKeyId>& ids,
    const PskLookup& psks) {
  std::vector<PskWithSecret> out;
  for (const PreSharedKeyId& id : ids) {
    if (id.psk_type == PskType::kExternal) {
      std::optional<Secret> secret =
          psks ? psks(id.psk_id) : std::optional<Secret>();
      if (!secret) return error("unknown pre-shared key");
      out.push_back(PskWithSecret{id, std::move(*secret)});
      continue;
    }
    // Resumption: the current epoch's, or one kept of an earlier epoch.
    const Secret* secret = d ? resumption_psk(*d, id) : nullptr;
    if (secret == nullptr) return error("unknown resumption pre-shared key");
    out.push_back(PskWithSecret{id, *secret});
  }
  return out;
}

Bytes encode_message(MlsMessage::Body body) {
  MlsMessage m;
  m.body = std::move(body);
  return encode(m);
}

// The new epoch's state from the tree and context of a commit.
Result<std::shared_ptr<GroupData>> next_epoch(
    const GroupData& d, RatchetTree tree, GroupContext context,
    NodePrivateKeys keys, const AuthenticatedContent& ac,
    ByteSpan commit_secret, ByteSpan psk_secret, EpochSecrets& secrets_out) {
  auto n = std::make_shared<GroupData>();
  n->suite = d.suite;
  n->config = d.config;
  n->own_leaf = d.own_leaf;
  carry_resumption_psks(d, *n);
  n->private_keys = std::move(keys);
  n->tree = std::make_shared<const RatchetTree>(std::move(tree));
  context.confirmed_transcript_hash = confirmed_transcript_hash(
      d.suite, d.interim_transcript_hash, confirmed_transcript_hash_input(ac));
  n->context = std::move(context);
  QUV_ASSIGN_OR_RETURN(
      secrets_out,
      next_epoch_secrets(d.suite, d.secrets.init_secret, commit_secret,
                         psk_secret, encoded_context(*n)));
  return n;
}

// Finishes a new epoch: its kept secrets and transcript hashes.
Status finish_epoch(GroupData& n, EpochSecrets secrets, Bytes tag) {
  n.confirmation_tag = std::move(tag);
  n.interim_transcript_hash = interim_transcript_hash(
      n.suite, n.context.confirmed_transcript_hash, n.confirmation_tag);
  return install_epoch(n, std::move(secrets));
}

// The state we are left with when a commit removes us: no secrets, no keys,
// and nothing can be sent.
std::shared_ptr<GroupData> removed_state(const GroupData& d, RatchetTree tree,
                                         ExtensionList extensions) {
  auto n = std::make_shared<GroupData>();
  n->suite = d.suite;
  n->config = d.config;
  n->own_leaf = d.own_leaf;
  n->active = false;
  n->context = d.context;
  n->context.epoch += 1;
  n->context.extensions = std::move(extensions);
  n->context.tree_hash = tree.tree_hash();
  n->tree = std::make_shared<const RatchetTree>(std::move(tree));
  return n;
}

// Keeps our private keys valid for `tree` after a path from `sender`. The
// keys held before match d's tree; the learned ones were each checked
// against the path's public keys, which `tree` now holds.
void refresh_keys(const GroupData& d, NodePrivateKeys& keys, LeafIndex sender,
                  const RatchetTree& tree, NodePrivateKeys learned) {
  update_private_keys(keys, sender, tree.leaf_count(), {});
  prune_private_keys(keys, d.suite, tree, *d.tree);
  for (auto& [node, key] : learned) keys[node] = std::move(key);
}

// Our side of a commit once its proposals are applied: the tree, our keys
// and the provisional context of the next epoch, with the UpdatePath when
// one is sent.
struct OwnPath {
  RatchetTree tree;
  NodePrivateKeys keys;
  GroupContext provisional;
  std::optional<PreparedPath> prepared;
  std::optional<UpdatePath> path;
};

Result<OwnPath> make_own_path(const GroupData& d, const Signer& signer,
                              Applied& applied, bool with_path) {
  OwnPath out;
  out.provisional = d.context;
  out.provisional.epoch += 1;
  out.provisional.extensions = applied.extensions;
  out.tree = std::move(applied.tree);
  // Many Adds leave as many leaves and paths to hash: on worker threads.
  if (applied.added.size() >= kParallelCutOver) out.tree.warm_hashes();
  out.keys = d.private_keys;
  if (!with_path) {
    out.provisional.tree_hash = out.tree.tree_hash();
    prune_private_keys(out.keys, d.suite, out.tree);
    return out;
  }
  const LeafNode* own = out.tree.leaf(d.own_leaf);
  if (own == nullptr) return error("our leaf is missing");
  LeafNode leaf_template = *own;
  QUV_ASSIGN_OR_RETURN(
      out.prepared,
      prepare_update_path(d.suite, out.tree, d.own_leaf, leaf_template,
                          signer.private_key, d.context.group_id));
  out.provisional.tree_hash = out.tree.tree_hash();
  QUV_ASSIGN_OR_RETURN(
      out.path,
      encrypt_update_path(d.suite, out.tree, *out.prepared,
                          encode(out.provisional), applied.added_leaves));
  // Our keys on the path are the new ones.
  for (NodeIndex node :
       direct_path(leaf_to_node(d.own_leaf), out.tree.leaf_count()))
    out.keys.erase(node);
  out.keys.erase(leaf_to_node(d.own_leaf));
  for (const auto& [node, key] : out.prepared->private_keys)
    out.keys[node] = key;
  prune_private_keys(out.keys, d.suite, out.tree);
  return out;
}

// The commit's MLSMessage, protected with the keys of the epoch it leaves
// (`current`, whose secret tree a PrivateMessage advances).
Result<Bytes> protect_commit(GroupData& current, const AuthenticatedContent& ac,
                             bool private_wire) {
  const GroupData& d = current;
  if (private_wire) {
    QUV_ASSIGN_OR_RETURN(PrivateMessage pm,
                         protect_private(d.suite, ac, current.secret_tree,
                                         current.secrets.sender_data_secret,
                                         d.config.padding_size));
    return encode_message(std::move(pm));
  }
  QUV_ASSIGN_OR_RETURN(
      PublicMessage pm,
      protect_public(d.suite, ac, d.secrets.membership_key, d.context));
  return encode_message(std::move(pm));
}

// The Welcome of the added members: the GroupInfo `info` under the welcome
// secret, and one GroupSecrets per new member under its init key. Those
// encryptions are independent: their ephemeral key material is drawn here
// in member order, then they run on worker threads.
Result<Bytes> make_welcome(const GroupData& d, const Applied& applied,
                           const std::optional<PreparedPath>& prepared,
                           uint32_t n_leaves, const Secret& joiner_secret,
                           const Secret& welcome_secret,
                           const GroupInfo& info) {
  Welcome welcome;
  welcome.cipher_suite = d.suite.id();
  QUV_ASSIGN_OR_RETURN(
      welcome.encrypted_group_info,
      encrypt_group_info(d.suite, welcome_secret, encode(info)));
  const size_t count = applied.added.size();
  // One draw for all members, split in member order: the bytes a draw per
  // member would take from a stream.
  const size_t ikm_size = d.suite.hpke_ephemeral_size();
  QUV_ASSIGN_OR_RETURN(Secret ikms, d.suite.random_secret(count * ikm_size));
  welcome.secrets.resize(count);
  // The encrypted GroupInfo is every encryption's context: hashed once.
  const Bytes context_hash =
      welcome_context_hash(d.suite, welcome.encrypted_group_info);
  QUV_TRY(parallel_for(count, kParallelCutOver, [&](size_t i) -> Status {
    GroupSecrets gs;
    gs.joiner_secret = joiner_secret;
    if (prepared) {
      const Secret* path_secret =
          path_secret_for(*prepared, n_leaves, applied.added_leaves[i]);
      if (path_secret == nullptr) return error("no path secret for joiner");
      gs.path_secret = *path_secret;
    }
    gs.psks = applied.psks;
    const KeyPackage& kp = *applied.added[i];
    QUV_ASSIGN_OR_RETURN(HpkeCiphertext ct,
                         encrypt_group_secrets_prepared(
                             d.suite, kp.init_key, context_hash, gs,
                             ikms.span().subspan(i * ikm_size, ikm_size)));
    welcome.secrets[i] = EncryptedGroupSecrets{kp.ref(d.suite), std::move(ct)};
    return {};
  }));
  return encode_message(std::move(welcome));
}

// Builds, signs and protects our commit over `list`.
// `verified` marks the Adds of `list` whose signatures are verified.
Result<CommitOutput> create_commit(const GroupState& state,
                                   const Signer& signer,
                                   std::vector<ProposalOrRef> list,
                                   bool force_path,
                                   const std::vector<bool>& verified = {}) {
  const GroupData& d = state.data();
  QUV_TRY(need_tree(d));
  if (!d.active) return error("we are no longer a member of this group");
  if (d.pending_commit) return error("a commit of ours is pending");
  QUV_ASSIGN_OR_RETURN(std::vector<Entry> entries,
                       resolve(d, list, d.own_leaf, verified));
  QUV_TRY(validate_list(d, entries, d.own_leaf));
  QUV_ASSIGN_OR_RETURN(Applied applied, apply_list(d, entries));
  QUV_ASSIGN_OR_RETURN(std::vector<PskWithSecret> psks,
                       find_psks(&d, applied.psks, {}));
  QUV_ASSIGN_OR_RETURN(Secret psk_secret, derive_psk_secret(d.suite, psks));
  QUV_ASSIGN_OR_RETURN(
      OwnPath own,
      make_own_path(d, signer, applied, force_path || applied.path_required));

  FramedContent content;
  content.group_id = d.context.group_id;
  content.epoch = d.context.epoch;
  content.sender = Sender::member(d.own_leaf);
  // `entries` and `applied` point into the elements of `list`: moving the
  // vector into the commit (and on into `ac`) keeps them in place.
  Commit commit;
  commit.proposals = std::move(list);
  commit.path = std::move(own.path);
  content.body = std::move(commit);
  bool private_wire =
      d.config.outgoing_handshake == WireFormatPolicy::kAlwaysCiphertext;
  WireFormat wf =
      private_wire ? kWireFormatPrivateMessage : kWireFormatPublicMessage;
  QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                       sign_content(d.suite, wf, std::move(content),
                                    signer.private_key, d.context));

  EpochSecrets secrets;
  const std::optional<PreparedPath>& prepared = own.prepared;
  QUV_ASSIGN_OR_RETURN(
      auto n,
      next_epoch(d, std::move(own.tree), std::move(own.provisional),
                 std::move(own.keys), ac,
                 prepared ? ByteSpan(prepared->commit_secret) : ByteSpan(),
                 psk_secret, secrets));
  Bytes tag = confirmation_tag(d.suite, secrets.confirmation_key,
                               n->context.confirmed_transcript_hash);
  ac.auth.confirmation_tag = tag;
  Secret joiner_secret = secrets.joiner_secret;
  Secret welcome_secret = secrets.welcome_secret;
  QUV_TRY(finish_epoch(*n, std::move(secrets), tag));

  auto current = std::make_shared<GroupData>(d);
  CommitOutput out;
  QUV_ASSIGN_OR_RETURN(out.commit, protect_commit(*current, ac, private_wire));

  // The GroupInfo of the new epoch, for the Welcome.
  GroupInfo info;
  info.group_context = n->context;
  if (d.config.use_ratchet_tree_extension)
    info.extensions.push_back(make_ratchet_tree_extension(*n->tree));
  info.confirmation_tag = n->confirmation_tag;
  info.signer = d.own_leaf;
  QUV_TRY(info.sign(d.suite, signer.private_key));
  if (!applied.added.empty()) {
    QUV_ASSIGN_OR_RETURN(
        out.welcome, make_welcome(d, applied, prepared, n->tree->leaf_count(),
                                  joiner_secret, welcome_secret, info));
  }
  out.group_info = encode_message(info);
  current->pending_commit = std::move(n);
  out.next = GroupState(std::move(current));
  return out;
}

}  // namespace

Status validate_received_proposal(const GroupData& d, const Proposal& proposal,
                                  const Sender& sender) {
  std::optional<LeafIndex> leaf;
  if (sender.sender_type == SenderType::kMember) leaf = sender.leaf_index();
  if (sender.sender_type == SenderType::kNewMemberProposal &&
      !std::holds_alternative<Add>(proposal.content))
    return error("new member may only propose an add");
  if (sender.sender_type == SenderType::kExternal &&
      std::holds_alternative<Update>(proposal.content))
    return error("external senders cannot propose updates");
  return validate_one(d, proposal, leaf, d.context.extensions);
}

Result<std::shared_ptr<const StagedCommitData>> stage_received_commit(
    const GroupData& d, const AuthenticatedContent& ac, const PskLookup& psks) {
  const Commit& commit = std::get<Commit>(ac.content.body);
  const LeafIndex committer = ac.content.sender.leaf_index();
  if (!ac.auth.confirmation_tag)
    return error("commit without confirmation tag");
  QUV_ASSIGN_OR_RETURN(std::vector<Entry> entries,
                       resolve(d, commit.proposals, committer));
  QUV_TRY(validate_list(d, entries, committer));
  QUV_ASSIGN_OR_RETURN(Applied applied, apply_list(d, entries));
  if (applied.path_required && !commit.path)
    return error("commit needs a path");
  QUV_ASSIGN_OR_RETURN(std::vector<PskWithSecret> found,
                       find_psks(&d, applied.psks, psks));

  auto staged = std::make_shared<StagedCommitData>();
  staged->from_epoch = d.context.epoch;
  staged->group_id = d.context.group_id;
  if (applied.removes_own) {
    staged->removes_us = true;
    staged->next = removed_state(d, std::move(applied.tree),
                                 std::move(applied.extensions));
    return std::shared_ptr<const StagedCommitData>(std::move(staged));
  }

  GroupContext provisional = d.context;
  provisional.epoch += 1;
  provisional.extensions = applied.extensions;
  RatchetTree tree = std::move(applied.tree);
  NodePrivateKeys keys = d.private_keys;
  Secret commit_secret;
  if (commit.path) {
    const UpdatePath& path = *commit.path;
    LeafNodeRules rules = rules_for(d, &provisional.extensions);
    QUV_TRY(validate_leaf_node(d.suite, path.leaf_node, committer, rules,
                               LeafNodeSource::kCommit));
    QUV_TRY(validate_leaf_in_tree(tree, path.leaf_node, committer));
    QUV_TRY(merge_update_path(tree, committer, path));
    provisional.tree_hash = tree.tree_hash();
    QUV_ASSIGN_OR_RETURN(
        PathSecrets learned,
        decrypt_update_path(d.suite, tree, committer, d.own_leaf, path, keys,
                            encode(provisional), applied.added_leaves));
    commit_secret = std::move(learned.commit_secret);
    refresh_keys(d, keys, committer, tree, std::move(learned.private_keys));
  } else {
    provisional.tree_hash = tree.tree_hash();
    prune_private_keys(keys, d.suite, tree, *d.tree);
  }
  QUV_ASSIGN_OR_RETURN(Secret psk_secret, derive_psk_secret(d.suite, found));

  EpochSecrets secrets;
  QUV_ASSIGN_OR_RETURN(
      auto n,
      next_epoch(d, std::move(tree), std::move(provisional), std::move(keys),
                 ac, commit_secret, psk_secret, secrets));
  if (!verify_confirmation_tag(d.suite, secrets.confirmation_key,
                               n->context.confirmed_transcript_hash,
                               *ac.auth.confirmation_tag))
    return error("confirmation tag does not verify");
  QUV_TRY(finish_epoch(*n, std::move(secrets), *ac.auth.confirmation_tag));
  staged->next = std::move(n);
  return std::shared_ptr<const StagedCommitData>(std::move(staged));
}

}  // namespace detail

Result<CommitOutput> add_members(const GroupState& state, const Signer& signer,
                                 std::span<const ValidKeyPackage> key_packages,
                                 bool force_path) {
  if (key_packages.empty()) return error("no key package to add");
  // Decoding each key package and hashing it to see whether it is the one
  // verified are independent per package.
  const size_t count = key_packages.size();
  std::vector<ProposalOrRef> list(count);
  std::vector<uint8_t> was_verified(count);
  QUV_TRY(parallel_for(count, kParallelCutOver, [&](size_t i) -> Status {
    const ValidKeyPackage& v = key_packages[i];
    QUV_ASSIGN_OR_RETURN(KeyPackage kp, decode_all<KeyPackage>(v.key_package));
    list[i].content = Proposal{Add{std::move(kp)}};
    was_verified[i] = v.signatures_verified(state.data().suite);
    return {};
  }));
  const std::vector<bool> verified(was_verified.begin(), was_verified.end());
  return detail::create_commit(state, signer, std::move(list), force_path,
                               verified);
}

Result<CommitOutput> remove_members(const GroupState& state,
                                    const Signer& signer,
                                    std::span<const LeafIndex> leaves) {
  if (leaves.empty()) return error("no member to remove");
  std::vector<ProposalOrRef> list;
  for (LeafIndex leaf : leaves)
    list.push_back(ProposalOrRef{Proposal{Remove{leaf}}});
  return detail::create_commit(state, signer, std::move(list), true);
}

Result<CommitOutput> self_update(const GroupState& state,
                                 const Signer& signer) {
  return detail::create_commit(state, signer, {}, true);
}

Result<CommitOutput> commit_resumption_psks(const GroupState& state,
                                            const Signer& signer,
                                            std::span<const uint64_t> epochs) {
  if (epochs.empty()) return error("no resumption pre-shared key to commit");
  const detail::GroupData& d = state.data();
  std::vector<ProposalOrRef> list;
  for (uint64_t epoch : epochs) {
    PreSharedKey psk;
    psk.psk.psk_type = PskType::kResumption;
    psk.psk.usage = ResumptionPskUsage::kApplication;
    psk.psk.psk_group_id = d.context.group_id;
    psk.psk.psk_epoch = epoch;
    QUV_ASSIGN_OR_RETURN(Secret nonce,
                         d.suite.random_secret(d.suite.hash_size()));
    psk.psk.psk_nonce = nonce.expose();
    list.push_back(ProposalOrRef{Proposal{std::move(psk)}});
  }
  return detail::create_commit(state, signer, std::move(list), true);
}

Result<CommitOutput> commit_queued(const GroupState& state,
                                   const Signer& signer) {
  std::vector<ProposalOrRef> list;
  for (const detail::QueuedProposal& q : state.data().proposals)
    list.push_back(ProposalOrRef{q.ref});
  return detail::create_commit(state, signer, std::move(list), true);
}

}  // namespace mls::group
