#include "mls/group/state_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/storage/json_codec.h"
#include "testing/support/environment.h"

namespace mls::group {
namespace {

constexpr uint64_t kNow = 1'750'000'000;

class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mls-state-");
    dir_ = temp_->path();
    alice_key_ = *suite_.generate_signature_key_pair();
    bob_key_ = *suite_.generate_signature_key_pair();
  }
  void TearDown() override { temp_.reset(); }

  // A fresh connection to the same file, as every device call makes.
  storage::Store open(const std::string& name) {
    auto store = storage::Store::open((dir_ / name).string());
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }

  Signer alice() const {
    return Signer{{'a'}, alice_key_.private_key.span(), alice_key_.public_key};
  }
  Signer bob() const {
    return Signer{{'b'}, bob_key_.private_key.span(), bob_key_.public_key};
  }

  GroupState load(storage::Store& store, const Bytes& id) {
    auto loaded = load_group(store, id);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->has_value());
    return **loaded;
  }

  CipherSuite suite_;
  std::optional<quvtest::TempDir> temp_;
  std::filesystem::path dir_;
  SignatureKeyPair alice_key_, bob_key_;
};

// Alice and Bob each keep their group in their own mls.sqlite and reopen it
// for every step; the stored states go on working.
TEST_F(StateStoreTest, GroupsContinueAfterEveryReopen) {
  const Bytes id = {'t', '_', '1'};
  {
    storage::Store a = open("alice.sqlite");
    auto state = create_group(suite_, id, alice(), default_leaf_options(kNow),
                              JoinConfig{});
    ASSERT_TRUE(state.has_value()) << state.error();
    ASSERT_TRUE(save_group(a, *state).has_value());
  }
  Bytes key_package;
  {
    storage::Store b = open("bob.sqlite");
    auto bundle = build_key_package(suite_, bob(), default_leaf_options(kNow));
    ASSERT_TRUE(bundle.has_value());
    ASSERT_TRUE(save_key_package(b, *bundle).has_value());
    key_package = bundle->key_package;
  }
  Bytes welcome, commit;
  {
    storage::Store a = open("alice.sqlite");
    auto tx = a.begin_write();
    ASSERT_TRUE(tx.has_value());
    GroupState state = load(a, id);
    auto valid = validate_key_package(suite_, key_package, kNow);
    ASSERT_TRUE(valid.has_value()) << valid.error();
    auto out = add_members(state, alice(), std::span(&*valid, 1));
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(save_group(a, out->next).has_value());
    GroupState merged = *merge_pending_commit(load(a, id));
    ASSERT_TRUE(save_group(a, merged).has_value());
    ASSERT_TRUE(tx->commit().has_value());
    welcome = *out->welcome;
    // The key pairs of epoch 0 are gone once epoch 1 is stored.
    auto old = a.read_epoch_key_pairs(id, 0, 0);
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->has_value());
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    storage::Store b = open("bob.sqlite");
    auto lookup = [&](ByteSpan ref) { return load_key_package(b, ref); };
    auto staged =
        stage_join(suite_, welcome, std::nullopt, lookup, JoinConfig{});
    if (round == 1) {
      // The key package was used up by the first join.
      EXPECT_FALSE(staged.has_value());
      break;
    }
    ASSERT_TRUE(staged.has_value()) << staged.error();
    ASSERT_TRUE(delete_key_package(b, staged->key_package_ref).has_value());
    ASSERT_TRUE(save_group(b, staged->state).has_value());
  }
  Bytes message;
  {
    storage::Store a = open("alice.sqlite");
    // Sending needs no tree: a state loaded without it seals and is saved
    // over the stored one, which keeps its tree; it refuses what needs one.
    auto bare = load_group(a, id, TreeLoad::kSkip);
    ASSERT_TRUE(bare.has_value() && bare->has_value());
    auto sealed = seal_application(**bare, alice(), Bytes{'h', 'e', 'y'});
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    ASSERT_TRUE(save_group(a, sealed->next, &**bare).has_value());
    message = sealed->message;
    EXPECT_FALSE(save_group(a, **bare).has_value());
    EXPECT_FALSE(process_message(**bare, message).has_value());
    EXPECT_FALSE(self_update(**bare, alice()).has_value());
    EXPECT_FALSE(export_group_info(**bare, alice(), true).has_value());
    EXPECT_TRUE(members(**bare).empty());
    EXPECT_EQ((*bare)->epoch(), 1u);
    // Sealing again from the stored state uses the next generation.
    auto again = seal_application(load(a, id), alice(), Bytes{'h'});
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->message, message);
  }
  {
    storage::Store b = open("bob.sqlite");
    GroupState state = load(b, id);
    auto opened = process_message(state, message);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->application_data, (Bytes{'h', 'e', 'y'}));
    ASSERT_TRUE(save_group(b, opened->next).has_value());
    // The stored ratchet remembers that generation as used.
    EXPECT_FALSE(process_message(load(b, id), message).has_value());
    storage::Store a = open("alice.sqlite");
    EXPECT_EQ(load(b, id).epoch_authenticator(),
              load(a, id).epoch_authenticator());
  }
}

// Each save goes over the state it was computed from, as the device saves:
// what changed reaches the file (the ratchet, a queued proposal, a pending
// commit, a new epoch with its key pairs), and a reload sees it.
TEST_F(StateStoreTest, SavesOverTheStoredStateKeepWhatChanged) {
  const Bytes id = {'t', '_', '2'};
  storage::Store a = open("alice.sqlite");
  {
    auto state = create_group(suite_, id, alice(), default_leaf_options(kNow),
                              JoinConfig{});
    ASSERT_TRUE(state.has_value()) << state.error();
    auto bundle = build_key_package(suite_, bob(), default_leaf_options(kNow));
    ASSERT_TRUE(bundle.has_value());
    auto valid = validate_key_package(suite_, bundle->key_package, kNow);
    ASSERT_TRUE(valid.has_value()) << valid.error();
    auto out = add_members(*state, alice(), std::span(&*valid, 1));
    ASSERT_TRUE(out.has_value()) << out.error();
    auto merged = merge_pending_commit(out->next);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    ASSERT_TRUE(save_group(a, *merged).has_value());
  }
  // The ratchet moved by a seal is kept: the next seal differs.
  GroupState before = load(a, id);
  auto sealed = seal_application(before, alice(), Bytes{'h'});
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  ASSERT_TRUE(save_group(a, sealed->next, &before).has_value());
  auto again = seal_application(load(a, id), alice(), Bytes{'h'});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->message, sealed->message);

  // A queued proposal is kept.
  before = load(a, id);
  auto proposed = propose_remove(before, alice(), LeafIndex{1});
  ASSERT_TRUE(proposed.has_value()) << proposed.error();
  ASSERT_TRUE(save_group(a, proposed->next, &before).has_value());
  EXPECT_EQ(load(a, id).queued_proposal_count(), 1u);

  // The pending commit, then the merged epoch, each over the one before.
  before = load(a, id);
  auto commit = commit_queued(before, alice());
  ASSERT_TRUE(commit.has_value()) << commit.error();
  ASSERT_TRUE(save_group(a, commit->next, &before).has_value());
  before = load(a, id);
  auto merged = merge_pending_commit(before);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  ASSERT_TRUE(save_group(a, *merged, &before).has_value());
  const GroupState after = load(a, id);
  EXPECT_EQ(after.epoch(), 2u);
  EXPECT_EQ(after.queued_proposal_count(), 0u);
  EXPECT_EQ(after.epoch_authenticator(), merged->epoch_authenticator());
  auto old_keys = a.read_epoch_key_pairs(id, 1, 0);
  ASSERT_TRUE(old_keys.has_value());
  EXPECT_FALSE(old_keys->has_value());
  auto new_keys = a.read_epoch_key_pairs(id, 2, 0);
  ASSERT_TRUE(new_keys.has_value());
  EXPECT_TRUE(new_keys->has_value());
}

TEST_F(StateStoreTest, AbsentAndDamagedGroups) {
  storage::Store s = open("s.sqlite");
  const Bytes id = {'g'};
  auto absent = load_group(s, id);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(*group_exists(s, id));

  auto state = create_group(suite_, id, alice(), default_leaf_options(kNow),
                            JoinConfig{});
  ASSERT_TRUE(save_group(s, *state).has_value());
  EXPECT_TRUE(*group_exists(s, id));

  struct Case {
    storage::GroupDataType type;
    nlohmann::json value;
  };
  const Case damage[] = {
      {storage::GroupDataType::kTree, "zz"},
      {storage::GroupDataType::kTree, "0a01"},  // cut short
      {storage::GroupDataType::kTree, 7},
      {storage::GroupDataType::kContext, "00"},
      {storage::GroupDataType::kGroupEpochSecrets, nlohmann::json::object()},
      {storage::GroupDataType::kJoinGroupConfig, 7},
  };
  for (const Case& c : damage) {
    SCOPED_TRACE(static_cast<int>(c.type));
    auto tx = s.begin_write();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(s.write_group_data(id, c.type, c.value).has_value());
    EXPECT_FALSE(load_group(s, id).has_value());
    auto leaves = load_group(s, id, TreeLoad::kLeaves);
    if (c.type == storage::GroupDataType::kTree) {
      // Kept as stored: the damage shows when a leaf is looked up.
      ASSERT_TRUE(leaves.has_value() && leaves->has_value());
      EXPECT_FALSE((*leaves)->data().stored_tree->leaf(LeafIndex{0}));
    } else {
      EXPECT_FALSE(leaves.has_value());
    }
    // Dropped without commit: the damage is rolled back.
  }
  EXPECT_TRUE(load_group(s, id).has_value());
}

// A state loaded with TreeLoad::kLeaves finds each leaf in the stored tree
// alone (read whole outside a transaction, read in place as far as needed
// inside one), opens application messages with it, and decodes the whole
// tree for a commit.
TEST_F(StateStoreTest, LeavesAreReadFromTheStoredTree) {
  const Bytes id = {'t', '_', '2'};
  auto alice_state = create_group(suite_, id, alice(),
                                  default_leaf_options(kNow), JoinConfig{});
  ASSERT_TRUE(alice_state.has_value());
  std::vector<SignatureKeyPair> keys;
  std::vector<ValidKeyPackage> kps;
  std::optional<KeyPackageBundle> bob_bundle;
  // Enough members for a tree row of several reads in place.
  for (int i = 0; i < 48; ++i) {
    keys.push_back(*suite_.generate_signature_key_pair());
    const bool is_bob = i == 0;
    const SignatureKeyPair& k = is_bob ? bob_key_ : keys.back();
    Signer signer{
        {'m', static_cast<uint8_t>(i)}, k.private_key.span(), k.public_key};
    auto bundle = build_key_package(suite_, signer, default_leaf_options(kNow));
    ASSERT_TRUE(bundle.has_value());
    kps.push_back(*validate_key_package(suite_, bundle->key_package, kNow));
    if (is_bob) bob_bundle = *bundle;
  }
  auto added = add_members(*alice_state, alice(), kps);
  ASSERT_TRUE(added.has_value()) << added.error();
  GroupState a = *merge_pending_commit(added->next);
  // A blank leaf in the middle (leaf 3), and a commit path with parents.
  const LeafIndex gone[] = {LeafIndex{3}};
  auto removed = remove_members(a, alice(), gone);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  a = *merge_pending_commit(removed->next);
  auto lookup = [&](ByteSpan) -> Result<std::optional<KeyPackageBundle>> {
    return bob_bundle;
  };
  auto joined =
      stage_join(suite_, *added->welcome, std::nullopt, lookup, JoinConfig{});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  GroupState b = joined->state;
  auto processed = process_message(b, removed->commit);
  ASSERT_TRUE(processed.has_value()) << processed.error();
  b = *merge_staged_commit(processed->next, *processed->commit);

  storage::Store s = open("b.sqlite");
  ASSERT_TRUE(save_group(s, b).has_value());
  const RatchetTree& full = *b.data().tree;
  EXPECT_EQ(full.leaf(LeafIndex{3}), nullptr);
  enum class Read { kWhole, kInPlace, kPadded };
  for (const Read read : {Read::kWhole, Read::kInPlace, Read::kPadded}) {
    SCOPED_TRACE(static_cast<int>(read));
    std::optional<storage::Transaction> tx;
    if (read != Read::kWhole) tx.emplace(*s.begin_write());
    if (read == Read::kPadded) {
      // The same JSON string with white space around it, which the writer
      // never makes: read through the codec. Rolled back with `tx`.
      ASSERT_TRUE(s.connection()
                      .exec("UPDATE mls_group_data SET group_data = CAST(' ' "
                            "|| CAST(group_data AS TEXT) || '\n' AS BLOB) "
                            "WHERE data_type = 'tree';")
                      .has_value());
    }
    auto loaded = load_group(s, id, TreeLoad::kLeaves);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << loaded.error();
    const auto& stored = (*loaded)->data().stored_tree;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ((*loaded)->data().tree, nullptr);
    for (uint32_t i = 0; i < full.leaf_count() + 3; ++i) {
      SCOPED_TRACE(i);
      const LeafIndex at{i};
      auto leaf = stored->leaf(at);
      ASSERT_TRUE(leaf.has_value()) << leaf.error();
      ASSERT_EQ(leaf->has_value(), full.leaf(at) != nullptr);
      if (*leaf) {
        EXPECT_EQ(**leaf, *full.leaf(at));
      }
    }
    auto decoded = stored->decode();
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, full);
  }
  {
    // Read in place, the tree is read only while its transaction is open:
    // later the row may hold another epoch's tree.
    auto tx = s.begin_write();
    ASSERT_TRUE(tx.has_value());
    auto loaded = load_group(s, id, TreeLoad::kLeaves);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << loaded.error();
    ASSERT_TRUE(tx->commit().has_value());
    const auto& stored = (*loaded)->data().stored_tree;
    const LeafIndex last{full.leaf_count() - 1};
    auto leaf = stored->leaf(last);
    ASSERT_FALSE(leaf.has_value());
    EXPECT_EQ(leaf.error(), "stored value read after its transaction");
    EXPECT_FALSE(stored->decode().has_value());
  }
  auto lazy = load_group(s, id, TreeLoad::kLeaves);
  ASSERT_TRUE(lazy.has_value() && lazy->has_value()) << lazy.error();

  // An application message opens with the leaf alone; the state saves
  // over the stored one without writing the tree.
  auto sealed = seal_application(a, alice(), Bytes{'h', 'i'});
  ASSERT_TRUE(sealed.has_value());
  a = sealed->next;
  auto opened = process_message(**lazy, sealed->message);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->application_data, (Bytes{'h', 'i'}));
  ASSERT_TRUE(save_group(s, opened->next, &**lazy).has_value());
  // A commit needs the whole tree, decoded from the stored one.
  auto update = self_update(a, alice());
  ASSERT_TRUE(update.has_value());
  auto again = load_group(s, id, TreeLoad::kLeaves);
  ASSERT_TRUE(again.has_value() && again->has_value());
  auto commit = process_message(**again, update->commit);
  ASSERT_TRUE(commit.has_value()) << commit.error();
  auto next = merge_staged_commit(commit->next, *commit->commit);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->epoch_authenticator(),
            merge_pending_commit(update->next)->epoch_authenticator());
  EXPECT_FALSE(self_update(**again, bob()).has_value());
}

TEST_F(StateStoreTest, JoinConfigRowIsReplaced) {
  storage::Store s = open("s.sqlite");
  const Bytes id = {'g'};
  auto state = create_group(suite_, id, alice(), default_leaf_options(kNow),
                            JoinConfig{});
  ASSERT_TRUE(save_group(s, *state).has_value());
  JoinConfig other;
  other.padding_size = 32;
  ASSERT_TRUE(save_join_config(s, id, other).has_value());
  EXPECT_EQ(load(s, id).config(), other);
}

}  // namespace
}  // namespace mls::group
