/*
 * Exercises RatchetTree on the worked trees of RFC 9420 and against fresh computations. The
 * `build` helper grows a tree one leaf at a time until it has `n` leaves, blanks every leaf, then
 * places the chosen leaves and parents, so each test can state its tree as lists of indices. The
 * hash and codec tests compare a tree with a copy decoded from its own encoding, whose hashes
 * start uncached. Concepts check at compile time that each accessor accepts only its own kind of
 * index.
 */
#include "mls/tree/ratchet_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mls/codec/hex.h"
#include "mls/crypto/parallel.h"

namespace mls {
namespace {

// Keys and signature are filler bytes of `tag`, and the signature is not computed over the leaf.
// The signature key uses tag + 0x80, which wraps in uint8_t, so a leaf's two keys always differ.
LeafNode make_leaf(uint8_t tag) {
  LeafNode leaf;
  leaf.encryption_key = Bytes(32, tag);
  leaf.signature_key = Bytes(32, static_cast<uint8_t>(tag + 0x80));
  leaf.credential = Credential::basic(Bytes{tag});
  leaf.capabilities.versions = {1};
  leaf.capabilities.cipher_suites = {1};
  leaf.capabilities.credentials = {1};
  leaf.signature = Bytes(64, tag);
  return leaf;
}

std::vector<LeafIndex> leaves(std::initializer_list<uint32_t> values) {
  std::vector<LeafIndex> out;
  for (uint32_t v : values) out.emplace_back(v);
  return out;
}

std::vector<NodeIndex> node_list(std::initializer_list<uint32_t> values) {
  std::vector<NodeIndex> out;
  for (uint32_t v : values) out.emplace_back(v);
  return out;
}

// The first member holds 32 bytes of `tag`. The next two start empty, and then `unmerged` is
// appended in the order given.
ParentNode make_parent(uint8_t tag, const std::vector<uint32_t>& unmerged) {
  ParentNode p{Bytes(32, tag), {}, {}};
  for (uint32_t leaf : unmerged) p.unmerged_leaves.emplace_back(leaf);
  return p;
}

// A tree of `n` leaves with the given non-blank leaves and parents.
RatchetTree build(
    uint32_t n, std::vector<uint32_t> leaves,
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> parents) {
  // Growth goes through add_leaf, which doubles a full tree, so a count that is not a power of two
  // ends at the next power: 3 gives 4.
  RatchetTree tree(make_leaf(0));
  while (tree.leaf_count() < n) {
    EXPECT_TRUE(tree.add_leaf(make_leaf(1)).has_value());
  }
  // Leaf 0 is blanked too, so only the listed leaves end up present.
  for (uint32_t i = 0; i < n; ++i) tree.blank_leaf(LeafIndex{i});
  for (uint32_t i : leaves)
    tree.set_leaf(LeafIndex{i}, make_leaf(uint8_t(i + 1)));
  // Parent tags are 0x40 + node, for example 0x43 for node 3, so each set parent holds distinct
  // bytes.
  for (auto& [node, unmerged] : parents)
    tree.set_parent(NodeIndex{node},
                    make_parent(uint8_t(0x40 + node), unmerged));
  return tree;
}

// The tree's accessors take the kind of index they name and no other.
template <typename I>
concept LeafLookup = requires(const RatchetTree& t, I i) {
  t.leaf(i);
};
template <typename I>
concept BlankCheck = requires(const RatchetTree& t, I i) {
  t.is_blank(i);
};
template <typename I>
concept Resolution = requires(const RatchetTree& t, I i) {
  t.resolution(i);
};
template <typename I>
concept FilteredPath = requires(const RatchetTree& t, I i) {
  t.filtered_direct_path(i);
};
// leaf() refuses both a NodeIndex and a bare integer. The other asserts pair each call with the
// index kind it must refuse.
static_assert(LeafLookup<LeafIndex> && !LeafLookup<NodeIndex> &&
              !LeafLookup<uint32_t>);
static_assert(BlankCheck<NodeIndex> && !BlankCheck<LeafIndex>);
static_assert(Resolution<NodeIndex> && !Resolution<LeafIndex>);
static_assert(FilteredPath<LeafIndex> && !FilteredPath<NodeIndex>);

// Gives the tree's full encoding, used both to compare bytes and to feed decode when an uncached
// copy is needed.
Bytes encoded(const RatchetTree& tree) {
  Writer w;
  tree.encode(w);
  return w.take();
}

// The tree of RFC 9420 Figure 10: X (node 3) with B unmerged, Y (node 9).
TEST(RatchetTree, ResolutionFollowsBlanksAndUnmergedLeaves) {
  // Leaves 2 and 6 (nodes 4 and 12) are blank, and node 3 lists leaf 1 as unmerged. Among the
  // parents only nodes 3 and 9 are set.
  RatchetTree tree = build(8, {0, 1, 3, 4, 5, 7}, {{3, {1}}, {9, {}}});
  struct Case {
    NodeIndex node;
    std::vector<NodeIndex> want;
    std::vector<LeafIndex> excluded;
  };
  // Node 3 yields itself, then node 2 for its unmerged leaf 1. The blank root 7 yields node 3's
  // resolution, then node 9 through blank 11, then node 14 through blank 13. Excluding leaves 1
  // and 7 drops nodes 2 and 14.
  const Case cases[] = {
      {NodeIndex{3}, node_list({3, 2}), {}},
      {NodeIndex{4}, {}, {}},
      {NodeIndex{12}, {}, {}},
      {NodeIndex{7}, node_list({3, 2, 9, 14}), {}},
      {NodeIndex{11}, node_list({9, 14}), {}},
      {NodeIndex{7}, node_list({3, 9}), leaves({1, 7})},
      {NodeIndex{13}, node_list({14}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const std::vector<LeafIndex> excluded(c.excluded.begin(), c.excluded.end());
    EXPECT_EQ(tree.resolution(c.node, excluded), c.want);
  }
}

// The tree of RFC 9420 Figure 11 and its Table 2.
TEST(RatchetTree, FilteredDirectPathSkipsBlankCopathSubtrees) {
  // Leaves 2, 3 and 7 (nodes 4, 6 and 14) and parents 3, 5 and 13 are blank.
  RatchetTree tree =
      build(8, {0, 1, 4, 5, 6}, {{1, {}}, {9, {}}, {11, {}}, {7, {}}});
  struct Case {
    uint32_t leaf;
    std::vector<std::pair<uint32_t, uint32_t>> want;  // node, copath child
  };
  // For leaf 0 the copath child of node 3 is node 5, whose subtree holds only blanks, so node 3 is
  // dropped. For leaf 6 the copath child 14 is the blank leaf 7, so node 13 is dropped.
  const Case cases[] = {
      {0, {{1, 2}, {7, 11}}},
      {1, {{1, 0}, {7, 11}}},
      {4, {{9, 10}, {11, 13}, {7, 3}}},
      {6, {{11, 9}, {7, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    std::vector<PathStep> want;
    for (auto [node, child] : c.want)
      want.push_back({NodeIndex{node}, NodeIndex{child}});
    EXPECT_EQ(tree.filtered_direct_path(LeafIndex{c.leaf}), want);
  }
}

TEST(RatchetTree, AddFillsLeftmostBlankAndMarksUnmerged) {
  // Leaf 1 is the only blank leaf, and node 3 already lists leaf 2.
  RatchetTree tree = build(4, {0, 2, 3}, {{1, {}}, {3, {2}}});
  // Both non-blank parents on leaf 1's path, nodes 1 and 3, gain the new leaf. Node 3 keeps its
  // list ascending.
  ASSERT_EQ(tree.add_leaf(make_leaf(9)).value(), LeafIndex{1});
  EXPECT_EQ(tree.parent_node(NodeIndex{1})->unmerged_leaves, leaves({1}));
  EXPECT_EQ(tree.parent_node(NodeIndex{3})->unmerged_leaves, leaves({1, 2}));
  // A full tree doubles.
  ASSERT_EQ(tree.add_leaf(make_leaf(10)).value(), LeafIndex{4});
  EXPECT_EQ(tree.leaf_count(), 8u);
  EXPECT_TRUE(tree.is_blank(NodeIndex{7}));  // the new root
  EXPECT_EQ(tree.parent_node(NodeIndex{3})->unmerged_leaves, leaves({1, 2}));
}

TEST(RatchetTree, RemoveBlanksPathAndTruncates) {
  RatchetTree tree = build(8, {0, 1, 2, 5}, {{1, {}}, {3, {}}, {7, {}}});
  // Leaf 5 is the last non-blank leaf of the right half, so removing it leaves leaves 4 to 7 all
  // blank and the tree shrinks to four leaves.
  tree.remove_leaf(LeafIndex{5});
  EXPECT_EQ(tree.leaf_count(), 4u);
  EXPECT_FALSE(tree.is_blank(NodeIndex{3}));  // not on leaf 5's path
  // Leaves 2 and 3 are then both blank, so the tree halves again. Node 1 covers only leaves 0 and
  // 1.
  tree.remove_leaf(LeafIndex{2});
  EXPECT_EQ(tree.leaf_count(), 2u);
  EXPECT_FALSE(tree.is_blank(NodeIndex{1}));
}

TEST(RatchetTree, EncodingDropsTrailingBlanksAndRoundTrips) {
  // The last non-blank node is leaf 4 at node 8, so leaves 5 to 7 are trailing blanks.
  RatchetTree tree = build(8, {0, 1, 4}, {{1, {}}, {7, {4}}});
  const Bytes bytes = encoded(tree);
  Reader r(bytes);
  auto decoded = RatchetTree::decode(r);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(*decoded, tree);
  // Decoding restores all eight leaves even though the encoding stops at node 8.
  EXPECT_EQ(decoded->leaf_count(), 8u);
  EXPECT_EQ(encoded(*decoded), bytes);
  EXPECT_EQ(decoded->tree_hash(), tree.tree_hash());
}

TEST(RatchetTree, DecodeRefusesMalformedTrees) {
  // The encoding of a one-leaf tree, whose body is reused below to build malformed inputs.
  const Bytes leaf = encoded(RatchetTree(make_leaf(1)));
  const Bytes leaf_body(leaf.begin() + 3, leaf.end());  // after 0x40 len, 01 01
  struct Case {
    const char* name;
    Bytes input;
  };
  auto with_header = [](Bytes body) {
    Writer w;
    w.write_opaque(body);
    return w.take();
  };
  // with_header supplies a correct length prefix, so in these cases only the body is wrong. "ends
  // blank" adds a blank node after the leaf, and "parent at leaf position" changes the second
  // prefix byte.
  Bytes blank_last = Bytes{1, 1};
  blank_last.insert(blank_last.end(), leaf_body.begin(), leaf_body.end());
  blank_last.push_back(0);
  Bytes parent_at_leaf = Bytes{1, 2};
  parent_at_leaf.insert(parent_at_leaf.end(), leaf_body.begin(),
                        leaf_body.end());
  // "truncated" drops the last byte of a valid encoding, so its length prefix promises more bytes
  // than remain.
  const Case cases[] = {
      {"empty", with_header({})},
      {"only blank", with_header({0})},
      {"ends blank", with_header(blank_last)},
      {"parent at leaf position", with_header(parent_at_leaf)},
      {"bad presence byte", with_header({2})},
      {"truncated", Bytes(leaf.begin(), leaf.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.input);
    EXPECT_FALSE(RatchetTree::decode(r).has_value());
  }
}

// The cached hashes must equal a from-scratch computation after changes.
TEST(RatchetTree, CachedTreeHashFollowsChanges) {
  // Only leaf 7 is blank, so the add below fills it and the remove empties it again.
  RatchetTree tree = build(8, {0, 1, 2, 3, 4, 5, 6}, {{1, {}}, {7, {}}});
  const Bytes before = tree.tree_hash();
  // The decoded tree has no cached hashes, so its tree_hash is computed from scratch.
  auto fresh_hash = [](const RatchetTree& t) {
    const Bytes bytes = encoded(t);
    Reader r(bytes);
    return RatchetTree::decode(r).value().tree_hash();
  };
  EXPECT_EQ(before, fresh_hash(tree));
  tree.update_leaf(LeafIndex{5}, make_leaf(0x55));
  EXPECT_NE(tree.tree_hash(), before);
  EXPECT_EQ(tree.tree_hash(), fresh_hash(tree));
  ASSERT_TRUE(tree.add_leaf(make_leaf(0x77)).has_value());
  EXPECT_EQ(tree.tree_hash(), fresh_hash(tree));
  tree.remove_leaf(LeafIndex{7});
  EXPECT_EQ(tree.tree_hash(), fresh_hash(tree));
  // Nothing blanked: the original sibling hash is the plain hash.
  EXPECT_EQ(tree.tree_hash_without(NodeIndex{7}, {}), tree.tree_hash());
  // Blanking a leaf through tree_hash_without equals really blanking it.
  const std::vector<LeafIndex> blank_two = leaves({2});
  RatchetTree copy = tree;
  copy.blank_leaf(LeafIndex{2});
  EXPECT_EQ(tree.tree_hash_without(copy.root_node(), blank_two),
            copy.tree_hash());
}

TEST(RatchetTree, HashesWarmedOnWorkersMatchTheSerialOnes) {
  // Large enough for the subtrees to be hashed on worker threads.
  RatchetTree tree(make_leaf(0));
  // 2100 leaves overflow 2048, so the tree doubles to 4096 leaves. Tags cycle through i % 251 to
  // stay within uint8_t.
  for (uint32_t i = 1; i < 2100; ++i)
    ASSERT_TRUE(tree.add_leaf(make_leaf(i % 251)));
  tree.blank_leaf(LeafIndex{700});
  set_parallel_mode(ParallelMode::kAlways);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Both copies are decoded from the same bytes, so neither starts cached. Only `copy` is warmed
    // on workers, while `serial` hashes on demand.
    RatchetTree copy = decode_all<RatchetTree>(encoded(tree)).value();
    copy.warm_hashes();
    RatchetTree serial = decode_all<RatchetTree>(encoded(tree)).value();
    EXPECT_EQ(copy.tree_hash(), serial.tree_hash());
    // Node 0 is a leaf, nodes 63 and 1401 are inner parents, and node 4095 is the root of the
    // 4096-leaf tree.
    for (NodeIndex node : node_list({0, 63, 1401, 4095}))
      EXPECT_EQ(copy.node_hash(node), serial.node_hash(node)) << node;
    // Leaf 3000 was blank, so filling it gives the second round a different tree.
    tree.set_leaf(LeafIndex{3000}, make_leaf(9));
  }
  // Restores the automatic mode so later tests do not run every loop on workers.
  set_parallel_mode(ParallelMode::kAuto);
}

}  // namespace
}  // namespace mls
