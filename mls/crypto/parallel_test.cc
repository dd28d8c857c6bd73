/*
 * Runs parallel_for in each of the three modes and checks the guarantees its callers rely on:
 * every item runs exactly once, the error of the lowest failing item wins whatever the thread
 * order, and a thrown exception becomes an error. Two more tests check that kSerial, and kAuto
 * below the cut-over, keep all work on the calling thread. A last test checks that
 * encrypt_with_label gives the same output whether it draws its ephemeral key material itself or
 * is handed the same bytes, which lets callers draw randomness before a batch.
 */
#include "mls/crypto/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mls/crypto/cipher_suite.h"

namespace mls {
namespace {

class ParallelTest : public ::testing::TestWithParam<ParallelMode> {
 protected:
  // The mode is process-wide, so TearDown puts kAuto back and the mode does not leak into later
  // tests.
  void SetUp() override { set_parallel_mode(GetParam()); }
  void TearDown() override { set_parallel_mode(ParallelMode::kAuto); }
};

TEST_P(ParallelTest, RunsEveryItemOnce) {
  // Covers empty and one-item batches, counts around kMaxWorkers and a larger batch. With
  // min_items at 1, kAuto may spread even small batches.
  for (size_t count : {0u, 1u, 2u, 7u, 8u, 9u, 100u}) {
    SCOPED_TRACE(count);
    // Counters are atomic because items may run on several threads; an item taken twice would show
    // a count of 2.
    std::vector<std::atomic<int>> hits(count);
    ASSERT_TRUE(parallel_for(count, 1, [&](size_t i) -> Status {
      hits[i].fetch_add(1);
      return {};
    }));
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  }
}

TEST_P(ParallelTest, ReportsTheLowestFailingItem) {
  // Failures in several ranges; the result is that of the serial loop.
  std::atomic<int> ran{0};
  // Three items fail, spread over the range. A worker may reach 40 or 61 first, but the result
  // must still be item 17's, as in a serial loop.
  Status s = parallel_for(64, 1, [&](size_t i) -> Status {
    ran.fetch_add(1);
    if (i == 61 || i == 17 || i == 40)
      return error("item " + std::to_string(i));
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "item 17");
  // Every item runs even after a failure, so the count is 64 in each mode.
  EXPECT_EQ(ran.load(), 64);
}

TEST_P(ParallelTest, AnExceptionBecomesAnError) {
  Status s = parallel_for(20, 1, [&](size_t i) -> Status {
    if (i == 13) throw std::runtime_error("boom");
    return {};
  });
  ASSERT_FALSE(s);
  // The text is the exception's what() behind the prefix that parallel_for adds.
  EXPECT_EQ(s.error(), "worker failed: boom");
}

INSTANTIATE_TEST_SUITE_P(Modes, ParallelTest,
                         ::testing::Values(ParallelMode::kAuto,
                                           ParallelMode::kSerial,
                                           ParallelMode::kAlways));

TEST(ParallelModeTest, SerialStaysOnTheCallingThread) {
  // Sets the mode here rather than through the fixture, and puts kAuto back before the final
  // check.
  set_parallel_mode(ParallelMode::kSerial);
  const auto self = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  ASSERT_TRUE(parallel_for(50, 1, [&](size_t) -> Status {
    if (std::this_thread::get_id() != self) elsewhere = true;
    return {};
  }));
  set_parallel_mode(ParallelMode::kAuto);
  EXPECT_FALSE(elsewhere.load());
}

TEST(ParallelModeTest, AutoStaysSerialBelowTheCutOver) {
  const auto self = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  // One item below the cut-over, with min_items at the cut-over: kAuto must keep the whole batch
  // on the calling thread whatever the CPU count.
  ASSERT_TRUE(parallel_for(kParallelCutOver - 1, kParallelCutOver,
                           [&](size_t) -> Status {
                             if (std::this_thread::get_id() != self)
                               elsewhere = true;
                             return {};
                           }));
  EXPECT_FALSE(elsewhere.load());
}

// A fixed source: bytes 0, 1, 2, ... in order of drawing.
RandomSource counting_source() {
  // Held by a shared pointer, so every copy of the returned function advances the same counter;
  // the uint8_t wraps after 255.
  auto next = std::make_shared<uint8_t>(0);
  return [next](std::span<uint8_t> out) {
    for (uint8_t& b : out) b = (*next)++;
    return true;
  };
}

TEST(EncryptWithLabelTest, DrawnKeyMaterialGivesTheSameCiphertext) {
  // Two suites start from identical sources: one draws inside encrypt_with_label, and the other
  // draws the same bytes itself with random_bytes.
  CipherSuite drawing(counting_source());
  CipherSuite given(counting_source());
  // Made with a separate default suite, so the two counting sources are not consumed by it.
  auto recipient = CipherSuite().generate_hpke_key_pair();
  ASSERT_TRUE(recipient);
  const Bytes context{1, 2, 3}, plain{9, 8, 7, 6};
  auto a = drawing.encrypt_with_label(recipient->public_key, "UpdatePathNode",
                                      context, plain);
  auto ikm = given.random_bytes(given.hpke_ephemeral_size());
  ASSERT_TRUE(a && ikm);
  auto b = given.encrypt_with_label(recipient->public_key, "UpdatePathNode",
                                    context, plain, *ikm);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->kem_output, b->kem_output);
  EXPECT_EQ(a->ciphertext, b->ciphertext);
  // Key material of 31 bytes must be refused.
  EXPECT_FALSE(given.encrypt_with_label(recipient->public_key, "x", context,
                                        plain, Bytes(31)));
  // The same with the label and context hashed beforehand.
  auto c = given.encrypt_with_context_hash(
      recipient->public_key,
      given.encrypt_context_hash("UpdatePathNode", context), plain, *ikm);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kem_output, a->kem_output);
  EXPECT_EQ(c->ciphertext, a->ciphertext);
  // Decrypting with the plain label and context opens the ciphertext made from the precomputed
  // hash, so both ways give the same HPKE info.
  auto opened = given.decrypt_with_label(recipient->private_key,
                                         "UpdatePathNode", context, *c);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

}  // namespace
}  // namespace mls
