/*
 * Tests TreeKEM update paths, private-key pruning, ratchet-tree validation and leaf checks against
 * a group that changes through real commits. The TreeKemGroup fixture keeps one RatchetTree and
 * one Member per leaf slot, and its commit helper drives each round: removes, then adds, then key
 * pruning against the tree the keys were held for, then the committer's prepared and encrypted
 * path. After that, every other present member merges the path into its own copy of the pre-path
 * tree and recovers the commit secret. The later tests first build a group with commit. They then
 * spoil copies of a good path, of the tree or of a leaf, and expect the matching check to refuse
 * each one.
 */
#include "mls/tree/treekem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/tree_validation.h"

namespace mls {
namespace {

// Used as the group id in the leaf rules and in prepare_update_path, and as the leading bytes of
// every context built by context().
const Bytes kGroupId = {'g', 'r', 'o', 'u', 'p'};

// State for one leaf slot. Slots that are removed, or that resize creates but no add fills, keep
// present false, and commit skips them.
struct Member {
  SignatureKeyPair signer;
  NodePrivateKeys keys;
  bool present = false;
};

// A group whose tree evolves through real adds, removes and update paths;
// every member tracks its own private keys as a group engine would.
class TreeKemGroup : public testing::Test {
 protected:
  // Gives m a new signature pair and HPKE pair and drops any keys m held before. It returns a
  // signed key-package leaf whose credential is the slot number as a single byte. The HPKE private
  // key is parked under kNoLeaf until place_leaf_key moves it to the leaf's node.
  LeafNode fresh_leaf(Member& m, LeafIndex slot) {
    m.signer = suite_.generate_signature_key_pair().value();
    HpkeKeyPair enc = suite_.generate_hpke_key_pair().value();
    LeafNode leaf;
    leaf.encryption_key = enc.public_key;
    leaf.signature_key = m.signer.public_key;
    leaf.credential = Credential::basic(Bytes{uint8_t(slot.value())});
    leaf.capabilities = {{1}, {1}, {}, {}, {1}};
    leaf.source = LeafNodeSource::kKeyPackage;
    leaf.lifetime = {0, ~uint64_t{0}};
    EXPECT_TRUE(
        leaf.sign(suite_, m.signer.private_key, {}, LeafIndex{0}).has_value());
    m.keys.clear();
    // The leaf's node index is known only once add_leaf has placed the leaf, so the key waits
    // under the sentinel.
    m.keys[kNoLeaf] = std::move(enc.private_key);  // placed once added
    m.present = true;
    return leaf;
  }

  void SetUp() override {
    members_.resize(1);
    // The group starts as a one-leaf tree holding member 0.
    tree_ = RatchetTree(fresh_leaf(members_[0], LeafIndex{0}));
    place_leaf_key(LeafIndex{0});
  }

  // Must follow fresh_leaf once the leaf's slot is fixed. The parked key is moved to the node
  // index leaf_to_node gives for that leaf, and the sentinel entry is erased so it never reaches
  // pruning or the key checks.
  void place_leaf_key(LeafIndex leaf) {
    NodePrivateKeys& keys = members_[leaf.value()].keys;
    keys[leaf_to_node(leaf)] = std::move(keys[kNoLeaf]);
    keys.erase(kNoLeaf);
  }

  // The context is the group id followed by the tree hash of the given tree. Encrypter and
  // decrypters must use the same bytes; MergeRefusesBadPaths shows that other bytes make
  // decryption fail.
  Bytes context(const RatchetTree& tree) {
    Bytes c = kGroupId;
    const Bytes h = tree.tree_hash();
    c.insert(c.end(), h.begin(), h.end());
    return c;
  }

  // `committer` adds `n_adds` members and removes `removed`, then commits
  // with a path. Checks that every member and every new member reaches the
  // committer's commit secret and that the tree stays valid.
  void commit(uint32_t committer_value, int n_adds,
              std::vector<uint32_t> removed) {
    const LeafIndex committer{committer_value};
    // The tree every member's keys were held for.
    const RatchetTree held_for = tree_;
    // Removals run before adds so an add can refill a freed slot, since leftmost_blank_leaf
    // returns the leftmost blank one.
    for (uint32_t r : removed) {
      tree_.remove_leaf(LeafIndex{r});
      members_[r].present = false;
      members_[r].keys.clear();
    }
    std::vector<LeafIndex> added;
    for (int i = 0; i < n_adds; ++i) {
      Member m;
      const LeafIndex slot = tree_.leftmost_blank_leaf();
      LeafNode leaf = fresh_leaf(m, slot);
      const LeafIndex at = tree_.add_leaf(std::move(leaf)).value();
      // The credential byte was built from slot, so add_leaf must place the leaf exactly there.
      ASSERT_EQ(at, slot);
      // When a leaf lands past the end, members_ grows, and any gap slots get default, non-present
      // Members.
      if (members_.size() <= at.value()) members_.resize(at.value() + 1);
      members_[at.value()] = std::move(m);
      place_leaf_key(at);
      added.push_back(at);
    }
    // Drops keys for nodes that the removes and adds blanked or rekeyed. New members hold only
    // their leaf key at this point.
    for (auto& m : members_)
      if (m.present) prune_private_keys(m.keys, suite_, tree_, held_for);

    // The tree after membership changes but before the path. Each receiver merges into its own
    // copy of it.
    const RatchetTree before = tree_;
    ASSERT_NE(tree_.leaf(committer), nullptr);
    auto prepared = prepare_update_path(
        suite_, tree_, committer, *tree_.leaf(committer),
        members_[committer_value].signer.private_key, kGroupId);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    // Taken from tree_ between prepare and encrypt. Receivers are given this same value rather
    // than one they work out from their own tree.
    const Bytes ctx = context(tree_);
    // The new leaves are passed as added, and those members do not decrypt below. They are handed
    // their path secret directly through path_secret_for.
    auto path = encrypt_update_path(suite_, tree_, *prepared, ctx, added);
    ASSERT_TRUE(path.has_value()) << path.error();
    // The committer's key set becomes exactly the private keys of its new path.
    members_[committer_value].keys = prepared->private_keys;

    for (uint32_t i = 0; i < members_.size(); ++i) {
      Member& m = members_[i];
      const LeafIndex j{i};
      if (!m.present || j == committer) continue;
      SCOPED_TRACE(testing::Message() << "member " << j);
      const bool is_new =
          std::find(added.begin(), added.end(), j) != added.end();
      // The hash check shows that tree_ carries the committer's new path after prepare and
      // encrypt, and that each receiver's merge must reproduce it exactly.
      RatchetTree theirs = before;
      ASSERT_TRUE(merge_update_path(theirs, committer, *path).has_value());
      ASSERT_EQ(theirs.tree_hash(), tree_.tree_hash());
      Result<PathSecrets> got =
          is_new ? derive_path_from(
                       suite_, theirs, committer, j,
                       *path_secret_for(*prepared, tree_.leaf_count(), j))
                 : decrypt_update_path(suite_, theirs, committer, j, *path,
                                       m.keys, ctx, added);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->commit_secret, prepared->commit_secret);
      // Merges the recovered path keys into the member's key set. The next loop checks the result.
      update_private_keys(m.keys, committer, tree_.leaf_count(),
                          std::move(got->private_keys));
      // Every key the member holds matches the tree.
      for (const auto& [node, key] : m.keys)
        EXPECT_EQ(suite_.hpke_public_key(key).value(),
                  *tree_.encryption_key(node));
    }
    // The whole tree must pass validation after every commit, with the fixture's group id.
    LeafNodeRules rules;
    rules.group_id = kGroupId;
    auto valid = validate_ratchet_tree(suite_, tree_, rules);
    EXPECT_TRUE(valid.has_value()) << valid.error();
  }

  // An all-ones node index serves as the parking spot for a leaf key whose node is not yet known.
  static constexpr NodeIndex kNoLeaf{~uint32_t{0}};
  CipherSuite suite_;
  RatchetTree tree_;
  std::vector<Member> members_;
};

// Keys held for one tree, pruned against a changed one: only a key whose
// node keeps its very public key skips the check, so a key is dropped when
// its node is blanked or given another key, and kept when its node's key
// is new but still its own.
TEST(PrunePrivateKeys, AgainstTheTreeTheKeysWereHeldFor) {
  CipherSuite suite;
  LeafNode leaf;
  leaf.encryption_key = suite.generate_hpke_key_pair().value().public_key;
  // Four leaves, all with one copied encryption key, give nodes 0 to 6, with parents 1, 3 and 5.
  RatchetTree before(leaf);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(before.add_leaf(leaf).has_value());
  // Parents 1, 3 and 5 with keys whose private halves we hold.
  NodePrivateKeys held;
  std::vector<HpkeKeyPair> pairs;
  for (uint32_t node : {1u, 3u, 5u}) {
    pairs.push_back(suite.generate_hpke_key_pair().value());
    before.set_parent(NodeIndex{node},
                      ParentNode{pairs.back().public_key, {}, {}});
    held[NodeIndex{node}] = pairs.back().private_key;
  }
  // A key that does not belong to its public key: kept only while its node
  // is untouched, since no check runs then.
  held[NodeIndex{0}] = pairs[0].private_key;

  RatchetTree after = before;
  after.blank_parent(NodeIndex{1});
  // Node 3 gets another key; node 5 the same key in a new node.
  after.set_parent(
      NodeIndex{3},
      ParentNode{suite.generate_hpke_key_pair().value().public_key, {}, {}});
  // Only the unmerged leaves change, so node 5's key stays pairs[2]'s.
  after.set_parent(NodeIndex{5}, ParentNode{pairs[2].public_key, {1}, {}});

  NodePrivateKeys keys = held;
  // Against before: node 1 is dropped because it is blank, node 3 because its key changed, node 5
  // is kept because its key passes the check, and node 0 is kept because it is unchanged and so
  // never checked, giving {0, 5}.
  prune_private_keys(keys, suite, after, before);
  std::vector<uint32_t> kept;
  for (const auto& [node, key] : keys) kept.push_back(node.value());
  EXPECT_EQ(kept, (std::vector<uint32_t>{0, 5}));
  // Without the earlier tree every key is checked.
  keys = held;
  // With no earlier tree, node 0 is checked too and fails, because its private key does not match
  // leaf 0's public key, so only node 5 is left.
  prune_private_keys(keys, suite, after);
  kept.clear();
  for (const auto& [node, key] : keys) kept.push_back(node.value());
  EXPECT_EQ(kept, (std::vector<uint32_t>{5}));
}

TEST_F(TreeKemGroup, EveryMemberFollowsAddsRemovesAndPaths) {
  struct Step {
    uint32_t committer;
    int adds;
    std::vector<uint32_t> removed;
  };
  // Traced from one member: the sixth step refills slot 2, freed in the fifth, and that member
  // commits in the eighth. The last step fills slots 1, 3, 4 and 6, freed by removals.
  const Step steps[] = {
      {0, 1, {}}, {0, 3, {}},  {2, 0, {}}, {1, 2, {}},     {4, 0, {2, 3}},
      {0, 1, {}}, {5, 0, {6}}, {2, 0, {}}, {0, 0, {1, 4}}, {2, 4, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "committer " << s.committer);
    commit(s.committer, s.adds, s.removed);
    // Each step builds on the group the previous ones left behind, so the test stops at the first
    // fatal failure.
    if (HasFatalFailure()) return;
  }
}

TEST_F(TreeKemGroup, MergeRefusesBadPaths) {
  commit(0, 3, {});
  ASSERT_FALSE(HasFatalFailure());
  // Member 1 prepares on work, so before stays the tree every spoiled merge starts from.
  const RatchetTree before = tree_;
  RatchetTree work = tree_;
  const LeafIndex one{1};
  auto prepared = prepare_update_path(suite_, work, one, *tree_.leaf(one),
                                      members_[1].signer.private_key, kGroupId);
  ASSERT_TRUE(prepared.has_value());
  // Encrypted with no added leaves. This is the path each case below spoils one part of.
  const UpdatePath good =
      encrypt_update_path(suite_, work, *prepared, context(work), {}).value();

  struct Case {
    const char* name;
    void (*spoil)(UpdatePath&, const RatchetTree&);
  };
  const Case cases[] = {
      {"parent hash",
       [](UpdatePath& p, const RatchetTree&) {
         p.leaf_node.parent_hash[0] ^= 1;
       }},
      {"node key",
       [](UpdatePath& p, const RatchetTree&) {
         p.nodes.back().encryption_key[0] ^= 1;
       }},
      {"missing node",
       [](UpdatePath& p, const RatchetTree&) { p.nodes.pop_back(); }},
      {"source",
       [](UpdatePath& p, const RatchetTree&) {
         p.leaf_node.source = LeafNodeSource::kUpdate;
       }},
      {"reused key",
       [](UpdatePath& p, const RatchetTree& t) {
         // The first path node takes over leaf 0's encryption key, so the path's key is already in
         // use in the tree.
         p.nodes[0].encryption_key = t.leaf(LeafIndex{0})->encryption_key;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePath bad = good;
    c.spoil(bad, before);
    RatchetTree target = before;
    EXPECT_FALSE(merge_update_path(target, one, bad).has_value());
    // A refused merge must leave the target exactly as it was, so no partial update remains.
    EXPECT_EQ(target, before);  // unchanged on failure
  }

  // A receiver with a wrong context cannot decrypt.
  RatchetTree target = before;
  ASSERT_TRUE(merge_update_path(target, one, good).has_value());
  // Member 0 holds the right keys, but the context differs from the one used to encrypt, so
  // decryption must fail.
  EXPECT_FALSE(decrypt_update_path(suite_, target, one, LeafIndex{0}, good,
                                   members_[0].keys, Bytes{1, 2, 3}, {})
                   .has_value());
}

TEST_F(TreeKemGroup, ValidationCatchesTamperedTrees) {
  // Two commits leave six members, with a path from member 3 on top of member 0's.
  commit(0, 5, {});
  ASSERT_FALSE(HasFatalFailure());
  commit(3, 0, {});
  ASSERT_FALSE(HasFatalFailure());
  LeafNodeRules rules;
  rules.group_id = kGroupId;
  struct Case {
    const char* name;
    void (*spoil)(RatchetTree&);
  };
  const Case cases[] = {
      {"parent key",
       [](RatchetTree& t) {
         // The root's key is changed after the path set it.
         ParentNode p = *t.parent_node(t.root_node());
         p.encryption_key[0] ^= 1;
         t.set_parent(t.root_node(), p);
       }},
      {"leaf signature",
       [](RatchetTree& t) {
         LeafNode l = *t.leaf(LeafIndex{1});
         l.signature[0] ^= 1;
         t.set_leaf(LeafIndex{1}, l);
       }},
      {"duplicate encryption key",
       [](RatchetTree& t) {
         LeafNode l = *t.leaf(LeafIndex{5});
         l.encryption_key = t.leaf(LeafIndex{4})->encryption_key;
         t.set_leaf(LeafIndex{5}, l);
       }},
      {"unmerged leaf that is blank",
       [](RatchetTree& t) {
         ParentNode p = *t.parent_node(t.root_node());
         // Points the root at leaf 7, which this six-member tree leaves blank.
         p.unmerged_leaves = {LeafIndex{7}};
         t.set_parent(t.root_node(), p);
       }},
      {"group id", [](RatchetTree&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RatchetTree t = tree_;
    c.spoil(t);
    LeafNodeRules r = rules;
    const Bytes other_group = {'x'};
    if (std::string(c.name) == "group id") r.group_id = other_group;
    EXPECT_FALSE(validate_ratchet_tree(suite_, t, r).has_value());
  }
}

TEST_F(TreeKemGroup, LeafChecksAgainstTheOtherMembers) {
  commit(0, 2, {});
  ASSERT_FALSE(HasFatalFailure());
  // Leaf 1 is checked as its own replacement, so every case compares it with leaves 0 and 2 and
  // with the parent nodes.
  const LeafNode placed = *tree_.leaf(LeafIndex{1});
  struct Case {
    const char* name;
    void (*change)(LeafNode&, const RatchetTree&);
    bool ok;
  };
  const Case cases[] = {
      {"already placed", [](LeafNode&, const RatchetTree&) {}, true},
      {"fresh key",
       [](LeafNode& l, const RatchetTree&) { l.encryption_key[0] ^= 1; }, true},
      {"same key as the replaced leaf",
       [](LeafNode& l, const RatchetTree&) {
         // The signature is changed so this is a different leaf that keeps the replaced leaf's
         // encryption key, which must be refused.
         l.signature.push_back(0);  // another leaf, same encryption key
       },
       false},
      {"key of another leaf",
       [](LeafNode& l, const RatchetTree& t) {
         l.encryption_key = t.leaf(LeafIndex{2})->encryption_key;
       },
       false},
      {"signature key of another leaf",
       [](LeafNode& l, const RatchetTree& t) {
         l.encryption_key[0] ^= 1;
         l.signature_key = t.leaf(LeafIndex{0})->signature_key;
       },
       false},
      {"unsupported credential type",
       [](LeafNode& l, const RatchetTree&) {
         l.encryption_key[0] ^= 1;
         l.credential.credential_type = kCredentialX509;
         l.capabilities.credentials = {kCredentialX509};
       },
       false},
      {"does not support the others' credential type",
       [](LeafNode& l, const RatchetTree&) {
         l.encryption_key[0] ^= 1;
         l.capabilities.credentials = {kCredentialX509};
       },
       false},
      {"key of a parent node",
       [](LeafNode& l, const RatchetTree& t) {
         l.encryption_key = *t.encryption_key(t.root_node());
       },
       false},
  };
  // The index answers as the scan does, with the same text.
  const TreeKeyIndex index(tree_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeafNode leaf = placed;
    c.change(leaf, tree_);
    Status scanned = validate_leaf_in_tree(tree_, leaf, LeafIndex{1});
    EXPECT_EQ(scanned.has_value(), c.ok);
    EXPECT_EQ(index.check(leaf, LeafIndex{1}), scanned);
  }
}

}  // namespace
}  // namespace mls
