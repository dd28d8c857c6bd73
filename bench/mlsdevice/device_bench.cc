// Each bridge operation (seal, open, apply, join, epoch) as one C call on a
// stored group of 2, 100 and 1,000 members, device opening and closing
// included; a stale apply (a commit of a passed epoch, handed over again);
// and the floor: opening mls.sqlite and committing one write transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mlsdevice/include/quv_mls.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The one group name every device here uses.
constexpr char kGroup[] = "t_bench";

// Copies a buffer the library handed out and releases it with quv_mls_free, so callers keep only
// owned vectors.
Bytes take(unsigned char* p, unsigned long long n) {
  Bytes out(p, p + n);
  quv_mls_free(p, n);
  return out;
}

// Aborts on any nonzero status from the library, printing the status code.
void must(int status, const char* what) {
  if (status != 0) {
    std::fprintf(stderr, "bench setup failed: %s (%d)\n", what, status);
    std::abort();
  }
}

// A group of `members` members made by "owner"; "reader" is a joined
// member. The other members only hold key packages that were added.
class Fixture {
 public:
  // Owner and reader are two of the `members` members, so the loop adds members - 2 further
  // devices, each in its own directory under root_; with 2 it adds none.
  explicit Fixture(int members) {
    char tmpl[] = "/tmp/mlsdevice_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
    owner_ = root_ + "/owner";
    reader_ = root_ + "/reader";
    ensure(owner_, "owner");
    ensure(reader_, "reader");
    // The group must exist first, because join goes through add, which commits in the owner's
    // group.
    must(quv_mls_create_group(owner_.c_str(), kGroup), "create");
    join(reader_, "reader");
    for (int i = 2; i < members; ++i) {
      add(root_ + "/m" + std::to_string(i), "m" + std::to_string(i));
    }
  }
  ~Fixture() { std::filesystem::remove_all(root_); }

  static void ensure(const std::string& dir, const std::string& identity) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    must(quv_mls_ensure_device(dir.c_str(), identity.c_str(), &p, &n),
         "ensure");
    // Only setting up the device matters here; the bytes it returns are freed at once.
    quv_mls_free(p, n);
  }

  // Adds a new device; the reader applies the commit. Returns the Welcome
  // and the Commit.
  std::pair<Bytes, Bytes> add(const std::string& dir,
                              const std::string& identity,
                              bool reader_applies = true) {
    ensure(dir, identity);
    unsigned char *kp = nullptr, *c = nullptr, *w = nullptr;
    unsigned long long kp_n = 0, c_n = 0, w_n = 0, epoch = 0;
    must(quv_mls_key_package(dir.c_str(), &kp, &kp_n), "key package");
    must(quv_mls_add_member(owner_.c_str(), kGroup, kp, kp_n, &c, &c_n, &w,
                            &w_n),
         "add");
    quv_mls_free(kp, kp_n);
    Bytes commit = take(c, c_n), welcome = take(w, w_n);
    // During join the reader is not yet in the group, so it cannot apply the commit that adds it;
    // after that each add is applied so the reader stays at the owner's epoch, unless the caller
    // opts out as BM_Apply does to time the apply itself.
    if (joined_reader_ && reader_applies) {
      must(quv_mls_apply_commit(reader_.c_str(), kGroup, commit.data(),
                                commit.size(), &epoch),
           "reader apply");
    }
    // Kept for BM_StaleApply, which hands the reader a commit it has already applied.
    last_commit_ = commit;
    return {welcome, commit};
  }

  void join(const std::string& dir, const std::string& identity) {
    auto [welcome, commit] = add(dir, identity);
    unsigned char* g = nullptr;
    unsigned long long g_n = 0;
    must(quv_mls_join_welcome(dir.c_str(), identity.c_str(), welcome.data(),
                              welcome.size(), &g, &g_n),
         "join");
    quv_mls_free(g, g_n);
    joined_reader_ = true;
  }

  Bytes seal(const std::string& dir) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    // sizeof counts the terminating zero, so the sealed text is the string plus one zero byte.
    static const unsigned char kText[] = "a message of moderate length";
    must(quv_mls_seal(dir.c_str(), kGroup, kText, sizeof kText, &p, &n),
         "seal");
    return take(p, n);
  }

  const std::string& root() const { return root_; }
  const std::string& owner() const { return owner_; }
  const std::string& reader() const { return reader_; }
  const Bytes& last_commit() const { return last_commit_; }

 private:
  std::string root_, owner_, reader_;
  bool joined_reader_ = false;
  Bytes last_commit_;
};

Fixture& fixture(int members) {
  // One fixture per size, built on first use before the timed loop and kept until the process
  // exits, when its directory is removed.
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[members];
  if (!f) f = std::make_unique<Fixture>(members);
  return *f;
}

void BM_Seal(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.seal(f.owner()));
}

void BM_Open(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration opens a fresh message sealed with timing paused.
    Bytes message = f.seal(f.owner());
    state.ResumeTiming();
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    must(quv_mls_open_message(f.reader().c_str(), kGroup, message.data(),
                              message.size(), &p, &n),
         "open");
    quv_mls_free(p, n);
  }
}

void BM_Epoch(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  unsigned long long epoch = 0;
  for (auto _ : state) {
    must(quv_mls_epoch(f.reader().c_str(), kGroup, &epoch), "epoch");
  }
}

void BM_Apply(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  // The counter is shared by all sizes, and each size has its own root, so the directory names
  // never repeat within a root.
  static int serial = 0;
  unsigned long long epoch = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string member = f.root() + "/added" + std::to_string(serial++);
    // The reader skips this add during setup, so the timed call moves it forward exactly one
    // epoch.
    auto [welcome, commit] = f.add(member, "added", /*reader_applies=*/false);
    state.ResumeTiming();
    must(quv_mls_apply_commit(f.reader().c_str(), kGroup, commit.data(),
                              commit.size(), &epoch),
         "apply");
  }
}

void BM_Join(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  static int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string member = f.root() + "/joiner" + std::to_string(serial++);
    // The reader applies this add during setup and stays current; only the joiner's join from the
    // Welcome is timed.
    auto [welcome, commit] = f.add(member, "joiner");
    state.ResumeTiming();
    unsigned char* g = nullptr;
    unsigned long long g_n = 0;
    must(quv_mls_join_welcome(member.c_str(), "joiner", welcome.data(),
                              welcome.size(), &g, &g_n),
         "join");
    quv_mls_free(g, g_n);
  }
}

void BM_StaleApply(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  // Copied once before the loop; a success would mean the reader accepted a commit of an epoch it
  // has passed, so the run is marked as an error.
  const Bytes stale = f.last_commit();  // already applied by the reader
  unsigned long long epoch = 0;
  for (auto _ : state) {
    if (quv_mls_apply_commit(f.reader().c_str(), kGroup, stale.data(),
                             stale.size(), &epoch) == 0) {
      state.SkipWithError("a stale commit was applied");
      break;
    }
  }
}

// The floor: open mls.sqlite and commit one write transaction.
void BM_Floor(benchmark::State& state) {
  // Uses the 2-member fixture only for an existing mls.sqlite that already has its tables.
  Fixture& f = fixture(2);
  const std::string path = f.reader() + "/mls.sqlite";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* err = nullptr;
    // BEGIN IMMEDIATE takes the write lock at once, and each pass writes 64 fresh random bytes, so
    // every commit stores a real change.
    if (sqlite3_exec(db,
                     "BEGIN IMMEDIATE; INSERT OR REPLACE INTO mls_psks VALUES "
                     "(1, x'00', randomblob(64)); COMMIT;",
                     nullptr, nullptr, &err) != SQLITE_OK) {
      // The error text is reported before sqlite3_free releases it.
      state.SkipWithError(err != nullptr ? err : "write failed");
      sqlite3_free(err);
      sqlite3_close(db);
      break;
    }
    sqlite3_close(db);
  }
}

// Sizes stop at 1,000 here; Apply and Join run five iterations only, since each iteration adds one
// more member to the shared group.
#define SIZES Arg(2)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Seal)->SIZES;
BENCHMARK(BM_Open)->SIZES;
BENCHMARK(BM_Epoch)->SIZES;
BENCHMARK(BM_Apply)->SIZES->Iterations(5);
BENCHMARK(BM_Join)->SIZES->Iterations(5);
BENCHMARK(BM_StaleApply)->SIZES;
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
