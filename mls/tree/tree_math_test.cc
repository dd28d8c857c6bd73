/*
 * Checks the tree arithmetic against the eight-leaf example of RFC 9420 and fixed cases. It also
 * checks at compile time that leaf and node indices neither convert into each other nor compare
 * across kinds.
 */
#include "mls/tree/tree_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace mls {
namespace {

using Path = std::vector<NodeIndex>;

Path nodes(std::initializer_list<uint32_t> values) {
  Path out;
  for (uint32_t v : values) out.emplace_back(v);
  return out;
}

// Calls that pass one kind of index where the other is wanted must not
// compile; the conversions are the named functions only.
template <typename F, typename... Args>
constexpr bool accepts = std::is_invocable_v<F, Args...>;
// accepts asks std::is_invocable on the function pointer type, so false means the argument does
// not convert. direct_path thus refuses both a LeafIndex and a bare integer as its node.
static_assert(accepts<decltype(&leaf_to_node), LeafIndex>);
static_assert(!accepts<decltype(&leaf_to_node), NodeIndex>);
static_assert(!accepts<decltype(&leaf_to_node), uint32_t>);
static_assert(accepts<decltype(&node_to_leaf), NodeIndex>);
static_assert(!accepts<decltype(&node_to_leaf), LeafIndex>);
static_assert(!accepts<decltype(&direct_path), LeafIndex, uint32_t>);
static_assert(!accepts<decltype(&direct_path), uint32_t, uint32_t>);
static_assert(!std::is_invocable_v<std::equal_to<>, LeafIndex, NodeIndex>);
static_assert(!std::is_invocable_v<std::less<>, LeafIndex, NodeIndex>);
static_assert(!std::is_invocable_v<std::equal_to<>, LeafIndex, uint32_t>);

TEST(TreeIndex, ConversionsAreTheRfcFunctions) {
  static_assert(leaf_to_node(LeafIndex{5}) == NodeIndex{10});
  static_assert(node_to_leaf(NodeIndex{10}) == LeafIndex{5});
  static_assert(is_leaf_node(NodeIndex{6}) && !is_leaf_node(NodeIndex{7}));
  static_assert(LeafIndex{2} < LeafIndex{3});
  // The duplicate LeafIndex{1} collapses into one entry through the std::hash specialisation and
  // the index's equality.
  const std::unordered_set<LeafIndex> set = {LeafIndex{1}, LeafIndex{1},
                                             LeafIndex{7}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(LeafIndex{7}));
}

// Paths of the eight-leaf tree (RFC 9420 Figure 11 and Appendix C).
TEST(TreeMath, PathsOfEightLeafTree) {
  struct Case {
    uint32_t node;
    Path direct;
    Path co;
  };
  // Node 13 is a parent, so its paths start one level up, and the root 7 has empty paths.
  const Case cases[] = {
      {0, nodes({1, 3, 7}), nodes({2, 5, 11})},
      {2, nodes({1, 3, 7}), nodes({0, 5, 11})},
      {8, nodes({9, 11, 7}), nodes({10, 13, 3})},
      {12, nodes({13, 11, 7}), nodes({14, 9, 3})},
      {13, nodes({11, 7}), nodes({9, 3})},
      {7, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(direct_path(NodeIndex{c.node}, 8), c.direct);
    EXPECT_EQ(copath(NodeIndex{c.node}, 8), c.co);
  }
}

TEST(TreeMath, SubtreeAndCommonAncestor) {
  struct Case {
    NodeIndex x;
    NodeIndex y;
    NodeIndex ancestor;
  };
  const auto n = [](uint32_t v) { return NodeIndex{v}; };
  // Includes a node with its own descendant ({5, 6}), whose answer is 5 itself. It also includes a
  // pair where neither covers the other ({11, 3}), which meet at 7.
  const Case cases[] = {
      {n(0), n(0), n(0)},  {n(0), n(2), n(1)},    {n(0), n(4), n(3)},
      {n(2), n(12), n(7)}, {n(8), n(10), n(9)},   {n(5), n(6), n(5)},
      {n(11), n(3), n(7)}, {n(12), n(14), n(13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(common_ancestor(c.x, c.y), c.ancestor);
    // The answer must not depend on order, even though common_ancestor climbs only from its first
    // argument.
    EXPECT_EQ(common_ancestor(c.y, c.x), c.ancestor);
    EXPECT_TRUE(in_subtree(c.ancestor, c.x));
    EXPECT_TRUE(in_subtree(c.ancestor, c.y));
  }
  // Node 1 covers only 0 to 2 and node 5 covers 4 to 6. A node's subtree also excludes its own
  // parent.
  EXPECT_FALSE(in_subtree(n(1), n(3)));
  EXPECT_FALSE(in_subtree(n(5), n(2)));
  EXPECT_FALSE(in_subtree(n(0), n(1)));
}

TEST(TreeMath, LeafCounts) {
  for (uint32_t n : {1u, 2u, 4u, 1024u, kMaxLeaves}) {
    EXPECT_TRUE(is_valid_leaf_count(n)) << n;
  }
  // Zero, non-powers of two and 2^31 (kMaxLeaves * 2, still within uint32_t) are all refused.
  for (uint32_t n : {0u, 3u, 6u, 1000u, kMaxLeaves * 2}) {
    EXPECT_FALSE(is_valid_leaf_count(n)) << n;
  }
  // At the largest size the root n - 1 is still the middle of the 2n - 1 nodes: (2^31 - 1) / 2 =
  // 2^30 - 1.
  EXPECT_EQ(root(kMaxLeaves), NodeIndex{node_width(kMaxLeaves) / 2});
}

}  // namespace
}  // namespace mls
