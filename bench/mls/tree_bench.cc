// Costs of the ratchet tree: tree hashes from scratch and after one leaf
// changes (cached per node, so the second grows with log n), and the
// per-commit walks over a tree (filtered direct path, resolutions of the
// copath, adding a leaf).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/ratchet_tree.h"

namespace mls {
namespace {

LeafNode leaf_for(uint32_t i) {
  LeafNode leaf;
  leaf.encryption_key = Bytes(32, uint8_t(i));
  leaf.encryption_key[0] = uint8_t(i >> 8);
  leaf.signature_key = Bytes(32, uint8_t(i + 1));
  leaf.credential = Credential::basic(Bytes(16, uint8_t(i)));
  leaf.capabilities = {{1}, {1}, {}, {}, {1}};
  leaf.lifetime = {0, ~uint64_t{0}};
  leaf.signature = Bytes(64, 3);
  return leaf;
}

// A full tree of n leaves whose every parent is set, as after commits.
RatchetTree full_tree(uint32_t n) {
  RatchetTree tree(leaf_for(0));
  for (uint32_t i = 1; i < n; ++i) (void)tree.add_leaf(leaf_for(i));
  for (uint32_t x = 1; x < tree.node_count(); x += 2)
    tree.set_parent(NodeIndex{x},
                    ParentNode{Bytes(32, uint8_t(x)), Bytes(32, 1), {}});
  return tree;
}

void BM_TreeHashFromScratch(benchmark::State& state) {
  const RatchetTree tree = full_tree(uint32_t(state.range(0)));
  const Bytes bytes = encode(tree);
  for (auto _ : state) {
    state.PauseTiming();
    RatchetTree fresh = decode_all<RatchetTree>(bytes).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(fresh.tree_hash());
  }
}
BENCHMARK(BM_TreeHashFromScratch)->Arg(2)->Arg(100)->Arg(1000)->Arg(10000);

void BM_TreeHashAfterOneLeafChange(benchmark::State& state) {
  RatchetTree tree = full_tree(uint32_t(state.range(0)));
  benchmark::DoNotOptimize(tree.tree_hash());
  uint32_t round = 0;
  for (auto _ : state) {
    const LeafIndex leaf{(round++ * 7919u) % uint32_t(state.range(0))};
    LeafNode changed = *tree.leaf(leaf);
    changed.signature[0] ^= 1;
    tree.set_leaf(leaf, std::move(changed));
    benchmark::DoNotOptimize(tree.tree_hash());
  }
}
BENCHMARK(BM_TreeHashAfterOneLeafChange)
    ->Arg(2)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);

void BM_FilteredPathAndCopathResolutions(benchmark::State& state) {
  const RatchetTree tree = full_tree(uint32_t(state.range(0)));
  const LeafIndex leaf{uint32_t(state.range(0)) / 3};
  for (auto _ : state) {
    size_t targets = 0;
    for (const PathStep& step : tree.filtered_direct_path(leaf))
      targets += tree.resolution(step.copath_child).size();
    benchmark::DoNotOptimize(targets);
  }
}
BENCHMARK(BM_FilteredPathAndCopathResolutions)
    ->Arg(2)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);

}  // namespace
}  // namespace mls
