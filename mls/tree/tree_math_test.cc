#include "mls/tree/tree_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mls {
namespace {

using Path = std::vector<uint32_t>;

// Paths of the eight-leaf tree (RFC 9420 Figure 11 and Appendix C).
TEST(TreeMath, PathsOfEightLeafTree) {
  struct Case {
    uint32_t node;
    Path direct;
    Path co;
  };
  const Case cases[] = {
      {0, {1, 3, 7}, {2, 5, 11}},   {2, {1, 3, 7}, {0, 5, 11}},
      {8, {9, 11, 7}, {10, 13, 3}}, {12, {13, 11, 7}, {14, 9, 3}},
      {13, {11, 7}, {9, 3}},        {7, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(direct_path(c.node, 8), c.direct);
    EXPECT_EQ(copath(c.node, 8), c.co);
  }
}

TEST(TreeMath, SubtreeAndCommonAncestor) {
  struct Case {
    uint32_t x;
    uint32_t y;
    uint32_t ancestor;
  };
  const Case cases[] = {
      {0, 0, 0},  {0, 2, 1}, {0, 4, 3},  {2, 12, 7},
      {8, 10, 9}, {5, 6, 5}, {11, 3, 7}, {12, 14, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(common_ancestor(c.x, c.y), c.ancestor);
    EXPECT_EQ(common_ancestor(c.y, c.x), c.ancestor);
    EXPECT_TRUE(in_subtree(c.ancestor, c.x));
    EXPECT_TRUE(in_subtree(c.ancestor, c.y));
  }
  EXPECT_FALSE(in_subtree(1, 3));
  EXPECT_FALSE(in_subtree(5, 2));
  EXPECT_FALSE(in_subtree(0, 1));
}

TEST(TreeMath, LeafCounts) {
  for (uint32_t n : {1u, 2u, 4u, 1024u, kMaxLeaves}) {
    EXPECT_TRUE(is_valid_leaf_count(n)) << n;
  }
  for (uint32_t n : {0u, 3u, 6u, 1000u, kMaxLeaves * 2}) {
    EXPECT_FALSE(is_valid_leaf_count(n)) << n;
  }
  EXPECT_EQ(root(kMaxLeaves), node_width(kMaxLeaves) / 2);
}

}  // namespace
}  // namespace mls
