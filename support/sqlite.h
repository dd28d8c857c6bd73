// The one SQLite wrapper of the project: an owner of one connection with a
// small prepared-statement cache, and statements borrowed from it.
//
// Every connection is opened the same way (Connection::open): the given
// flags and the default VFS, extended result codes, a busy timeout of
// kBusyTimeoutMs, and secure_delete on, so that what a statement deletes or
// overwrites is zeroed in the file rather than left in free pages. A
// connection belongs to the thread that uses it. Errors are display texts.
#ifndef QUV_SUPPORT_SQLITE_H_
#define QUV_SUPPORT_SQLITE_H_

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quv::sqlite {

// A connection of one thread that reads and writes and may create the file:
// read-write, create, URI names, no per-connection mutex, extended result
// codes.
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::size_t kStatementCacheSize = 16;

class Connection;

// A prepared statement borrowed from the cache for one use. Bindings and the
// cursor are reset when it goes out of scope. Column readers are strict: a
// value of another storage class is an error.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept
      : conn_(other.conn_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        owned_(other.owned_) {}
  ~Statement();

  void bind_int(int index, std::int64_t value);
  void bind_blob(int index, std::span<const std::uint8_t> value);
  void bind_blob(int index, std::string_view value);
  void bind_text(int index, std::string_view value);
  // bind_blob without a copy, for large values: `value` must stay alive and
  // unchanged as long as this statement object (whose destructor clears
  // its bindings).
  void bind_blob_unowned(int index, std::string_view value);

  // The number of parameters the statement takes.
  int parameter_count() const;

  // Steps once: true with a row, false when done, or the error text.
  [[nodiscard]] std::expected<bool, std::string> step();
  // Steps to the end, ignoring rows.
  [[nodiscard]] std::expected<void, std::string> run();

  [[nodiscard]] std::expected<std::int64_t, std::string> column_int(
      int index) const;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
  column_blob(int index) const;
  // The TEXT column; a NULL reads as empty text.
  [[nodiscard]] std::expected<std::string, std::string> column_text(
      int index) const;
  // The BLOB column as text (the JSON codec reads values this way).
  [[nodiscard]] std::expected<std::string, std::string> column_blob_text(
      int index) const;
  // The BLOB column without a copy; valid until the statement steps again
  // or is reset.
  [[nodiscard]] std::expected<std::string_view, std::string> column_blob_view(
      int index) const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, bool owned)
      : conn_(conn), stmt_(stmt), owned_(owned) {}
  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool owned_;  // not in the cache: finalised on destruction
};

class Connection {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*) and the default VFS, switches
  // on extended result codes, sets the busy timeout and secure_delete. The
  // caller decides whether the file may be created (SQLITE_OPEN_CREATE) and
  // how it is named (a relative name beginning with "file:" is a URI when
  // SQLITE_OPEN_URI is given or the engine reads URIs by default). On
  // failure no connection stays open; the text is SQLite's message, and
  // when the file cannot be opened at all, followed by ": " and the path.
  [[nodiscard]] static std::expected<Connection, std::string> open(
      const std::string& path, int flags = kDefaultOpenFlags);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Finalises the cached statements, then closes. Safe to call twice.
  void close();
  bool is_open() const { return db_ != nullptr; }

  // A statement from the cache (prepared on first use; at most
  // kStatementCacheSize are kept, the least recently used idle one is
  // finalised). A statement already borrowed is prepared afresh.
  [[nodiscard]] std::expected<Statement, std::string> prepare(
      std::string_view sql);
  // Runs a batch of statements without caching them.
  [[nodiscard]] std::expected<void, std::string> exec(const std::string& sql);

  // Rows changed by the last statement.
  std::int64_t changes() const;
  // The display text of the connection's last error.
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
    bool in_use;
  };
  friend class Statement;
  void release(sqlite3_stmt* stmt);
  sqlite3* db_ = nullptr;
  std::list<Cached> cache_;  // front = most recently used
};

}  // namespace quv::sqlite

#endif  // QUV_SUPPORT_SQLITE_H_
