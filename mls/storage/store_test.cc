/*
 * Tests the storage Store against a fresh SQLite file made for each test. They check that keyed
 * tables round-trip JSON values, that columns hold compact JSON in BLOBs, and that byte rows are
 * JSON hex strings, also when written and read in pieces. They also cover ordering and deletion of
 * group-scoped rows, the fixed form of signature key rows, nested transactions, write locking and
 * the statement cache. The fixture opens the store in a temporary folder, and the raw helper reads
 * stored bytes on the store's own connection. The JsonCodecTest cases check the codec's hex and
 * decode helpers alone, without a store.
 */
#include "mls/storage/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mls/codec/hex.h"
#include "mls/storage/json_codec.h"
#include "testing/support/environment.h"

namespace mls::storage {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder and store are held in optionals so TearDown can destroy them explicitly and in a
    // chosen order.
    temp_.emplace("mls-storage-");
    dir_ = temp_->path();
    path_ = dir_ + "/mls.sqlite";
    auto s = Store::open(path_);
    ASSERT_TRUE(s.has_value()) << s.error();
    store_.emplace(std::move(*s));
  }
  void TearDown() override {
    // Resetting the store before the temporary folder closes the database before its folder is
    // removed.
    store_.reset();
    temp_.reset();
  }

  // The raw bytes of one column, read on the store's own connection.
  std::string raw(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    // Only the first column of the first row is read; a failed prepare or a statement that yields
    // no row returns the empty string.
    if (sqlite3_prepare_v2(store_->connection().handle(), sql.c_str(), -1,
                           &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      // sqlite3_column_blob gives a null pointer for a zero-length value, hence the empty-literal
      // fallback; the length comes from sqlite3_column_bytes, so embedded zero bytes are kept.
      out.assign(p ? p : "", sqlite3_column_bytes(stmt, 0));
      // The type is checked after reading, so any non-BLOB column, text included, comes back as
      // the marker text not a blob instead of its contents.
      if (sqlite3_column_type(stmt, 0) != SQLITE_BLOB) out = "not a blob";
    }
    // Finalize runs on every path; finalizing a null statement is a no-op in SQLite.
    sqlite3_finalize(stmt);
    return out;
  }

  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
  std::string path_;
  std::optional<Store> store_;
};

// kGroup is the byte for 'g' followed by 1, so its hex form is 6701; kRef is the key for the
// tables keyed by reference.
const ByteString kGroup = {'g', 1};
const ByteString kRef = {0xab, 0xcd};

TEST_F(StoreTest, KeyedTablesRoundTrip) {
  // Each table: write a value, read it back, delete it, read nothing.
  using Write = std::function<std::expected<void, std::string>(Store&)>;
  using Read =
      std::function<std::expected<std::optional<nlohmann::json>, std::string>(
          Store&)>;
  using Delete = Write;
  const nlohmann::json value = {{"k", "v"}, {"n", 7}};
  struct Case {
    const char* name;
    Write write;
    Read read;
    Delete del;
  };
  const Case cases[] = {
      {"group data",
       [&](Store& s) {
         return s.write_group_data(kGroup, GroupDataType::kGroupState, value);
       },
       [](Store& s) {
         return s.read_group_data(kGroup, GroupDataType::kGroupState);
       },
       [](Store& s) {
         return s.delete_group_data(kGroup, GroupDataType::kGroupState);
       }},
      {"epoch key pairs",
       [&](Store& s) { return s.write_epoch_key_pairs(kGroup, 9, 3, value); },
       [](Store& s) { return s.read_epoch_key_pairs(kGroup, 9, 3); },
       [](Store& s) { return s.delete_epoch_key_pairs(kGroup, 9, 3); }},
      {"encryption key",
       [&](Store& s) { return s.write_encryption_key_pair(kRef, value); },
       [](Store& s) { return s.read_encryption_key_pair(kRef); },
       [](Store& s) { return s.delete_encryption_key_pair(kRef); }},
      {"key package",
       [&](Store& s) { return s.write_key_package(kRef, value); },
       [](Store& s) { return s.read_key_package(kRef); },
       [](Store& s) { return s.delete_key_package(kRef); }},
      {"psk", [&](Store& s) { return s.write_psk(kRef, value); },
       [](Store& s) { return s.read_psk(kRef); },
       [](Store& s) { return s.delete_psk(kRef); }},
  };
  // For each table, a read before any write is empty and not an error. Two writes of the same key
  // both succeed, the read returns the value, and after delete the read is empty again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = c.read(*store_);
    ASSERT_TRUE(before.has_value()) << before.error();
    EXPECT_FALSE(before->has_value());
    ASSERT_TRUE(c.write(*store_).has_value());
    ASSERT_TRUE(c.write(*store_).has_value()) << "a second write replaces";
    auto got = c.read(*store_);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, value);
    ASSERT_TRUE(c.del(*store_).has_value());
    auto after = c.read(*store_);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
}

TEST_F(StoreTest, ColumnsHoldCompactJsonBlobs) {
  ASSERT_TRUE(store_->write_group_data(kGroup, GroupDataType::kContext,
                                       {{"a", 1}, {"b", "x"}}));
  ASSERT_TRUE(store_->write_epoch_key_pairs(kGroup, 42, 0, "kp"));
  // The group id is stored as the JSON string of its hex, quotes included: 'g' is 0x67 and 1 is
  // 0x01, giving "6701".
  EXPECT_EQ(raw("SELECT group_id FROM mls_group_data"), "\"6701\"");
  // Objects are stored compact, with no spaces after colons or commas.
  EXPECT_EQ(raw("SELECT group_data FROM mls_group_data"),
            "{\"a\":1,\"b\":\"x\"}");
  // An epoch number is stored as the bare JSON number, so 42 is the two bytes 4 and 2.
  EXPECT_EQ(raw("SELECT epoch_id FROM mls_epoch_keys_pairs"), "42");
  // The || concatenation produces a text value, so raw answers with its marker here.
  EXPECT_EQ(raw("SELECT typeof(provider_version) || provider_version FROM "
                "mls_group_data"),
            "not a blob");
}

TEST_F(StoreTest, UnreadableColumnsAreErrors) {
  // Each case replaces the stored BLOB with something the reader must refuse: a TEXT value, two
  // JSON values in one BLOB, or broken JSON.
  const char* cases[] = {
      // Text instead of a BLOB.
      "UPDATE mls_group_data SET group_data = '1'",
      // Two JSON values.
      "UPDATE mls_group_data SET group_data = CAST('1 2' AS BLOB)",
      // Not JSON.
      "UPDATE mls_group_data SET group_data = CAST('{' AS BLOB)",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    // The row is written with a valid value before every case because the previous case left it
    // unreadable; the UPDATEs have no WHERE and change this single row.
    ASSERT_TRUE(store_->write_group_data(kGroup, GroupDataType::kTree, 1));
    ASSERT_TRUE(store_->connection().exec(sql));
    auto got = store_->read_group_data(kGroup, GroupDataType::kTree);
    EXPECT_FALSE(got.has_value());
  }
  // Trailing white space is fine.
  ASSERT_TRUE(store_->connection().exec(
      "UPDATE mls_group_data SET group_data = CAST('5 \n' AS BLOB)"));
  auto got = store_->read_group_data(kGroup, GroupDataType::kTree);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(**got, 5);
}

TEST_F(StoreTest, ByteRowsAreJsonHexStrings) {
  const ByteString bytes = {0x00, 0x9f, 0xff};
  // Reading before any write gives an empty optional, not an error.
  EXPECT_FALSE(store_->read_group_bytes(kGroup, GroupDataType::kTree)
                   .value()
                   .has_value());
  ASSERT_TRUE(store_->write_group_bytes(kGroup, GroupDataType::kTree, bytes));
  // Bytes 00 9f ff are stored as the lower-case hex JSON string with its quotes.
  EXPECT_EQ(raw("SELECT group_data FROM mls_group_data"), "\"009fff\"");
  // The same row read as general JSON is the hex string itself.
  EXPECT_EQ(store_->read_group_data(kGroup, GroupDataType::kTree).value(),
            nlohmann::json("009fff"));
  // What the JSON codec reads as one hex string, the byte reader reads too;
  // anything else is refused.
  const ByteString none;
  const struct {
    const char* blob;
    std::optional<ByteString> want;
  } cases[] = {
      {"\"009FFF\"", bytes},
      {"\"009fff\" \n", bytes},
      {"\"\\u0030\\u0030\"", ByteString{0x00}},
      {"\"\"", none},
      {"\"009ff\"", std::nullopt},
      {"\"00 9f\"", std::nullopt},
      {"\"0g\"", std::nullopt},
      {"[\"00\"]", std::nullopt},
      {"\"00\" \"11\"", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blob);
    // The BLOB is bound as a parameter so each case's quotes and backslashes reach the column
    // unchanged.
    auto stmt = store_->connection().prepare(
        "UPDATE mls_group_data SET group_data = ?1");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_blob(1, std::string_view(c.blob));
    ASSERT_TRUE(stmt->run());
    auto got = store_->read_group_bytes(kGroup, GroupDataType::kTree);
    // A refused row shows as an error rather than an empty optional, so the error state must match
    // whether bytes are expected.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(**got, *c.want);
    }
  }
}

// A value larger than the pieces rows are read and written in: digits
// across piece borders, and a value handed over in pieces of odd sizes.
TEST_F(StoreTest, LargeByteRowsGoThroughInPieces) {
  // 100'003 bytes make a 200'006-digit hex string; each byte is i*7 + i/256 wrapped to 8 bits,
  // e.g. i = 300 gives 2100 + 1 = 2101, stored as 53.
  ByteString big(100'003);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 7 + i / 256);
  ASSERT_TRUE(store_->write_group_bytes(kGroup, GroupDataType::kTree, big));
  auto got = store_->read_group_bytes(kGroup, GroupDataType::kTree);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(**got, big);
  // The same row also reads as JSON and as hex text, each equal to to_hex of the bytes.
  EXPECT_EQ(store_->read_group_data(kGroup, GroupDataType::kTree).value(),
            nlohmann::json(to_hex(big)));
  EXPECT_EQ(store_->read_group_hex(kGroup, GroupDataType::kTree).value(),
            to_hex(big));

  // other differs from big only in its last bit, so reading back other shows the piecewise write
  // replaced the row.
  ByteString other = big;
  other.back() ^= 1;
  // in_pieces announces size bytes up front, then hands over the first give bytes of other in
  // 4099-byte pieces with a shorter last one: 100'003 bytes make 24 full pieces and one of 1627.
  auto in_pieces = [&](std::size_t size, std::size_t give) {
    return store_->write_group_bytes(
        kGroup, GroupDataType::kTree, size, [&](const auto& put) {
          for (std::size_t at = 0; at < give; at += 4099)
            put(ByteView(other).subspan(
                at, std::min<std::size_t>(4099, give - at)));
        });
  };
  ASSERT_TRUE(in_pieces(other.size(), other.size()));
  EXPECT_EQ(store_->read_group_bytes(kGroup, GroupDataType::kTree).value(),
            other);
  // Pieces that do not come to the announced size write nothing.
  EXPECT_FALSE(in_pieces(other.size(), other.size() - 1));
  // More bytes than announced is refused as well, and the read after shows neither failed write
  // changed the row.
  EXPECT_FALSE(in_pieces(other.size() - 1, other.size()));
  EXPECT_EQ(store_->read_group_bytes(kGroup, GroupDataType::kTree).value(),
            other);

  // A bad digit deep inside is refused as the codec refuses it.
  std::string text = "\"" + to_hex(big) + "\"";
  // Index 0 of text is the opening quote, so index 70'001 is hex digit 70'000, the first digit of
  // byte 35'000.
  text[70'001] = 'x';
  auto stmt =
      store_->connection().prepare("UPDATE mls_group_data SET group_data = ?1");
  ASSERT_TRUE(stmt.has_value());
  stmt->bind_blob(1, std::string_view(text));
  ASSERT_TRUE(stmt->run());
  EXPECT_FALSE(
      store_->read_group_bytes(kGroup, GroupDataType::kTree).has_value());
}

TEST_F(StoreTest, OwnLeafNodesAndProposalsKeepTheirOrder) {
  // Own leaf nodes come back in the order they were appended: 0, 1, 2.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_->append_own_leaf_node(kGroup, i));
  }
  auto leaves = store_->own_leaf_nodes(kGroup);
  ASSERT_TRUE(leaves.has_value());
  EXPECT_EQ(*leaves, (std::vector<nlohmann::json>{0, 1, 2}));

  // Proposal {2} is queued before {1}, yet queued_proposals lists {1} first, so the list follows
  // reference bytes rather than queueing order.
  ASSERT_TRUE(store_->queue_proposal(kGroup, ByteString{2}, "b"));
  ASSERT_TRUE(store_->queue_proposal(kGroup, ByteString{1}, "a"));
  auto queued = store_->queued_proposals(kGroup);
  ASSERT_TRUE(queued.has_value());
  ASSERT_EQ(queued->size(), 2u);
  EXPECT_EQ((*queued)[0].first, ByteString{1});
  EXPECT_EQ((*queued)[1].second, "b");
  // Removing by reference drops only that entry, leaving one.
  ASSERT_TRUE(store_->remove_proposal(kGroup, ByteString{1}));
  EXPECT_EQ(store_->queued_proposals(kGroup)->size(), 1u);

  // delete_group clears every group-scoped table checked below: leaf nodes, proposals, group data
  // and epoch key pairs.
  ASSERT_TRUE(store_->write_group_data(kGroup, GroupDataType::kTree, 1));
  ASSERT_TRUE(store_->write_epoch_key_pairs(kGroup, 1, 0, 1));
  ASSERT_TRUE(store_->delete_group(kGroup));
  EXPECT_TRUE(store_->own_leaf_nodes(kGroup)->empty());
  EXPECT_TRUE(store_->queued_proposals(kGroup)->empty());
  EXPECT_FALSE(
      store_->read_group_data(kGroup, GroupDataType::kTree)->has_value());
  EXPECT_FALSE(store_->read_epoch_key_pairs(kGroup, 1, 0)->has_value());
}

TEST_F(StoreTest, SignatureKeyRowHasItsFixedForm) {
  // 32-byte keys: the private key is 0..31 and the public key 200..231, since i % 50 equals i for
  // every i below 32.
  ByteString priv(32), pub(32);
  for (int i = 0; i < 32; ++i) {
    priv[i] = static_cast<std::uint8_t>(i);
    pub[i] = static_cast<std::uint8_t>(200 + i % 50);
  }
  ASSERT_TRUE(store_->write_signature_key_pair(SignatureKeyPair(priv, pub)));

  // The id for the public key is 56 bytes ending in 8 and 7; its column holds a JSON object with
  // the id as an array of decimal numbers.
  const auto id = signature_key_id(pub, kEd25519Scheme);
  ASSERT_EQ(id.size(), 56u);
  EXPECT_EQ(id[54], 8);
  EXPECT_EQ(id[55], 7);
  std::string id_text = "{\"value\":[";
  for (std::size_t i = 0; i < id.size(); ++i) {
    id_text += (i ? "," : "") + std::to_string(id[i]);
  }
  id_text += "]}";
  EXPECT_EQ(raw("SELECT public_key FROM mls_signature_keys"), id_text);
  const std::string key = raw("SELECT signature_key FROM mls_signature_keys");
  // The key pair row is compact JSON with private, public and signature_scheme fields in that
  // order, the scheme written as ED25519.
  EXPECT_EQ(key.rfind("{\"private\":[0,1,2,", 0), 0u) << key;
  EXPECT_NE(key.find("],\"public\":[200,201,"), std::string::npos);
  EXPECT_TRUE(key.ends_with(",\"signature_scheme\":\"ED25519\"}"));

  // Reading back by public key and scheme yields the same private and public bytes.
  auto got = store_->read_signature_key_pair(pub, kEd25519Scheme);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE(std::ranges::equal((*got)->private_key(), priv));
  EXPECT_TRUE(std::ranges::equal((*got)->public_key(), pub));

  // Another version, or another key, finds nothing.
  ByteString other = pub;
  // Flipping one bit of the public key gives a different id, which matches no row.
  other[0] ^= 1;
  EXPECT_FALSE(
      store_->read_signature_key_pair(other, kEd25519Scheme)->has_value());
  // With the row's provider_version changed the same key is not found, so lookups also match on
  // the version the store writes.
  ASSERT_TRUE(store_->connection().exec(
      "UPDATE mls_signature_keys SET provider_version = 7"));
  EXPECT_FALSE(
      store_->read_signature_key_pair(pub, kEd25519Scheme)->has_value());
}

TEST_F(StoreTest, TransactionsCommitRollBackAndNest) {
  {
    // A transaction dropped without commit rolls its writes back, and the store then reports no
    // open transaction.
    auto tx = store_->begin_write();
    ASSERT_TRUE(tx.has_value()) << tx.error();
    ASSERT_TRUE(store_->write_psk(kRef, "dropped"));
  }  // rolled back
  EXPECT_FALSE(store_->read_psk(kRef)->has_value());
  EXPECT_FALSE(store_->in_transaction());

  auto outer = store_->begin_write();
  ASSERT_TRUE(outer.has_value());
  ASSERT_TRUE(store_->write_psk(kRef, "kept"));
  {
    // begin_write succeeds inside an open transaction; dropping this inner one uncommitted
    // discards only its own write, and the outer "kept" stays.
    auto inner = store_->begin_write();
    ASSERT_TRUE(inner.has_value()) << inner.error();
    ASSERT_TRUE(store_->write_psk(ByteString{9}, "inner dropped"));
  }
  {
    auto inner = store_->begin_write();
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE(store_->write_psk(ByteString{8}, "inner kept"));
    // An inner commit keeps its write only as part of the outer transaction, which still has to
    // commit for it to last.
    ASSERT_TRUE(inner->commit());
  }
  ASSERT_TRUE(outer->commit());
  EXPECT_FALSE(store_->in_transaction());
  EXPECT_EQ(**store_->read_psk(kRef), "kept");
  EXPECT_FALSE(store_->read_psk(ByteString{9})->has_value());
  EXPECT_EQ(**store_->read_psk(ByteString{8}), "inner kept");
}

TEST_F(StoreTest, WriteTransactionExcludesASecondWriter) {
  // A second connection to the same file gets a 50 ms busy timeout so its lock attempt fails
  // quickly instead of waiting.
  auto other = Connection::open(path_);
  ASSERT_TRUE(other.has_value());
  sqlite3_busy_timeout(other->handle(), 50);
  auto tx = store_->begin_write();
  ASSERT_TRUE(tx.has_value());
  // While begin_write's transaction is open, BEGIN IMMEDIATE elsewhere cannot get the write lock,
  // so begin_write takes that lock at its start, not at the first write.
  EXPECT_FALSE(other->exec("BEGIN IMMEDIATE;").has_value());
  ASSERT_TRUE(tx->commit());
  // After commit the lock is free again for the other connection.
  EXPECT_TRUE(other->exec("BEGIN IMMEDIATE; COMMIT;").has_value());
}

TEST_F(StoreTest, ManyDistinctStatementsOutgrowTheCache) {
  // More distinct statements than the cache holds, used in turn twice.
  for (int round = 0; round < 2; ++round) {
    // Each i gives distinct SQL text, so each prepare is a new cache entry; the second round
    // prepares again statements the first round pushed out.
    for (std::uint32_t i = 0; i < 2 * kStatementCacheSize; ++i) {
      auto stmt = store_->connection().prepare("SELECT " + std::to_string(i));
      ASSERT_TRUE(stmt.has_value());
      ASSERT_TRUE(stmt->step().value());
      // SELECT i returns i, so each handed-out statement is the one prepared for its text.
      EXPECT_EQ(stmt->column_int(0).value(), i);
    }
  }
  // The same statement borrowed twice at once.
  auto a = store_->connection().prepare("SELECT 1");
  auto b = store_->connection().prepare("SELECT 1");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(a->step().value());
  EXPECT_TRUE(b->step().value());
}

TEST(JsonCodecTest, HexJsonRoundTripsAndRefusesBadText) {
  const ByteString bytes = {0x00, 0xab, 0xff};
  // hex_json makes a JSON string of lower-case hex, and encode_json writes it with its quotes.
  EXPECT_EQ(encode_json(hex_json(bytes)), "\"00abff\"");
  // from_hex_json accepts upper and lower case digits alike.
  EXPECT_EQ(from_hex_json("00ABff").value(), bytes);
  // Refused: an odd number of digits, non-hex letters, and a number in place of a string.
  for (const nlohmann::json& bad :
       {nlohmann::json("abc"), nlohmann::json("zz"), nlohmann::json(12)}) {
    EXPECT_FALSE(from_hex_json(bad).has_value()) << bad.dump();
  }
}

TEST(JsonCodecTest, DecodesLikeTheGeneralParser) {
  // Plain strings take a short cut; everything else must come out as the
  // general parser has it, errors included.
  for (const std::string_view text :
       {R"("00abff")", R"("")", R"("a\"b")", R"("\u00e9")", "\"\xc3\xa9\"",
        "\"\xff\"", R"("abc" )", R"( "abc")", R"("abc)", "\"\x01\"",
        R"("a" "b")", R"("a"")", R"(["00"])", "\"", "", "12"}) {
    // The texts cover escapes, raw UTF-8, an invalid UTF-8 byte, whitespace on either side, an
    // unterminated string, a raw control character, two values, a stray quote, an array, empty
    // text and a bare number.
    SCOPED_TRACE(text);
    const auto ours = decode_json(text);
    // With exceptions off the general parser returns a discarded value on error; success must
    // agree on both sides and, when both succeed, the values must be equal.
    const auto general = nlohmann::json::parse(text, nullptr, false);
    ASSERT_EQ(ours.has_value(), !general.is_discarded());
    if (ours) {
      EXPECT_EQ(*ours, general);
    }
  }
}

}  // namespace
}  // namespace mls::storage
