/*
 * Wraps an SQLite connection and its prepared statements, reporting errors as strings in
 * std::expected. Connection::prepare keeps up to kStatementCacheSize statements in a list ordered
 * by recent use, each marked in use while a Statement holds it. A borrowed Statement resets its
 * handle, clears the bindings and hands it back through release when destroyed; an owned one
 * finalizes its handle. Asking again for SQL whose cached copy is still in use yields a private
 * owned copy. Borrowed statements call back into their Connection, so they must not outlive it.
 */
#include "support/sqlite.h"

#include "support/try.h"

namespace quv::sqlite {

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset and clear the bindings so that the next user of the same SQL starts with no row in
  // progress and no stale parameters.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Only marks the cache entry free; the handle stays prepared for reuse.
  conn_->release(stmt_);
}

void Statement::bind_int(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // An empty span still binds a BLOB of length 0, never NULL.
  static const std::uint8_t kEmpty = 0;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away after the call.
  sqlite3_bind_blob64(stmt_, index, value.empty() ? &kEmpty : value.data(),
                      value.size(), SQLITE_TRANSIENT);
}

void Statement::bind_blob(int index, std::string_view value) {
  bind_blob(index, std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(value.data()),
                       value.size()));
}

// SQLITE_STATIC makes SQLite read `value` in place, so its bytes must stay alive and unchanged
// until the statement is reset, rebound or finalized.
void Statement::bind_blob_unowned(int index, std::string_view value) {
  static const char kEmpty = 0;
  sqlite3_bind_blob64(stmt_, index, value.empty() ? &kEmpty : value.data(),
                      value.size(), SQLITE_STATIC);
}

void Statement::bind_text(int index, std::string_view value) {
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                      SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

// Only SQLITE_ROW and SQLITE_DONE are normal outcomes; busy, constraint and every other code
// become the connection's error message.
std::expected<bool, std::string> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->last_error());
}

std::expected<void, std::string> Statement::run() {
  // Steps until done, discarding any rows, so a statement that returns rows still runs to
  // completion.
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::expected<std::int64_t, std::string> Statement::column_int(
    int index) const {
  // The type is checked first, so NULL, REAL, TEXT and BLOB values fail instead of being
  // converted.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return std::unexpected("column " + std::to_string(index) +
                           " is not an INTEGER");
  }
  return sqlite3_column_int64(stmt_, index);
}

std::expected<std::vector<std::uint8_t>, std::string> Statement::column_blob(
    int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) {
    return std::unexpected("column " + std::to_string(index) +
                           " is not a BLOB");
  }
  const auto* p =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  // The length is read after the pointer, because reading the pointer may convert the value.
  const int n = sqlite3_column_bytes(stmt_, index);
  // A zero-length BLOB can come back as a null pointer, so it yields an empty vector.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

std::expected<std::string, std::string> Statement::column_text(
    int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  // NULL reads as an empty string, whereas column_blob refuses NULL.
  if (type == SQLITE_NULL) return std::string();
  if (type != SQLITE_TEXT) {
    return std::unexpected("column " + std::to_string(index) + " is not TEXT");
  }
  const auto* p =
      reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  if (p == nullptr || n <= 0) return std::string();
  return std::string(p, static_cast<std::size_t>(n));
}

std::expected<std::string, std::string> Statement::column_blob_text(
    int index) const {
  QUV_ASSIGN_OR_RETURN(std::string_view text, column_blob_view(index));
  return std::string(text);
}

// The view points into SQLite's row memory and stays valid only until the statement steps, resets
// or is finalized; column_blob_text copies it.
std::expected<std::string_view, std::string> Statement::column_blob_view(
    int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) {
    return std::unexpected("column " + std::to_string(index) +
                           " is not a BLOB");
  }
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  if (p == nullptr || n <= 0) return std::string_view{};
  return std::string_view(p, static_cast<std::size_t>(n));
}

std::expected<Connection, std::string> Connection::open(const std::string& path,
                                                        int flags) {
  sqlite3* db = nullptr;
  // On failure, sqlite3_open_v2 may still hand back a handle. It carries the error message and
  // must be closed.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Masking to the low byte also catches extended codes such as SQLITE_CANTOPEN_ISDIR; only for
    // these is the path added to the message.
    if ((rc & 0xff) == SQLITE_CANTOPEN) text += ": " + path;
    sqlite3_close(db);
    return std::unexpected(std::move(text));
  }
  // Older engines have no open flag for extended codes.
  sqlite3_extended_result_codes(db, 1);
  // Waits up to kBusyTimeoutMs for a lock held elsewhere before a call reports busy.
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::unexpected(std::move(text));
  }
  Connection conn(db);
  // Deleted rows, old versions of rewritten rows and freed pages are
  // overwritten with zeros: secrets that leave the tables leave the file.
  if (auto r = conn.exec("PRAGMA secure_delete = ON;"); !r) {
    // Returning here destroys conn, which closes db.
    return std::unexpected(r.error());
  }
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // A moved-from list is left valid but unspecified. Clearing it ensures the source's close
  // finalizes nothing that now belongs to this connection.
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalizes this connection's statements and closes its handle before taking over those of
    // `other`.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Cached statements are finalized first; otherwise sqlite3_close_v2 would only defer the close
  // until they were.
  for (auto& c : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<Statement, std::string> Connection::prepare(
    std::string_view sql) {
  if (db_ == nullptr) return std::unexpected("database connection is closed");
  // Linear search by SQL text. A hit is moved to the front, so the back of the list holds the
  // least recently used entry.
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql != sql) continue;
    if (it->in_use) break;  // nested use: prepare a private copy below
    // splice keeps `it` valid, so the in_use write below lands on the moved entry.
    cache_.splice(cache_.begin(), cache_, it);
    it->in_use = true;
    return Statement(this, it->stmt, false);
  }
  sqlite3_stmt* stmt = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused.
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  bool nested = false;
  // True when the loop stopped at a cached copy that is in use. The new handle then stays private
  // and is owned by its Statement.
  for (const auto& c : cache_) nested = nested || c.sql == sql;
  if (nested) return Statement(this, stmt, true);
  if (cache_.size() >= kStatementCacheSize) {
    // Walks from the back, the least recently used end, and evicts the first entry not in use.
    for (auto it = cache_.end(); it != cache_.begin();) {
      --it;
      if (!it->in_use) {
        sqlite3_finalize(it->stmt);
        cache_.erase(it);
        break;
      }
    }
  }
  // Every entry is in use, so the new statement is left out of the cache and finalized by its own
  // Statement.
  if (cache_.size() >= kStatementCacheSize) return Statement(this, stmt, true);
  // Inserted already marked in use, since the returned Statement holds it.
  cache_.push_front(Cached{std::string(sql), stmt, true});
  return Statement(this, stmt, false);
}

void Connection::release(sqlite3_stmt* stmt) {
  for (auto& c : cache_) {
    // Matched by handle rather than SQL text, so only the entry that was handed out becomes free.
    if (c.stmt == stmt) c.in_use = false;
  }
}

std::expected<void, std::string> Connection::exec(const std::string& sql) {
  if (db_ == nullptr) return std::unexpected("database connection is closed");
  char* err = nullptr;
  // sqlite3_exec runs each statement in the text in turn. Any message it allocates in err must be
  // freed with sqlite3_free.
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(std::move(text));
  }
  return {};
}

// Rows changed by the most recent completed INSERT, UPDATE or DELETE on this connection.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const {
  if (db_ == nullptr) return "database connection is closed";
  return sqlite3_errmsg(db_);
}

}  // namespace quv::sqlite
