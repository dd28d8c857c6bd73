/*
 * Tests that moving a Secret empties the source, and that a copy keeps its bytes when the original
 * is cleared.
 */
#include "mls/codec/secret.h"

#include <gtest/gtest.h>

namespace mls {
namespace {

TEST(SecretTest, MoveLeavesSourceEmpty) {
  Secret a(Bytes{1, 2, 3});
  Secret b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.expose(), (Bytes{1, 2, 3}));

  Secret c;
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.size(), 3u);
}

TEST(SecretTest, CopiesAreIndependent) {
  Secret a(Bytes{9, 9});
  Secret b = a;
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.expose(), (Bytes{9, 9}));
  // A cleared secret no longer compares equal to its former copy.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(b == Secret(Bytes{9, 9}));
}

}  // namespace
}  // namespace mls
