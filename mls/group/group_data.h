// The contents of a group state, shared by the engine's source files and the
// state codec. Not part of the engine's interface: callers use group.h.
#ifndef QUV_MLS_GROUP_GROUP_DATA_H_
#define QUV_MLS_GROUP_GROUP_DATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/join_config.h"
#include "mls/messages/proposal.h"
#include "mls/schedule/group_context.h"
#include "mls/schedule/secret_tree.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::group::detail {

// The epoch secrets a member keeps (RFC 9420 §8); the encryption secret
// lives on in the secret tree and the joiner and welcome secrets are gone.
struct KeptSecrets {
  Secret sender_data_secret;
  Secret exporter_secret;
  Secret external_secret;
  Secret confirmation_key;
  Secret membership_key;
  Secret resumption_psk;
  Secret epoch_authenticator;
  Secret init_secret;
};

// A proposal received (or sent) in this epoch, kept for a commit that
// names it by reference.
struct QueuedProposal {
  Bytes ref;  // ProposalRef of the AuthenticatedContent
  Proposal proposal;
  // The sender's leaf, or nullopt for an external or new-member sender.
  std::optional<LeafIndex> sender_leaf;
};

// The ratchet tree as it is stored, kept by a state loaded with
// TreeLoad::kLeaves: one leaf is found and decoded without the rest, and the
// whole tree is decoded only when an operation needs it.
class StoredTree {
 public:
  virtual ~StoredTree() = default;
  // The leaf at `leaf_index`; nullopt when it is blank or beyond the tree.
  // Fails when the stored form does not decode.
  [[nodiscard]] virtual Result<std::optional<LeafNode>> leaf(
      LeafIndex leaf_index) const = 0;
  // The whole tree; fails when the stored form does not decode.
  [[nodiscard]] virtual Result<RatchetTree> decode() const = 0;
};

struct GroupData {
  CipherSuite suite;
  GroupContext context;
  // Shared between states until a commit changes it. Null in a state
  // loaded without it.
  std::shared_ptr<const RatchetTree> tree;
  // Set, with `tree` null, in a state loaded with TreeLoad::kLeaves.
  std::shared_ptr<const StoredTree> stored_tree;
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  KeptSecrets secrets;
  SecretTree secret_tree;
  LeafIndex own_leaf;
  // HPKE private keys we hold, by node index (our leaf and the nodes of our
  // direct path whose path secret we know).
  std::map<NodeIndex, Secret> private_keys;
  std::vector<QueuedProposal> proposals;
  // The resumption PSKs of earlier epochs (RFC 9420 §8.6), by epoch: at most
  // config.resumption_psks of the newest ones. The current epoch's is in
  // secrets.
  std::map<uint64_t, Secret> resumption_psks;
  // Our own commit: the whole next state, applied by merge_pending_commit.
  std::shared_ptr<const GroupData> pending_commit;
  bool active = true;
  JoinConfig config;
};

struct StagedCommitData {
  uint64_t from_epoch = 0;
  Bytes group_id;
  std::shared_ptr<const GroupData> next;
  bool removes_us = false;
};

// A state loaded without its tree (TreeLoad::kSkip) only sends; the
// operations that need the tree refuse it.
inline Status need_tree(const GroupData& d) {
  if (d.tree == nullptr)
    return error("group state was loaded without its tree");
  return {};
}

// The ratchet settings of a config.
inline RatchetConfig ratchet_config(const JoinConfig& c) {
  return RatchetConfig{c.out_of_order_tolerance, c.max_forward_distance};
}

}  // namespace mls::group::detail

#endif  // QUV_MLS_GROUP_GROUP_DATA_H_
