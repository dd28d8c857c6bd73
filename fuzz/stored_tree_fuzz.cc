// Stores the input as a group's ratchet tree row and loads the group for
// opening messages both ways: inside a write transaction, where the row is
// read in place only as far as a leaf lookup gets, and after it, where the
// row is read whole. The two must agree on whether the load succeeds, on the
// leaves looked up (in an order that goes back and forth) and on the whole
// tree decoded from the row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/group/state_store.h"
#include "mls/storage/store.h"

namespace {

using mls::Bytes;
namespace g = mls::group;

const Bytes kGroup = {'t', '_', 'f'};

// A store in memory that holds one saved group of one member.
mls::storage::Store& store() {
  static mls::storage::Store* s = [] {
    auto opened = mls::storage::Store::open(":memory:");
    if (!opened) std::abort();
    auto* held = new mls::storage::Store(std::move(*opened));
    mls::CipherSuite suite;
    auto key = suite.generate_signature_key_pair();
    if (!key) std::abort();
    const g::Signer signer{{'f'}, key->private_key.span(), key->public_key};
    auto state = g::create_group(suite, kGroup, signer,
                                 g::default_leaf_options(1'750'000'000),
                                 g::JoinConfig{});
    if (!state || !g::save_group(*held, *state)) std::abort();
    return held;
  }();
  return *s;
}

// What a lookup gave, for comparing the two ways.
struct Found {
  bool ok;
  std::optional<mls::LeafNode> leaf;
  bool operator==(const Found&) const = default;
};

Found look_up(const mls::group::detail::StoredTree& tree, uint32_t leaf) {
  auto r = tree.leaf(mls::LeafIndex{leaf});
  if (!r) return Found{false, std::nullopt};
  return Found{true, std::move(*r)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mls::storage::Store& s = store();
  auto tx = s.begin_write();
  if (!tx) std::abort();
  if (!s.write_group_bytes(kGroup, mls::storage::GroupDataType::kTree,
                           mls::ByteSpan(data, size)))
    std::abort();
  auto lazy = g::load_group(s, kGroup, g::TreeLoad::kLeaves);
  auto stored_lazy = lazy && *lazy ? (*lazy)->data().stored_tree : nullptr;
  std::optional<Found> lazy_leaves[4];
  const uint32_t order[4] = {3, 0, 7, 1};
  if (stored_lazy) {
    for (int i = 0; i < 4; ++i)
      lazy_leaves[i] = look_up(*stored_lazy, order[i]);
  }
  auto lazy_tree =
      stored_lazy ? std::optional(stored_lazy->decode()) : std::nullopt;
  if (!tx->commit()) std::abort();

  auto whole = g::load_group(s, kGroup, g::TreeLoad::kLeaves);
  if (lazy.has_value() != whole.has_value()) std::abort();
  if (!whole || !*whole) return 0;
  const auto& stored_whole = (*whole)->data().stored_tree;
  if (stored_lazy == nullptr || stored_whole == nullptr) std::abort();
  for (int i = 0; i < 4; ++i) {
    if (*lazy_leaves[i] != look_up(*stored_whole, order[i])) std::abort();
  }
  auto whole_tree = stored_whole->decode();
  if (lazy_tree->has_value() != whole_tree.has_value()) std::abort();
  if (whole_tree && !(**lazy_tree == *whole_tree)) std::abort();
  return 0;
}
