// Index arithmetic of the array-based ratchet tree (RFC 9420 §4.1, Appendix
// C).
//
// Nodes are numbered left to right by an in-order walk: leaf L sits at node
// 2*L and parent nodes at the odd indices. A tree of four leaves:
//
//                  3
//          +-------+-------+
//          1               5
//      +---+---+       +---+---+
//      0       2       4       6
//
//   leaf:  0       1       2       3
//
// Trees always hold a power of two leaves, so a tree of n leaves has
// 2n - 1 nodes and its root at node n - 1. The level of a node is
// the number of trailing one bits of its index; leaves are level 0.
//
// All functions are pure and constant time in the tree size except the path
// functions, which are logarithmic. Preconditions are stated per function;
// callers that take a leaf count from outside input check it with
// `is_valid_leaf_count` first.
#ifndef MLS_TREE_TREE_MATH_H_
#define MLS_TREE_TREE_MATH_H_

#include <cstdint>
#include <vector>

#include "mls/tree/tree_index.h"

namespace mls {

// Largest leaf count a tree may have: node indices must fit in 32 bits.
inline constexpr uint32_t kMaxLeaves = uint32_t{1} << 30;

// Level of node `x`: 0 for a leaf, one more than its children for a parent.
[[nodiscard]] uint32_t level(NodeIndex x);

// Number of nodes of a tree with `n_leaves` leaves: 0 for 0, else
// 2 * n_leaves - 1. Requires n_leaves <= kMaxLeaves.
[[nodiscard]] uint32_t node_width(uint32_t n_leaves);

// Root node of a tree with `n_leaves` leaves. Requires n_leaves to be a power
// of two no greater than kMaxLeaves.
[[nodiscard]] NodeIndex root(uint32_t n_leaves);

// Left and right child of parent node `x`. Require !is_leaf_node(x).
[[nodiscard]] NodeIndex left(NodeIndex x);
[[nodiscard]] NodeIndex right(NodeIndex x);

// Parent of node `x` in a tree of `n_leaves` leaves. Requires x to be a node
// of that tree other than its root.
[[nodiscard]] NodeIndex parent(NodeIndex x, uint32_t n_leaves);

// The other child of `x`'s parent. Same requirements as `parent`.
[[nodiscard]] NodeIndex sibling(NodeIndex x, uint32_t n_leaves);

// Parents of `x` from its own parent up to and including the root; empty for
// the root. Requires x to be a node of the tree.
[[nodiscard]] std::vector<NodeIndex> direct_path(NodeIndex x,
                                                 uint32_t n_leaves);

// Siblings of `x` and of every node of its direct path below the root,
// ordered from `x` upwards; empty for the root. Same requirements.
[[nodiscard]] std::vector<NodeIndex> copath(NodeIndex x, uint32_t n_leaves);

// True when `descendant` lies in the subtree headed by `ancestor` (a node is
// in its own subtree).
[[nodiscard]] bool in_subtree(NodeIndex ancestor, NodeIndex descendant);

// Lowest node whose subtree holds both `x` and `y`.
[[nodiscard]] NodeIndex common_ancestor(NodeIndex x, NodeIndex y);

// True when `n_leaves` is a power of two no greater than kMaxLeaves.
[[nodiscard]] bool is_valid_leaf_count(uint32_t n_leaves);

}  // namespace mls

#endif  // MLS_TREE_TREE_MATH_H_
