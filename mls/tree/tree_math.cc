#include "mls/tree/tree_math.h"

#include <bit>

namespace mls {
namespace {

// Parent of `x` in an unbounded tree: the formula needs no size.
uint32_t parent_of(uint32_t x) {
  const uint32_t k = level(x);
  const uint32_t b = (x >> (k + 1)) & 1;
  return (x | (uint32_t{1} << k)) ^ (b << (k + 1));
}

}  // namespace

uint32_t level(uint32_t x) { return std::countr_one(x); }

uint32_t node_width(uint32_t n_leaves) {
  return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1;
}

uint32_t root(uint32_t n_leaves) { return n_leaves - 1; }

uint32_t left(uint32_t x) { return x ^ (uint32_t{1} << (level(x) - 1)); }

uint32_t right(uint32_t x) { return x ^ (uint32_t{3} << (level(x) - 1)); }

uint32_t parent(uint32_t x, uint32_t /*n_leaves*/) { return parent_of(x); }

uint32_t sibling(uint32_t x, uint32_t n_leaves) {
  const uint32_t p = parent(x, n_leaves);
  return x < p ? right(p) : left(p);
}

std::vector<uint32_t> direct_path(uint32_t x, uint32_t n_leaves) {
  std::vector<uint32_t> path;
  const uint32_t r = root(n_leaves);
  while (x != r) {
    x = parent_of(x);
    path.push_back(x);
  }
  return path;
}

std::vector<uint32_t> copath(uint32_t x, uint32_t n_leaves) {
  std::vector<uint32_t> path;
  const uint32_t r = root(n_leaves);
  while (x != r) {
    path.push_back(sibling(x, n_leaves));
    x = parent_of(x);
  }
  return path;
}

bool in_subtree(uint32_t ancestor, uint32_t descendant) {
  const uint64_t half = (uint64_t{1} << level(ancestor)) - 1;
  const uint64_t a = ancestor;
  const uint64_t d = descendant;
  return d + half >= a && d <= a + half;
}

uint32_t common_ancestor(uint32_t x, uint32_t y) {
  while (!in_subtree(x, y)) x = parent_of(x);
  return x;
}

bool is_valid_leaf_count(uint32_t n_leaves) {
  return n_leaves != 0 && n_leaves <= kMaxLeaves &&
         std::has_single_bit(n_leaves);
}

}  // namespace mls
