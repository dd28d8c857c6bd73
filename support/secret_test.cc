/*
 * Tests that Secret and SecretText empty their source on a move, copy deeply and compare by
 * contents, and that every block a secret frees holds only zeros. A checking allocator inspects
 * each block as it is freed and counts into a global log, which each case resets before it runs.
 * wipe_and_release is tested with a release callback that looks at the block before freeing it.
 */
#include "support/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace support {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SecretTest, MoveLeavesSourceEmpty) {
  Secret a(Bytes{1, 2, 3});
  Secret b(std::move(a));
  // The moved-from secret is read on purpose: the move constructor wipes it and leaves it empty.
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
  // After clear, a has size 0 and b has size 2, so the lengths alone make them unequal.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(b == Secret(Bytes{9, 9}));
}

TEST(SecretTest, TextTakesOverTheCallersString) {
  std::string token = "a session token longer than a short string";
  SecretText held(std::move(token));
  // The string is long enough to sit outside any common short-string buffer, so the secret can
  // take over its allocation. The short token below exercises the inline bytes instead.
  EXPECT_TRUE(token.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(held.view(), "a session token longer than a short string");
  const std::string_view as_view = held;
  EXPECT_EQ(as_view, held.view());

  std::string short_token = "tok";
  SecretText short_held(std::move(short_token));
  EXPECT_TRUE(short_token.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(short_held.view(), "tok");
  // SecretText("tok") goes through the const char* constructor, which is available only for text
  // buffers.
  EXPECT_TRUE(short_held == SecretText("tok"));
  EXPECT_FALSE(short_held == SecretText("tok2"));
}

// An allocator that records, at each deallocation, whether any byte of the
// block was left non-zero.
struct FreeLog {
  // Blocks handed back to the allocator.
  int freed = 0;
  // Of the freed blocks, those with any non-zero byte left in them.
  int dirty = 0;
};
// Global because the allocator instances carry no state. The wipe test resets it before each case.
FreeLog g_free_log;

template <typename T>
struct CheckingAllocator {
  using value_type = T;
  CheckingAllocator() = default;
  template <typename U>
  CheckingAllocator(const CheckingAllocator<U>&) {}  // NOLINT
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    // Scans all n * sizeof(T) bytes of the block, not only the live ones, so stale bytes past
    // size() count as dirty too.
    if (std::any_of(bytes, bytes + n * sizeof(T),
                    [](unsigned char b) { return b != 0; })) {
      ++g_free_log.dirty;
    }
    ++g_free_log.freed;
    ::operator delete(p);
  }
  // All instances compare equal, so memory from one can be freed through any copy.
  friend bool operator==(const CheckingAllocator&, const CheckingAllocator&) {
    return true;
  }
};

using CheckedBytes = std::vector<std::uint8_t, CheckingAllocator<std::uint8_t>>;
using CheckedText =
    std::basic_string<char, std::char_traits<char>, CheckingAllocator<char>>;

// A buffer of 64 allocated bytes of which only the first 3 are live: the
// other 61 are earlier contents that a wipe of size() bytes would miss.
template <typename Buffer>
Buffer shrunk_buffer() {
  // Fills 64 bytes with 0x5a, then shrinks to 3. Resizing down keeps the allocation, which leaves
  // 61 stale non-zero bytes.
  Buffer b(64, 0x5a);
  b.resize(3);
  return b;
}

TEST(SecretTest, EveryAllocatedByteIsZeroWhenFreed) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const auto cases = std::to_array<Case>({
      {"bytes destroyed",
       [] { BasicSecret<CheckedBytes> s(shrunk_buffer<CheckedBytes>()); }},
      {"bytes cleared",
       [] {
         BasicSecret<CheckedBytes> s(shrunk_buffer<CheckedBytes>());
         s.clear();
         EXPECT_TRUE(s.empty());
       }},
      {"bytes copied over",
       [] {
         BasicSecret<CheckedBytes> s(shrunk_buffer<CheckedBytes>());
         // The 80-byte source does not fit the old 64-byte capacity, so the copy frees the old
         // block. It must already have been wiped by then.
         const BasicSecret<CheckedBytes> other(CheckedBytes(80, 0x11));
         s = other;
       }},
      {"bytes moved over",
       [] {
         BasicSecret<CheckedBytes> s(shrunk_buffer<CheckedBytes>());
         // Move assignment frees the old 64-byte block when it takes the temporary's buffer; s's
         // destructor later frees the 80-byte one.
         s = BasicSecret<CheckedBytes>(CheckedBytes(80, 0x11));
       }},
      {"text destroyed",
       [] { BasicSecret<CheckedText> s(shrunk_buffer<CheckedText>()); }},
      {"text moved over",
       [] {
         BasicSecret<CheckedText> s(shrunk_buffer<CheckedText>());
         s = BasicSecret<CheckedText>(CheckedText(80, 'x'));
       }},
  });
  for (const Case& c : cases) {
    // Reset so that counts from earlier cases do not carry over.
    g_free_log = {};
    c.run();
    // At least one free shows the allocator was reached at all; dirty must stay 0.
    EXPECT_GE(g_free_log.freed, 1) << c.name;
    EXPECT_EQ(g_free_log.dirty, 0) << c.name;
  }
}

TEST(WipeTest, ReleaseSeesOnlyZeros) {
  // Static so that the captureless lambda can use them and still convert to the plain function
  // pointer wipe_and_release takes.
  static bool released_clean;
  static int releases;
  released_clean = false;
  releases = 0;
  const auto checking_free = [](void* p) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    // The block was filled with 0xee, so all 40 bytes can only be zero if the wipe ran before
    // release.
    released_clean =
        std::all_of(bytes, bytes + 40, [](unsigned char b) { return b == 0; });
    ++releases;
    std::free(p);
  };
  auto* block = static_cast<unsigned char*>(std::malloc(40));
  ASSERT_NE(block, nullptr);
  std::fill(block, block + 40, 0xee);
  wipe_and_release(block, 40, checking_free);
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(released_clean);

  // A null block must never reach release, so the count stays at 1.
  wipe_and_release(nullptr, 40, checking_free);
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace support
