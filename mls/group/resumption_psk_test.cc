// Resumption PSKs of earlier epochs (RFC 9420 §8.6): which ones a member
// keeps, that a commit naming one is followed, and how they are stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/group/state_store.h"
#include "mls/storage/group_data_type.h"
#include "mls/storage/store.h"
#include "testing/support/environment.h"

namespace mls::group {
namespace {

// One fixed time for both leaf lifetimes and KeyPackage validation, so every check uses the same
// clock.
constexpr uint64_t kNow = 1'750'000'000;
const Bytes kGroupId = {'t', '_', 'r', 'e', 's'};

// Default settings except for how many past resumption PSKs are kept.
JoinConfig keeping(uint32_t n) {
  JoinConfig c;
  c.resumption_psks = n;
  return c;
}

// A test participant: its identity, signature key pair and current group state, which is replaced
// as it moves through epochs.
struct Member {
  Bytes identity;
  SignatureKeyPair key;
  GroupState state;

  Signer signer() const {
    return Signer{identity, key.private_key.span(), key.public_key};
  }
};

class ResumptionPskTest : public ::testing::Test {
 protected:
  // The identity is the single byte of `name`; the state stays empty until start() fills it.
  Member make(char name) {
    auto key = suite_.generate_signature_key_pair();
    EXPECT_TRUE(key.has_value());
    return Member{{static_cast<uint8_t>(name)}, std::move(*key), {}};
  }

  // Alice creates the group keeping `alice_keeps`, adds Bob keeping
  // `bob_keeps` (epoch 1), then they take turns updating up to `epoch`.
  void start(uint32_t alice_keeps, uint32_t bob_keeps, uint64_t epoch) {
    alice_ = make('a');
    bob_ = make('b');
    auto created =
        create_group(suite_, kGroupId, alice_.signer(),
                     default_leaf_options(kNow), keeping(alice_keeps));
    ASSERT_TRUE(created.has_value()) << created.error();
    alice_.state = *created;

    auto bundle =
        build_key_package(suite_, bob_.signer(), default_leaf_options(kNow));
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    auto valid = validate_key_package(suite_, bundle->key_package, kNow);
    ASSERT_TRUE(valid.has_value()) << valid.error();
    auto out =
        add_members(alice_.state, alice_.signer(), std::span(&*valid, 1));
    ASSERT_TRUE(out.has_value()) << out.error();
    // Alice moves to epoch 1 by merging her own pending commit, while Bob joins from the Welcome.
    alice_.state = *merge_pending_commit(out->next);
    // Ignores the ref and returns Bob's only bundle, which holds the private keys his Welcome
    // needs.
    KeyPackageLookup lookup =
        [&](ByteSpan) -> Result<std::optional<KeyPackageBundle>> {
      return *bundle;
    };
    auto staged = stage_join(suite_, *out->welcome, std::nullopt, lookup,
                             keeping(bob_keeps));
    ASSERT_TRUE(staged.has_value()) << staged.error();
    bob_.state = staged->state;

    // The epoch's parity picks the committer: Alice at odd epochs, Bob at even ones. From 1 to 5
    // that is Alice 1→2, Bob 2→3, Alice 3→4, Bob 4→5. The committer merges its own pending commit
    // and the other follows.
    while (alice_.state.epoch() < epoch) {
      bool alices_turn = alice_.state.epoch() % 2 == 1;
      Member& from = alices_turn ? alice_ : bob_;
      Member& to = alices_turn ? bob_ : alice_;
      auto update = self_update(from.state, from.signer());
      ASSERT_TRUE(update.has_value()) << update.error();
      from.state = *merge_pending_commit(update->next);
      ASSERT_TRUE(follow(to, update->commit).has_value());
    }
  }

  // Processes `commit` and merges it, refusing any other content kind. m.state is replaced only
  // when every step succeeds.
  static Status follow(Member& m, ByteSpan commit) {
    QUV_ASSIGN_OR_RETURN(Processed p, process_message(m.state, commit));
    if (p.kind != ContentKind::kCommit) return error("not a commit");
    QUV_ASSIGN_OR_RETURN(m.state, merge_staged_commit(p.next, *p.commit));
    return {};
  }

  // Alice commits the resumption PSKs of `epochs`; Bob follows.
  Status alice_commits(std::vector<uint64_t> epochs) {
    // If the commit cannot be made, Alice's state is unchanged. Once made, she merges it before
    // Bob processes it, so a failure in Bob's follow leaves her one epoch ahead.
    QUV_ASSIGN_OR_RETURN(
        CommitOutput out,
        commit_resumption_psks(alice_.state, alice_.signer(), epochs));
    QUV_ASSIGN_OR_RETURN(alice_.state, merge_pending_commit(out.next));
    return follow(bob_, out.commit);
  }

  // Equal epochs and epoch authenticators show both members derived the same epoch secrets,
  // including any PSKs the commit named.
  void expect_agree() {
    EXPECT_EQ(alice_.state.epoch(), bob_.state.epoch());
    EXPECT_EQ(alice_.state.epoch_authenticator(),
              bob_.state.epoch_authenticator());
  }

  // Epochs in the state's own order, which the expectations below take to be oldest first.
  static std::vector<uint64_t> kept_epochs(const GroupState& s) {
    std::vector<uint64_t> out;
    for (const auto& [epoch, psk] : s.data().resumption_psks)
      out.push_back(epoch);
    return out;
  }

  CipherSuite suite_;
  Member alice_, bob_;
};

// Bob joined at epoch 1 and is at epoch 5; Alice keeps everything and
// commits the PSKs of the listed epochs.
TEST_F(ResumptionPskTest, ReceiverFollowsPastEpochsItKept) {
  // At epoch 5, a Bob keeping n holds the PSKs of the n epochs before 5, back no further than his
  // join at 1, plus the current one. Keeping 2 he has 3 and 4, so naming 2 fails. Epoch 0 fails
  // even keeping 10, since it predates his join.
  struct Case {
    const char* name;
    uint32_t bob_keeps;
    std::vector<uint64_t> epochs;
    bool ok;
  };
  const Case cases[] = {
      {"current epoch, nothing kept", 0, {5}, true},
      {"e-1, nothing kept", 0, {4}, false},
      {"e-1, one kept", 1, {4}, true},
      {"e-2, one kept", 1, {3}, false},
      {"e-2, two kept", 2, {3}, true},
      {"e-1 and e-2 in one commit", 2, {4, 3}, true},
      {"e-1 and e-3, two kept", 2, {4, 2}, false},
      {"the join epoch", 10, {1}, true},
      {"before the join", 10, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh group, since a successful case moves both members to epoch 6.
    start(/*alice_keeps=*/10, c.bob_keeps, /*epoch=*/5);
    if (HasFatalFailure()) return;
    const uint64_t bob_epoch = bob_.state.epoch();
    // Makes sure the epoch-0 case fails on Bob's side and not because Alice lacks it.
    if (c.epochs == std::vector<uint64_t>{0}) {
      // Alice created the group, so she holds epoch 0.
      ASSERT_EQ(kept_epochs(alice_.state).front(), 0u);
    }
    Status followed = alice_commits(c.epochs);
    EXPECT_EQ(followed.has_value(), c.ok)
        << (followed ? "followed" : followed.error());
    if (c.ok) {
      expect_agree();
    } else {
      EXPECT_EQ(bob_.state.epoch(), bob_epoch);
    }
  }
}

TEST_F(ResumptionPskTest, CommitterRefusesAPskItDoesNotHold) {
  // Keeping one at epoch 4, Alice holds only epoch 3's past PSK. Epoch 2 is too old and epoch 5
  // does not exist yet. Refused commits leave her state unchanged, so the third call is still made
  // from epoch 4.
  start(/*alice_keeps=*/1, /*bob_keeps=*/1, /*epoch=*/4);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(alice_commits({2}).has_value());
  EXPECT_FALSE(alice_commits({5}).has_value());  // a future epoch
  EXPECT_TRUE(alice_commits({3}).has_value());
  expect_agree();
}

TEST_F(ResumptionPskTest, KeepsOnlyTheNewestConfiguredNumber) {
  start(/*alice_keeps=*/3, /*bob_keeps=*/0, /*epoch=*/7);
  ASSERT_FALSE(HasFatalFailure());
  // Alice at epoch 7 keeping 3 holds epochs 4, 5 and 6; Bob keeping 0 holds none.
  EXPECT_EQ(kept_epochs(alice_.state), (std::vector<uint64_t>{4, 5, 6}));
  EXPECT_TRUE(kept_epochs(bob_.state).empty());
  // Fewer kept from the settings on: the oldest go at once.
  GroupState fewer = with_config(alice_.state, keeping(1));
  EXPECT_EQ(kept_epochs(fewer), (std::vector<uint64_t>{6}));
}

// Adds an on-disk SQLite store in a fresh temporary directory for each test. TearDown closes the
// store before the directory is removed.
class StoredResumptionPskTest : public ResumptionPskTest {
 protected:
  void SetUp() override {
    temp_.emplace("mls-resumption-");
    dir_ = temp_->path();
    auto store = storage::Store::open((dir_ / "mls.sqlite").string());
    ASSERT_TRUE(store.has_value()) << store.error();
    store_.emplace(std::move(*store));
  }
  void TearDown() override {
    store_.reset();
    temp_.reset();
  }

  void save(const GroupState& s) {
    auto saved = save_group(*store_, s);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  Result<GroupState> load() {
    QUV_ASSIGN_OR_RETURN(auto loaded, load_group(*store_, kGroupId));
    // A missing group is turned into an error, so tests check a single has_value.
    if (!loaded) return error("no group stored");
    return *loaded;
  }
  // Overwrites only the resumption-PSK row of the saved group, so a load sees an otherwise valid
  // state with the chosen list.
  void write_store_row(const nlohmann::json& row) {
    auto written = store_->write_group_data(
        kGroupId, storage::GroupDataType::kResumptionPskStore, row);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  std::optional<quvtest::TempDir> temp_;
  std::filesystem::path dir_;
  std::optional<storage::Store> store_;
};

TEST_F(StoredResumptionPskTest, KeptPsksSurviveStorage) {
  start(/*alice_keeps=*/2, /*bob_keeps=*/2, /*epoch=*/4);
  ASSERT_FALSE(HasFatalFailure());
  save(bob_.state);
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Bob at epoch 4 keeping 2 stored epochs 2 and 3, and after loading he can follow a commit
  // naming both.
  EXPECT_EQ(kept_epochs(*loaded), (std::vector<uint64_t>{2, 3}));
  bob_.state = *loaded;
  ASSERT_TRUE(alice_commits({3, 2}).has_value());
  expect_agree();
}

// A state stored before past resumption PSKs were kept has an empty list in
// their row: it loads, and holds the current epoch's PSK only.
TEST_F(StoredResumptionPskTest, StateWrittenWithoutThemLoadsEmpty) {
  start(/*alice_keeps=*/2, /*bob_keeps=*/2, /*epoch=*/4);
  ASSERT_FALSE(HasFatalFailure());
  save(bob_.state);
  // An empty array is how the row looks for a state saved without past PSKs.
  write_store_row(nlohmann::json::array());
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(kept_epochs(*loaded).empty());
  bob_.state = *loaded;
  const uint64_t previous[] = {3};
  auto past = commit_resumption_psks(alice_.state, alice_.signer(), previous);
  ASSERT_TRUE(past.has_value()) << past.error();
  // With the list emptied, Bob cannot follow a commit naming epoch 3. Alice never merged that
  // commit, so she is still at epoch 4 and can commit epoch 4's PSK, which Bob holds as current.
  EXPECT_FALSE(process_message(bob_.state, past->commit).has_value());
  ASSERT_TRUE(alice_commits({4}).has_value());
  expect_agree();
}

TEST_F(StoredResumptionPskTest, RefusesABadStoredList) {
  start(/*alice_keeps=*/2, /*bob_keeps=*/2, /*epoch=*/4);
  ASSERT_FALSE(HasFatalFailure());
  save(bob_.state);
  // Reused as the value for every epoch in the over-full row below.
  const std::string psk(64, 'a');
  // Shapes and values the loader refuses: not an array, an entry without a value, a string epoch,
  // a bad value, the current epoch, a future epoch, and the same epoch twice.
  const char* const bad[] = {
      R"({})",
      R"([[1]])",
      R"([["1", "aa"]])",
      R"([[1, "zz"]])",
      R"([[4, "aa"]])",  // the current epoch is not a past one
      R"([[9, "aa"]])",
      R"([[2, "aa"], [2, "bb"]])",
  };
  for (const char* row : bad) {
    SCOPED_TRACE(row);
    write_store_row(nlohmann::json::parse(row));
    EXPECT_FALSE(load().has_value());
  }
  // More than the settings keep: the oldest are dropped.
  write_store_row(nlohmann::json::parse("[[1, \"" + psk + "\"], [2, \"" + psk +
                                        "\"], [3, \"" + psk + "\"]]"));
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(kept_epochs(*loaded), (std::vector<uint64_t>{2, 3}));
}

}  // namespace
}  // namespace mls::group
