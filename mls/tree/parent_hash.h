// Parent hashes (RFC 9420 §7.9): computing them along an update path and
// verifying that every non-blank parent of a tree is parent-hash valid.
#ifndef MLS_TREE_PARENT_HASH_H_
#define MLS_TREE_PARENT_HASH_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/tree/parent_node.h"
#include "mls/tree/ratchet_tree.h"

namespace mls {

// The parent hash of non-blank parent `node` with copath child
// `copath_child`: the hash of ParentHashInput with the node's key, its own
// parent_hash and the original tree hash of `copath_child` (its tree hash
// with the node's unmerged leaves blanked). Requires `node` to be non-blank
// and `copath_child` one of its children.
[[nodiscard]] Bytes parent_hash(const RatchetTree& tree, NodeIndex node,
                                NodeIndex copath_child);

// Hash of ParentHashInput{p.encryption_key, p.parent_hash,
// original_sibling_tree_hash}.
[[nodiscard]] Bytes parent_hash_input_hash(const ParentNode& p,
                                           const Bytes& sibling_tree_hash);

// Fills in the parent_hash fields of the filtered direct path of leaf
// `leaf_index`, from the root (empty) down, as a committer does after it put
// the new path keys into the tree (every node on that path non-blank). Returns
// the parent hash the leaf itself must carry; empty when the path is empty.
Bytes set_path_parent_hashes(RatchetTree& tree, LeafIndex leaf_index);

// Checks that every non-blank parent node is parent-hash valid: exactly one
// node below it (a leaf whose source is commit, or a parent) chains to it as
// RFC 9420 §7.9.2 describes. Fails naming the first node that is not.
[[nodiscard]] Status verify_parent_hashes(const RatchetTree& tree);

}  // namespace mls

#endif  // MLS_TREE_PARENT_HASH_H_
