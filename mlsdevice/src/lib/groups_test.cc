// The device's group operations against a real mls.sqlite.
#include "mlsdevice/src/lib/groups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mls/codec/writer.h"
#include "mls/framing/authenticated_content.h"
#include "mls/framing/mls_message.h"
#include "mls/group/group_data.h"
#include "mls/group/state_store.h"
#include "mls/messages/key_package.h"
#include "mls/tree/ratchet_tree.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/device.h"
#include "mlsdevice/src/lib/device_file.h"
#include "mlsdevice/src/lib/join.h"
#include "mlsdevice/src/lib/key_packages.h"
#include "mlsdevice/src/lib/membership.h"
#include "mlsdevice/src/lib/messages.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "testing/support/environment.h"

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;

class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mlsdevice-groups-");
    root_ = temp_->path();
    alice_ = open("alice");
    bob_ = open("bob");
  }
  void TearDown() override {
    alice_.reset();
    bob_.reset();
    temp_.reset();
  }
  std::unique_ptr<Device> open(const std::string& name) {
    auto d = open_or_create_device(root_ + "/" + name, name);
    EXPECT_TRUE(d.has_value()) << d.error();
    return d ? std::move(*d) : nullptr;
  }
  // Rows of a table in a device's database, counted on a side connection.
  int rows(const std::string& name, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open((root_ + "/" + name + "/mls.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &stmt,
                       nullptr);
    const int n =
        sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }
  // Alice's group with Bob in it; returns the Commit of the add.
  Bytes group_of_two(const std::string& id) {
    EXPECT_TRUE(create_group(*alice_, id).has_value());
    auto kp = new_key_package(*bob_);
    EXPECT_TRUE(kp.has_value());
    auto added = add_member(*alice_, id, *kp);
    EXPECT_TRUE(added.has_value()) << added.error();
    auto joined = join_from_welcome(*bob_, added->welcome, {});
    EXPECT_TRUE(joined.has_value()) << joined.error();
    return added->commit;
  }

  // Overwrites a group's join settings with others than group_join_config.
  static void spoil_join_settings(Device& device, const std::string& id) {
    auto cfg = group_join_config();
    cfg.padding_size = 64;
    ASSERT_TRUE(mls::group::save_join_config(device.provider().storage,
                                             Bytes(id.begin(), id.end()), cfg)
                    .has_value());
  }
  static bool has_join_settings(Device& device, const std::string& id) {
    auto row = device.provider().storage.read_group_data(
        Bytes(id.begin(), id.end()),
        mls::storage::GroupDataType::kJoinGroupConfig);
    return row && row->has_value() && **row == group_join_config().to_json();
  }
  // A proposal by `sender` to remove leaf `leaf`. Our own sending side
  // frames handshakes as PublicMessage only, so the PrivateMessage form is
  // framed here from the sender's state (whose ratchet is not stored).
  static Bytes remove_proposal(Device& sender, const std::string& id,
                               mls::LeafIndex leaf, bool encrypted) {
    auto state = load_group(sender, id).value();
    if (!encrypted) {
      return mls::group::propose_remove(state, device_signer(sender), leaf)
          .value()
          .message;
    }
    const auto& d = state.data();
    mls::FramedContent content;
    content.group_id = d.context.group_id;
    content.epoch = d.context.epoch;
    content.sender = mls::Sender::member(d.own_leaf);
    content.body = mls::Proposal{mls::Remove{leaf}};
    auto ac = mls::sign_content(d.suite, mls::kWireFormatPrivateMessage,
                                std::move(content),
                                sender.signer().private_key(), d.context)
                  .value();
    mls::SecretTree tree = d.secret_tree;
    mls::MlsMessage m;
    m.body =
        mls::protect_private(d.suite, ac, tree, d.secrets.sender_data_secret)
            .value();
    return mls::encode(m);
  }

  std::optional<quvtest::TempDir> temp_;
  std::string root_;
  std::unique_ptr<Device> alice_, bob_;
};

TEST_F(GroupsTest, GroupIdLengthRule) {
  struct Case {
    std::string id;
    bool ok;
  };
  std::string cyrillic;  // 43 characters of 3 bytes: 129 bytes
  for (int i = 0; i < 43; ++i) cyrillic += "\xe2\x82\xac";
  const Case cases[] = {{std::string(128, 'a'), true},
                        {std::string(129, 'a'), false},
                        {"", false},
                        {cyrillic, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.size());
    auto created = create_group(*alice_, c.id);
    EXPECT_EQ(created.has_value(), c.ok);
    auto epoch = group_epoch(*alice_, c.id);
    EXPECT_EQ(epoch.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(created.error(),
                "group id must be 1\xe2\x80\x93"
                "128 bytes");
      EXPECT_EQ(epoch.error(), created.error());
    }
  }
  EXPECT_EQ(rows("alice", "mls_group_data WHERE data_type = 'tree'"), 1);
}

TEST_F(GroupsTest, AbsentGroupsAreNamedAndNothingIsWritten) {
  auto epoch = group_epoch(*alice_, "t_absent");
  ASSERT_FALSE(epoch.has_value());
  EXPECT_EQ(epoch.error(), "no group t_absent");
  const std::uint8_t text[] = {'x'};
  EXPECT_EQ(seal_message(*alice_, "t_absent", text).error(),
            "no group t_absent");
  EXPECT_EQ(export_ratchet_tree(*alice_, "t_absent").error(),
            "no group t_absent");
  EXPECT_EQ(rows("alice", "mls_group_data"), 0);
}

TEST_F(GroupsTest, LoadingRewritesTheJoinSettings) {
  ASSERT_TRUE(create_group(*alice_, "t_cfg").has_value());
  auto cfg = group_join_config();
  cfg.padding_size = 64;
  cfg.out_of_order_tolerance = 1;
  const std::string id = "t_cfg";
  const Bytes id_bytes(id.begin(), id.end());
  auto& store = alice_->provider().storage;
  ASSERT_TRUE(mls::group::save_join_config(store, id_bytes, cfg).has_value());
  auto epoch = group_epoch(*alice_, id);
  ASSERT_TRUE(epoch.has_value()) << epoch.error();
  EXPECT_EQ(*epoch, 0u);
  auto row = store.read_group_data(
      id_bytes, mls::storage::GroupDataType::kJoinGroupConfig);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(**row, group_join_config().to_json());
}

TEST_F(GroupsTest, ReadingTheEpochNeedsTheWriteLock) {
  ASSERT_TRUE(create_group(*alice_, "t_locked").has_value());
  sqlite3* other = nullptr;
  sqlite3_open((root_ + "/alice/mls.sqlite").c_str(), &other);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto epoch = group_epoch(*alice_, "t_locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(epoch.has_value());
  EXPECT_NE(epoch.error().find("locked"), std::string::npos) << epoch.error();
}

TEST_F(GroupsTest, CreatingTwiceKeepsTheFirstGroup) {
  group_of_two("t_twice");
  EXPECT_FALSE(create_group(*alice_, "t_twice").has_value());
  EXPECT_EQ(group_epoch(*alice_, "t_twice").value(), 1u);
}

TEST_F(GroupsTest, KeyPackagesAreFreshAndStored) {
  const std::uint64_t before = now_seconds();
  auto a = new_key_package(*bob_);
  auto b = new_key_package(*bob_);
  const std::uint64_t after = now_seconds();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  ASSERT_GE(a->size(), 4u);
  EXPECT_EQ(Bytes(a->begin(), a->begin() + 4), (Bytes{0, 1, 0, 1}));
  // What the device puts in it: its own keys and identity, the fixed
  // capabilities, 84 days of life from an hour ago, no extensions.
  auto decoded = mls::decode_all<mls::KeyPackage>(*a);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const mls::LeafNode& leaf = decoded->leaf_node;
  EXPECT_EQ(leaf.signature_key, bob_->signature_public_key());
  EXPECT_EQ(leaf.credential.identity, Bytes({'b', 'o', 'b'}));
  EXPECT_NE(decoded->init_key, leaf.encryption_key);
  EXPECT_EQ(leaf.capabilities.versions, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(leaf.capabilities.cipher_suites,
            (std::vector<std::uint16_t>{1, 2, 3, 0x4d}));
  EXPECT_TRUE(leaf.capabilities.extensions.empty());
  EXPECT_TRUE(leaf.capabilities.proposals.empty());
  EXPECT_EQ(leaf.capabilities.credentials, (std::vector<std::uint16_t>{1}));
  EXPECT_TRUE(leaf.extensions.empty());
  EXPECT_TRUE(decoded->extensions.empty());
  EXPECT_GE(leaf.lifetime.not_before, before - 3600);
  EXPECT_LE(leaf.lifetime.not_before, after - 3600);
  EXPECT_EQ(leaf.lifetime.not_after - leaf.lifetime.not_before,
            3600u + 7'257'600u);
  EXPECT_EQ(rows("bob", "mls_key_packages"), 2);
  // Joining spends the one it was made for.
  ASSERT_TRUE(create_group(*alice_, "t_kp").has_value());
  auto added = add_member(*alice_, "t_kp", *a);
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_TRUE(join_from_welcome(*bob_, added->welcome, {}).has_value());
  EXPECT_EQ(rows("bob", "mls_key_packages"), 1);
  EXPECT_FALSE(join_from_welcome(*bob_, added->welcome, {}).has_value());
}

TEST_F(GroupsTest, SoloTreeIsOneLeaf) {
  ASSERT_TRUE(create_group(*alice_, "t_solo").has_value());
  auto tree = export_ratchet_tree(*alice_, "t_solo");
  ASSERT_TRUE(tree.has_value());
  // A leaf node outgrows a one-byte length: a two-byte prefix (0b01...).
  ASSERT_GE(tree->size(), 4u);
  ASSERT_EQ((*tree)[0] >> 6, 1);
  const std::size_t length = ((*tree)[0] & 0x3f) << 8 | (*tree)[1];
  EXPECT_EQ(length + 2, tree->size());
  EXPECT_EQ((*tree)[2], 1);  // present
  EXPECT_EQ((*tree)[3], 1);  // a leaf
}

TEST_F(GroupsTest, AddMemberOutputs) {
  ASSERT_TRUE(create_group(*alice_, "t_add").has_value());
  // An invalid KeyPackage fails alike for a known and an unknown group.
  const Bytes junk = {0, 1, 0, 1, 9};
  auto known = add_member(*alice_, "t_add", junk);
  auto unknown = add_member(*alice_, "t_nowhere", junk);
  ASSERT_FALSE(known.has_value());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(known.error(), unknown.error());

  auto kp = new_key_package(*bob_);
  Bytes padded = *kp;
  padded.push_back(0xee);  // trailing bytes are ignored
  const auto tree_before = export_ratchet_tree(*alice_, "t_add").value();
  auto added = add_member(*alice_, "t_add", padded);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->ratchet_tree, tree_before);
  EXPECT_FALSE(added->group_info.empty());
  EXPECT_EQ(group_epoch(*alice_, "t_add").value(), 1u);
  // The next add starts from the new epoch.
  auto carol = open("carol");
  auto again = add_member(*alice_, "t_add", new_key_package(*carol).value());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(group_epoch(*alice_, "t_add").value(), 2u);
}

TEST_F(GroupsTest, RemoveMemberMatchesOnlySignatureKeys) {
  group_of_two("t_rm");
  const auto members_before = export_ratchet_tree(*alice_, "t_rm").value();
  struct Case {
    const char* name;
    Bytes key;
  };
  const std::string bob_hex = encode_hex(bob_->signature_public_key());
  const Case cases[] = {
      {"empty", {}},
      {"hex text", Bytes(bob_hex.begin(), bob_hex.end())},
      {"unknown key", Bytes(32, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = remove_member(*alice_, "t_rm", c.key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "member not in the group");
  }
  auto removed = remove_member(*alice_, "t_rm", bob_->signature_public_key());
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->ratchet_tree, members_before);
  EXPECT_EQ(group_epoch(*alice_, "t_rm").value(), 2u);
  // Bob learns he is out, and can no longer send.
  EXPECT_EQ(apply_commit(*bob_, "t_rm", removed->commit).value(), 2u);
  // The stored group still loads: its epoch reads, and sealing is refused
  // because the group is inactive, not because the state is unreadable.
  EXPECT_EQ(group_epoch(*bob_, "t_rm").value(), 2u);
  const std::uint8_t text[] = {'x'};
  auto sealed = seal_message(*bob_, "t_rm", text);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().find("secret tree"), std::string::npos)
      << sealed.error();
}

// A stored tree row that is not the tree of the stored group context is
// refused by every operation that loads the whole tree; the group is
// untouched and goes on once the row is right again.
TEST_F(GroupsTest, TreeRowThatDisagreesWithTheGroupIsRefused) {
  const std::string id = "t_tree";
  const Bytes gid(id.begin(), id.end());
  auto carol = open("carol");
  group_of_two(id);
  auto& store = alice_->provider().storage;
  const auto tree_row = [&] {
    return store.read_group_bytes(gid, mls::storage::GroupDataType::kTree)
        .value()
        .value();
  };
  const Bytes earlier = tree_row();
  auto added = add_member(*alice_, id, new_key_package(*carol).value());
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_TRUE(join_from_welcome(*carol, added->welcome, {}).has_value());
  ASSERT_TRUE(apply_commit(*bob_, id, added->commit).has_value());
  // Bob's commit, for Alice to apply.
  auto by_bob = remove_member(*bob_, id, carol->signature_public_key());
  ASSERT_TRUE(by_bob.has_value()) << by_bob.error();
  const Bytes good = tree_row();
  const auto good_tree = mls::RatchetTree::decode_owned(good).value();
  ASSERT_EQ(good_tree.leaf_count(), 4u);  // three members and a blank

  const auto changed = [&](const std::function<void(mls::RatchetTree&)>& f) {
    mls::RatchetTree tree = mls::RatchetTree::decode_owned(good).value();
    f(tree);
    return mls::encode(tree);
  };
  struct Case {
    std::string name;
    Bytes row;
  };
  std::vector<Case> cases = {
      {"an earlier epoch's tree", earlier},
      {"cut to its first leaves", changed([](mls::RatchetTree& t) {
         t.blank_leaf(mls::LeafIndex{2});
         t.truncate();
       })},
      {"a leaf appended", changed([](mls::RatchetTree& t) {
         ASSERT_TRUE(t.add_leaf(*t.leaf(mls::LeafIndex{1})).has_value());
       })},
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    const mls::LeafIndex at{i};
    const auto flip = [at](Bytes mls::LeafNode::*field) {
      return [at, field](mls::RatchetTree& t) {
        mls::LeafNode leaf = *t.leaf(at);
        (leaf.*field)[5] ^= 0x01;
        t.set_leaf(at, std::move(leaf));
      };
    };
    cases.push_back({"leaf " + std::to_string(i) + " key flipped",
                     changed(flip(&mls::LeafNode::signature_key))});
    cases.push_back({"leaf " + std::to_string(i) + " signature flipped",
                     changed(flip(&mls::LeafNode::signature))});
  }
  const Bytes dave_kp = new_key_package(*open("dave")).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.row, good);
    ASSERT_TRUE(
        store.write_group_bytes(gid, mls::storage::GroupDataType::kTree, c.row)
            .has_value());
    EXPECT_FALSE(export_ratchet_tree(*alice_, id).has_value());
    EXPECT_FALSE(add_member(*alice_, id, dave_kp).has_value());
    EXPECT_FALSE(
        remove_member(*alice_, id, carol->signature_public_key()).has_value());
    EXPECT_FALSE(apply_commit(*alice_, id, by_bob->commit).has_value());
    // Open takes a commit as well, and applies it.
    EXPECT_FALSE(open_message(*alice_, id, by_bob->commit).has_value());
    EXPECT_EQ(group_epoch(*alice_, id).value(), 2u);
  }
  ASSERT_TRUE(
      store.write_group_bytes(gid, mls::storage::GroupDataType::kTree, good)
          .has_value());
  EXPECT_EQ(export_ratchet_tree(*alice_, id).value(), mls::encode(good_tree));
  EXPECT_EQ(apply_commit(*alice_, id, by_bob->commit).value(), 3u);
}

TEST_F(GroupsTest, MessagesAndCommitsByKind) {
  group_of_two("t_msg");
  const std::uint8_t text[] = {'h', 'i'};
  auto first = seal_message(*alice_, "t_msg", text);
  auto second = seal_message(*alice_, "t_msg", text);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);

  // Extra bytes after the message are ignored.
  Bytes padded = *second;
  padded.insert(padded.end(), {1, 2, 3});
  EXPECT_EQ(open_message(*bob_, "t_msg", padded).value(),
            Bytes(text, text + 2));
  // An application message handed to apply is consumed, not applied.
  auto applied = apply_commit(*bob_, "t_msg", *first);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "not a commit");
  EXPECT_FALSE(open_message(*bob_, "t_msg", *first).has_value());
  EXPECT_EQ(group_epoch(*bob_, "t_msg").value(), 1u);
  EXPECT_FALSE(open_message(*bob_, "t_msg", {}).has_value());

  // A Commit through open_message is merged, then reported.
  auto carol = open("carol");
  auto kp = new_key_package(*carol);
  auto added = add_member(*alice_, "t_msg", *kp);
  ASSERT_TRUE(added.has_value());
  auto opened = open_message(*bob_, "t_msg", added->commit);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "commit applied; no application plaintext");
  EXPECT_EQ(group_epoch(*bob_, "t_msg").value(), 2u);
  // A message of the old epoch no longer opens.
  EXPECT_FALSE(open_message(*alice_, "t_msg", *second).has_value());
}

TEST_F(GroupsTest, MessagesOfAnotherEpochAreRefusedFromTheHeader) {
  const Bytes commit = group_of_two("t_stale");
  const std::uint8_t text[] = {'x'};
  const Bytes old_message = seal_message(*alice_, "t_stale", text).value();
  auto carol = open("carol");
  const Bytes advance =
      add_member(*alice_, "t_stale", new_key_package(*carol).value())
          .value()
          .commit;
  ASSERT_EQ(apply_commit(*bob_, "t_stale", advance).value(), 2u);
  auto dave = open("dave");
  ASSERT_TRUE(add_member(*alice_, "t_stale", new_key_package(*dave).value()));
  const Bytes future = seal_message(*alice_, "t_stale", text).value();
  group_of_two("t_else");
  const Bytes elsewhere = seal_message(*alice_, "t_else", text).value();

  const std::string past = "message of epoch 1, the group is at epoch 2";
  // Version, wire format, the group id "t_stale" with its length, epoch:
  // the header is judged without the rest.
  const Bytes header_alone(old_message.begin(), old_message.begin() + 20);
  struct Case {
    const char* name;
    bool apply;
    Bytes message;
    std::string error;
  };
  const Case cases[] = {
      {"commit applied before", true, commit,
       "message of epoch 0, the group "
       "is at epoch 2"},
      {"commit applied before, opened", false, advance, past},
      {"message of the last epoch", false, old_message, past},
      {"message of the last epoch, its header alone", false, header_alone,
       past},
      {"message of a later epoch", false, future,
       "message of epoch 3, the group is at epoch 2"},
      {"message of another group", true, elsewhere, "message of another group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spoil_join_settings(*bob_, "t_stale");
    const std::string error =
        c.apply ? apply_commit(*bob_, "t_stale", c.message).error()
                : open_message(*bob_, "t_stale", c.message).error();
    EXPECT_EQ(error, c.error);
    // The refusal still rewrites the join settings, as a load does.
    EXPECT_TRUE(has_join_settings(*bob_, "t_stale"));
  }
  EXPECT_EQ(group_epoch(*bob_, "t_stale").value(), 2u);

  // Only the stored context is read: a tree that no longer decodes does not
  // stand in the way of the refusal, nor of reading the epoch, though it
  // stops a full load.
  ASSERT_TRUE(bob_->provider().storage.write_group_data(
      Bytes{'t', '_', 's', 't', 'a', 'l', 'e'},
      mls::storage::GroupDataType::kTree, nlohmann::json("00")));
  EXPECT_EQ(apply_commit(*bob_, "t_stale", advance).error(), past);
  EXPECT_EQ(group_epoch(*bob_, "t_stale").value(), 2u);
  EXPECT_FALSE(load_group(*bob_, "t_stale").has_value());
}

TEST_F(GroupsTest, ProposalsAreDroppedButSpendTheirGeneration) {
  struct Case {
    const char* name;
    bool encrypted;
    bool apply;
    std::string error;
  };
  const Case cases[] = {
      {"plaintext, opened", false, false, "not an application message"},
      {"plaintext, applied", false, true, "not a commit"},
      {"encrypted, opened", true, false, "not an application message"},
      {"encrypted, applied", true, true, "not a commit"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t_prop" + std::to_string(n++);
    group_of_two(id);
    const Bytes proposal =
        remove_proposal(*alice_, id, mls::LeafIndex{1}, c.encrypted);
    auto once = [&] {
      return c.apply ? apply_commit(*bob_, id, proposal).error()
                     : open_message(*bob_, id, proposal).error();
    };
    EXPECT_EQ(once(), c.error);
    EXPECT_EQ(rows("bob", "mls_proposals"), 0);
    // A PlaintextMessage has no generation to spend; a PrivateMessage's
    // generation is gone once it was decrypted.
    if (c.encrypted) {
      EXPECT_NE(once(), c.error);
    } else {
      EXPECT_EQ(once(), c.error);
    }
    EXPECT_EQ(group_epoch(*bob_, id).value(), 1u);
  }
}

TEST_F(GroupsTest, FailuresAfterTheLoadKeepTheJoinSettings) {
  group_of_two("t_keep");
  // Bob's signature key is in the group already.
  const Bytes bob_again = new_key_package(*bob_).value();
  const std::uint8_t text[] = {'x'};
  const Bytes message = seal_message(*alice_, "t_keep", text).value();
  struct Case {
    const char* name;
    std::function<bool()> fails;
  };
  const Case cases[] = {
      {"remove of a stranger",
       [&] { return !remove_member(*alice_, "t_keep", Bytes(32, 7)); }},
      {"add of a member's key",
       [&] { return !add_member(*alice_, "t_keep", bob_again); }},
      {"message that does not decode",
       [&] {
         return !open_message(*alice_, "t_keep", Bytes{0, 1, 0, 2});
       }},
      {"own message",
       [&] { return !open_message(*alice_, "t_keep", message); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spoil_join_settings(*alice_, "t_keep");
    EXPECT_TRUE(c.fails());
    EXPECT_TRUE(has_join_settings(*alice_, "t_keep"));
  }
  EXPECT_EQ(group_epoch(*alice_, "t_keep").value(), 1u);
}

TEST_F(GroupsTest, OnlyAWelcomeJoins) {
  const Bytes commit = group_of_two("t_join");
  const std::uint8_t text[] = {'x'};
  const auto message = seal_message(*alice_, "t_join", text).value();
  const auto kp = new_key_package(*bob_).value();
  // The KeyPackage and GroupInfo as MLSMessages (wire formats 5 and 4).
  Bytes wrapped_kp = {0, 1, 0, 5};
  wrapped_kp.insert(wrapped_kp.end(), kp.begin(), kp.end());
  auto carol = open("carol");
  const Bytes group_info =
      add_member(*alice_, "t_join", new_key_package(*carol).value())
          .value()
          .group_info;
  for (const Bytes& not_welcome : {commit, message, wrapped_kp, group_info}) {
    auto r = join_from_welcome(*bob_, not_welcome, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "expected a welcome");
  }
  EXPECT_FALSE(join_from_welcome(*bob_, kp, {}).has_value());
  EXPECT_FALSE(join_from_welcome(*bob_, {}, {}).has_value());
  // A message that does not decode is the codec's failure, whatever its
  // wire format says.
  const Bytes cut(commit.begin(), commit.begin() + 12);
  auto r = join_from_welcome(*bob_, cut, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error(), "expected a welcome");

  // A ratchet tree passed beside the Welcome must decode, even where the
  // Welcome carries its own; that failure spends nothing.
  ASSERT_TRUE(create_group(*alice_, "t_join2").has_value());
  const auto welcome = add_member(*alice_, "t_join2", kp).value().welcome;
  const Bytes bad_tree = {0x05, 0x01};
  EXPECT_FALSE(join_from_welcome(*bob_, welcome, bad_tree).has_value());
  EXPECT_EQ(join_from_welcome(*bob_, welcome, {}).value(), "t_join2");
}

// A device whose signing key is not the key of its leaf: what it would sign
// no member could verify, so it refuses to sign in that group.
TEST_F(GroupsTest, ForeignSigningKeyIsRefused) {
  group_of_two("t_keys");
  auto carol = open("carol");
  auto kp = new_key_package(*carol);
  ASSERT_TRUE(kp.has_value());
  const std::string dir = root_ + "/alice";
  alice_.reset();
  carol.reset();
  // Alice's directory takes Carol's record and key.
  const std::string carol_dir = root_ + "/carol";
  auto blob = export_signature_blob(carol_dir);
  ASSERT_TRUE(blob.has_value() && blob->has_value());
  ASSERT_TRUE(erase_signature_keys(dir).has_value());
  ASSERT_TRUE(import_signature_blob(dir, **blob).has_value());
  // Copied through the platform layer: libstdc++'s copy_file cannot
  // overwrite on Windows.
  auto record = quv::platform::ReadFile(carol_dir + "/device.json");
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(
      quv::platform::WriteFileAtomic(dir + "/device.json", *record, ".device-")
          .has_value());
  alice_ = open("alice");
  ASSERT_NE(alice_, nullptr);
  const Bytes text = {'h', 'i'};
  auto sealed = seal_message(*alice_, "t_keys", text);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_NE(sealed.error().find("signature key"), std::string::npos);
  EXPECT_FALSE(add_member(*alice_, "t_keys", *kp).has_value());
  EXPECT_FALSE(remove_member(*alice_, "t_keys", bob_->signature_public_key())
                   .has_value());
  // A group the device made with this key works as before.
  ASSERT_TRUE(create_group(*alice_, "t_new").has_value());
  EXPECT_TRUE(seal_message(*alice_, "t_new", text).has_value());
}

}  // namespace
}  // namespace mlsdevice
