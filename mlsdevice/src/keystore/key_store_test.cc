/*
 * Exercises import, export and erase against a real mls.sqlite in a temporary directory. It seeds
 * and inspects the table through direct SQLite calls, so these checks do not depend on the code
 * under test. Table-driven cases cover the starting states of the table and the row limits a blob
 * can carry. Further tests cover a round trip, a file that is not a database and a store that
 * cannot be written.
 */
#include "mlsdevice/src/keystore/key_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mlsdevice/src/keystore/signature_key_blob.h"
#include "testing/support/environment.h"

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mlsdevice-ks-");
    dir_ = temp_->path();
    db_path_ = dir_ + "/mls.sqlite";
  }
  void TearDown() override { temp_.reset(); }
  // Owner read only: on Windows the file's read-only attribute.
  void make_read_only() {
    // Replaces every permission bit, so afterwards even the owner cannot write the file.
    std::filesystem::permissions(db_path_, std::filesystem::perms::owner_read);
  }

  void make_table() {
    sql("CREATE TABLE IF NOT EXISTS mls_signature_keys (provider_version "
        "INTEGER NOT NULL, public_key BLOB PRIMARY KEY, signature_key BLOB "
        "NOT NULL)");
  }

  // Opens a fresh connection for each call and returns SQLite's error message, or an empty string
  // on success, so setup can be asserted by comparing with "".
  std::string sql(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path_.c_str(), &db);
    char* err = nullptr;
    sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    std::string out = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
  }

  // Rows as "version:hex(public_key):hex(signature_key)".
  std::vector<std::string> rows() {
    sqlite3* db = nullptr;
    sqlite3_open(db_path_.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    // hex() gives uppercase digits, so a row with version 1, public key aa and signature key 0101
    // reads "1:AA:0101". Ordering by public key keeps the list stable.
    sqlite3_prepare_v2(db,
                       "SELECT provider_version || ':' || hex(public_key) || "
                       "':' || hex(signature_key) FROM mls_signature_keys "
                       "ORDER BY public_key",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  static Bytes blob(std::uint8_t pk, std::uint8_t sk, std::uint16_t v = 1) {
    // Builds a one-byte public key pk and a two-byte signature key of sk twice, so blob(0xaa,
    // 0x09) carries aa and 0909.
    return write_signature_blob(v, Bytes{pk}, Bytes{sk, sk}).value();
  }

  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
  std::string db_path_;
};

TEST_F(KeyStoreTest, NoDatabaseFile) {
  auto imported = import_signature_blob(dir_, Bytes{1, 2, 3});
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error(), "no device store");  // before the blob check
  auto exported = export_signature_blob(dir_);
  ASSERT_TRUE(exported.has_value());
  EXPECT_FALSE(exported->has_value());
  EXPECT_TRUE(erase_signature_keys(dir_).has_value());
  EXPECT_FALSE(std::filesystem::exists(db_path_));
}

TEST_F(KeyStoreTest, StateTable) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string import_error;  // empty: success
    std::vector<std::string> after_import;
    std::string export_result;  // "none", "blob" or an error text
  };
  const std::string one =
      "INSERT INTO mls_signature_keys VALUES (1, x'aa', x'0101')";
  const std::string other =
      "INSERT INTO mls_signature_keys VALUES (1, x'bb', x'0202')";
  // Each case checks export before import. The rows after import show which update took effect,
  // and erase must leave an empty table in every case.
  const Case cases[] = {
      {"empty table", {}, "", {"1:AA:0909"}, "none"},
      {"same key", {one}, "", {"1:AA:0909"}, "blob"},
      {"another key",
       {other},
       "signature key already in device store",
       {"1:BB:0202"},
       "blob"},
      {"two rows, one of them ours",
       {one, other},
       "signature key already in device store",
       {"1:AA:0909", "1:BB:0202"},
       "multiple signature keys in device store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path_);
    make_table();
    for (const auto& s : c.setup) ASSERT_EQ(sql(s), "");

    auto exported = export_signature_blob(dir_);
    if (c.export_result == "none") {
      ASSERT_TRUE(exported.has_value());
      EXPECT_FALSE(exported->has_value());
    } else if (c.export_result == "blob") {
      ASSERT_TRUE(exported.has_value() && exported->has_value());
      EXPECT_TRUE(read_signature_blob(**exported).has_value());
    } else {
      ASSERT_FALSE(exported.has_value());
      EXPECT_EQ(exported.error(), c.export_result);
    }

    // The blob carries public key aa. With only aa present, the count is 1 and the update changes
    // one row, giving 1:AA:0909. With bb alone nothing matches. With both, aa is rewritten but the
    // count of 2 makes the call an error.
    auto imported = import_signature_blob(dir_, blob(0xaa, 0x09));
    if (c.import_error.empty()) {
      EXPECT_TRUE(imported.has_value()) << imported.error();
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(imported.error(), c.import_error);
    }
    EXPECT_EQ(rows(), c.after_import);

    EXPECT_TRUE(erase_signature_keys(dir_).has_value());
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(export_signature_blob(dir_).value().has_value());
  }
}

TEST_F(KeyStoreTest, ExportImportRestoresIdenticalColumns) {
  make_table();
  // Version 7 and a three-byte key, so the round trip must carry more than the defaults that
  // blob() uses.
  ASSERT_EQ(sql("INSERT INTO mls_signature_keys VALUES (7, x'00ff10', "
                "x'deadbeef')"),
            "");
  const auto before = rows();
  auto exported = export_signature_blob(dir_);
  ASSERT_TRUE(exported.has_value() && exported->has_value());
  ASSERT_TRUE(erase_signature_keys(dir_).has_value());
  ASSERT_TRUE(rows().empty());
  // The table is empty after erase, so this import takes the insert path. The next import finds
  // one matching row and updates it to the same values.
  ASSERT_TRUE(import_signature_blob(dir_, **exported).has_value());
  EXPECT_EQ(rows(), before);
  // Importing the same blob again changes nothing visible.
  ASSERT_TRUE(import_signature_blob(dir_, **exported).has_value());
  EXPECT_EQ(rows(), before);
}

TEST_F(KeyStoreTest, ExportChecksEveryRow) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string error;  // empty: a blob
  };
  // Each byte is two hex digits, so this is a 65536-byte key, the largest accepted; one more byte
  // is rejected.
  const std::string big_pk = std::string(65536 * 2, 'a');
  const Case cases[] = {
      {"version 65535",
       {"INSERT INTO mls_signature_keys VALUES (65535, x'01', x'02')"},
       ""},
      {"version 65536",
       {"INSERT INTO mls_signature_keys VALUES (65536, x'01', x'02')"},
       "signature provider version"},
      {"version -1",
       {"INSERT INTO mls_signature_keys VALUES (-1, x'01', x'02')"},
       "signature provider version"},
      {"public key of 65536 bytes",
       {"INSERT INTO mls_signature_keys VALUES (1, x'" + big_pk + "', x'02')"},
       ""},
      {"public key of 65537 bytes",
       {"INSERT INTO mls_signature_keys VALUES (1, x'" + big_pk +
        "ab', x'02')"},
       "signature blob length"},
      {"empty public key",
       {"INSERT INTO mls_signature_keys VALUES (1, x'', x'02')"},
       "signature blob length"},
      {"public key as text",
       {"INSERT INTO mls_signature_keys VALUES (1, 'text', x'02')"},
       "column 1 is not a BLOB"},
      {"bad version in the second row",
       {"INSERT INTO mls_signature_keys VALUES (1, x'01', x'02')",
        "INSERT INTO mls_signature_keys VALUES (70000, x'03', x'04')"},
       "signature provider version"},
  };
  // An error in any row fails the export, even in the second of two rows, because the version
  // check runs before the multiple-rows check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path_);
    make_table();
    for (const auto& s : c.setup) ASSERT_EQ(sql(s), "");
    auto exported = export_signature_blob(dir_);
    if (c.error.empty()) {
      ASSERT_TRUE(exported.has_value()) << exported.error();
      EXPECT_TRUE(exported->has_value());
    } else {
      ASSERT_FALSE(exported.has_value());
      EXPECT_EQ(exported.error(), c.error);
    }
  }
}

TEST_F(KeyStoreTest, ImportKeepsTheBlobsVersion) {
  make_table();
  // The table is empty, so the row is inserted with the blob's version 7 rather than a fixed
  // value.
  ASSERT_TRUE(import_signature_blob(dir_, blob(0xaa, 1, 7)).has_value());
  EXPECT_EQ(rows(), std::vector<std::string>{"7:AA:0101"});
}

TEST_F(KeyStoreTest, NotADatabase) {
  {
    // The file exists but is no database, so each operation gets past the existence check and must
    // then fail.
    FILE* f = fopen(db_path_.c_str(), "wb");
    fputs("not a database at all, but long enough to be looked at.......", f);
    fclose(f);
  }
  EXPECT_FALSE(import_signature_blob(dir_, blob(1, 1)).has_value());
  EXPECT_FALSE(export_signature_blob(dir_).has_value());
  EXPECT_FALSE(erase_signature_keys(dir_).has_value());
}

// Root ignores file modes, so as root the checks run in a child that has
// given up root for the unprivileged "nobody" (uid and gid 65534), on a
// directory and file that child owns.
TEST_F(KeyStoreTest, ReadOnlyDatabase) {
  make_table();
  ASSERT_EQ(sql("INSERT INTO mls_signature_keys VALUES (1, x'01', x'02')"), "");
  const auto checks = [this] {
    // Export may still succeed on a read-only file, while import and erase must fail. An export
    // error becomes nullopt through value_or, so it also fails the check.
    return export_signature_blob(dir_).value_or(std::nullopt).has_value() &&
           !import_signature_blob(dir_, blob(1, 1)).has_value() &&
           !erase_signature_keys(dir_).has_value();
  };
#ifdef _WIN32
  make_read_only();
  // Wine running as root does not enforce the attribute (root may write
  // any file); Windows itself always does.
  if (std::ofstream(db_path_, std::ios::app).is_open()) {
    GTEST_SKIP() << "the read-only attribute is not enforced here";
  }
  EXPECT_TRUE(checks());
#else
  if (geteuid() != 0) {
    make_read_only();
    EXPECT_TRUE(checks());
    return;
  }
  constexpr uid_t kNobody = 65534;
  // The directory and the file are both handed to nobody before the fork, while the process can
  // still change owners.
  ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(db_path_.c_str(), kNobody, kNobody), 0);
  make_read_only();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups and gid are dropped before the uid, because a process that is no longer root cannot
    // change them. Exit code 3 marks any step that failed or left root in place.
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0 || geteuid() == 0) {
      _exit(3);
    }
    // _exit leaves the child without running the exit handlers and test framework teardown
    // inherited from the parent.
    _exit(checks() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop root";
#endif
  // The failed import and erase must have left the seeded row untouched.
  EXPECT_EQ(rows(), std::vector<std::string>{"1:01:02"});
}

}  // namespace
}  // namespace mlsdevice
