// The device library through its C interface, each call opening and closing
// the device and its mls.sqlite, on stored groups of 2, 100, 1,000 and
// 10,000 members (a benchmark that adds a member removes it again after
// each run, so the group keeps its size), each operation paired with its
// own floor: the same file opened and closed with plain SQLite calls that
// read and write exactly the rows the operation must (see "The floors"
// below). A stale apply (a commit of a passed epoch handed over again), and
// the peak memory of single calls.
//
// Set QUV_BENCH_DIR to put the device directories on another disk (the
// default is the system's temporary directory); scripts/bench runs this
// once on the disk and once on a RAM disk.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <quv_mls.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare/group_fixture.h"
#include "mls/group/state_store.h"
#include "mls/group/stored_tree.h"
#include "mlsdevice/src/lib/groups.h"

namespace bench {
namespace {

using mls::Bytes;
namespace g = mls::group;
constexpr char kGroup[] = "t_bench";
const Bytes kPlaintext(1024, 'x');

void check(int status, const char* what) {
  if (status != QUV_MLS_OK) {
    std::fprintf(stderr, "bench setup failed: %s (status %d)\n", what, status);
    std::abort();
  }
}

Bytes take(unsigned char* p, unsigned long long n) {
  Bytes out(p, p + n);
  quv_mls_free(p, n);
  return out;
}

std::string scratch_root() {
  const char* base = std::getenv("QUV_BENCH_DIR");
  std::string tmpl = (base != nullptr && *base != '\0'
                          ? std::string(base)
                          : std::filesystem::temp_directory_path().string()) +
                     "/quv-device-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return tmpl;
}

void ensure(const std::string& dir, const std::string& identity) {
  unsigned char* p = nullptr;
  unsigned long long n = 0;
  check(quv_mls_ensure_device(dir.c_str(), identity.c_str(), &p, &n), "ensure");
  quv_mls_free(p, n);
}

Bytes key_package(const std::string& dir) {
  unsigned char* p = nullptr;
  unsigned long long n = 0;
  check(quv_mls_key_package(dir.c_str(), &p, &n), "key package");
  return take(p, n);
}

// Adds `key_packages` to the stored group of `dir` in one commit, the way
// add_member adds one (load, commit, merge, store in one transaction), and
// returns the Welcome. Building a large group one C call per member would
// take hours; the result on disk is the same.
Bytes seed(const std::string& dir, const std::vector<Bytes>& key_packages) {
  auto device = must(mlsdevice::open_device(dir), "open device");
  auto tx = must(mlsdevice::begin_group_operation(*device, kGroup), "begin");
  auto state = must(mlsdevice::load_group(*device, kGroup), "load");
  const auto valid = validate_all(key_packages);
  auto out = must(g::add_members(state, mlsdevice::device_signer(*device),
                                 valid, /*force_path=*/true),
                  "add");
  auto merged = must(g::merge_pending_commit(out.next), "merge");
  must(g::save_group(device->provider().storage, merged), "save");
  must(tx.commit(), "commit");
  return *out.welcome;
}

// A stored group of n members, built once per size: "owner" created it
// (the first leaf), "reader" joined it from the Welcome (the last leaf,
// where most members of a large group are far into the stored tree), the
// others exist as the key packages that were added.
class Base {
 public:
  explicit Base(size_t members) : root_(scratch_root()) {
    const std::string owner = root_ + "/owner", reader = root_ + "/reader";
    ensure(owner, "owner");
    ensure(reader, "reader");
    check(quv_mls_create_group(owner.c_str(), kGroup), "create");
    std::vector<Bytes> packages = filler_key_packages(members - 2);
    packages.push_back(key_package(reader));
    const Bytes welcome = seed(owner, packages);
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    check(quv_mls_join_welcome(reader.c_str(), "reader", welcome.data(),
                               welcome.size(), &p, &n),
          "reader join");
    quv_mls_free(p, n);
    // A key package in store, whose row the floors copy.
    (void)key_package(reader);
  }
  ~Base() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

Base& base(int64_t members) {
  static std::map<int64_t, std::unique_ptr<Base>> all;
  auto& b = all[members];
  if (!b) b = std::make_unique<Base>(static_cast<size_t>(members));
  return *b;
}

// The group of one size as one benchmark run finds it: a fresh copy of the
// stored group's two devices, so that no run sees the ratchets, epochs or
// key packages that another left behind (a sender that sealed more than the
// forward distance of 1,000 messages nobody opened could not be read any
// more), and beside each device a copy of its mls.sqlite for the floors.
class Fixture {
 public:
  explicit Fixture(int64_t members) : root_(scratch_root()) {
    const Base& b = base(members);
    namespace fs = std::filesystem;
    for (const char* who : {"owner", "reader"}) {
      fs::copy(b.root() + "/" + who, root_ + "/" + who,
               fs::copy_options::recursive);
      fs::create_directory(root_ + "/floor-" + who);
      fs::copy_file(b.root() + "/" + who + "/mls.sqlite",
                    root_ + "/floor-" + who + "/mls.sqlite");
    }
    owner_ = root_ + "/owner";
    reader_ = root_ + "/reader";
  }
  ~Fixture() { std::filesystem::remove_all(root_); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // The owner adds a member of `key_package`; the reader follows unless
  // told not to. Returns the Commit and the Welcome.
  std::pair<Bytes, Bytes> add(const Bytes& key_package,
                              bool reader_follows = true) {
    unsigned char *c = nullptr, *w = nullptr;
    unsigned long long c_n = 0, w_n = 0;
    check(quv_mls_add_member(owner_.c_str(), kGroup, key_package.data(),
                             key_package.size(), &c, &c_n, &w, &w_n),
          "add");
    Bytes commit = take(c, c_n), welcome = take(w, w_n);
    if (reader_follows) follow(commit);
    return {commit, welcome};
  }

  void follow(const Bytes& commit) {
    unsigned long long epoch = 0;
    check(quv_mls_apply_commit(reader_.c_str(), kGroup, commit.data(),
                               commit.size(), &epoch),
          "reader apply");
    last_applied_ = commit;
  }

  void note_applied(const Bytes& commit) { last_applied_ = commit; }

  // The owner's commit removing the member of `key_package`.
  Bytes remove_commit(const Bytes& key_package) {
    const auto valid = must(
        g::validate_key_package(suite(), key_package, now_seconds()), "kp");
    unsigned char* c = nullptr;
    unsigned long long c_n = 0;
    check(quv_mls_remove_member(owner_.c_str(), kGroup,
                                valid.signature_key.data(),
                                valid.signature_key.size(), &c, &c_n),
          "remove");
    return take(c, c_n);
  }

  // Removes the member of `key_package` again (the reader follows), so that
  // a benchmark that adds one member per run keeps the group at its size.
  void remove(const Bytes& key_package) { follow(remove_commit(key_package)); }

  // A message sealed by `dir`'s member (the owner's unless told).
  Bytes seal(const std::string& dir) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    check(quv_mls_seal(dir.c_str(), kGroup, kPlaintext.data(),
                       kPlaintext.size(), &p, &n),
          "seal");
    return take(p, n);
  }
  Bytes seal() { return seal(owner_); }

  // A directory name not used before under the fixture's root.
  std::string fresh_dir() { return root_ + "/d" + std::to_string(serial_++); }

  const std::string& owner() const { return owner_; }
  const std::string& reader() const { return reader_; }
  const Bytes& last_applied() const { return last_applied_; }
  // The copy of a member's mls.sqlite that the floors work on.
  std::string floor_db(const std::string& member) const {
    return root_ + "/floor-" +
           (member == owner_ ? std::string("owner") : std::string("reader")) +
           "/mls.sqlite";
  }

 private:
  std::string root_, owner_, reader_;
  Bytes last_applied_;
  int serial_ = 0;
};

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The floors ----------------------------------------------------------
//
// Each operation's own floor on the storage side: plain SQLite calls on a
// copy of the member's mls.sqlite, with what the device cannot avoid under
// its stored format. The database opened as the device opens it (flags,
// extended codes, busy timeout, secure_delete on, every other setting the
// engine's default), the migration history checked
// as every opening checks it, the signature key row read; then in one write
// transaction exactly the rows the operation must read and write, each
// value read whole or as far as needed and written as the stored JSON text
// it becomes; then the connection closed. No JSON is decoded or encoded and
// no statement is kept from one call to the next. The crypto part of each
// floor is measured in memory by compare_group_bench and added by the
// report.

// What a floor does with one group row.
enum class Row {
  kRead,    // read whole
  kSame,    // written again unchanged (the join settings of every load)
  kChange,  // read, then written at its own length with other content
  kResize,  // read, then written one byte longer or shorter (a new tree)
};

struct Step {
  const char* data_type;
  Row row;
};

// What one operation reads and writes besides its group rows.
struct FloorPlan {
  std::vector<Step> steps;
  size_t tree_prefix = 0;    // bytes of the tree row read in place
  bool tree_to_end = false;  // the tree row read in place to its end
  bool epoch_keys = false;   // the epoch's key pairs read and replaced
  bool proposals = false;    // the queued proposals read
  bool own_leaf = false;     // the own leaf node replaced
  bool join = false;         // a key package spent, a new group inserted
  bool key_package = false;  // a key package inserted
};

constexpr char kJoinA[] = "join_group_config";
constexpr char kJoinB[] = "use_ratchet_tree_extension";

// The rows that sending or receiving an application message needs: the
// group's context, its state (active, no pending commit), its own leaf
// index, the epoch secrets (the sender-data secret) and the message
// secrets, the last of which is written back with the ratchet advanced.
std::vector<Step> message_steps() {
  return {{"context", Row::kRead},
          {"group_state", Row::kRead},
          {"own_leaf_index", Row::kRead},
          {"group_epoch_secrets", Row::kRead},
          {"message_secrets", Row::kChange},
          {kJoinA, Row::kSame},
          {kJoinB, Row::kSame}};
}

// A commit made or processed: every row read, the tree whole; the tree
// written at its new length, and the rows of the new epoch changed.
std::vector<Step> commit_steps() {
  return {{kJoinA, Row::kSame},
          {kJoinB, Row::kSame},
          {"tree", Row::kResize},
          {"interim_transcript_hash", Row::kChange},
          {"context", Row::kChange},
          {"confirmation_tag", Row::kChange},
          {"group_state", Row::kRead},
          {"message_secrets", Row::kChange},
          {"resumption_psk_store", Row::kRead},
          {"own_leaf_index", Row::kRead},
          {"group_epoch_secrets", Row::kChange}};
}

FloorPlan plan_seal() { return {.steps = message_steps()}; }
// The sender's leaf is found by reading the tree row up to it: the first
// leaf lies in the row's first bytes, the last at its end.
FloorPlan plan_open_first() {
  return {.steps = message_steps(), .tree_prefix = 1024};
}
FloorPlan plan_open_last() {
  return {.steps = message_steps(), .tree_to_end = true};
}
FloorPlan plan_epoch() {
  return {.steps = {{"context", Row::kRead},
                    {kJoinA, Row::kSame},
                    {kJoinB, Row::kSame}}};
}
FloorPlan plan_apply() {
  return {.steps = commit_steps(), .epoch_keys = true, .proposals = true};
}
// The committer's own leaf is new with its UpdatePath.
FloorPlan plan_commit() {
  return {.steps = commit_steps(),
          .epoch_keys = true,
          .proposals = true,
          .own_leaf = true};
}
FloorPlan plan_join() { return {.steps = {}, .join = true}; }
FloorPlan plan_key_package() { return {.steps = {}, .key_package = true}; }
FloorPlan plan_ratchet_tree() {
  return {.steps = {{"context", Row::kRead},
                    {"tree", Row::kRead},
                    {kJoinA, Row::kSame},
                    {kJoinB, Row::kSame}}};
}

class Sql {
 public:
  explicit Sql(sqlite3* db) : db_(db) {}
  ~Sql() { sqlite3_finalize(stmt_); }
  bool prepare(const char* sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  Sql& blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()),
                      SQLITE_STATIC);
    return *this;
  }
  Sql& text(int i, const char* v) {
    sqlite3_bind_text(stmt_, i, v, -1, SQLITE_STATIC);
    return *this;
  }
  Sql& integer(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is false.
  bool row() { return (rc_ = sqlite3_step(stmt_)) == SQLITE_ROW; }
  bool done() { return sqlite3_step(stmt_) == SQLITE_DONE; }
  bool ok() const { return rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  std::string column(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p == nullptr
               ? std::string()
               : std::string(
                     p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
  }
  int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The keys of the rows a floor works on, read once from its database.
struct FloorKeys {
  std::string group_id;                      // the group id's stored JSON
  std::string signature_key;                 // the signature key row's key
  std::string key_package_ref, key_package;  // a key package row's
  std::vector<std::pair<std::string, std::string>> rows;  // type, value
  std::string epoch_keys;  // the epoch key pairs' value
  std::string own_leaf;    // the own leaf node's value
};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                           SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_EXRESCODE;

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A value changed at its own length: one byte in its middle flipped between
// two digits.
void change(std::string& v) {
  if (v.size() > 2) v[v.size() / 2] ^= 1;
}

FloorKeys floor_keys(const std::string& path) {
  FloorKeys k;
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) == SQLITE_OK;
  {
    Sql q(db);
    ok =
        ok && q.prepare("SELECT public_key FROM mls_signature_keys") && q.row();
    if (ok) k.signature_key = q.column(0);
    ok = ok && q.prepare(
                   "SELECT group_id, data_type, group_data FROM "
                   "mls_group_data");
    while (ok && q.row()) {
      k.group_id = q.column(0);
      k.rows.emplace_back(q.column(1), q.column(2));
    }
    ok = ok && !k.rows.empty() &&
         q.prepare("SELECT key_pairs FROM mls_epoch_keys_pairs") && q.row();
    if (ok) k.epoch_keys = q.column(0);
    ok = ok && q.prepare("SELECT leaf_node FROM mls_own_leaf_nodes") && q.row();
    if (ok) k.own_leaf = q.column(0);
    // The floors insert a key package like the reader's spare one, under
    // another reference (the owner has none).
    ok = ok &&
         q.prepare("SELECT key_package_ref, key_package FROM mls_key_packages");
    if (ok && q.row()) {
      k.key_package_ref = q.column(0);
      k.key_package = q.column(1);
      change(k.key_package_ref);
    }
  }
  sqlite3_close(db);
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: floor keys of %s\n",
                 path.c_str());
    std::abort();
  }
  return k;
}

// One floor call on `path` following `plan`. False on any failure.
bool floor_call(const std::string& path, const FloorKeys& k,
                const FloorPlan& plan) {
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      exec(db, "PRAGMA secure_delete = ON");
  {
    Sql q(db);
    // Every opening: the migration history checked, the signer read.
    ok = ok &&
         exec(db,
              "CREATE TABLE IF NOT EXISTS mls_storage_migrations (version "
              "int4 PRIMARY KEY, name VARCHAR(255), applied_on VARCHAR(255), "
              "checksum VARCHAR(255))") &&
         q.prepare(
             "SELECT version, name, applied_on, checksum FROM "
             "mls_storage_migrations ORDER BY version ASC");
    while (ok && q.row()) benchmark::DoNotOptimize(q.column(3));
    ok = ok && q.ok() &&
         q.prepare(
             "SELECT signature_key FROM mls_signature_keys WHERE public_key "
             "= ?1 AND provider_version = 1") &&
         q.blob(1, k.signature_key).row();
    if (ok) benchmark::DoNotOptimize(q.column(0));
    ok = ok && exec(db, "BEGIN IMMEDIATE");
    for (const Step& s : plan.steps) {
      if (!ok) break;
      ok = q.prepare(
               "SELECT group_data FROM mls_group_data WHERE group_id = ?1 "
               "AND data_type = ?2") &&
           q.blob(1, k.group_id).text(2, s.data_type).row();
      if (!ok || s.row == Row::kRead) continue;
      std::string v = q.column(0);
      if (s.row == Row::kChange) change(v);
      if (s.row == Row::kResize) {
        if (!v.empty() && v.back() == ' ')
          v.pop_back();
        else
          v.push_back(' ');
      }
      ok = q.prepare(
               "UPDATE mls_group_data SET group_data = ?3 WHERE group_id = "
               "?1 AND data_type = ?2") &&
           q.blob(1, k.group_id).text(2, s.data_type).blob(3, v).done();
    }
    if (ok && (plan.tree_prefix > 0 || plan.tree_to_end)) {
      ok = q.prepare(
               "SELECT rowid, length(group_data) FROM mls_group_data WHERE "
               "group_id = ?1 AND data_type = 'tree'") &&
           q.blob(1, k.group_id).row();
      sqlite3_blob* blob = nullptr;
      if (ok) {
        const int64_t rowid = q.column_int(0), length = q.column_int(1);
        const int64_t want =
            plan.tree_to_end
                ? length
                : std::min<int64_t>(length,
                                    static_cast<int64_t>(plan.tree_prefix));
        std::vector<char> chunk(16384);
        ok = sqlite3_blob_open(db, "main", "mls_group_data", "group_data",
                               rowid, 0, &blob) == SQLITE_OK;
        for (int64_t at = 0; ok && at < want;) {
          const int n = static_cast<int>(
              std::min<int64_t>(want - at, static_cast<int64_t>(chunk.size())));
          ok = sqlite3_blob_read(blob, chunk.data(), n, static_cast<int>(at)) ==
               SQLITE_OK;
          at += n;
        }
      }
      sqlite3_blob_close(blob);
    }
    if (ok && plan.proposals) {
      ok = q.prepare(
               "SELECT proposal_ref, proposal FROM mls_proposals WHERE "
               "group_id = ?1") &&
           q.blob(1, k.group_id).done();
    }
    if (ok && plan.epoch_keys) {
      // The old epoch's key pairs read and deleted, the new one's inserted.
      ok = q.prepare(
               "SELECT epoch_id, leaf_index, key_pairs FROM "
               "mls_epoch_keys_pairs WHERE group_id = ?1") &&
           q.blob(1, k.group_id).row();
      if (ok) {
        std::string epoch = q.column(0);
        const int64_t leaf = q.column_int(1);
        const std::string old = epoch;
        epoch = epoch.size() > 1 && epoch.back() == '0'
                    ? epoch.substr(0, epoch.size() - 1)
                    : epoch + "0";
        ok = q.prepare(
                 "DELETE FROM mls_epoch_keys_pairs WHERE group_id = ?1 AND "
                 "epoch_id = ?2 AND leaf_index = ?3") &&
             q.blob(1, k.group_id).blob(2, old).integer(3, leaf).done() &&
             q.prepare(
                 "INSERT INTO mls_epoch_keys_pairs (provider_version, "
                 "group_id, epoch_id, leaf_index, key_pairs) VALUES (1, ?1, "
                 "?2, ?3, ?4)") &&
             q.blob(1, k.group_id)
                 .blob(2, epoch)
                 .integer(3, leaf)
                 .blob(4, k.epoch_keys)
                 .done();
      }
    }
    if (ok && plan.own_leaf) {
      ok = q.prepare("DELETE FROM mls_own_leaf_nodes WHERE group_id = ?1") &&
           q.blob(1, k.group_id).done() &&
           q.prepare(
               "INSERT INTO mls_own_leaf_nodes (provider_version, group_id, "
               "leaf_node) VALUES (1, ?1, ?2)") &&
           q.blob(1, k.group_id).blob(2, k.own_leaf).done();
    }
    if (ok && plan.key_package) {
      ok = q.prepare(
               "INSERT INTO mls_key_packages (provider_version, "
               "key_package_ref, key_package) VALUES (1, ?1, ?2)") &&
           q.blob(1, k.key_package_ref).blob(2, k.key_package).done();
    }
    if (ok && plan.join) {
      // The key package found and spent; the new group's rows inserted.
      ok = q.prepare(
               "SELECT key_package FROM mls_key_packages WHERE "
               "key_package_ref = ?1 AND provider_version = 1") &&
           q.blob(1, k.key_package_ref).row() &&
           q.prepare(
               "DELETE FROM mls_key_packages WHERE key_package_ref = ?1") &&
           q.blob(1, k.key_package_ref).done() &&
           q.prepare(
               "SELECT group_data FROM mls_group_data WHERE group_id = ?1 "
               "AND data_type = 'context'") &&
           q.blob(1, "\"6a6f696e6564\"").done();
      for (const auto& [type, value] : k.rows) {
        if (!ok) break;
        ok = q.prepare(
                 "INSERT INTO mls_group_data (provider_version, group_id, "
                 "data_type, group_data) VALUES (1, ?1, ?2, ?3)") &&
             q.blob(1, "\"6a6f696e6564\"")
                 .text(2, type.c_str())
                 .blob(3, value)
                 .done();
      }
      ok = ok &&
           q.prepare(
               "INSERT INTO mls_epoch_keys_pairs (provider_version, "
               "group_id, epoch_id, leaf_index, key_pairs) VALUES (1, ?1, "
               "'1', 0, ?2)") &&
           q.blob(1, "\"6a6f696e6564\"").blob(2, k.epoch_keys).done() &&
           q.prepare(
               "INSERT INTO mls_own_leaf_nodes (provider_version, group_id, "
               "leaf_node) VALUES (1, ?1, ?2)") &&
           q.blob(1, "\"6a6f696e6564\"").blob(2, k.own_leaf).done();
    }
    ok = ok && exec(db, "COMMIT");
  }
  sqlite3_close(db);
  return ok;
}

// Undoes, outside the timed part, what a floor call left that the next one
// must not find: a key package inserted, a group joined, or the key package
// that the next join spends.
bool floor_reset(const std::string& path, const FloorKeys& k,
                 const FloorPlan& plan) {
  if (!plan.join && !plan.key_package) return true;
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) == SQLITE_OK;
  {
    Sql q(db);
    ok = ok && exec(db, "BEGIN IMMEDIATE") &&
         q.prepare("DELETE FROM mls_key_packages WHERE key_package_ref = ?1") &&
         q.blob(1, k.key_package_ref).done();
    if (plan.join) {
      for (const char* table :
           {"mls_group_data", "mls_epoch_keys_pairs", "mls_own_leaf_nodes"}) {
        const std::string sql =
            std::string("DELETE FROM ") + table + " WHERE group_id = ?1";
        ok = ok && q.prepare(sql.c_str()) &&
             q.blob(1, "\"6a6f696e6564\"").done();
      }
      ok = ok &&
           q.prepare(
               "INSERT INTO mls_key_packages (provider_version, "
               "key_package_ref, key_package) VALUES (1, ?1, ?2)") &&
           q.blob(1, k.key_package_ref).blob(2, k.key_package).done();
    }
    ok = ok && exec(db, "COMMIT");
  }
  sqlite3_close(db);
  return ok;
}

// The median of `samples` (sorted in place); 0 for none.
double median_of(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// Runs the operation's own floor after each timed operation: its storage
// part on the copy of the member's database, then its crypto part in
// memory, and reports the medians of those as the counters floor_ms and
// crypto_ms (none for an operation without a crypto part). The latency of the
// disk and the machine drifts with the machine's other work, so each operation
// is compared with its floor of the same moments.
class PairedFloor {
 public:
  PairedFloor(benchmark::State& state, const std::string& db, FloorPlan plan)
      : state_(state),
        path_(db),
        keys_(floor_keys(db)),
        plan_(std::move(plan)) {
    if (!floor_reset(path_, keys_, plan_)) std::abort();
  }
  ~PairedFloor() {
    if (samples_.empty()) return;
    state_.counters["floor_ms"] = median_of(samples_) * 1000;
    if (!crypto_.empty())
      state_.counters["crypto_ms"] = median_of(crypto_) * 1000;
  }
  // Times `op`, then the floor; `crypto` is the operation's crypto floor in
  // memory (none for an operation without one).
  template <typename F>
  void time(F&& op, const std::function<void()>& crypto = {}) {
    state_.SetIterationTime(seconds_of(op));
    samples_.push_back(seconds_of([&] {
      if (!floor_call(path_, keys_, plan_)) {
        std::fputs("bench: a floor call failed\n", stderr);
        std::abort();
      }
    }));
    if (crypto) crypto_.push_back(seconds_of(crypto));
    if (!floor_reset(path_, keys_, plan_)) std::abort();
  }

 private:
  benchmark::State& state_;
  std::string path_;
  FloorKeys keys_;
  FloorPlan plan_;
  std::vector<double> samples_, crypto_;
};

// A member's stored group loaded into memory, outside the timed part, for
// the in-memory crypto floors: the state as the device loads it (its join
// settings applied), and the device kept open for its signer. The load's
// transaction is rolled back, so the stored group stays as it was.
struct InMemory {
  std::unique_ptr<mlsdevice::Device> device;
  g::GroupState state;
  g::Signer signer() const { return mlsdevice::device_signer(*device); }
};

InMemory in_memory(const std::string& dir) {
  InMemory m;
  m.device = must(mlsdevice::open_device(dir), "open device");
  auto tx = must(mlsdevice::begin_group_operation(*m.device, kGroup), "begin");
  m.state = must(mlsdevice::load_group(*m.device, kGroup), "load");
  return m;
}

// A new group of n members by n-1 add_member calls, each a new epoch.
void BM_CCreate(benchmark::State& state) {
  const auto members = static_cast<size_t>(state.range(0));
  const std::string root = scratch_root();
  const auto packages = filler_key_packages(members - 1);
  int serial = 0;
  for (auto _ : state) {
    const std::string dir = root + "/c" + std::to_string(serial++);
    ensure(dir, "owner");
    state.SetIterationTime(seconds_of([&] {
      check(quv_mls_create_group(dir.c_str(), kGroup), "create");
      for (const Bytes& kp : packages) {
        unsigned char *c = nullptr, *w = nullptr;
        unsigned long long c_n = 0, w_n = 0;
        check(quv_mls_add_member(dir.c_str(), kGroup, kp.data(), kp.size(), &c,
                                 &c_n, &w, &w_n),
              "add");
        quv_mls_free(c, c_n);
        quv_mls_free(w, w_n);
      }
    }));
  }
  std::filesystem::remove_all(root);
}

void BM_CSeal(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.owner()), plan_seal());
  for (auto _ : state) {
    floor.time([&] { benchmark::DoNotOptimize(f.seal()); }, seal_floor);
  }
}

// Opens `message` at `dir`'s member; the status of the call.
int open_at(const std::string& dir, const Bytes& message) {
  unsigned char* p = nullptr;
  unsigned long long n = 0;
  const int status = quv_mls_open_message(dir.c_str(), kGroup, message.data(),
                                          message.size(), &p, &n);
  if (status == QUV_MLS_OK) quv_mls_free(p, n);
  return status;
}

// Open of messages sealed at `sender` (a directory of the fixture) by
// `receiver`.
using Member = const std::string& (Fixture::*)() const;
void open_messages(benchmark::State& state, Member sender, Member receiver,
                   FloorPlan plan) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db((f.*receiver)()), std::move(plan));
  for (auto _ : state) {
    const Bytes message = f.seal((f.*sender)());
    floor.time([&] { check(open_at((f.*receiver)(), message), "open"); },
               open_floor);
  }
}

void BM_COpen(benchmark::State& state) {
  open_messages(state, &Fixture::owner, &Fixture::reader, plan_open_first());
}

// Open of a message from the tree's last leaf (the reader's), at the
// owner: the sender's leaf is found at the end of the stored tree row.
void BM_COpenFromLast(benchmark::State& state) {
  open_messages(state, &Fixture::reader, &Fixture::owner, plan_open_last());
}

void BM_CEpoch(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.reader()), plan_epoch());
  unsigned long long epoch = 0;
  for (auto _ : state) {
    floor.time([&] {
      check(quv_mls_epoch(f.reader().c_str(), kGroup, &epoch), "epoch");
    });
  }
}

void BM_CCommitAdd(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.owner()), plan_commit());
  for (auto _ : state) {
    const Bytes kp = filler_key_packages(1).front();
    const InMemory owner = in_memory(f.owner());
    const auto valid = validate_all({kp});
    Bytes commit;
    floor.time([&] { commit = f.add(kp, /*reader_follows=*/false).first; },
               [&] {
                 benchmark::DoNotOptimize(
                     must(g::add_members(owner.state, owner.signer(), valid,
                                         /*force_path=*/true),
                          "add"));
               });
    f.follow(commit);
    f.remove(kp);
  }
}

// The owner's commit removing one member (added again after each run).
void BM_CRemove(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.owner()), plan_commit());
  for (auto _ : state) {
    const Bytes kp = filler_key_packages(1).front();
    f.add(kp);
    // The member just added, found by its signature key as the device finds
    // it (at the tree's last leaf).
    const InMemory owner = in_memory(f.owner());
    const Bytes key =
        must(g::validate_key_package(suite(), kp, now_seconds()), "kp")
            .signature_key;
    const auto& tree = *owner.state.data().tree;
    mls::LeafIndex leaves[] = {mls::LeafIndex{tree.leaf_count()}};
    for (uint32_t i = tree.leaf_count(); i-- > 0;) {
      const auto keys = tree.leaf_keys(mls::LeafIndex{i});
      if (keys && std::ranges::equal(keys->signature_key, key)) {
        leaves[0] = mls::LeafIndex{i};
        break;
      }
    }
    Bytes commit;
    floor.time([&] { commit = f.remove_commit(kp); },
               [&] {
                 benchmark::DoNotOptimize(must(
                     g::remove_members(owner.state, owner.signer(), leaves),
                     "remove"));
               });
    f.follow(commit);
  }
}

void BM_CApply(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.reader()), plan_apply());
  unsigned long long epoch = 0;
  for (auto _ : state) {
    const Bytes kp = filler_key_packages(1).front();
    const Bytes commit = f.add(kp, /*reader_follows=*/false).first;
    const InMemory reader = in_memory(f.reader());
    floor.time(
        [&] {
          check(quv_mls_apply_commit(f.reader().c_str(), kGroup, commit.data(),
                                     commit.size(), &epoch),
                "apply");
        },
        [&] {
          auto processed =
              must(g::process_message(reader.state, commit), "process");
          benchmark::DoNotOptimize(
              must(g::merge_staged_commit(processed.next, *processed.commit),
                   "merge"));
        });
    f.note_applied(commit);
    f.remove(kp);
  }
}

void BM_CJoin(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.reader()), plan_join());
  // The crypto floor: a Welcome of the same group to a member held in
  // memory, joined there.
  Client newcomer = make_client("newcomer");
  const auto lookup = newcomer.lookup();
  const Bytes memory_welcome = [&] {
    const InMemory owner = in_memory(f.owner());
    const auto valid = validate_all({new_key_package(newcomer)});
    return *must(g::add_members(owner.state, owner.signer(), valid,
                                /*force_path=*/true),
                 "add")
                .welcome;
  }();
  const g::JoinConfig config = mlsdevice::group_join_config();
  for (auto _ : state) {
    const std::string dir = f.fresh_dir();
    ensure(dir, "joiner");
    const Bytes kp = key_package(dir);
    const Bytes welcome = f.add(kp).second;
    floor.time(
        [&] {
          unsigned char* p = nullptr;
          unsigned long long n = 0;
          check(quv_mls_join_welcome(dir.c_str(), "joiner", welcome.data(),
                                     welcome.size(), &p, &n),
                "join");
          quv_mls_free(p, n);
        },
        [&] {
          benchmark::DoNotOptimize(
              must(g::stage_join(suite(), memory_welcome, std::nullopt, lookup,
                                 config),
                   "join"));
        });
    f.remove(kp);
    std::filesystem::remove_all(dir);
  }
}

void BM_CKeyPackage(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.reader()), plan_key_package());
  const Client maker = make_client("kp");
  const g::Signer signer = maker.signer();
  for (auto _ : state) {
    floor.time(
        [&] { benchmark::DoNotOptimize(key_package(f.reader())); },
        [&] {
          benchmark::DoNotOptimize(
              must(g::build_key_package(suite(), signer,
                                        g::default_leaf_options(now_seconds())),
                   "key package"));
        });
  }
}

void BM_CRatchetTree(benchmark::State& state) {
  Fixture f(state.range(0));
  PairedFloor floor(state, f.floor_db(f.reader()), plan_ratchet_tree());
  // The crypto floor: the tree decoded and every tree hash computed, the
  // check that the stored tree is the group context's.
  const Bytes tree = [&] {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    check(quv_mls_ratchet_tree(f.reader().c_str(), kGroup, &p, &n),
          "ratchet tree");
    return take(p, n);
  }();
  for (auto _ : state) {
    floor.time(
        [&] {
          unsigned char* p = nullptr;
          unsigned long long n = 0;
          check(quv_mls_ratchet_tree(f.reader().c_str(), kGroup, &p, &n),
                "ratchet tree");
          quv_mls_free(p, n);
        },
        [&] {
          auto decoded = must(g::detail::decode_stored_tree(tree), "tree");
          benchmark::DoNotOptimize(decoded.tree_hash());
        });
  }
}

// A commit of an epoch already passed: must be refused, and cheaply.
void BM_CStaleApply(benchmark::State& state) {
  Fixture f(state.range(0));
  const Bytes kp = filler_key_packages(1).front();
  f.add(kp);
  const Bytes stale = f.last_applied();
  PairedFloor floor(state, f.floor_db(f.reader()), plan_epoch());
  unsigned long long epoch = 0;
  bool applied = false;
  for (auto _ : state) {
    floor.time([&] {
      applied = quv_mls_apply_commit(f.reader().c_str(), kGroup, stale.data(),
                                     stale.size(), &epoch) == QUV_MLS_OK;
    });
    if (applied) {
      state.SkipWithError("a stale commit was applied");
      break;
    }
  }
}

// The growth of the peak RSS (getrusage) over one call `op`, in KiB, made in
// a child process: fork gives it the benchmark's memory, the kernel's high
// water mark is set back to the current RSS (/proc/self/clear_refs), and
// the freed heap is returned first, so that only what the call itself
// touches counts. -1 when it cannot be measured.
template <typename F>
long rss_growth_kib(F&& op) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::malloc_trim(0);
    long growth = -1;
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      const bool reset = std::fputs("5", f) >= 0;
      if (std::fclose(f) == 0 && reset) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        op();
        ::getrusage(RUSAGE_SELF, &after);
        growth = after.ru_maxrss - before.ru_maxrss;
      }
    }
    (void)!::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  long growth = -1;
  if (pid < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth)
    growth = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return growth;
}

// The peak memory of single calls on a group of n members: seal, open (of
// a message from the first leaf and from the last) and apply, each in a
// child process (see rss_growth_kib), beside the size of the group's
// ratchet tree.
void BM_CMemory(benchmark::State& state) {
  Fixture f(state.range(0));
  long seal = -1, open = -1, open_last = -1, apply = -1;
  unsigned long long tree_size = 0;
  for (auto _ : state) {
    unsigned char* p = nullptr;
    check(quv_mls_ratchet_tree(f.reader().c_str(), kGroup, &p, &tree_size),
          "ratchet tree");
    quv_mls_free(p, tree_size);
    seal = rss_growth_kib([&] { (void)f.seal(); });
    const Bytes message = f.seal();
    open = rss_growth_kib([&] { (void)open_at(f.reader(), message); });
    const Bytes last = f.seal(f.reader());
    open_last = rss_growth_kib([&] { (void)open_at(f.owner(), last); });
    const Bytes kp = filler_key_packages(1).front();
    const Bytes commit = f.add(kp, /*reader_follows=*/false).first;
    apply = rss_growth_kib([&] {
      unsigned long long epoch = 0;
      (void)quv_mls_apply_commit(f.reader().c_str(), kGroup, commit.data(),
                                 commit.size(), &epoch);
    });
    // The child applied it to the stored group.
    f.note_applied(commit);
    f.remove(kp);
  }
  state.counters["seal_rss_kib"] = static_cast<double>(seal);
  state.counters["open_rss_kib"] = static_cast<double>(open);
  state.counters["open_last_rss_kib"] = static_cast<double>(open_last);
  state.counters["apply_rss_kib"] = static_cast<double>(apply);
  state.counters["tree_kib"] = static_cast<double>(tree_size) / 1024;
}

// QUV_BENCH_MIN_TIME (seconds) lengthens every measurement, for profiling.
double min_time() {
  const char* v = std::getenv("QUV_BENCH_MIN_TIME");
  return v != nullptr && std::atof(v) > 0 ? std::atof(v) : 0.3;
}

#define QUV_PAIRED \
  Unit(benchmark::kMillisecond)->MinTime(min_time())->UseManualTime()
#define QUV_SIZES Arg(2)->Arg(100)->Arg(1000)->Arg(10000)->QUV_PAIRED
BENCHMARK(BM_CCreate)
    ->Arg(2)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_CSeal)->QUV_SIZES;
BENCHMARK(BM_COpen)->QUV_SIZES;
BENCHMARK(BM_COpenFromLast)->QUV_SIZES;
BENCHMARK(BM_CEpoch)->QUV_SIZES;
BENCHMARK(BM_CCommitAdd)->QUV_SIZES;
BENCHMARK(BM_CRemove)->QUV_SIZES;
BENCHMARK(BM_CApply)->QUV_SIZES;
BENCHMARK(BM_CJoin)->QUV_SIZES;
BENCHMARK(BM_CKeyPackage)->QUV_SIZES;
BENCHMARK(BM_CRatchetTree)->QUV_SIZES;
BENCHMARK(BM_CStaleApply)->QUV_SIZES;
BENCHMARK(BM_CMemory)
    ->Arg(2)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
