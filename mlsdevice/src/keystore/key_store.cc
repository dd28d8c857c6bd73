#include "mlsdevice/src/keystore/key_store.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <utility>

#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/keystore/signature_key_blob.h"

namespace mlsdevice {
namespace {

constexpr int kKeystoreBusyTimeoutMs = 5000;

// A key store connection: closed on every path.
class KeystoreDb {
 public:
  KeystoreDb() = default;
  KeystoreDb(const KeystoreDb&) = delete;
  KeystoreDb& operator=(const KeystoreDb&) = delete;
  ~KeystoreDb() { sqlite3_close_v2(db_); }
  sqlite3* db() const { return db_; }

  // open_keystore_db: READWRITE alone, default VFS, 5 s busy timeout.
  std::expected<void, std::string> open(const std::string& path) {
    const std::string name = sqlite_path(path);
    const int rc =
        sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db_error_text(rc));
    if (sqlite3_busy_timeout(db_, kKeystoreBusyTimeoutMs) != SQLITE_OK) {
      return std::unexpected(db_error_text(SQLITE_ERROR));
    }
    return {};
  }

  // db_error_text: the display text of the connection's last error.
  std::string db_error_text(int rc) const {
    if (db_ != nullptr && sqlite3_errcode(db_) != SQLITE_OK) {
      return sqlite3_errmsg(db_);
    }
    return sqlite3_errstr(rc);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement finalised on every path.
class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

  std::expected<void, std::string> prepare(const KeystoreDb& db,
                                           const char* sql) {
    const int rc = sqlite3_prepare_v2(db.db(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db.db_error_text(rc));
    return {};
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string column_type_error(int index, const char* wanted) {
  return "column " + std::to_string(index) + " is not " + wanted;
}

// count_signature_keys_row: column 0 of the first row of a parameterless
// statement, as an INTEGER.
std::expected<std::int64_t, std::string> count_signature_keys_row(
    const KeystoreDb& db, const Stmt& stmt) {
  if (sqlite3_bind_parameter_count(stmt.get()) != 0) {
    return std::unexpected("count statement takes no parameters");
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::unexpected("count query returned no row");
  if (rc != SQLITE_ROW) return std::unexpected(db.db_error_text(rc));
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(0, "an INTEGER"));
  }
  return sqlite3_column_int64(stmt.get(), 0);
}

std::expected<std::vector<std::uint8_t>, std::string> blob_column(
    sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) != SQLITE_BLOB) {
    return std::unexpected(column_type_error(index, "a BLOB"));
  }
  const auto* p =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
  const int n = sqlite3_column_bytes(stmt, index);
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

void wipe(std::vector<std::uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

struct Row {
  std::int64_t provider_version;
  std::vector<std::uint8_t> public_key;
  std::vector<std::uint8_t> signature_key;
  Row() = default;
  Row(const Row&) = delete;
  Row(Row&&) = default;
  ~Row() { wipe(signature_key); }
};

}  // namespace

std::expected<void, std::string> import_signature_blob(
    const std::string& dir, std::span<const std::uint8_t> blob) {
  const std::string path = join_path(dir, kStoreFileName);
  if (!path_exists(path)) return std::unexpected("no device store");
  auto parsed = read_signature_blob(blob);
  if (!parsed) return std::unexpected(parsed.error());

  KeystoreDb db;
  if (auto r = db.open(path); !r) return r;
  std::int64_t count = 0;
  {
    Stmt stmt;
    if (auto r = stmt.prepare(db, "SELECT COUNT(*) FROM mls_signature_keys");
        !r) {
      return r;
    }
    auto c = count_signature_keys_row(db, stmt);
    if (!c) return std::unexpected(c.error());
    count = *c;
  }
  const auto bind_blob = [](sqlite3_stmt* s, int i,
                            const std::vector<std::uint8_t>& v) {
    sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_STATIC);
  };
  if (count == 0) {
    Stmt stmt;
    if (auto r = stmt.prepare(db,
                              "INSERT INTO mls_signature_keys "
                              "(provider_version, public_key, signature_key) "
                              "VALUES (?1, ?2, ?3)");
        !r) {
      return r;
    }
    sqlite3_bind_int64(stmt.get(), 1, parsed->provider_version);
    bind_blob(stmt.get(), 2, parsed->public_key);
    bind_blob(stmt.get(), 3, parsed->signature_key);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) return std::unexpected(db.db_error_text(rc));
    return {};
  }
  Stmt stmt;
  if (auto r = stmt.prepare(db,
                            "UPDATE mls_signature_keys SET signature_key = "
                            "?1, provider_version = ?2 WHERE public_key = ?3");
      !r) {
    return r;
  }
  bind_blob(stmt.get(), 1, parsed->signature_key);
  sqlite3_bind_int64(stmt.get(), 2, parsed->provider_version);
  bind_blob(stmt.get(), 3, parsed->public_key);
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) return std::unexpected(db.db_error_text(rc));
  if (count == 1 && sqlite3_changes64(db.db()) == 1) return {};
  return std::unexpected("signature key already in device store");
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string>
export_signature_blob(const std::string& dir) {
  const std::string path = join_path(dir, kStoreFileName);
  if (!path_exists(path)) return std::nullopt;
  KeystoreDb db;
  if (auto r = db.open(path); !r) return std::unexpected(r.error());
  Stmt stmt;
  if (auto r = stmt.prepare(db,
                            "SELECT provider_version, public_key, "
                            "signature_key FROM mls_signature_keys");
      !r) {
    return std::unexpected(r.error());
  }
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(db.db_error_text(rc));
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
      return std::unexpected(column_type_error(0, "an INTEGER"));
    }
    Row row;
    row.provider_version = sqlite3_column_int64(stmt.get(), 0);
    if (row.provider_version < 0 || row.provider_version > 0xffff) {
      return std::unexpected("signature provider version");
    }
    auto pk = blob_column(stmt.get(), 1);
    if (!pk) return std::unexpected(pk.error());
    auto sk = blob_column(stmt.get(), 2);
    if (!sk) return std::unexpected(sk.error());
    row.public_key = std::move(*pk);
    row.signature_key = std::move(*sk);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return std::nullopt;
  if (rows.size() > 1) {
    return std::unexpected("multiple signature keys in device store");
  }
  auto blob = write_signature_blob(rows[0].provider_version, rows[0].public_key,
                                   rows[0].signature_key);
  if (!blob) return std::unexpected(blob.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*blob));
}

std::expected<void, std::string> erase_signature_keys(const std::string& dir) {
  const std::string path = join_path(dir, kStoreFileName);
  if (!path_exists(path)) return {};
  KeystoreDb db;
  if (auto r = db.open(path); !r) return r;
  const auto exec = [&db](const char* sql) -> std::expected<void, std::string> {
    char* err = nullptr;
    const int rc = sqlite3_exec(db.db(), sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string text = err != nullptr ? err : db.db_error_text(rc);
      sqlite3_free(err);
      return std::unexpected(std::move(text));
    }
    return {};
  };
  if (auto r = exec("PRAGMA secure_delete = 'ON'"); !r) return r;
  (void)exec("PRAGMA journal_mode = 'MEMORY'");
  return exec(
      "UPDATE mls_signature_keys SET signature_key = "
      "zeroblob(length(signature_key));\n"
      "         DELETE FROM mls_signature_keys;");
}

}  // namespace mlsdevice
