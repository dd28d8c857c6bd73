/*
 * Implements Store, the SQLite storage of MLS state. Key columns hold the compact JSON of a
 * lowercase hex string and value columns hold compact JSON, all bound as BLOBs. Store::open runs
 * the migrations on a new connection. begin_write counts transaction depth: BEGIN IMMEDIATE at
 * depth one and numbered savepoints below it, ended by Transaction's commit or, on destruction, by
 * rollback. Large group values can also be read and written through SQLite's incremental blob
 * interface in fixed pieces. RowReader works only while the outermost transaction that created its
 * shared Open state is still running.
 */
#include "mls/storage/store.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "mls/codec/hex.h"
#include "mls/storage/json_codec.h"
#include "mls/storage/migrations.h"
#include "support/try.h"

namespace mls::storage {
namespace {

// For example, the bytes {1, 2, 3} become the text "010203", quotes included. Every key column is
// matched by this exact text, so the same bytes spelled any other way would not match.
std::string key_text(ByteView bytes) { return encode_json(hex_json(bytes)); }

// The value of each hex digit (either case); kNotHex for any other byte.
constexpr std::uint8_t kNotHex = 0x10;
// Every entry not set below holds kNotHex, a bit that no digit value has. OR-ing the values of a
// piece therefore sets that bit exactly when some byte in the piece, such as 'g' or a quote, is
// not a hex digit.
constexpr auto kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}();

// Writes an epoch as a JSON number, e.g. 5 becomes the text 5. This text is the epoch_id key, so
// reads and deletes must build it the same way.
std::string epoch_text(std::uint64_t epoch) {
  return encode_json(nlohmann::json(epoch));
}

// Reads column `index` of the current row as one JSON value.
std::expected<nlohmann::json, std::string> json_column(const Statement& stmt,
                                                       int index) {
  QUV_ASSIGN_OR_RETURN(std::string text, stmt.column_blob_text(index));
  return decode_json(text);
}

// Steps a query of at most one row and decodes its column 0.
std::expected<std::optional<nlohmann::json>, std::string> first_json(
    Statement& stmt) {
  // Only the first row is read; when there is no row the result is nullopt rather than an error.
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 0));
  return value;
}

// The piece size of incremental blob reads and writes (even).
constexpr std::size_t kBlobChunk = 16384;
// What a RowReader::Stream reads before it lets SQLite's cache go.
constexpr std::size_t kStreamCacheLimit = 262144;

// Bytes [from, from + n) of the value in row `rowid` of mls_group_data,
// into `out`; false when they cannot be read.
bool read_blob_range(sqlite3* db, std::int64_t rowid, std::size_t from,
                     std::size_t n, char* out) {
  // sqlite3_blob_close accepts the null handle that a failed open leaves, so a single close covers
  // every path. The int casts limit offsets and sizes to what the interface takes.
  sqlite3_blob* blob = nullptr;
  bool ok = sqlite3_blob_open(db, "main", "mls_group_data", "group_data", rowid,
                              0, &blob) == SQLITE_OK &&
            sqlite3_blob_read(blob, out, static_cast<int>(n),
                              static_cast<int>(from)) == SQLITE_OK;
  sqlite3_blob_close(blob);
  return ok;
}

// The bytes of the hex string of `length` bytes in row `rowid` of
// mls_group_data; nullopt when it is not plain digits between quotes.
std::optional<ByteString> read_hex_blob(sqlite3* db, std::int64_t rowid,
                                        std::size_t length) {
  sqlite3_blob* blob = nullptr;
  if (length < 2 ||
      sqlite3_blob_open(db, "main", "mls_group_data", "group_data", rowid, 0,
                        &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::nullopt;
  }
  auto read = [&](char* to, std::size_t n, std::size_t at) {
    return sqlite3_blob_read(blob, to, static_cast<int>(n),
                             static_cast<int>(at)) == SQLITE_OK;
  };
  char quotes[2] = {};
  // The length must be even, because two quotes plus pairs of digits always make an even count,
  // and the first and last bytes must be quotes. For example, the 8-byte text "010203" gives a
  // 3-byte result.
  bool ok = length % 2 == 0 && read(&quotes[0], 1, 0) &&
            read(&quotes[1], 1, length - 1) && quotes[0] == '"' &&
            quotes[1] == '"';
  // The digits between the quotes, in pieces of an even size so that no
  // pair of digits is split.
  ByteString out(ok ? (length - 2) / 2 : 0);
  char chunk[kBlobChunk];
  std::uint8_t* to = out.data();
  // Reads from offset 1 up to, but not including, the closing quote. Because both the length and
  // the chunk size are even, every piece holds whole digit pairs, the last one included.
  for (std::size_t at = 1; ok && at < length - 1;) {
    const std::size_t n = std::min(sizeof chunk, length - 1 - at);
    if (!read(chunk, n, at)) {
      ok = false;
      break;
    }
    // Megabytes of digits for a large tree: one table look-up a digit, and
    // one check of a whole piece.
    std::uint8_t bad = 0;
    // Bytes are stored even when a digit is bad; the check after the piece then turns the whole
    // result into nullopt.
    for (std::size_t i = 0; i < n; i += 2) {
      const std::uint8_t hi = kHexValue[static_cast<unsigned char>(chunk[i])];
      const std::uint8_t lo =
          kHexValue[static_cast<unsigned char>(chunk[i + 1])];
      bad |= hi | lo;
      *to++ = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // A failure stops the loop at its next test, so later pieces are never read.
    ok = (bad & kNotHex) == 0;
    at += n;
  }
  sqlite3_blob_close(blob);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

// open_ is weak. Once the outermost transaction ends, the store drops its shared Open, and any
// reader that is left gets this error instead of a stale handle.
std::expected<sqlite3*, std::string> RowReader::db() const {
  auto open = open_.lock();
  if (!open) return std::unexpected("stored value read after its transaction");
  return open->db;
}

std::expected<void, std::string> RowReader::read(std::size_t offset,
                                                 std::size_t n,
                                                 char* out) const {
  QUV_ASSIGN_OR_RETURN(sqlite3 * db, this->db());
  // The test is written as n > length_ - offset so that a huge n cannot wrap the sum. For example,
  // with length_ 10, offset 8 and n 3, the read is refused.
  if (offset > length_ || n > length_ - offset ||
      !read_blob_range(db, rowid_, offset, n, out)) {
    return std::unexpected("stored value: cannot be read");
  }
  return {};
}

// The blob is opened once for the whole stream. Its size is checked against the length recorded
// when the row was located, so a row that has changed since then is refused.
std::expected<RowReader::Stream, std::string> RowReader::stream() const {
  QUV_ASSIGN_OR_RETURN(sqlite3 * db, this->db());
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "mls_group_data", "group_data", rowid_, 0,
                        &blob) != SQLITE_OK ||
      static_cast<std::size_t>(sqlite3_blob_bytes(blob)) != length_) {
    sqlite3_blob_close(blob);
    return std::unexpected("stored value: cannot be read");
  }
  return Stream(db, blob, length_);
}

std::expected<void, std::string> RowReader::Stream::read(std::size_t offset,
                                                         std::size_t n,
                                                         char* out) {
  if (offset > length_ || n > length_ - offset ||
      sqlite3_blob_read(blob_, out, static_cast<int>(n),
                        static_cast<int>(offset)) != SQLITE_OK) {
    return std::unexpected("stored value: cannot be read");
  }
  unreleased_ += n;
  // After each 256 KiB read, SQLite is asked to free what it can of the connection's memory, so a
  // long sequential read does not keep the whole value cached.
  if (unreleased_ >= kStreamCacheLimit) {
    sqlite3_db_release_memory(db_);
    unreleased_ = 0;
  }
  return {};
}

std::expected<std::optional<ByteString>, std::string> RowReader::read_hex()
    const {
  QUV_ASSIGN_OR_RETURN(sqlite3 * db, this->db());
  // Uses the same decode as the fast path of read_group_bytes, but within the transaction; nullopt
  // means the text is not plain quoted hex.
  return read_hex_blob(db, rowid_, length_);
}

// An unfinished transaction is rolled back on destruction. After commit or rollback, store_ is
// null and this does nothing.
Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (store_ == nullptr) return std::unexpected("transaction is finished");
  // Depth 1 is the outermost BEGIN and ends with COMMIT. Deeper levels are savepoints named by
  // their depth, e.g. depth 2 releases sp2.
  const std::string sql =
      depth_ == 1 ? "COMMIT;" : "RELEASE sp" + std::to_string(depth_) + ";";
  auto r = store_->conn_.exec(sql);
  if (!r) {
    // A failed commit is rolled back at once, so the store's depth stays in step with the
    // connection.
    rollback();
    return std::unexpected(r.error());
  }
  // The store's depth becomes this transaction's depth minus one, so transactions must end in the
  // reverse order of their begins. At zero the shared Open is dropped, and readers made under it
  // stop working.
  store_->depth_ = depth_ - 1;
  if (store_->depth_ == 0) store_->open_.reset();
  store_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (store_ == nullptr) return;
  // At a savepoint level, ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so
  // a RELEASE follows to remove it.
  if (depth_ == 1) {
    (void)store_->conn_.exec("ROLLBACK;");
  } else {
    (void)store_->conn_.exec("ROLLBACK TO sp" + std::to_string(depth_) +
                             "; RELEASE sp" + std::to_string(depth_) + ";");
  }
  store_->depth_ = depth_ - 1;
  if (store_->depth_ == 0) store_->open_.reset();
  store_ = nullptr;
}

std::expected<Store, std::string> Store::open(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(Connection conn, Connection::open(path));
  // If a migration fails, the connection is closed before the error is returned and no Store is
  // made.
  if (auto r = run_migrations(conn); !r) {
    conn.close();
    return std::unexpected(r.error());
  }
  return Store(std::move(conn));
}

std::expected<Transaction, std::string> Store::begin_write() {
  // For example, at store depth 0 this issues BEGIN IMMEDIATE and returns depth 1; a call made
  // inside that transaction issues SAVEPOINT sp2.
  const int depth = depth_ + 1;
  const std::string sql = depth == 1
                              ? "BEGIN IMMEDIATE;"
                              : "SAVEPOINT sp" + std::to_string(depth) + ";";
  // depth_ changes only after the SQL succeeds, so a failed begin leaves the count as it was.
  QUV_TRY(conn_.exec(sql));
  depth_ = depth;
  // The Open state is made only at the outermost level and is shared by readers made at any depth
  // under it.
  if (depth == 1) open_ = std::make_shared<RowReader::Open>(conn_.handle());
  return Transaction(this, depth);
}

std::expected<Statement, std::string> Store::select_group_data(
    ByteView group_id, GroupDataType type) {
  // Reads only rows whose provider_version is 1, and matches group_id by its key text.
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT group_data FROM mls_group_data WHERE group_id = ?1 "
                    "AND data_type = ?2 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_text(2, group_data_type_name(type));
  return stmt;
}

std::expected<std::optional<Store::RowPlace>, std::string>
Store::locate_group_data(ByteView group_id, GroupDataType type) {
  // Finds the row without reading its value. It returns the rowid that the blob interface needs,
  // whether the value is a BLOB, and the value's length in bytes.
  QUV_ASSIGN_OR_RETURN(
      Statement locate,
      conn_.prepare("SELECT rowid, typeof(group_data) = 'blob', "
                    "length(group_data) FROM mls_group_data WHERE group_id = "
                    "?1 AND data_type = ?2 AND provider_version = 1"));
  locate.bind_blob(1, key_text(group_id));
  locate.bind_text(2, group_data_type_name(type));
  QUV_ASSIGN_OR_RETURN(bool found, locate.step());
  if (!found) return std::nullopt;
  RowPlace place;
  QUV_ASSIGN_OR_RETURN(place.rowid, locate.column_int(0));
  QUV_ASSIGN_OR_RETURN(std::int64_t is_blob, locate.column_int(1));
  QUV_ASSIGN_OR_RETURN(place.length, locate.column_int(2));
  place.is_blob = is_blob != 0;
  return place;
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_group_data(ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(Statement stmt, select_group_data(group_id, type));
  return first_json(stmt);
}

std::expected<std::optional<ByteString>, std::string> Store::read_group_bytes(
    ByteView group_id, GroupDataType type) {
  // A large value (a big group's tree) is read through the incremental blob
  // interface in pieces, each decoded as it comes: neither the stored text
  // nor a copy of it is ever held whole.
  QUV_ASSIGN_OR_RETURN(auto place, locate_group_data(group_id, type));
  if (!place) return std::nullopt;
  const auto [rowid, is_blob, length] = *place;
  // The fast path needs a BLOB of even length with room for the two quotes. read_hex_blob returns
  // nullopt for anything else, such as escapes or a read error.
  if (is_blob && length >= 2 && length % 2 == 0) {
    if (auto bytes = read_hex_blob(conn_.handle(), rowid,
                                   static_cast<std::size_t>(length))) {
      return std::move(*bytes);
    }
  }
  // Any other form (escapes, white space, an error to report) goes through
  // the codec, which refuses everything but one hex string.
  QUV_ASSIGN_OR_RETURN(Statement stmt, select_group_data(group_id, type));
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(std::string_view text, stmt.column_blob_view(0));
  QUV_ASSIGN_OR_RETURN(nlohmann::json value, decode_json(text));
  // On this path the whole text is held in memory. For example, an odd-length value such as "abc"
  // decodes to a string that from_hex_json refuses.
  QUV_ASSIGN_OR_RETURN(ByteString bytes, from_hex_json(value));
  return bytes;
}

std::expected<std::optional<std::string>, std::string> Store::read_group_hex(
    ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(auto place, locate_group_data(group_id, type));
  if (!place) return std::nullopt;
  const auto [rowid, is_blob, length] = *place;
  // This path reads the whole stored text and keeps what lies between the quotes. It checks only
  // the two quotes and that no backslash is present, not the digits themselves.
  if (is_blob && length >= 2) {
    // The text between the quotes, read straight into the result.
    const auto n = static_cast<std::size_t>(length);
    std::string text(n, '\0');
    if (read_blob_range(conn_.handle(), rowid, 0, n, text.data()) &&
        text.front() == '"' && text.back() == '"' &&
        text.find('\\') == std::string::npos) {
      text.pop_back();
      text.erase(0, 1);
      return text;
    }
  }
  // Otherwise the value is decoded to bytes and turned back into hex, so the result comes from
  // to_hex rather than from the stored spelling.
  QUV_ASSIGN_OR_RETURN(auto bytes, read_group_bytes(group_id, type));
  if (!bytes) return std::nullopt;
  return to_hex(*bytes);
}

std::expected<std::optional<RowReader>, std::string> Store::group_data_reader(
    ByteView group_id, GroupDataType type) {
  // Readers are tied to the outermost write transaction, so one must be open.
  if (!open_) return std::unexpected("no write transaction is open");
  QUV_ASSIGN_OR_RETURN(auto place, locate_group_data(group_id, type));
  // A value stored other than as a BLOB gives no reader, just as a missing row does.
  if (!place || !place->is_blob) return std::nullopt;
  return RowReader(open_, place->rowid,
                   static_cast<std::size_t>(place->length));
}

std::expected<void, std::string> Store::write_group_data(
    ByteView group_id, GroupDataType type, const nlohmann::json& value) {
  // The compact text goes through the update-or-insert path of write_group_text.
  return write_group_text(group_id, type, encode_json(value));
}

std::expected<void, std::string> Store::write_group_bytes(ByteView group_id,
                                                          GroupDataType type,
                                                          ByteView value) {
  // The whole value is announced as its size and handed over as a single piece.
  return write_group_bytes(group_id, type, value.size(),
                           [&](const auto& put) { put(value); });
}

std::expected<void, std::string> Store::write_group_bytes(
    ByteView group_id, GroupDataType type, std::size_t size,
    const BytePieces& produce) {
  // The JSON string of the hex digits: the row is made with room for them
  // and they are written into it in pieces, so neither the text nor a copy
  // of it is ever held whole. A savepoint keeps the half-written row from
  // being seen, or kept after a failure.
  QUV_ASSIGN_OR_RETURN(Transaction tx, begin_write());
  // Two digits per byte plus two quotes, e.g. a size of 3 makes an 8-byte row. The blob cannot
  // grow later, so this figure must be exact.
  const std::size_t length = 2 * size + 2;
  {
    // INSERT OR REPLACE puts the zero-filled row in place of any earlier one. Every return before
    // tx.commit() lets the Transaction's destructor undo it.
    QUV_ASSIGN_OR_RETURN(
        Statement stmt,
        conn_.prepare("INSERT OR REPLACE INTO mls_group_data "
                      "(provider_version, group_id, data_type, group_data) "
                      "VALUES (?1, ?2, ?3, zeroblob(?4))"));
    stmt.bind_int(1, kProviderVersion);
    stmt.bind_blob(2, key_text(group_id));
    stmt.bind_text(3, group_data_type_name(type));
    stmt.bind_int(4, static_cast<std::int64_t>(length));
    QUV_TRY(stmt.run());
  }
  // The rowid of the row just inserted, which the blob handle needs.
  const sqlite3_int64 rowid = sqlite3_last_insert_rowid(conn_.handle());
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn_.handle(), "main", "mls_group_data", "group_data",
                        rowid, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::unexpected(conn_.last_error());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  char chunk[kBlobChunk];
  int rc = SQLITE_OK;
  std::size_t at = 0;
  std::size_t n = 0;
  std::size_t given = 0;
  // Writes the buffered bytes at the running offset. After the first failure, rc stays set and
  // nothing more is written.
  auto flush = [&] {
    if (rc == SQLITE_OK && n > 0) {
      rc = sqlite3_blob_write(blob, chunk, static_cast<int>(n),
                              static_cast<int>(at));
      at += n;
      n = 0;
    }
  };
  chunk[n++] = '"';
  produce([&](ByteView piece) {
    // given keeps counting even after an overrun, so the size check below reports the full amount
    // that was handed over.
    given += piece.size();
    // More than announced would run past the row: stop writing.
    if (given > size) rc = SQLITE_TOOBIG;
    for (std::size_t i = 0; rc == SQLITE_OK && i < piece.size(); ++i) {
      // The buffer is flushed only when a whole pair would not fit, so a pair is never split
      // between two writes.
      if (n + 2 > sizeof chunk) flush();
      chunk[n++] = kDigits[piece[i] >> 4];
      chunk[n++] = kDigits[piece[i] & 0x0f];
    }
  });
  // Makes room for the closing quote before the final flush.
  if (n + 1 > sizeof chunk) flush();
  chunk[n++] = '"';
  flush();
  const int close_rc = sqlite3_blob_close(blob);
  // If fewer bytes arrive than announced, zero bytes are left after the closing quote. Either kind
  // of mismatch returns before commit, so the savepoint is rolled back.
  if (given != size) {
    return std::unexpected("stored bytes: " + std::to_string(given) +
                           " given for a row of " + std::to_string(size));
  }
  if (rc != SQLITE_OK || close_rc != SQLITE_OK) {
    return std::unexpected(conn_.last_error());
  }
  // Inside an outer transaction this only releases the savepoint; the row becomes durable only
  // with the outer COMMIT.
  return tx.commit();
}

std::expected<void, std::string> Store::write_group_text(
    ByteView group_id, GroupDataType type, std::string_view text) {
  const std::string key = key_text(group_id);
  // A row that is there is updated in place: SQLite then writes only the
  // pages whose bytes change, and none for a value written again unchanged
  // (a replace would delete the row, zeroing its cells, and insert it anew).
  {
    // The UPDATE matches a row of any provider_version and sets it to kProviderVersion.
    QUV_ASSIGN_OR_RETURN(
        Statement stmt,
        conn_.prepare("UPDATE mls_group_data SET provider_version = ?1, "
                      "group_data = ?4 WHERE group_id = ?2 AND data_type = "
                      "?3"));
    stmt.bind_int(1, kProviderVersion);
    // The unowned binds refer to key and text, both of which outlive the statement's run in this
    // scope.
    stmt.bind_blob_unowned(2, key);
    stmt.bind_text(3, group_data_type_name(type));
    stmt.bind_blob_unowned(4, text);
    QUV_TRY(stmt.run());
    // sqlite3_changes counts the rows this UPDATE changed. Zero means no row exists for this key
    // and type, so one is inserted.
    if (sqlite3_changes(conn_.handle()) > 0) return {};
  }
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT INTO mls_group_data (provider_version, group_id, "
                    "data_type, group_data) VALUES (?1, ?2, ?3, ?4)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob_unowned(2, key);
  stmt.bind_text(3, group_data_type_name(type));
  stmt.bind_blob_unowned(4, text);
  return stmt.run();
}

std::expected<void, std::string> Store::delete_group_data(ByteView group_id,
                                                          GroupDataType type) {
  // Matches a row of any provider_version.
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_group_data WHERE "
                                     "group_id = ?1 AND data_type = ?2"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_text(2, group_data_type_name(type));
  return stmt.run();
}

std::expected<void, std::string> Store::append_own_leaf_node(
    ByteView group_id, const nlohmann::json& leaf_node) {
  // Rows are never replaced. Each call adds one with the next AUTOINCREMENT id, and own_leaf_nodes
  // sorts by that id to return them in the order they were appended.
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT INTO mls_own_leaf_nodes (provider_version, "
                    "group_id, leaf_node) VALUES (?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_blob(3, encode_json(leaf_node));
  return stmt.run();
}

std::expected<std::vector<nlohmann::json>, std::string> Store::own_leaf_nodes(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT leaf_node FROM mls_own_leaf_nodes WHERE group_id "
                    "= ?1 AND provider_version = 1 ORDER BY id ASC"));
  stmt.bind_blob(1, key_text(group_id));
  std::vector<nlohmann::json> out;
  for (;;) {
    QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    // Any row whose text is not a single JSON value fails the whole call.
    QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 0));
    out.push_back(std::move(value));
  }
  return out;
}

std::expected<void, std::string> Store::delete_own_leaf_nodes(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_own_leaf_nodes WHERE group_id = ?1"));
  stmt.bind_blob(1, key_text(group_id));
  return stmt.run();
}

std::expected<void, std::string> Store::queue_proposal(
    ByteView group_id, ByteView proposal_ref, const nlohmann::json& proposal) {
  // There is one proposal per (group_id, proposal_ref), so queuing the same ref again replaces the
  // earlier proposal.
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_proposals (provider_version, "
                    "group_id, proposal_ref, proposal) VALUES (?1, ?2, ?3, "
                    "?4)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_blob(3, key_text(proposal_ref));
  stmt.bind_blob(4, encode_json(proposal));
  return stmt.run();
}

std::expected<std::vector<std::pair<ByteString, nlohmann::json>>, std::string>
Store::queued_proposals(ByteView group_id) {
  // Sorting the quoted lowercase hex text gives the byte order of the refs. A shorter ref sorts
  // before a longer one that begins with it, because the closing quote sorts below every digit.
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT proposal_ref, proposal FROM mls_proposals WHERE "
                    "group_id = ?1 AND provider_version = 1 ORDER BY "
                    "proposal_ref ASC"));
  stmt.bind_blob(1, key_text(group_id));
  std::vector<std::pair<ByteString, nlohmann::json>> out;
  for (;;) {
    QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    QUV_ASSIGN_OR_RETURN(nlohmann::json ref_json, json_column(stmt, 0));
    // The ref is turned back from its key text into bytes; a key that is not even-length hex fails
    // the call.
    QUV_ASSIGN_OR_RETURN(ByteString ref, from_hex_json(ref_json));
    QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 1));
    out.emplace_back(std::move(ref), std::move(value));
  }
  return out;
}

std::expected<void, std::string> Store::remove_proposal(ByteView group_id,
                                                        ByteView proposal_ref) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_proposals WHERE "
                                     "group_id = ?1 AND proposal_ref = ?2"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, key_text(proposal_ref));
  return stmt.run();
}

std::expected<void, std::string> Store::clear_proposal_queue(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_proposals WHERE group_id = ?1"));
  stmt.bind_blob(1, key_text(group_id));
  return stmt.run();
}

std::expected<void, std::string> Store::write_epoch_key_pairs(
    ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index,
    const nlohmann::json& key_pairs) {
  // The key is the group, epoch and leaf index together, so writing the same key again replaces
  // the key pairs.
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_epoch_keys_pairs "
                    "(provider_version, group_id, epoch_id, leaf_index, "
                    "key_pairs) VALUES (?1, ?2, ?3, ?4, ?5)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  // The epoch is matched by its JSON number text from epoch_text.
  stmt.bind_blob(3, epoch_text(epoch));
  stmt.bind_int(4, leaf_index);
  // The clear text of the key pairs lives in this local string only until it is wiped, which
  // happens before the statement runs. The other key writes below follow the same pattern.
  std::string value = encode_json(key_pairs);
  stmt.bind_blob(5, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_epoch_key_pairs(ByteView group_id, std::uint64_t epoch,
                            std::uint32_t leaf_index) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_pairs FROM mls_epoch_keys_pairs WHERE "
                    "group_id = ?1 AND epoch_id = ?2 AND leaf_index = ?3 AND "
                    "provider_version = 1"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, epoch_text(epoch));
  stmt.bind_int(3, leaf_index);
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_epoch_key_pairs(
    ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_epoch_keys_pairs WHERE group_id = ?1 AND "
                    "epoch_id = ?2 AND leaf_index = ?3"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, epoch_text(epoch));
  stmt.bind_int(3, leaf_index);
  return stmt.run();
}

std::expected<void, std::string> Store::write_encryption_key_pair(
    ByteView public_key, const nlohmann::json& key_pair) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_encryption_keys "
                    "(provider_version, public_key, key_pair) VALUES (?1, ?2, "
                    "?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(public_key));
  std::string value = encode_json(key_pair);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_encryption_key_pair(ByteView public_key) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_pair FROM mls_encryption_keys WHERE "
                    "public_key = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(public_key));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_encryption_key_pair(
    ByteView public_key) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_encryption_keys WHERE public_key = ?1"));
  stmt.bind_blob(1, key_text(public_key));
  return stmt.run();
}

std::expected<void, std::string> Store::write_key_package(
    ByteView key_package_ref, const nlohmann::json& bundle) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_key_packages "
                    "(provider_version, key_package_ref, key_package) VALUES "
                    "(?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(key_package_ref));
  std::string value = encode_json(bundle);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_key_package(ByteView key_package_ref) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_package FROM mls_key_packages WHERE "
                    "key_package_ref = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(key_package_ref));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_key_package(
    ByteView key_package_ref) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_key_packages WHERE key_package_ref = ?1"));
  stmt.bind_blob(1, key_text(key_package_ref));
  return stmt.run();
}

std::expected<void, std::string> Store::write_psk(
    ByteView psk_id, const nlohmann::json& bundle) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_psks (provider_version, "
                    "psk_id, psk_bundle) VALUES (?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(psk_id));
  std::string value = encode_json(bundle);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string> Store::read_psk(
    ByteView psk_id) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("SELECT psk_bundle FROM mls_psks WHERE "
                                     "psk_id = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(psk_id));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_psk(ByteView psk_id) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_psks WHERE psk_id = ?1"));
  stmt.bind_blob(1, key_text(psk_id));
  return stmt.run();
}

std::expected<void, std::string> Store::write_signature_key_pair(
    const SignatureKeyPair& key_pair) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_signature_keys "
                    "(provider_version, public_key, signature_key) VALUES "
                    "(?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  // The key column holds the key id object from signature_key_id_json, so a lookup needs the same
  // public key and scheme.
  stmt.bind_blob(2, encode_json(signature_key_id_json(key_pair.public_key(),
                                                      key_pair.scheme())));
  std::string value = encode_json(signature_key_pair_json(key_pair));
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<SignatureKeyPair>, std::string>
Store::read_signature_key_pair(ByteView public_key, std::uint16_t scheme) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT signature_key FROM mls_signature_keys WHERE "
                    "public_key = ?1 AND provider_version = 1"));
  // The lookup key is rebuilt from the public key and scheme exactly as the write built it.
  stmt.bind_blob(1, encode_json(signature_key_id_json(public_key, scheme)));
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(std::string text, stmt.column_blob_text(0));
  auto value = decode_json(text);
  // The raw text held the private key, and it is wiped on every path before the parse result is
  // checked.
  OPENSSL_cleanse(text.data(), text.size());
  if (!value) return std::unexpected(value.error());
  auto pair = signature_key_pair_from_json(*value);
  // The parsed JSON held the private key as numbers; overwrite them.
  if (value->is_object() && value->contains("private") &&
      (*value)["private"].is_array()) {
    // signature_key_pair_from_json built its own vectors, so the parsed JSON still holds the
    // private key; zeroing its numbers clears that copy before value is destroyed.
    for (auto& v : (*value)["private"]) v = 0;
  }
  if (!pair) return std::unexpected(pair.error());
  return std::optional<SignatureKeyPair>(std::move(*pair));
}

std::expected<void, std::string> Store::delete_group(ByteView group_id) {
  const std::string key = key_text(group_id);
  // Clears the four group-keyed tables in turn. These statements are not wrapped in a transaction
  // here, so a failure leaves the earlier deletes done unless the caller holds one. Rows keyed by
  // other ids, such as encryption keys or key packages, are kept.
  for (const char* sql : {
           "DELETE FROM mls_group_data WHERE group_id = ?1",
           "DELETE FROM mls_own_leaf_nodes WHERE group_id = ?1",
           "DELETE FROM mls_proposals WHERE group_id = ?1",
           "DELETE FROM mls_epoch_keys_pairs WHERE group_id = ?1",
       }) {
    QUV_ASSIGN_OR_RETURN(Statement stmt, conn_.prepare(sql));
    stmt.bind_blob(1, key);
    QUV_TRY(stmt.run());
  }
  return {};
}

}  // namespace mls::storage
