// Application messages, proposals, and the processing of incoming
// PublicMessages and PrivateMessages (RFC 9420 §6, §12.1, §15).
#include <memory>
#include <utility>

#include "mls/framing/mls_message.h"
#include "mls/group/commit_internal.h"
#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/group/stored_tree.h"
#include "mls/messages/extensions.h"
#include "support/try.h"

namespace mls::group {
namespace {

using detail::GroupData;

// Wraps a PublicMessage or PrivateMessage body in an MlsMessage and encodes it; every sending
// function here returns this encoded form.
Bytes encode_message(MlsMessage::Body body) {
  MlsMessage m;
  m.body = std::move(body);
  return encode(m);
}

// The signature key of a sender, from the tree or the external senders.
// `member` is the sender's leaf for a member sender (nullptr when blank).
Result<Bytes> sender_signature_key(const GroupData& d,
                                   const AuthenticatedContent& ac,
                                   const LeafNode* member) {
  const Sender& sender = ac.content.sender;
  // A member's key comes from the leaf the caller looked up, from the loaded tree or decoded from
  // the stored one, so a blank leaf fails here.
  switch (sender.sender_type) {
    case SenderType::kMember: {
      if (member == nullptr) return error("sender is not a member");
      return member->signature_key;
    }
    case SenderType::kExternal: {
      const Extension* ext =
          find_extension(d.context.extensions, kExtensionExternalSenders);
      if (ext == nullptr) return error("group has no external senders");
      QUV_ASSIGN_OR_RETURN(auto senders, parse_external_senders(*ext));
      // sender.index indexes the list parsed from the context's external_senders extension. With
      // two senders only 0 and 1 pass, and an index equal to the size or above is refused.
      if (sender.index >= senders.size())
        return error("unknown external sender");
      return senders[sender.index].signature_key;
    }
    case SenderType::kNewMemberProposal: {
      // Only an Add of the sender's own KeyPackage (RFC 9420 §12.1.8).
      const auto* proposal = std::get_if<Proposal>(&ac.content.body);
      const Add* add =
          proposal ? std::get_if<Add>(&proposal->content) : nullptr;
      if (add == nullptr) return error("new member may only propose an add");
      return add->key_package.leaf_node.signature_key;
    }
    case SenderType::kNewMemberCommit:
      return error("external commits are not supported");
  }
  // Reached only for a sender_type outside the four enumerators.
  return error("unknown sender type");
}

// Signed content into the outgoing handshake wire format of the config.
Result<Bytes> send_handshake(GroupData& d, const Signer& signer,
                             FramedContent content) {
  // Only kAlwaysCiphertext sends PrivateMessage; kAlwaysPlaintext and kMixed both send
  // PublicMessage. The wire format is passed to sign_content, so it must be chosen before signing.
  bool private_wire =
      d.config.outgoing_handshake == WireFormatPolicy::kAlwaysCiphertext;
  WireFormat wf =
      private_wire ? kWireFormatPrivateMessage : kWireFormatPublicMessage;
  QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                       sign_content(d.suite, wf, std::move(content),
                                    signer.private_key, d.context));
  // `d` is taken by non-const reference, and the callers pass a fresh copy of the group data.
  // Anything protect_private changes in the secret tree therefore lands only in the state that is
  // returned.
  if (private_wire) {
    QUV_ASSIGN_OR_RETURN(
        PrivateMessage pm,
        protect_private(d.suite, ac, d.secret_tree,
                        d.secrets.sender_data_secret, d.config.padding_size));
    return encode_message(std::move(pm));
  }
  QUV_ASSIGN_OR_RETURN(
      PublicMessage pm,
      protect_public(d.suite, ac, d.secrets.membership_key, d.context));
  return encode_message(std::move(pm));
}

// Checked first by both sending functions. A member no longer active cannot send, and while our
// own commit is pending nothing more is sent in the current epoch.
Status check_can_send(const GroupData& d) {
  if (!d.active) return error("we are no longer a member of this group");
  if (d.pending_commit) return error("a commit of ours is pending");
  return {};
}

}  // namespace

// Application data always goes as PrivateMessage, whatever outgoing_handshake says. It is refused
// while any proposal is queued. The input state is not changed: the caller must continue from the
// returned state, which holds the secret tree protect_private used.
Result<Sealed> seal_application(const GroupState& state, const Signer& signer,
                                ByteSpan plaintext,
                                ByteSpan authenticated_data) {
  const GroupData& d = state.data();
  QUV_TRY(check_can_send(d));
  if (!d.proposals.empty())
    return error("proposals are queued: commit them before sending");
  FramedContent content;
  content.group_id = d.context.group_id;
  content.epoch = d.context.epoch;
  content.sender = Sender::member(d.own_leaf);
  content.authenticated_data.assign(authenticated_data.begin(),
                                    authenticated_data.end());
  content.body = ApplicationData{Bytes(plaintext.begin(), plaintext.end())};
  QUV_ASSIGN_OR_RETURN(
      AuthenticatedContent ac,
      sign_content(d.suite, kWireFormatPrivateMessage, std::move(content),
                   signer.private_key, d.context));
  // The copy is made after signing, and only its secret tree is handed to protect_private, so
  // `state` keeps its ratchet position.
  auto next = std::make_shared<GroupData>(d);
  QUV_ASSIGN_OR_RETURN(
      PrivateMessage pm,
      protect_private(d.suite, ac, next->secret_tree,
                      next->secrets.sender_data_secret, d.config.padding_size));
  return Sealed{GroupState(std::move(next)), encode_message(std::move(pm))};
}

// Checks that the leaf is occupied and sends the Remove. It then decodes its own message to
// rebuild the AuthenticatedContent, so the queued reference is computed over the same bytes
// receivers hash. The proposal is queued with our own leaf as sender.
Result<Proposed> propose_remove(const GroupState& state, const Signer& signer,
                                LeafIndex leaf) {
  const GroupData& d = state.data();
  QUV_TRY(check_can_send(d));
  QUV_TRY(detail::need_tree(d));
  if (d.tree->leaf(leaf) == nullptr) return error("no member at that leaf");
  FramedContent content;
  content.group_id = d.context.group_id;
  content.epoch = d.context.epoch;
  content.sender = Sender::member(d.own_leaf);
  content.body = Proposal{Remove{leaf}};
  auto next = std::make_shared<GroupData>(d);
  QUV_ASSIGN_OR_RETURN(Bytes message,
                       send_handshake(*next, signer, std::move(content)));
  // Our own proposal is queued under the reference the others compute.
  Reader reader(message);
  Result<MlsMessage> decoded = MlsMessage::decode(reader);
  if (!decoded) return error(decoded.error());
  AuthenticatedContent ac;
  // Under an outgoing kAlwaysCiphertext policy the message is a PrivateMessage, and this call
  // returns an error, so no proposal is queued and no message is returned.
  if (auto* pub = std::get_if<PublicMessage>(&decoded->body)) {
    ac.wire_format = kWireFormatPublicMessage;
    ac.content = pub->content;
    ac.auth = pub->auth;
  } else {
    return error("own proposals are sent as PublicMessage only");
  }
  next->proposals.push_back(detail::QueuedProposal{
      d.suite.proposal_ref(encode(ac)), Proposal{Remove{leaf}}, d.own_leaf});
  return Proposed{GroupState(std::move(next)), std::move(message)};
}

// Decodes the message, makes sure a tree is available, unprotects it per wire format and policy,
// and verifies the signature. It then dispatches on content: application data is returned, a
// proposal is queued, and a commit is staged. The input state is never changed; the result carries
// the next state in `next`.
Result<Processed> process_message(const GroupState& state, ByteSpan message,
                                  const PskLookup& psks) {
  const GroupData& d = state.data();
  if (d.tree == nullptr && d.stored_tree == nullptr)
    QUV_TRY(detail::need_tree(d));
  if (!d.active) return error("we are no longer a member of this group");
  Reader reader(message);
  Result<MlsMessage> decoded = MlsMessage::decode(reader);
  if (!decoded) return error(decoded.error());
  MlsMessage& m = *decoded;
  // A state loaded from storage may hold only the encoded stored tree. An application
  // PrivateMessage is handled by decoding single leaves. Anything else decodes the whole tree,
  // checks it against the context's tree hash and our own leaf, and runs again on a copy with the
  // tree set. That second run cannot recurse again because its tree is non-null.
  if (d.tree == nullptr) {
    // Only an application message is opened with the stored tree's leaves
    // alone; anything else gets the whole tree first.
    const auto* priv = std::get_if<PrivateMessage>(&m.body);
    if (priv == nullptr || priv->content_type != ContentType::kApplication) {
      auto full = std::make_shared<GroupData>(d);
      QUV_ASSIGN_OR_RETURN(RatchetTree tree, d.stored_tree->decode());
      QUV_TRY(detail::check_stored_tree(tree, d.context.tree_hash));
      if (tree.leaf(d.own_leaf) == nullptr)
        return error("stored group: own leaf missing");
      full->tree = std::make_shared<const RatchetTree>(std::move(tree));
      full->stored_tree = nullptr;
      return process_message(GroupState(std::move(full)), message, psks);
    }
  }
  // The sender's leaf, from the tree or decoded alone from the stored one.
  std::optional<LeafNode> decoded_leaf;
  std::optional<LeafIndex> decoded_index;
  // Caches the last leaf decoded from the stored tree by index, so the lookup in
  // unprotect_private's callback and the later signature-key lookup of the same sender decode it
  // once. The returned pointer points into decoded_leaf and is replaced by a lookup of a different
  // leaf.
  auto member_leaf = [&](LeafIndex leaf) -> const LeafNode* {
    if (d.tree != nullptr) return d.tree->leaf(leaf);
    if (decoded_index != leaf) {
      auto found = d.stored_tree->leaf(leaf);
      decoded_leaf = found ? std::move(*found) : std::nullopt;
      decoded_index = leaf;
    }
    return decoded_leaf ? &*decoded_leaf : nullptr;
  };
  auto next = std::make_shared<GroupData>(d);
  AuthenticatedContent ac;
  if (auto* pub = std::get_if<PublicMessage>(&m.body)) {
    // A PublicMessage is refused only when incoming handshakes must be encrypted. Application data
    // that arrives in one is refused further down.
    if (d.config.incoming_handshake == WireFormatPolicy::kAlwaysCiphertext)
      return error("handshake messages must be encrypted in this group");
    QUV_ASSIGN_OR_RETURN(
        ac, unprotect_public(d.suite, std::move(*pub), d.secrets.membership_key,
                             d.context));
  } else if (auto* priv = std::get_if<PrivateMessage>(&m.body)) {
    // An application PrivateMessage is accepted under every policy; only handshake content is held
    // to kAlwaysPlaintext.
    if (priv->content_type != ContentType::kApplication &&
        d.config.incoming_handshake == WireFormatPolicy::kAlwaysPlaintext)
      return error("handshake messages must be plaintext in this group");
    // The ratchet advances in a copy that is kept only when the message
    // turns out authentic.
    SecretTree tree = d.secret_tree;
    QUV_ASSIGN_OR_RETURN(
        ac, unprotect_private(
                d.suite, *priv, tree, d.secrets.sender_data_secret, d.context,
                [&](LeafIndex leaf) { return member_leaf(leaf) != nullptr; }));
    // Stored only in `next`, which is returned on success alone. If the signature check or any
    // later step fails, the input state's secret tree is untouched.
    next->secret_tree = std::move(tree);
  } else {
    return error("not a PublicMessage or PrivateMessage");
  }
  // `ac` holds the content (moved out of a PublicMessage, or decrypted): the
  // rest of the decoded message goes now, before a commit builds the next
  // epoch (a large group's commit carries megabytes of encrypted path
  // secrets).
  m.body = MlsMessage::Body{};

  // Only member senders need a leaf; external and new-member senders take their key from the
  // context or from the Add.
  const LeafNode* member = ac.content.sender.sender_type == SenderType::kMember
                               ? member_leaf(ac.content.sender.leaf_index())
                               : nullptr;
  QUV_ASSIGN_OR_RETURN(Bytes signature_key,
                       sender_signature_key(d, ac, member));
  // Every sender type is verified against the group context before its content is used.
  if (!verify_content_signature(d.suite, ac, signature_key, d.context))
    return error("message signature does not verify");

  Processed out;
  out.authenticated_data = ac.content.authenticated_data;
  if (ac.content.sender.sender_type == SenderType::kMember)
    out.sender_leaf = ac.content.sender.leaf_index();

  // Past this block the content is a proposal or a commit, and both need the full tree.
  if (auto* app = std::get_if<ApplicationData>(&ac.content.body)) {
    if (ac.wire_format != kWireFormatPrivateMessage)
      return error("application data must be encrypted");
    out.kind = ContentKind::kApplication;
    out.application_data = app->data;
    out.next = GroupState(std::move(next));
    return out;
  }
  if (d.tree == nullptr) return error("not an application message");
  if (auto* proposal = std::get_if<Proposal>(&ac.content.body)) {
    QUV_TRY(
        detail::validate_received_proposal(d, *proposal, ac.content.sender));
    // The reference is computed over the encoded AuthenticatedContent and compared with the
    // proposals already queued in this epoch. A replayed PublicMessage therefore fails instead of
    // being queued twice.
    Bytes ref = d.suite.proposal_ref(encode(ac));
    // A PublicMessage can be replayed; the same proposal is queued once.
    for (const detail::QueuedProposal& q : d.proposals)
      if (q.ref == ref) return error("proposal already received");
    next->proposals.push_back(
        detail::QueuedProposal{std::move(ref), *proposal, out.sender_leaf});
    out.kind = ContentKind::kProposal;
    out.next = GroupState(std::move(next));
    return out;
  }
  // A commit.
  if (ac.content.sender.sender_type != SenderType::kMember)
    return error("commit from a non-member");
  // Our own commit coming back is refused; our state moves to the next epoch through
  // merge_pending_commit.
  if (ac.content.sender.leaf_index() == d.own_leaf)
    return error("a commit of our own: merge the pending commit instead");
  // Staged on `next`, which already holds any secret-tree change from decryption. The caller later
  // merges the staged commit against out.next, as merge_staged_commit requires that state's group
  // and epoch.
  QUV_ASSIGN_OR_RETURN(auto staged,
                       detail::stage_received_commit(*next, ac, psks));
  out.kind = ContentKind::kCommit;
  out.commit = StagedCommit(std::move(staged));
  out.next = GroupState(std::move(next));
  return out;
}

// A staged commit is tied to the group id and epoch it was staged from. For example, one staged at
// epoch 4 fails against a state already at epoch 5. On a match, the staged next-epoch state is
// returned as it is.
Result<GroupState> merge_staged_commit(const GroupState& state,
                                       const StagedCommit& commit) {
  const auto& s = commit.data();
  if (s.group_id != state.group_id() || s.from_epoch != state.epoch())
    return error("staged commit belongs to another epoch");
  return GroupState(s.next);
}

// Our own commit's next-epoch state is carried on the state returned when the commit was made;
// merging simply switches to it.
Result<GroupState> merge_pending_commit(const GroupState& state) {
  if (!state.data().pending_commit) return error("no pending commit");
  return GroupState(state.data().pending_commit);
}

}  // namespace mls::group
