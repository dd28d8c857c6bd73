/*
 * Tests the migration runner through Store::open on a file in a fresh temporary directory. Plain
 * sqlite3 calls set up the files beforehand and inspect the schema and history that opening leaves
 * behind. The cases cover a new file, a file made by the first migration alone, reopening, each
 * way a history can diverge, the checksum form, a file that is not a database, and a missing
 * directory.
 */
#include "mls/storage/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mls/storage/store.h"
#include "testing/support/environment.h"

namespace mls::storage {
namespace {

// Each test gets its own temporary directory; path_ names mls.sqlite inside it, and that file does
// not exist until something opens it.
class MigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mls-storage-mig-");
    dir_ = temp_->path();
    path_ = dir_ + "/mls.sqlite";
  }
  void TearDown() override { temp_.reset(); }

  // Runs SQL on a plain connection, outside the store.
  std::string raw_exec(const std::string& sql) {
    // Uses a fresh connection on each call, so it sees whatever a store has committed. It returns
    // SQLite's error text, or an empty string when err stays null.
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    char* err = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string text = err != nullptr ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    return text;
  }

  // Returns column 0 of every row as text, with a NULL giving an empty string; a query that fails
  // to prepare gives an empty vector.
  std::vector<std::string> strings(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  // Each history row as "version:name", e.g. "1:V1__initial".
  std::vector<std::string> history() {
    return strings(
        "SELECT version || ':' || name FROM mls_storage_migrations ORDER BY "
        "version");
  }

  std::vector<std::string> tables() {
    return strings(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
        "'mls_%' ORDER BY name");
  }

  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
  std::string path_;
};

// Listed in the name order that tables() uses, and including the history table.
const std::vector<std::string> kAllTables = {"mls_encryption_keys",
                                             "mls_epoch_keys_pairs",
                                             "mls_group_data",
                                             "mls_key_packages",
                                             "mls_own_leaf_nodes",
                                             "mls_proposals",
                                             "mls_psks",
                                             "mls_signature_keys",
                                             "mls_storage_migrations"};
const std::vector<std::string> kFullHistory = {"1:V1__initial",
                                               "2:V2__constraint_addition"};

// A group_data row of the twelfth kind, which only the table rebuilt by the second migration
// accepts.
constexpr char kExportTreeRow[] =
    "INSERT INTO mls_group_data VALUES (1, x'22626222', "
    "'application_export_tree', x'2222')";

// No file exists yet, so opening creates it, applies both migrations and records both in the
// history.
TEST_F(MigrationsTest, EmptyFileReachesVersionTwo) {
  auto store = Store::open(path_);
  ASSERT_TRUE(store.has_value()) << store.error();
  store->close();
  EXPECT_EQ(tables(), kAllTables);
  EXPECT_EQ(history(), kFullHistory);
}

TEST_F(MigrationsTest, VersionOneTablesWithoutHistoryKeepRows) {
  // A file whose tables were made by the first migration alone, with no
  // history: the export-tree kind is refused there.
  ASSERT_EQ(raw_exec(std::string(builtin_migrations()[0].sql)), "");
  ASSERT_EQ(raw_exec("INSERT INTO mls_group_data VALUES (1, x'22616122', "
                     "'tree', x'2222')"),
            "");
  // The first migration's CHECK refuses this row, and the error text names the constraint.
  EXPECT_NE(raw_exec(kExportTreeRow).find("CHECK"), std::string::npos);

  // Opening finds no history, so both migrations run. The first leaves the existing tables alone,
  // and the second copies the tree row into the rebuilt table.
  auto store = Store::open(path_);
  ASSERT_TRUE(store.has_value()) << store.error();
  store->close();
  EXPECT_EQ(history(), kFullHistory);
  EXPECT_EQ(strings("SELECT data_type FROM mls_group_data"),
            std::vector<std::string>{"tree"});
  // After the rebuild, the twelfth kind passes the CHECK.
  EXPECT_EQ(raw_exec(kExportTreeRow), "");
}

TEST_F(MigrationsTest, ReopenKeepsHistoryAndData) {
  const std::vector<std::uint8_t> id = {1, 2, 3};
  {
    auto store = Store::open(path_);
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE(store->write_group_data(id, GroupDataType::kTree, "t"));
  }
  // The first store was destroyed at the end of its block. This open finds the full history, so no
  // migration runs, and the value is read back as it was written.
  auto store = Store::open(path_);
  ASSERT_TRUE(store.has_value()) << store.error();
  auto value = store->read_group_data(id, GroupDataType::kTree);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, nlohmann::json("t"));
  store->close();
  EXPECT_EQ(history(), kFullHistory);
}

TEST_F(MigrationsTest, DivergingHistoryFailsEveryOpen) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"unknown version",
       "INSERT INTO mls_storage_migrations VALUES (3, 'V3__later', 'x', 'y')"},
      {"other checksum",
       "UPDATE mls_storage_migrations SET checksum = 'x' WHERE version = 2"},
      {"other name",
       "UPDATE mls_storage_migrations SET name = 'V1__other' WHERE version = "
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file with a correct history and then damages that history with
    // plain SQL.
    std::filesystem::remove(path_);
    ASSERT_TRUE(Store::open(path_).has_value());
    ASSERT_EQ(raw_exec(c.sql), "");
    // Opening twice shows that a failed run leaves the history as it was, so every open keeps
    // failing.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto store = Store::open(path_);
      ASSERT_FALSE(store.has_value());
      EXPECT_NE(store.error().find("diverges"), std::string::npos)
          << store.error();
    }
  }
}

TEST_F(MigrationsTest, ChecksumsAreStableAndDistinct) {
  const auto all = builtin_migrations();
  // Pins the number of built-in migrations; adding one means updating this check and kFullHistory.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(migration_checksum(all[0]), migration_checksum(all[0]));
  EXPECT_NE(migration_checksum(all[0]), migration_checksum(all[1]));
  EXPECT_EQ(migration_checksum(all[0]).size(), 16u);
}

TEST_F(MigrationsTest, NotADatabaseFailsToOpen) {
  FILE* f = fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("this is not an SQLite database, just some text of enough length", f);
  fclose(f);
  auto store = Store::open(path_);
  ASSERT_FALSE(store.has_value());
  // Whichever step fails, the error text must not be empty.
  EXPECT_FALSE(store.error().empty());
}

TEST_F(MigrationsTest, MissingDirectoryNamesThePath) {
  auto store = Store::open(dir_ + "/absent/mls.sqlite");
  ASSERT_FALSE(store.has_value());
  // The error must contain the full path, preceded by a colon and a space.
  EXPECT_NE(store.error().find(": " + dir_ + "/absent/mls.sqlite"),
            std::string::npos)
      << store.error();
}

}  // namespace
}  // namespace mls::storage
