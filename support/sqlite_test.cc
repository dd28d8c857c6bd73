/*
 * Tests the SQLite wrapper on real database files in a fresh temporary directory per test:
 * secure_delete on every open, deleted values gone from the file bytes, strict reads of text
 * columns, and the path in open errors. The fixture registers an auto-extension that switches
 * secure_delete off during each open, so a passing test shows the wrapper switching it back on
 * afterwards.
 */
#include "support/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "testing/support/environment.h"

namespace quv::sqlite {
namespace {

namespace fs = std::filesystem;

// Engines built without SECURE_DELETE start every connection with it off;
// this extension, run by every open in this process, makes ours so.
int secure_delete_off(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_exec(db, "PRAGMA secure_delete = OFF;", nullptr, nullptr,
                      nullptr);
}

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("quv-sqlite-");
    dir_ = temp_->path();
    path_ = dir_ + "/db.sqlite";
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(secure_delete_off));
  }
  void TearDown() override {
    // Clearing the extension list keeps it from reaching connections opened by later tests; the
    // directory is removed last, after the test body has closed its connections.
    sqlite3_reset_auto_extension();
    temp_.reset();
  }
  std::string file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::int64_t secure_delete(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA secure_delete");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->step().value());
    return stmt->column_int(0).value();
  }
  std::optional<quvtest::TempDir> temp_;
  std::string dir_, path_;
};

TEST_F(SqliteTest, EveryConnectionDeletesSecurely) {
  // Plain read-write, without create, must get secure_delete too; this second open reuses the file
  // the first one created.
  for (const int flags : {kDefaultOpenFlags, SQLITE_OPEN_READWRITE}) {
    SCOPED_TRACE(flags);
    auto conn = Connection::open(path_, flags);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_EQ(secure_delete(*conn), 1);
  }
}

TEST_F(SqliteTest, DeletedValuesLeaveTheFile) {
  const std::string secret(48, 'S');
  {
    auto conn = Connection::open(path_);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE TABLE t (k INTEGER, v BLOB);"));
    auto insert = conn->prepare("INSERT INTO t VALUES (1, ?1)");
    ASSERT_TRUE(insert.has_value());
    insert->bind_blob(1, secret);
    ASSERT_TRUE(insert->run());
  }
  // The precondition: the 48-byte blob reached the file, so its later absence comes from the
  // delete.
  ASSERT_NE(file_bytes().find(secret), std::string::npos);
  {
    // Opened without create, this connection deletes the row; with secure_delete on, the freed
    // content is zeroed, so no copy of the blob should remain.
    auto conn = Connection::open(path_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec("DELETE FROM t;"));
  }
  EXPECT_EQ(file_bytes().find(secret), std::string::npos);
}

TEST_F(SqliteTest, TextColumnsReadTextAndNullOnly) {
  auto conn = Connection::open(path_);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  struct Case {
    const char* value;  // an SQL literal
    const char* want;   // the text read, or nullptr for an error
  };
  // NULL reads as empty text, while the integer and the blob literal are errors, because
  // column_text refuses other storage classes.
  const Case cases[] = {
      {"'migration'", "migration"}, {"''", ""}, {"NULL", ""}, {"7", nullptr},
      {"x'6d'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto stmt = conn->prepare(std::string("SELECT ") + c.value);
    ASSERT_TRUE(stmt.has_value()) << stmt.error();
    ASSERT_TRUE(stmt->step().value());
    auto text = stmt->column_text(0);
    if (c.want == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      EXPECT_EQ(text.value(), c.want);
    }
  }
}

TEST_F(SqliteTest, OpenFailureNamesThePath) {
  // The parent directory does not exist, so the open fails outright and the message must carry the
  // full path.
  auto conn = Connection::open(dir_ + "/missing/db", SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().find(dir_ + "/missing/db"), std::string::npos);
}

}  // namespace
}  // namespace quv::sqlite
