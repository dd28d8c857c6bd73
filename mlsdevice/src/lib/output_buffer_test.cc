// quv_mls_free's release path, with a deallocator that looks at the bytes it
// is given before freeing them.
#include "mlsdevice/src/lib/output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace mlsdevice {
namespace {

// Size of every test block; checking_free reads exactly this many bytes, so each released buffer
// must be kLen long.
constexpr unsigned long long kLen = 48;

// Records how often the deallocator ran and whether the block was already all zero when it ran.
struct Released {
  int calls = 0;
  bool all_zero = false;
};
// This is global because release_output takes a plain function pointer with no context; each test
// resets it first.
Released g_released;

void checking_free(void* p) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  // The bytes are inspected before std::free, because after free they can no longer be read.
  g_released.all_zero =
      std::all_of(bytes, bytes + kLen, [](unsigned char b) { return b == 0; });
  ++g_released.calls;
  std::free(p);
}

unsigned char* filled_block() {
  auto* p = static_cast<unsigned char*>(std::malloc(kLen));
  // 0xa5 is nonzero, so a block left unwiped fails the all_zero check.
  if (p != nullptr) std::fill(p, p + kLen, 0xa5);
  return p;
}

TEST(ReleaseOutputTest, WipesBeforeTheDeallocatorRuns) {
  g_released = {};
  unsigned char* block = filled_block();
  ASSERT_NE(block, nullptr);
  release_output(block, kLen, checking_free);
  EXPECT_EQ(g_released.calls, 1);
  EXPECT_TRUE(g_released.all_zero);
}

TEST(ReleaseOutputTest, NullOrEmptyIsLeftAlone) {
  g_released = {};
  release_output(nullptr, kLen, checking_free);
  unsigned char* block = filled_block();
  ASSERT_NE(block, nullptr);
  release_output(block, 0, checking_free);
  EXPECT_EQ(g_released.calls, 0);
  EXPECT_EQ(block[0], 0xa5);  // len 0 touches nothing
  std::free(block);
}

}  // namespace
}  // namespace mlsdevice
