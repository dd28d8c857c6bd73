// Decodes one ratchet tree (the ratchet_tree extension's form); a tree that
// decodes must re-encode to exactly the bytes it was read from, and hashing
// it, resolving every node and checking its parent hashes must not crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mls/tree/parent_hash.h"
#include "mls/tree/ratchet_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mls::ByteSpan input(data, size);
  auto decoded = mls::decode_front<mls::RatchetTree>(input);
  if (!decoded) return 0;
  const mls::RatchetTree& tree = decoded->first;
  const mls::Bytes again = mls::encode(tree);
  const mls::ByteSpan consumed = input.first(decoded->second);
  if (!std::equal(again.begin(), again.end(), consumed.begin(), consumed.end()))
    std::abort();
  (void)tree.tree_hash();
  for (uint32_t node = 0; node < tree.node_count(); ++node)
    (void)tree.resolution(mls::NodeIndex{node});
  for (uint32_t leaf = 0; leaf < tree.leaf_count(); ++leaf)
    (void)tree.filtered_direct_path(mls::LeafIndex{leaf});
  (void)mls::verify_parent_hashes(tree);
  return 0;
}
