/*
 * Holds the store's two built-in schema migrations and the runner that applies them.
 * run_migrations makes sure the history table exists, reads it in version order, and stops if any
 * recorded row has a version, name or checksum that the built-in list does not match. Only then
 * does it apply each missing version. For each one it takes the write lock, checks the history
 * again under that lock, and runs the SQL together with its history row in one transaction. The
 * history table is the only state shared between runs and between connections.
 */
#include "mls/storage/migrations.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "support/try.h"

namespace mls::storage {
namespace {

// Every table is made with IF NOT EXISTS, so running this on a file that already has these tables
// but no history keeps them and their rows. All key and value columns are BLOBs, and the data_type
// CHECK lists eleven kinds.
constexpr std::string_view kInitial = R"sql(
CREATE TABLE IF NOT EXISTS mls_encryption_keys (
  provider_version INTEGER NOT NULL,
  public_key BLOB PRIMARY KEY,
  key_pair BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS mls_epoch_keys_pairs (
  provider_version INTEGER NOT NULL,
  group_id BLOB NOT NULL,
  epoch_id BLOB NOT NULL,
  leaf_index INTEGER NOT NULL,
  key_pairs BLOB NOT NULL,
  PRIMARY KEY (group_id, epoch_id, leaf_index)
);
CREATE TABLE IF NOT EXISTS mls_group_data (
  provider_version INTEGER NOT NULL,
  group_id BLOB NOT NULL,
  data_type TEXT NOT NULL CHECK (data_type IN (
    'join_group_config', 'tree', 'interim_transcript_hash', 'context',
    'confirmation_tag', 'group_state', 'message_secrets',
    'resumption_psk_store', 'own_leaf_index', 'use_ratchet_tree_extension',
    'group_epoch_secrets'
  )),
  group_data BLOB NOT NULL,
  PRIMARY KEY (group_id, data_type)
);
CREATE TABLE IF NOT EXISTS mls_key_packages (
  provider_version INTEGER NOT NULL,
  key_package_ref BLOB PRIMARY KEY,
  key_package BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS mls_own_leaf_nodes (
  provider_version INTEGER NOT NULL,
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id BLOB NOT NULL,
  leaf_node BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS mls_proposals (
  provider_version INTEGER NOT NULL,
  group_id BLOB NOT NULL,
  proposal_ref BLOB NOT NULL,
  proposal BLOB NOT NULL,
  PRIMARY KEY (group_id, proposal_ref)
);
CREATE TABLE IF NOT EXISTS mls_psks (
  provider_version INTEGER NOT NULL,
  psk_id BLOB PRIMARY KEY,
  psk_bundle BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS mls_signature_keys (
  provider_version INTEGER NOT NULL,
  public_key BLOB PRIMARY KEY,
  signature_key BLOB NOT NULL
);
)sql";

// SQLite's ALTER TABLE cannot change a CHECK constraint, so the table is rebuilt. A copy whose
// list adds application_export_tree is filled from the old table, the old table is dropped, and
// the copy is renamed. There is no IF NOT EXISTS here, so running it once depends on the history.
constexpr std::string_view kConstraintAddition = R"sql(
CREATE TABLE mls_group_data_new (
  provider_version INTEGER NOT NULL,
  group_id BLOB NOT NULL,
  data_type TEXT NOT NULL CHECK (data_type IN (
    'join_group_config', 'tree', 'interim_transcript_hash', 'context',
    'confirmation_tag', 'group_state', 'message_secrets',
    'resumption_psk_store', 'own_leaf_index', 'use_ratchet_tree_extension',
    'group_epoch_secrets', 'application_export_tree'
  )),
  group_data BLOB NOT NULL,
  PRIMARY KEY (group_id, data_type)
);
INSERT INTO mls_group_data_new (provider_version, group_id, data_type, group_data)
  SELECT provider_version, group_id, data_type, group_data FROM mls_group_data;
DROP TABLE mls_group_data;
ALTER TABLE mls_group_data_new RENAME TO mls_group_data;
)sql";

// Ascending by version, and the runner applies them in this order. The checksum covers each
// entry's name, version and SQL, so editing an entry that a file has already applied makes every
// later open of that file fail.
constexpr std::array<Migration, 2> kMigrations{{
    {1, "V1__initial", kInitial},
    {2, "V2__constraint_addition", kConstraintAddition},
}};

// Holds one row per applied migration; version is its key, so each version can be recorded only
// once.
constexpr std::string_view kCreateHistory =
    "CREATE TABLE IF NOT EXISTS mls_storage_migrations("
    " version int4 PRIMARY KEY,"
    " name VARCHAR(255),"
    " applied_on VARCHAR(255),"
    " checksum VARCHAR(255));";

// The applied_on value: the current UTC time as text of the form YYYY-MM-DDTHH:MM:SSZ, which fits
// the 32-byte buffer together with its terminator.
std::string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// For error texts, e.g. version 2 gives "2 (V2__constraint_addition)".
std::string label(const Migration& m) {
  return std::to_string(m.version) + " (" + std::string(m.name) + ")";
}

struct Recorded {
  std::int64_t version;
  std::string name;
  std::string checksum;
};

// Tells whether a history row exists for `version`; the runner calls it after taking the write
// lock.
std::expected<bool, std::string> recorded_version(Connection& conn,
                                                  std::int32_t version) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare("SELECT 1 FROM mls_storage_migrations WHERE version = ?1"));
  stmt.bind_int(1, version);
  return stmt.step();
}

// The history as recorded, in ascending version.
std::expected<std::vector<Recorded>, std::string> read_history(
    Connection& conn) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare("SELECT version, name, checksum FROM mls_storage_migrations "
                   "ORDER BY version ASC"));
  std::vector<Recorded> recorded;
  while (true) {
    QUV_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return recorded;
    Recorded r;
    QUV_ASSIGN_OR_RETURN(r.version, stmt.column_int(0));
    QUV_ASSIGN_OR_RETURN(r.name, stmt.column_text(1));
    QUV_ASSIGN_OR_RETURN(r.checksum, stmt.column_text(2));
    recorded.push_back(std::move(r));
  }
}

}  // namespace

std::span<const Migration> builtin_migrations() { return kMigrations; }

std::string migration_checksum(const Migration& m) {
  // FNV-1a over the three parts in this fixed order: each byte is XORed into h, and h is then
  // multiplied by the prime. The version is mixed in as its decimal text.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  };
  mix(m.name);
  mix(std::to_string(m.version));
  mix(m.sql);
  char buf[17];
  // %016llx pads with zeros to exactly 16 digits, so the buffer needs 17 bytes to hold the
  // terminator.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::expected<void, std::string> run_migrations(Connection& conn) {
  if (auto r = conn.exec(std::string(kCreateHistory)); !r) {
    return std::unexpected("migration history: " + r.error());
  }
  auto history = read_history(conn);
  if (!history) return std::unexpected("migration history: " + history.error());
  const std::vector<Recorded>& recorded = *history;
  // The whole history is checked before anything is applied, so a file whose history diverges is
  // left untouched.
  for (const auto& r : recorded) {
    const Migration* known = nullptr;
    for (const auto& m : kMigrations) {
      if (m.version == r.version) known = &m;
    }
    if (known == nullptr) {
      return std::unexpected("migration history diverges: applied migration " +
                             std::to_string(r.version) + " (" + r.name +
                             ") is unknown");
    }
    // The recorded checksum is compared with one computed now from the built-in text, so any edit
    // to a migration's SQL shows up here.
    if (known->name != r.name || migration_checksum(*known) != r.checksum) {
      return std::unexpected("migration history diverges: applied migration " +
                             std::to_string(r.version) + " (" + r.name +
                             ") differs from " + std::string(known->name));
    }
  }
  for (const auto& m : kMigrations) {
    bool applied = false;
    for (const auto& r : recorded) applied = applied || r.version == m.version;
    if (applied) continue;
    // BEGIN IMMEDIATE takes the write lock before the history is read again, so two connections
    // opening the same file cannot both apply one migration.
    if (auto r = conn.exec("BEGIN IMMEDIATE;"); !r) {
      return std::unexpected("migration " + label(m) + " failed: " + r.error());
    }
    // Another connection may have applied it while we waited for the lock.
    auto again = recorded_version(conn, m.version);
    if (!again) {
      (void)conn.exec("ROLLBACK;");
      return std::unexpected("migration history: " + again.error());
    }
    // Another connection has already recorded this version, so the empty transaction is ended to
    // release the lock and the loop moves on.
    if (*again) {
      (void)conn.exec("COMMIT;");
      continue;
    }
    // The migration SQL, its history row and the COMMIT go through a single exec. A schema change
    // is therefore never kept without its record, and no record is kept without its change.
    const std::string batch =
        std::string(m.sql) +
        "\nINSERT INTO mls_storage_migrations (version, name, applied_on, "
        "checksum) VALUES (" +
        std::to_string(m.version) + ", '" + std::string(m.name) + "', '" +
        now_text() + "', '" + migration_checksum(m) + "');\nCOMMIT;";
    // A failure part way through rolls back only this migration; earlier ones are already
    // committed and stay.
    if (auto r = conn.exec(batch); !r) {
      (void)conn.exec("ROLLBACK;");
      return std::unexpected("migration " + label(m) + " failed: " + r.error());
    }
  }
  return {};
}

}  // namespace mls::storage
