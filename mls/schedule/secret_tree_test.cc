/*
 * Exercises SecretTree through its public calls only. The tests cover a sender and receiver built
 * from the same root secret, the replay, window and forward-distance limits, continuity of sending
 * across encode and decode, the sparse derivation, and refusal of malformed encoded state.
 */
#include "mls/schedule/secret_tree.h"

#include <gtest/gtest.h>

#include <optional>

namespace mls {
namespace {

// A fixed root secret lets two separately built trees derive identical keys, standing in for
// sender and receiver.
SecretTree make_tree(uint32_t leaves, RatchetConfig config = {}) {
  return SecretTree::create(CipherSuite(), Secret(Bytes(32, 0x42)), leaves,
                            config)
      .value();
}

TEST(SecretTreeTest, ReceiverFollowsTheSenderInAnyOrderWithinTheWindow) {
  SecretTree sender = make_tree(4);
  SecretTree receiver = make_tree(4);
  std::vector<RatchetKey> sent;
  for (int i = 0; i < 6; ++i)
    sent.push_back(
        sender.next_sending_key(LeafIndex{3}, RatchetKind::kApplication)
            .value());
  // Generation 5 arrives first on a fresh ratchet, so 0 to 4 are all within the tolerance of 5 and
  // kept. The later lookups of 0 to 4 are each served from the kept keys.
  for (uint32_t g : {5u, 0u, 3u, 1u, 4u, 2u}) {
    SCOPED_TRACE(g);
    auto got =
        receiver.receiving_key(LeafIndex{3}, RatchetKind::kApplication, g);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->generation, g);
    EXPECT_TRUE(got->key == sent[g].key);
    EXPECT_TRUE(got->nonce == sent[g].nonce);
  }
  // The handshake ratchet of the same leaf is independent.
  auto hs = receiver.receiving_key(LeafIndex{3}, RatchetKind::kHandshake, 0);
  ASSERT_TRUE(hs.has_value());
  EXPECT_FALSE(hs->key == sent[0].key);
}

TEST(SecretTreeTest, RefusesReplayStaleAndFarAheadGenerations) {
  struct Step {
    uint32_t generation;
    bool ok;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Tolerance 5, forward distance 1000 (the defaults).
  const Case cases[] = {
      {"replay", {{0, true}, {0, false}}},
      {"replay of a kept key", {{3, true}, {1, true}, {1, false}}},
      {"just inside the window", {{10, true}, {5, true}}},
      {"just outside the window", {{10, true}, {4, false}}},
      {"window moves on", {{2, true}, {20, true}, {1, false}, {15, true}}},
      // A fresh ratchet counts from generation 0.
      {"forward distance limit", {{1000, true}}},
      {"beyond forward distance", {{1001, false}, {0, true}}},
      // Otherwise from the newest generation received.
      {"last received plus the distance", {{5, true}, {1005, true}}},
      {"last received plus one more", {{5, true}, {1006, false}, {6, true}}},
      {"after generation 0", {{0, true}, {1000, true}}},
      {"one more after generation 0", {{0, true}, {1001, false}}},
      {"late key leaves the newest", {{10, true}, {7, true}, {1011, false}}},
      {"newest after a late key", {{10, true}, {7, true}, {1010, true}}},
  };
  // Each case starts from a fresh 2-leaf tree, so state from earlier cases cannot affect the
  // results.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretTree tree = make_tree(2);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.generation);
      EXPECT_EQ(tree.receiving_key(LeafIndex{1}, RatchetKind::kHandshake,
                                   s.generation)
                    .has_value(),
                s.ok);
    }
  }
}

// The copy and the original must continue from the same next generation with equal keys. Leaf 3 of
// a 3-leaf tree lies only in the rounded-up shape and must be refused.
TEST(SecretTreeTest, SendingNeverRepeatsAGenerationAcrossStorage) {
  SecretTree tree = make_tree(3);
  EXPECT_EQ(tree.next_sending_key(LeafIndex{2}, RatchetKind::kApplication)
                ->generation,
            0u);
  Writer w;
  tree.encode(w);
  Reader r(w.bytes());
  auto loaded = SecretTree::decode(r);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(r.empty());
  auto a =
      tree.next_sending_key(LeafIndex{2}, RatchetKind::kApplication).value();
  auto b =
      loaded->next_sending_key(LeafIndex{2}, RatchetKind::kApplication).value();
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(b.generation, 1u);
  EXPECT_TRUE(a.key == b.key);
  EXPECT_FALSE(tree.next_sending_key(LeafIndex{3}, RatchetKind::kApplication)
                   .has_value());
}

TEST(SecretTreeTest, DerivesOnlyThePathOfTheLeafUsed) {
  // 10000 leaves round up to 16384, a shape of 14 levels, so each leaf used leaves roughly one
  // sibling secret per level.
  SecretTree tree = make_tree(10000);
  ASSERT_TRUE(
      tree.next_sending_key(LeafIndex{9999}, RatchetKind::kApplication));
  ASSERT_TRUE(tree.next_sending_key(LeafIndex{0}, RatchetKind::kApplication));
  Writer w;
  tree.encode(w);
  // Two paths of 14 levels leave at most ~28 sibling secrets behind.
  EXPECT_LT(w.size(), 40u * 40u);
}

TEST(SecretTreeTest, DecodeRefusesMalformedState) {
  SecretTree tree = make_tree(2);
  ASSERT_TRUE(tree.next_sending_key(LeafIndex{0}, RatchetKind::kHandshake));
  Writer w;
  tree.encode(w);
  const Bytes good = w.bytes();
  // Every strict prefix must either fail to decode or leave bytes unread.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Reader r(ByteSpan(good).first(cut));
    auto got = SecretTree::decode(r);
    EXPECT_FALSE(got.has_value() && r.empty()) << "cut at " << cut;
  }
  Bytes zero_leaves = good;
  // Setting this byte makes the leading leaf count zero, which decode refuses.
  zero_leaves[3] = 0;  // leaf_count 0
  Reader r(zero_leaves);
  EXPECT_FALSE(SecretTree::decode(r).has_value());
}

}  // namespace
}  // namespace mls
