// The MLS group engine in memory, without storage, at 2, 100, 1,000 and
// 10,000 members: create a group (one commit of n-1 adds), seal and open
// 1 KiB, commit one add, process that commit at a second member, and join
// from its Welcome. The same operations run on ts-mls in ts_mls_bench.mjs.
//
// A commit of Adds alone needs no UpdatePath (RFC 9420 §12.4), and ts-mls
// sends none: commit-add, process-commit and join use such a commit on both
// sides. CommitAddPath is the commit that the device library makes, which
// always carries a path, and ProcessCommitPath processes it at the reader
// (what the device library's apply does in memory); ts-mls has no
// counterpart of either.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "bench/compare/group_fixture.h"

namespace bench {
namespace {

using mls::Bytes;
namespace g = mls::group;

const Bytes kPlaintext(1024, 'x');

// The group of one size, built once: the owner at the merged epoch, the
// reader joined from the Welcome, and a newcomer whose addition is staged.
struct Fixture {
  explicit Fixture(size_t members)
      : owner(make_client("owner")),
        reader(make_client("reader")),
        newcomer(make_client("newcomer")) {
    key_packages.push_back(new_key_package(reader));
    auto fillers = filler_key_packages(members - 2);
    key_packages.insert(key_packages.end(), fillers.begin(), fillers.end());
    const auto out = create_with(owner, key_packages);
    reader.state = must(g::stage_join(suite(), *out.welcome, std::nullopt,
                                      reader.lookup(), g::JoinConfig{}),
                        "reader join")
                       .state;
    newcomer_key_package = new_key_package(newcomer);
    const g::ValidKeyPackage valid[] = {must(
        g::validate_key_package(suite(), newcomer_key_package, now_seconds()),
        "validate")};
    auto add = must(g::add_members(owner.state, owner.signer(), valid,
                                   /*force_path=*/false),
                    "add");
    add_commit = add.commit;
    add_welcome = *add.welcome;
    add_path_commit = must(g::add_members(owner.state, owner.signer(), valid,
                                          /*force_path=*/true),
                           "add with a path")
                          .commit;
  }

  Client owner, reader, newcomer;
  std::vector<Bytes> key_packages;  // the reader's first, then the fillers
  Bytes newcomer_key_package, add_commit, add_welcome, add_path_commit;
};

Fixture& fixture(int64_t members) {
  static std::map<int64_t, std::unique_ptr<Fixture>> all;
  auto& f = all[members];
  if (!f) f = std::make_unique<Fixture>(static_cast<size_t>(members));
  return *f;
}

void BM_Create(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    Client owner = f.owner;
    benchmark::DoNotOptimize(create_with(owner, f.key_packages));
  }
}

// Runs `floor` once with the benchmark's clock stopped and returns its
// time in milliseconds. Seal and open run their floor after every
// iteration: a shared machine's load drifts, and a floor measured minutes
// apart from the operation would compare two different machines.
template <typename F>
double paired_floor_ms(benchmark::State& state, F floor) {
  state.PauseTiming();
  const auto start = std::chrono::steady_clock::now();
  floor();
  const std::chrono::duration<double, std::milli> took =
      std::chrono::steady_clock::now() - start;
  state.ResumeTiming();
  return took.count();
}

void BM_SealFloor(benchmark::State& state) {
  for (auto _ : state) seal_floor();
}

void BM_OpenFloor(benchmark::State& state) {
  for (auto _ : state) open_floor();
}

void BM_Seal(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  g::GroupState owner = f.owner.state;
  const g::Signer signer = f.owner.signer();
  double floor_ms = 0;
  for (auto _ : state) {
    auto sealed = must(g::seal_application(owner, signer, kPlaintext), "seal");
    owner = sealed.next;
    benchmark::DoNotOptimize(sealed.message);
    floor_ms += paired_floor_ms(state, seal_floor);
  }
  state.counters["floor_ms"] =
      floor_ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_Open(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  g::GroupState owner = f.owner.state, reader = f.reader.state;
  const g::Signer signer = f.owner.signer();
  double floor_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sealed = must(g::seal_application(owner, signer, kPlaintext), "seal");
    owner = sealed.next;
    state.ResumeTiming();
    auto opened = must(g::process_message(reader, sealed.message), "open");
    reader = opened.next;
    benchmark::DoNotOptimize(opened.application_data);
    floor_ms += paired_floor_ms(state, open_floor);
  }
  state.counters["floor_ms"] =
      floor_ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// One add committed: its key package validated, the commit and Welcome
// made. `force_path` adds an UpdatePath to the resolution of the whole tree.
void commit_add(benchmark::State& state, bool force_path) {
  Fixture& f = fixture(state.range(0));
  const g::Signer signer = f.owner.signer();
  size_t commit_bytes = 0;
  for (auto _ : state) {
    const g::ValidKeyPackage valid[] = {must(
        g::validate_key_package(suite(), f.newcomer_key_package, now_seconds()),
        "validate")};
    auto out =
        must(g::add_members(f.owner.state, signer, valid, force_path), "add");
    commit_bytes = out.commit.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["commit_bytes"] = static_cast<double>(commit_bytes);
  state.counters["welcome_bytes"] = static_cast<double>(f.add_welcome.size());
}

void BM_CommitAdd(benchmark::State& state) { commit_add(state, false); }

void BM_CommitAddPath(benchmark::State& state) { commit_add(state, true); }

// The reader processes and merges the commit of one add, made without or
// with an UpdatePath.
void process_commit(benchmark::State& state, bool path) {
  Fixture& f = fixture(state.range(0));
  const Bytes& commit = path ? f.add_path_commit : f.add_commit;
  for (auto _ : state) {
    auto processed =
        must(g::process_message(f.reader.state, commit), "process");
    benchmark::DoNotOptimize(must(
        g::merge_staged_commit(processed.next, *processed.commit), "merge"));
  }
}

void BM_ProcessCommit(benchmark::State& state) { process_commit(state, false); }

void BM_ProcessCommitPath(benchmark::State& state) {
  process_commit(state, true);
}

// The commit of one removal (with its UpdatePath, as every removal has) at
// the owner: the crypto of the device library's remove, in memory. The
// member removed is the one after the reader.
void BM_RemovePath(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const g::Signer signer = f.owner.signer();
  const mls::LeafIndex leaves[] = {
      mls::LeafIndex{static_cast<uint32_t>(state.range(0) > 2 ? 2 : 1)}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        must(g::remove_members(f.owner.state, signer, leaves), "remove"));
  }
}

// A new key package with its private parts: the crypto of the device
// library's key package, in memory.
void BM_KeyPackage(benchmark::State& state) {
  const Client c = make_client("kp");
  const g::Signer signer = c.signer();
  const auto options = g::default_leaf_options(now_seconds());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        must(g::build_key_package(suite(), signer, options), "key package"));
  }
}

void BM_Join(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const auto lookup = f.newcomer.lookup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        must(g::stage_join(suite(), f.add_welcome, std::nullopt, lookup,
                           g::JoinConfig{}),
             "join"));
  }
}

// One commit that makes a group of n members (n-1 adds), for sizes too large
// for the fixture above: only this is built and run, once.
void BM_CreateLarge(benchmark::State& state) {
  Client owner = make_client("owner");
  const auto packages =
      filler_key_packages(static_cast<size_t>(state.range(0)) - 1);
  for (auto _ : state) {
    Client o = owner;
    benchmark::DoNotOptimize(create_with(o, packages));
  }
}

#define QUV_SIZES                     \
  Arg(2)                              \
      ->Arg(100)                      \
      ->Arg(1000)                     \
      ->Arg(10000)                    \
      ->Unit(benchmark::kMillisecond) \
      ->MinTime(0.3)
BENCHMARK(BM_Create)->QUV_SIZES;
BENCHMARK(BM_Seal)->QUV_SIZES;
BENCHMARK(BM_Open)->QUV_SIZES;
BENCHMARK(BM_CommitAdd)->QUV_SIZES;
BENCHMARK(BM_CommitAddPath)->QUV_SIZES;
BENCHMARK(BM_ProcessCommit)->QUV_SIZES;
BENCHMARK(BM_ProcessCommitPath)->QUV_SIZES;
BENCHMARK(BM_Join)->QUV_SIZES;
BENCHMARK(BM_RemovePath)->QUV_SIZES;
BENCHMARK(BM_KeyPackage)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_SealFloor)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_CreateLarge)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
