// The group engine with its storage in a real mls.sqlite, at 2, 100, 1,000
// and 10,000 members: create, add one member, process a commit, seal and
// open. Every timed step loads the group, runs one operation and saves the
// result inside one write transaction, as the device layer does; the
// transaction is rolled back afterwards so that each iteration starts from
// the same stored state.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/state_store.h"
#include "mls/storage/store.h"

namespace {

using mls::Bytes;
using mls::group::GroupState;

// A fixed clock, passed both to the leaf options and to validation, so key-package lifetimes check
// the same way whenever the benchmark runs.
constexpr uint64_t kNow = 1'750'000'000;
// The one group id that every store here holds and every load asks for.
const Bytes kGroupId = {'t', '_', 'b', 'e', 'n', 'c', 'h'};

// Aborts with `what` and the error when a setup call fails, otherwise hands back the value; setup
// cannot go on without it.
template <typename T>
T must(mls::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", what,
                 r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

void must(mls::Status s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", what,
                 s.error().c_str());
    std::abort();
  }
}

struct Member {
  std::string name;
  mls::SignatureKeyPair key;
  // The identity is the member's name as bytes, and the private key is a span into this Member's
  // key, so the Member must outlive the Signer it returns.
  mls::group::Signer signer() const {
    return {Bytes(name.begin(), name.end()), key.private_key.span(),
            key.public_key};
  }
};

// A group of `size` members: "owner" made it and added everyone in one
// commit, "reader" joined from the Welcome. Both keep it in their own
// mls.sqlite.
class Fixture {
 public:
  // Builds one group per size; with size 2 the group holds only owner and reader, and every larger
  // size adds its extra members in the same single commit.
  explicit Fixture(int size) {
    char tmpl[] = "/tmp/mls_group_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    owner_ = make_member("owner");
    reader_ = make_member("reader");
    owner_store_.emplace(
        must(mls::storage::Store::open(dir_ + "/owner.sqlite"), "open"));
    reader_store_.emplace(
        must(mls::storage::Store::open(dir_ + "/reader.sqlite"), "open"));

    GroupState owner = must(
        mls::group::create_group(suite_, kGroupId, owner_.signer(),
                                 mls::group::default_leaf_options(kNow), {}),
        "create");
    if (size > 1) {
      auto reader_bundle = must(
          mls::group::build_key_package(suite_, reader_.signer(),
                                        mls::group::default_leaf_options(kNow)),
          "reader key package");
      std::vector<mls::group::ValidKeyPackage> packages;
      packages.push_back(must(mls::group::validate_key_package(
                                  suite_, reader_bundle.key_package, kNow),
                              "validate"));
      // Fillers start at 2 because owner and reader are already two of the `size` members: size
      // 100 adds the reader plus 98 fillers.
      for (int i = 2; i < size; ++i) packages.push_back(fresh_key_package());
      auto added =
          must(mls::group::add_members(owner, owner_.signer(), packages, false),
               "add everyone");
      owner = must(mls::group::merge_pending_commit(added.next), "merge");
      // The Welcome's lookup returns the reader's bundle whatever reference it is asked about,
      // since the reader made just that one key package.
      mls::group::KeyPackageLookup lookup = [&](mls::ByteSpan) {
        return mls::Result<std::optional<mls::group::KeyPackageBundle>>(
            reader_bundle);
      };
      auto joined = must(mls::group::stage_join(suite_, *added.welcome,
                                                std::nullopt, lookup, {}),
                         "join");
      // With size 1 the reader store stays empty, which is why BM_ProcessCommit needs two members.
      must(mls::group::save_group(*reader_store_, joined.state), "save reader");
    }
    must(mls::group::save_group(*owner_store_, owner), "save owner");

    // Inputs of the timed steps.
    spare_key_package_ = fresh_key_package();
    // The self-update's commit is kept but its next state is neither merged nor saved, so the
    // stored owner and reader stay at the epoch the commit applies to and the reader can process
    // it on every iteration.
    commit_ =
        must(mls::group::self_update(owner, owner_.signer()), "update").commit;
    // Sealed from the owner state that was saved; the state this returns is dropped, so the stored
    // reader remains able to open the message.
    message_ = must(mls::group::seal_application(owner, owner_.signer(),
                                                 Bytes(1024, 'x')),
                    "seal")
                   .message;
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  // A key package of a throwaway member, validated at kNow; the member and its signature key are
  // dropped once the package is built.
  mls::group::ValidKeyPackage fresh_key_package() {
    Member m = make_member("member");
    auto bundle =
        must(mls::group::build_key_package(
                 suite_, m.signer(), mls::group::default_leaf_options(kNow)),
             "key package");
    return must(
        mls::group::validate_key_package(suite_, bundle.key_package, kNow),
        "validate");
  }

  Member make_member(const std::string& name) {
    return Member{name, must(suite_.generate_signature_key_pair(), "key")};
  }

  // Runs `step` on the stored group of `store` inside a write transaction
  // that is then rolled back.
  template <typename F>
  void in_transaction(mls::storage::Store& store, F step) {
    // `tx` lives until the step and the save are done, keeping load, step and save in one write
    // transaction; nothing here commits it.
    auto tx = must(store.begin_write(), "begin");
    auto loaded = must(mls::group::load_group(store, kGroupId), "load");
    GroupState next = step(*loaded);
    must(mls::group::save_group(store, next, &*loaded), "save");
  }

  mls::CipherSuite suite_;
  std::string dir_;
  Member owner_, reader_;
  std::optional<mls::storage::Store> owner_store_, reader_store_;
  mls::group::ValidKeyPackage spare_key_package_;
  Bytes commit_, message_;
};

// Fixtures are cached per size for the life of the process, so the costly setup (a 10,000-member
// add among them) runs once, on the first benchmark that asks, before any timed loop.
Fixture& fixture(int size) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[size];
  if (!f) f = std::make_unique<Fixture>(size);
  return *f;
}

void BM_Create(benchmark::State& state) {
  // Uses its own suite, directory and store rather than a Fixture, since it times creating a group
  // from nothing.
  mls::CipherSuite suite;
  char tmpl[] = "/tmp/mls_group_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  std::string dir = tmpl;
  auto store = must(mls::storage::Store::open(dir + "/mls.sqlite"), "open");
  auto key = must(suite.generate_signature_key_pair(), "key");
  mls::group::Signer signer{{'o'}, key.private_key.span(), key.public_key};
  for (auto _ : state) {
    // Each iteration begins its own write transaction and never commits it, so every iteration
    // saves the same group id into the same starting state.
    auto tx = must(store.begin_write(), "begin");
    GroupState g = must(
        mls::group::create_group(suite, kGroupId, signer,
                                 mls::group::default_leaf_options(kNow), {}),
        "create");
    must(mls::group::save_group(store, g), "save");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond);

void BM_AddMember(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Adds the same spare key package on every iteration, which works only because each
    // transaction leaves the stored owner state as it was.
    f.in_transaction(*f.owner_store_, [&](const GroupState& g) {
      auto out =
          must(mls::group::add_members(g, f.owner_.signer(),
                                       std::span(&f.spare_key_package_, 1)),
               "add");
      return must(mls::group::merge_pending_commit(out.next), "merge");
    });
  }
}

void BM_ProcessCommit(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  // A group of one has no reader to process the commit.
  if (state.range(0) < 2) {
    state.SkipWithError("needs two members");
    return;
  }
  for (auto _ : state) {
    f.in_transaction(*f.reader_store_, [&](const GroupState& g) {
      // Processing and then merging, so the timed step covers both checking the commit and
      // applying it.
      auto p = must(mls::group::process_message(g, f.commit_), "process");
      return must(mls::group::merge_staged_commit(p.next, *p.commit), "merge");
    });
  }
}

void BM_Seal(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Bytes plaintext(1024, 'x');
  for (auto _ : state) {
    f.in_transaction(*f.owner_store_, [&](const GroupState& g) {
      // Only the next state is returned for saving; the sealed message itself is discarded.
      return must(mls::group::seal_application(g, f.owner_.signer(), plaintext),
                  "seal")
          .next;
    });
  }
}

void BM_Open(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.in_transaction(*f.reader_store_, [&](const GroupState& g) {
      // Opens the owner's 1 KiB application message prepared by the fixture.
      return must(mls::group::process_message(g, f.message_), "open").next;
    });
  }
}

// Sizes shared by the four fixture benchmarks; BM_Create takes no size because it always makes a
// one-member group.
#define QUV_GROUP_SIZES Arg(2)->Arg(100)->Arg(1000)->Arg(10000)
BENCHMARK(BM_AddMember)->QUV_GROUP_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessCommit)->QUV_GROUP_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->QUV_GROUP_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->QUV_GROUP_SIZES->Unit(benchmark::kMillisecond);

}  // namespace
