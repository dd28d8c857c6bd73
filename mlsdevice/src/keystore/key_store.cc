/*
 * Moves the single signature key row between mls.sqlite and the blob format, and erases it. Each
 * function first checks that the store file exists and only then opens it read-write without
 * creating it. So a missing file gives an error for import, nullopt for export and success for
 * erase. Import chooses between insert and update from a row count taken first; export reads every
 * row before deciding between zero, one or several.
 */
#include "mlsdevice/src/keystore/key_store.h"

#include <sqlite3.h>

#include <utility>

#include "mls/codec/secret.h"
#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/keystore/signature_key_blob.h"
#include "support/sqlite.h"
#include "support/try.h"

namespace mlsdevice {
namespace {

using quv::sqlite::Connection;
using quv::sqlite::Statement;

// open_keystore_db: read-write alone (never creating the file, no URI
// names), default VFS, busy timeout, secure_delete on.
std::expected<Connection, std::string> open_keystore_db(
    const std::string& path) {
  // sqlite_path keeps a relative name that starts with "file:" from being read as a URI.
  return Connection::open(sqlite_path(path), SQLITE_OPEN_READWRITE);
}

// count_signature_keys_row: column 0 of the first row of a parameterless
// statement, as an INTEGER.
std::expected<std::int64_t, std::string> count_signature_keys_row(
    Statement& stmt) {
  // Only a statement with no placeholders is stepped, because nothing is bound here.
  if (stmt.parameter_count() != 0) {
    return std::unexpected("count statement takes no parameters");
  }
  QUV_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return std::unexpected("count query returned no row");
  return stmt.column_int(0);
}

struct Row {
  std::int64_t provider_version = 0;
  std::vector<std::uint8_t> public_key;
  mls::Secret signature_key;
};

}  // namespace

std::expected<void, std::string> import_signature_blob(
    const std::string& dir, std::span<const std::uint8_t> blob) {
  const std::string path = join_path(dir, kStoreFileName);
  // Checked before the blob is parsed, so a missing file is reported ahead of a malformed blob.
  if (!path_exists(path)) return std::unexpected("no device store");
  QUV_ASSIGN_OR_RETURN(const SignatureKeyBlob parsed,
                       read_signature_blob(blob));
  QUV_ASSIGN_OR_RETURN(Connection db, open_keystore_db(path));
  std::int64_t count = 0;
  {
    QUV_ASSIGN_OR_RETURN(Statement stmt,
                         db.prepare("SELECT COUNT(*) FROM mls_signature_keys"));
    QUV_ASSIGN_OR_RETURN(count, count_signature_keys_row(stmt));
  }
  if (count == 0) {
    QUV_ASSIGN_OR_RETURN(Statement stmt,
                         db.prepare("INSERT INTO mls_signature_keys "
                                    "(provider_version, public_key, "
                                    "signature_key) VALUES (?1, ?2, ?3)"));
    stmt.bind_int(1, parsed.provider_version);
    stmt.bind_blob(2, std::span<const std::uint8_t>(parsed.public_key));
    stmt.bind_blob(3, parsed.signature_key.span());
    return stmt.run();
  }
  // With rows present, only the row whose public key equals the blob's is updated. For example, a
  // table holding only bb and a blob for aa changes no row.
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       db.prepare("UPDATE mls_signature_keys SET "
                                  "signature_key = ?1, provider_version = ?2 "
                                  "WHERE public_key = ?3"));
  stmt.bind_blob(1, parsed.signature_key.span());
  stmt.bind_int(2, parsed.provider_version);
  stmt.bind_blob(3, std::span<const std::uint8_t>(parsed.public_key));
  QUV_TRY(stmt.run());
  // Success needs both a single row and a match. With two rows, one of which matches, that row is
  // still updated but the error is returned.
  if (count == 1 && db.changes() == 1) return {};
  return std::unexpected("signature key already in device store");
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string>
export_signature_blob(const std::string& dir) {
  const std::string path = join_path(dir, kStoreFileName);
  if (!path_exists(path)) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(Connection db, open_keystore_db(path));
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       db.prepare("SELECT provider_version, public_key, "
                                  "signature_key FROM mls_signature_keys"));
  std::vector<Row> rows;
  for (;;) {
    QUV_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    Row row;
    QUV_ASSIGN_OR_RETURN(row.provider_version, stmt.column_int(0));
    // Checked per row inside the loop, so a bad version in any row is reported before the
    // multiple-rows check below.
    if (row.provider_version < 0 || row.provider_version > 0xffff) {
      return std::unexpected("signature provider version");
    }
    QUV_ASSIGN_OR_RETURN(row.public_key, stmt.column_blob(1));
    QUV_ASSIGN_OR_RETURN(std::vector<std::uint8_t> key, stmt.column_blob(2));
    row.signature_key = mls::Secret(std::move(key));
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return std::nullopt;
  if (rows.size() > 1) {
    return std::unexpected("multiple signature keys in device store");
  }
  // write_signature_blob also rejects an empty or oversized key as "signature blob length".
  QUV_ASSIGN_OR_RETURN(
      std::vector<std::uint8_t> out,
      write_signature_blob(rows[0].provider_version, rows[0].public_key,
                           rows[0].signature_key.span()));
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

std::expected<void, std::string> erase_signature_keys(const std::string& dir) {
  const std::string path = join_path(dir, kStoreFileName);
  if (!path_exists(path)) return {};
  QUV_ASSIGN_OR_RETURN(Connection db, open_keystore_db(path));
  QUV_TRY(db.exec("PRAGMA secure_delete = 'ON'"));
  (void)db.exec("PRAGMA journal_mode = 'MEMORY'");
  // Each key's bytes are first overwritten with zeros of the same length, then every row is
  // deleted; both statements go through one exec call.
  return db.exec(
      "UPDATE mls_signature_keys SET signature_key = "
      "zeroblob(length(signature_key));\n"
      "         DELETE FROM mls_signature_keys;");
}

}  // namespace mlsdevice
