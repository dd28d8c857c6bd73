// Parent hashes (RFC 9420 §7.9): the hash of one ParentHashInput, and the
// check that every non-blank parent of a tree is parent-hash valid. A
// committer's path gets its parent hashes in treekem.cc.
#ifndef MLS_TREE_PARENT_HASH_H_
#define MLS_TREE_PARENT_HASH_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/tree/parent_node.h"
#include "mls/tree/ratchet_tree.h"

namespace mls {

// Hash of ParentHashInput{p.encryption_key, p.parent_hash,
// original_sibling_tree_hash}.
[[nodiscard]] Bytes parent_hash_input_hash(const ParentNode& p,
                                           const Bytes& sibling_tree_hash);

// Checks that every non-blank parent node is parent-hash valid: exactly one
// node below it (a leaf whose source is commit, or a parent) chains to it as
// RFC 9420 §7.9.2 describes. Fails naming the first node that is not.
[[nodiscard]] Status verify_parent_hashes(const RatchetTree& tree);

}  // namespace mls

#endif  // MLS_TREE_PARENT_HASH_H_
