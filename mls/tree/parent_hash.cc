/*
 * Checks that each non-blank parent of a ratchet tree is parent-hash valid. verify_parent_hashes
 * walks the odd node indices and tries each child of a parent P as C, with the other child as the
 * sibling. For each pair, count_links hashes P with the sibling's tree hash taken without P's
 * unmerged leaves, then counts the nodes in C's resolution that store that digest and whose other
 * resolution entries are exactly P's unmerged leaves under C. P passes only when the two counts
 * add up to one.
 */
#include "mls/tree/parent_hash.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mls/codec/writer.h"
#include "mls/crypto/primitives.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

// The parent_hash field a node carries, or nullptr when it has none (blank,
// or a leaf not set by a commit).
const Bytes* stored_parent_hash(const RatchetTree& tree, NodeIndex node) {
  // Only a leaf whose source is kCommit carries a parent_hash; leaves from key packages or updates
  // report none, so they never count as a link.
  if (is_leaf_node(node)) {
    const LeafNode* leaf = tree.leaf(node_to_leaf(node));
    if (leaf == nullptr || leaf->source != LeafNodeSource::kCommit)
      return nullptr;
    return &leaf->parent_hash;
  }
  const ParentNode* p = tree.parent_node(node);
  return p ? &p->parent_hash : nullptr;
}

std::vector<LeafIndex> sorted_unmerged(const ParentNode& p) {
  // Sorted here because tree_hash_without and the subtree test below need ascending leaf indices,
  // and decoding does not order the stored list.
  std::vector<LeafIndex> leaves = p.unmerged_leaves;
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

Bytes hash_input(const ParentNode& p, const Bytes& sibling_hash) {
  return parent_hash_input_hash(p, sibling_hash);
}

// Number of nodes D in the resolution of `child` whose parent hash links
// them to `node` (RFC 9420 §7.9.2).
int count_links(const RatchetTree& tree, const ParentNode& p,
                const std::vector<LeafIndex>& unmerged, NodeIndex child,
                NodeIndex sibling_node) {
  // The digest that a node under C must hold to link to P, with the sibling hashed as if P's
  // unmerged leaves were blank.
  const Bytes expected =
      hash_input(p, tree.tree_hash_without(sibling_node, unmerged));
  // P's unmerged leaves under C, as node indices.
  std::vector<NodeIndex> unmerged_under;
  // Walking the sorted leaves keeps unmerged_under ascending, because leaf i is node 2i; the
  // sorted `rest` below is compared against it.
  for (LeafIndex leaf_index : unmerged) {
    if (in_subtree(child, leaf_to_node(leaf_index)))
      unmerged_under.push_back(leaf_to_node(leaf_index));
  }
  const std::vector<NodeIndex> res = tree.resolution(child);
  int links = 0;
  for (NodeIndex d : res) {
    const Bytes* ph = stored_parent_hash(tree, d);
    if (ph == nullptr || *ph != expected) continue;
    // D links only when the remainder of the resolution is exactly P's unmerged leaves under C:
    // resolution {5, 8} with leaf 4 (node 8) unmerged gives rest {8} for D = 5, a match.
    std::vector<NodeIndex> rest;
    for (NodeIndex x : res)
      if (x != d) rest.push_back(x);
    std::sort(rest.begin(), rest.end());
    if (rest == unmerged_under) ++links;
  }
  return links;
}

}  // namespace

Bytes parent_hash_input_hash(const ParentNode& p,
                             const Bytes& sibling_tree_hash) {
  // Each field is written length-prefixed, in ParentHashInput order.
  Writer w;
  w.write_opaque(p.encryption_key);
  w.write_opaque(p.parent_hash);
  w.write_opaque(sibling_tree_hash);
  return primitives::sha256(w.bytes());
}

Status verify_parent_hashes(const RatchetTree& tree) {
  // Parent nodes sit at the odd indices.
  for (uint32_t i = 1; i < tree.node_count(); i += 2) {
    const NodeIndex node{i};
    const ParentNode* p = tree.parent_node(node);
    if (p == nullptr) continue;
    const std::vector<LeafIndex> unmerged = sorted_unmerged(*p);
    const NodeIndex l = left(node);
    const NodeIndex r = right(node);
    const int links = count_links(tree, *p, unmerged, l, r) +
                      count_links(tree, *p, unmerged, r, l);
    // Both zero links and more than one link fail.
    if (links != 1)
      return error("ratchet tree: parent node " + std::to_string(i) +
                   " is not parent-hash valid");
  }
  return {};
}

}  // namespace mls
