// The schema of mls.sqlite and its migration runner.
//
// The history of applied migrations lives in mls_storage_migrations
// (version, name, applied_on, checksum). Opening a store brings the file to
// the newest built-in version; a history that names a migration we do not
// have, or one whose name or checksum differs, fails the run.
#ifndef QUV_MLS_STORAGE_MIGRATIONS_H_
#define QUV_MLS_STORAGE_MIGRATIONS_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mls/storage/sqlite_connection.h"

namespace mls::storage {

struct Migration {
  std::int32_t version;
  std::string_view name;
  std::string_view sql;
};

// The built-in migrations in ascending version.
std::span<const Migration> builtin_migrations();

// The checksum recorded for a migration: FNV-1a 64 of its name, version and
// SQL text, as 16 lowercase hex digits.
std::string migration_checksum(const Migration& m);

// Creates the history table if needed, checks the recorded history against
// the built-in list, then applies each missing migration in its own
// transaction together with its history row. Returns the runner's text on
// failure; the connection stays open (the caller closes it).
[[nodiscard]] std::expected<void, std::string> run_migrations(Connection& conn);

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_MIGRATIONS_H_
