// The device library through its C interface, each call opening and closing
// the device and its mls.sqlite, on stored groups of 2, 100, 1,000 and
// 10,000 members (a benchmark that adds a member removes it again after
// each run, so the group keeps its size); a stale apply (a commit of a
// passed epoch handed over again); the floor that every such call pays on
// this disk: opening mls.sqlite and committing one write transaction; and
// the floor of a commit's storage, that transaction rewriting the group's
// tree row.
//
// Set QUV_BENCH_DIR to put the device directories on another disk (the
// default is the system's temporary directory).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <quv_mls.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare/group_fixture.h"
#include "mls/group/state_store.h"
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

// A stored group of n members: "owner" created it (the first leaf),
// "reader" joined it from the Welcome (the last leaf, where most members of
// a large group are far into the stored tree), the others exist as the key
// packages that were added.
class Fixture {
 public:
  explicit Fixture(size_t members) : root_(scratch_root()) {
    owner_ = root_ + "/owner";
    reader_ = root_ + "/reader";
    ensure(owner_, "owner");
    ensure(reader_, "reader");
    check(quv_mls_create_group(owner_.c_str(), kGroup), "create");
    std::vector<Bytes> packages = filler_key_packages(members - 2);
    packages.push_back(key_package(reader_));
    const Bytes welcome = seed(owner_, packages);
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    check(quv_mls_join_welcome(reader_.c_str(), "reader", welcome.data(),
                               welcome.size(), &p, &n),
          "reader join");
    quv_mls_free(p, n);
    // The floor's database: a copy of a device's, on the same disk.
    std::filesystem::create_directory(root_ + "/floor");
    floor_db_ = root_ + "/floor/mls.sqlite";
    std::filesystem::copy_file(reader_ + "/mls.sqlite", floor_db_);
  }
  ~Fixture() { std::filesystem::remove_all(root_); }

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

  // Removes the member of `key_package` again (the reader follows), so that
  // a benchmark that adds one member per run keeps the group at its size.
  void remove(const Bytes& key_package) {
    const auto valid = must(
        g::validate_key_package(suite(), key_package, now_seconds()), "kp");
    unsigned char* c = nullptr;
    unsigned long long c_n = 0;
    check(quv_mls_remove_member(owner_.c_str(), kGroup,
                                valid.signature_key.data(),
                                valid.signature_key.size(), &c, &c_n),
          "remove");
    follow(take(c, c_n));
  }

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

  const std::string& root() const { return root_; }
  const std::string& owner() const { return owner_; }
  const std::string& reader() const { return reader_; }
  const Bytes& last_applied() const { return last_applied_; }
  const std::string& floor_db() const { return floor_db_; }

 private:
  std::string root_, owner_, reader_, floor_db_;
  Bytes last_applied_;
  int serial_ = 0;
};

Fixture& fixture(int64_t members) {
  static std::map<int64_t, std::unique_ptr<Fixture>> all;
  auto& f = all[members];
  if (!f) f = std::make_unique<Fixture>(static_cast<size_t>(members));
  return *f;
}

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens `path` the way the store opens mls.sqlite, runs `sql` (one write
// transaction that changes one row) and closes it. False on failure.
bool run_transaction(const std::string& path, const char* sql) {
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                         SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const bool ok =
      sqlite3_open_v2(path.c_str(), &db, kFlags, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_changes(db) == 1;
  sqlite3_close(db);
  return ok;
}

// The floor: one write transaction that changes one small row.
bool floor_transaction(const std::string& path) {
  return run_transaction(
      path,
      "BEGIN IMMEDIATE; UPDATE mls_group_data SET provider_version = "
      "provider_version + 1 WHERE data_type = 'join_group_config'; COMMIT;");
}

// The storage floor of a commit in a group of this size: the group's tree
// row rewritten one byte longer in one write transaction (SQLite writes a
// value of another length whole, and journals the pages it replaces, as it
// does for a commit's new tree). A value rewritten at its own length would
// cost nothing: SQLite overwrites such a cell in place and writes only the
// pages that differ.
bool tree_rewrite_transaction(const std::string& path) {
  return run_transaction(
      path,
      "BEGIN IMMEDIATE; UPDATE mls_group_data SET group_data = "
      "CAST(group_data || ' ' AS BLOB) WHERE data_type = 'tree'; COMMIT;");
}

// Runs one floor transaction after each timed operation and reports their
// mean as the counter floor_ms: the disk's latency drifts with the
// machine's other work, so each operation is compared with the floor of
// the same moments.
class PairedFloor {
 public:
  PairedFloor(benchmark::State& state, Fixture& f)
      : state_(state), path_(f.floor_db()) {}
  ~PairedFloor() {
    if (count_ > 0) state_.counters["floor_ms"] = total_ / count_ * 1000;
  }
  template <typename F>
  void time(F&& op) {
    state_.SetIterationTime(seconds_of(op));
    total_ += seconds_of([&] {
      if (!floor_transaction(path_)) std::abort();
    });
    ++count_;
  }

 private:
  benchmark::State& state_;
  std::string path_;
  double total_ = 0;
  int count_ = 0;
};

// A new group of n members by n-1 add_member calls, each a new epoch.
void BM_CCreate(benchmark::State& state) {
  const auto members = static_cast<size_t>(state.range(0));
  const std::string root = scratch_root();
  const auto packages = filler_key_packages(members - 1);
  PairedFloor floor(state, fixture(2));
  int serial = 0;
  for (auto _ : state) {
    const std::string dir = root + "/c" + std::to_string(serial++);
    ensure(dir, "owner");
    floor.time([&] {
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
    });
  }
  std::filesystem::remove_all(root);
}

void BM_CSeal(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  for (auto _ : state) floor.time([&] { benchmark::DoNotOptimize(f.seal()); });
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
void open_messages(benchmark::State& state, Member sender, Member receiver) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  for (auto _ : state) {
    const Bytes message = f.seal((f.*sender)());
    floor.time([&] { check(open_at((f.*receiver)(), message), "open"); });
  }
}

void BM_COpen(benchmark::State& state) {
  open_messages(state, &Fixture::owner, &Fixture::reader);
}

// Open of a message from the tree's last leaf (the reader's), at the
// owner: the sender's leaf is found at the end of the stored tree row.
void BM_COpenFromLast(benchmark::State& state) {
  open_messages(state, &Fixture::reader, &Fixture::owner);
}

void BM_CEpoch(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  unsigned long long epoch = 0;
  for (auto _ : state) {
    floor.time([&] {
      check(quv_mls_epoch(f.reader().c_str(), kGroup, &epoch), "epoch");
    });
  }
}

void BM_CCommitAdd(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  for (auto _ : state) {
    const Bytes kp = filler_key_packages(1).front();
    Bytes commit;
    floor.time([&] { commit = f.add(kp, /*reader_follows=*/false).first; });
    f.follow(commit);
    f.remove(kp);
  }
}

void BM_CApply(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  unsigned long long epoch = 0;
  for (auto _ : state) {
    const Bytes kp = filler_key_packages(1).front();
    const Bytes commit = f.add(kp, /*reader_follows=*/false).first;
    floor.time([&] {
      check(quv_mls_apply_commit(f.reader().c_str(), kGroup, commit.data(),
                                 commit.size(), &epoch),
            "apply");
    });
    f.note_applied(commit);
    f.remove(kp);
  }
}

void BM_CJoin(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  for (auto _ : state) {
    const std::string dir = f.fresh_dir();
    ensure(dir, "joiner");
    const Bytes kp = key_package(dir);
    const Bytes welcome = f.add(kp).second;
    floor.time([&] {
      unsigned char* p = nullptr;
      unsigned long long n = 0;
      check(quv_mls_join_welcome(dir.c_str(), "joiner", welcome.data(),
                                 welcome.size(), &p, &n),
            "join");
      quv_mls_free(p, n);
    });
    f.remove(kp);
  }
}

// A commit of an epoch already passed: must be refused, and cheaply.
void BM_CStaleApply(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  if (f.last_applied().empty()) f.add(filler_key_packages(1).front());
  const Bytes stale = f.last_applied();
  PairedFloor floor(state, f);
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
  Fixture& f = fixture(state.range(0));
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

// The floor of a commit's storage at each size (tree_rewrite_transaction),
// paired with the plain floor like the operations.
void BM_CTreeFloor(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  PairedFloor floor(state, f);
  bool ok = true;
  for (auto _ : state) {
    floor.time([&] { ok = tree_rewrite_transaction(f.floor_db()); });
    if (!ok) {
      state.SkipWithError("the tree rewrite failed");
      break;
    }
  }
}

// The floor alone, unpaired.
void BM_Floor(benchmark::State& state) {
  Fixture& f = fixture(2);
  for (auto _ : state) {
    if (!floor_transaction(f.floor_db())) {
      state.SkipWithError("the floor transaction failed");
      break;
    }
  }
}

// QUV_BENCH_MIN_TIME (seconds) lengthens every measurement, for profiling.
double min_time() {
  const char* v = std::getenv("QUV_BENCH_MIN_TIME");
  return v != nullptr && std::atof(v) > 0 ? std::atof(v) : 0.3;
}

#define QUV_UNITS Unit(benchmark::kMillisecond)->MinTime(min_time())
#define QUV_PAIRED QUV_UNITS->UseManualTime()
#define QUV_SIZES Arg(2)->Arg(100)->Arg(1000)->Arg(10000)->QUV_PAIRED
BENCHMARK(BM_Floor)->QUV_UNITS;
BENCHMARK(BM_CCreate)
    ->Arg(2)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CSeal)->QUV_SIZES;
BENCHMARK(BM_COpen)->QUV_SIZES;
BENCHMARK(BM_COpenFromLast)->QUV_SIZES;
BENCHMARK(BM_CEpoch)->QUV_SIZES;
BENCHMARK(BM_CCommitAdd)->QUV_SIZES;
BENCHMARK(BM_CApply)->QUV_SIZES;
BENCHMARK(BM_CJoin)->QUV_SIZES;
BENCHMARK(BM_CStaleApply)->QUV_SIZES;
BENCHMARK(BM_CTreeFloor)->QUV_SIZES;
BENCHMARK(BM_CMemory)
    ->Arg(2)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The floor again at the end: the disk's latency drifts with the machine's
// other work, so the report takes the mean of both.
BENCHMARK(BM_Floor)->Name("BM_FloorEnd")->QUV_UNITS;

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
