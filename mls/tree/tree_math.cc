/*
 * Implements the tree index arithmetic with bit operations on node indices. Parent, sibling,
 * direct path and copath all climb through one parent formula that needs no size. The leaf count
 * serves only to locate the root where a walk stops.
 */
#include "mls/tree/tree_math.h"

#include <bit>

namespace mls {
namespace {

// Parent of `x` in an unbounded tree: the formula needs no size.
NodeIndex parent_of(NodeIndex node) {
  // A node of level k has bit k clear, and bit k+1 tells a left child (0) from a right one (1).
  // Setting bit k and clearing bit k+1 gives x + 2^k or x - 2^k: node 2 gives (2|1)^2 = 1, and
  // node 5 gives 7^4 = 3.
  const uint32_t x = node.value();
  const uint32_t k = level(node);
  const uint32_t b = (x >> (k + 1)) & 1;
  return NodeIndex{(x | (uint32_t{1} << k)) ^ (b << (k + 1))};
}

}  // namespace

uint32_t level(NodeIndex x) { return std::countr_one(x.value()); }

uint32_t node_width(uint32_t n_leaves) {
  return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1;
}

NodeIndex root(uint32_t n_leaves) { return NodeIndex{n_leaves - 1}; }

NodeIndex left(NodeIndex x) {
  // For node 3 (level 2): 3 ^ 2 = 1 for the left child and 3 ^ 6 = 5 for the right.
  return NodeIndex{x.value() ^ (uint32_t{1} << (level(x) - 1))};
}

NodeIndex right(NodeIndex x) {
  return NodeIndex{x.value() ^ (uint32_t{3} << (level(x) - 1))};
}

NodeIndex parent(NodeIndex x, uint32_t /*n_leaves*/) { return parent_of(x); }

NodeIndex sibling(NodeIndex x, uint32_t n_leaves) {
  const NodeIndex p = parent(x, n_leaves);
  return x < p ? right(p) : left(p);
}

std::vector<NodeIndex> direct_path(NodeIndex x, uint32_t n_leaves) {
  std::vector<NodeIndex> path;
  const NodeIndex r = root(n_leaves);
  while (x != r) {
    x = parent_of(x);
    path.push_back(x);
  }
  return path;
}

std::vector<NodeIndex> copath(NodeIndex x, uint32_t n_leaves) {
  std::vector<NodeIndex> path;
  const NodeIndex r = root(n_leaves);
  while (x != r) {
    path.push_back(sibling(x, n_leaves));
    x = parent_of(x);
  }
  return path;
}

bool in_subtree(NodeIndex ancestor, NodeIndex descendant) {
  // A level-k node spans 2^k - 1 nodes on each side, so node 3 covers 0 to 6. The 64-bit sums
  // avoid wrapping, and the subtraction is moved across so it never goes below zero.
  const uint64_t half = (uint64_t{1} << level(ancestor)) - 1;
  const uint64_t a = ancestor.value();
  const uint64_t d = descendant.value();
  return d + half >= a && d <= a + half;
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) {
  while (!in_subtree(x, y)) x = parent_of(x);
  return x;
}

bool is_valid_leaf_count(uint32_t n_leaves) {
  return n_leaves != 0 && n_leaves <= kMaxLeaves &&
         std::has_single_bit(n_leaves);
}

}  // namespace mls
