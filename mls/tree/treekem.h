// TreeKEM (RFC 9420 §7.4-§7.6): making an UpdatePath as a committer, and
// merging and decrypting one as a receiver or a joiner.
//
// Both sides work in two steps because the HPKE context of the path secrets
// is the provisional GroupContext, whose tree hash is that of the tree with
// the path already merged:
//
//   committer: prepare_update_path (tree changed) -> caller builds the
//              GroupContext -> encrypt_update_path
//   receiver:  merge_update_path (tree changed) -> caller builds the
//              GroupContext -> decrypt_update_path
#ifndef MLS_TREE_TREEKEM_H_
#define MLS_TREE_TREEKEM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/tree/leaf_node.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/update_path.h"

namespace mls {

// The HPKE private keys a member holds, by node index: its own leaf (node
// 2 * leaf_index) and the parents of its direct path it knows.
using NodePrivateKeys = std::map<NodeIndex, Secret>;

// The HPKE key pair of a tree node from its path secret:
// DeriveKeyPair(DeriveSecret(path_secret, "node")).
[[nodiscard]] Result<HpkeKeyPair> node_key_pair(const CipherSuite& suite,
                                                ByteSpan path_secret);

// A committer's new path before its secrets are encrypted.
struct PreparedPath {
  LeafIndex leaf_index;
  // The committer's filtered direct path in the tree the path was made for.
  std::vector<PathStep> steps;
  // One path secret per step.
  std::vector<Secret> path_secrets;
  // DeriveSecret(last path secret, "path").
  Secret commit_secret;
  // The committer's new, signed leaf node.
  LeafNode leaf_node;
  // The new private keys: the leaf's and one per step.
  NodePrivateKeys private_keys;
};

// Makes a fresh path for leaf `leaf_index` of `tree` (the tree after the
// commit's proposals) and merges its public part into `tree`: the direct
// path is blanked, each filtered-direct-path node gets its new key and an
// empty unmerged list, parent hashes are set, and the leaf becomes
// `leaf_template` with the new encryption key, source commit, the parent
// hash and a signature made with `signature_private_key` over `group_id`.
// The template supplies the signature key, credential, capabilities and
// extensions. Secrets come from the suite's random source. Fails when key
// generation or signing fails; `tree` is then unchanged.
[[nodiscard]] Result<PreparedPath> prepare_update_path(
    const CipherSuite& suite, RatchetTree& tree, LeafIndex leaf_index,
    const LeafNode& leaf_template, ByteSpan signature_private_key,
    ByteSpan group_id);

// Encrypts each path secret to the resolution of its copath child, leaving
// out the leaves in `new_leaves` (sorted leaf indices added by this commit),
// with `group_context` (the encoded provisional GroupContext) as context.
// `tree` is the tree that prepare_update_path changed.
[[nodiscard]] Result<UpdatePath> encrypt_update_path(
    const CipherSuite& suite, const RatchetTree& tree,
    const PreparedPath& prepared, ByteSpan group_context,
    std::span<const LeafIndex> new_leaves);

// The path secret a new member at leaf `new_leaf` gets in its Welcome: that
// of the lowest node shared by its and the committer's direct paths. nullptr
// when that node is not on the prepared path (which cannot happen for a
// non-blank new leaf).
[[nodiscard]] const Secret* path_secret_for(const PreparedPath& prepared,
                                            uint32_t n_leaves,
                                            LeafIndex new_leaf);

// Merges a received UpdatePath from leaf `sender` into `tree` (the tree
// after the commit's proposals). Checks that the path has one node per
// filtered-direct-path node, that its leaf has source commit and a new
// encryption key, that none of its public keys is already in the tree, and
// that the leaf's parent_hash matches the parent hash computed after the
// merge. The caller validates the leaf node itself (validate_leaf_node and
// validate_leaf_in_tree). On failure `tree` is unchanged.
[[nodiscard]] Status merge_update_path(RatchetTree& tree, LeafIndex sender,
                                       const UpdatePath& path);

// What a receiver learns from an UpdatePath.
struct PathSecrets {
  // The node whose path secret was decrypted (lowest node shared with the
  // sender's path) and that secret.
  NodeIndex node;
  Secret path_secret;
  Secret commit_secret;
  // Private keys of the sender's filtered-direct-path nodes from `node` up.
  NodePrivateKeys private_keys;
};

// Decrypts the path secret meant for leaf `receiver` and derives the rest of
// the path from it. `tree` is the tree after merge_update_path; `keys` are
// the receiver's private keys; `new_leaves` and `group_context` are as in
// encrypt_update_path. Fails when the receiver is the sender, holds no key
// for the resolution, decryption fails, or a derived public key differs
// from the one in the tree.
[[nodiscard]] Result<PathSecrets> decrypt_update_path(
    const CipherSuite& suite, const RatchetTree& tree, LeafIndex sender,
    LeafIndex receiver, const UpdatePath& path, const NodePrivateKeys& keys,
    ByteSpan group_context, std::span<const LeafIndex> new_leaves);

// A joiner's private keys from the path secret of its GroupSecrets: starting
// at the lowest node shared by `committer` and `joiner`, one key per node of
// the committer's filtered direct path up to the root, each checked against
// the public key in `tree`. Also returns the commit secret the path leads to.
[[nodiscard]] Result<PathSecrets> derive_path_from(const CipherSuite& suite,
                                                   const RatchetTree& tree,
                                                   LeafIndex committer,
                                                   LeafIndex joiner,
                                                   const Secret& path_secret);

// Replaces the receiver's keys on the sender's direct path, which the commit
// blanked or renewed, by the keys it learned.
void update_private_keys(NodePrivateKeys& keys, LeafIndex sender,
                         uint32_t n_leaves, NodePrivateKeys learned);

// Drops the keys of nodes that are blank in `tree` or whose public key no
// longer matches (after Update or Remove proposals blanked a path).
void prune_private_keys(NodePrivateKeys& keys, const CipherSuite& suite,
                        const RatchetTree& tree);

// The same for keys that all matched `before`, the tree they were held
// for: a key whose node has in `tree` the very public key it had in
// `before` is kept without deriving its public key again (one X25519
// multiplication a key on every commit); the others are checked as above.
void prune_private_keys(NodePrivateKeys& keys, const CipherSuite& suite,
                        const RatchetTree& tree, const RatchetTree& before);

}  // namespace mls

#endif  // MLS_TREE_TREEKEM_H_
