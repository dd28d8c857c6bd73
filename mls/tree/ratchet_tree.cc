#include "mls/tree/ratchet_tree.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "mls/crypto/parallel.h"
#include "mls/crypto/primitives.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

constexpr uint8_t kNodeTypeLeaf = 1;
constexpr uint8_t kNodeTypeParent = 2;

// True when some leaf of the subtree headed by `node` is in `sorted`.
bool subtree_holds_any(NodeIndex node, std::span<const LeafIndex> sorted) {
  const uint32_t half = (uint32_t{1} << level(node)) - 1;
  const LeafIndex first_leaf = node_to_leaf(NodeIndex{node.value() - half});
  const LeafIndex last_leaf = node_to_leaf(NodeIndex{node.value() + half});
  auto it = std::lower_bound(sorted.begin(), sorted.end(), first_leaf);
  return it != sorted.end() && *it <= last_leaf;
}

bool contains_sorted(std::span<const LeafIndex> sorted, LeafIndex v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

void check_index(bool ok) {
  // Indices come from the group engine, which checks outside input first; a
  // bad one here is a broken invariant.
  if (!ok) std::abort();
}

}  // namespace

RatchetTree::RatchetTree(LeafNode first) {
  leaves_.resize(1);
  filled_.assign(1, 0);
  hashes_.resize(1);
  hash_fresh_.assign(1, 0);
  set_leaf(LeafIndex{0}, std::move(first));
}

uint32_t RatchetTree::node_count() const { return node_width(leaf_count()); }

NodeIndex RatchetTree::root_node() const { return root(leaf_count()); }

const LeafNode* RatchetTree::leaf(LeafIndex leaf_index) const {
  const uint32_t i = leaf_index.value();
  if (i >= leaves_.size() || !leaves_[i]) return nullptr;
  return &*leaves_[i];
}

const ParentNode* RatchetTree::parent_node(NodeIndex node) const {
  const uint32_t i = node.value() / 2;
  if (is_leaf_node(node) || i >= parents_.size() || !parents_[i])
    return nullptr;
  return &*parents_[i];
}

bool RatchetTree::is_blank(NodeIndex node) const {
  return is_leaf_node(node) ? leaf(node_to_leaf(node)) == nullptr
                            : parent_node(node) == nullptr;
}

const Bytes* RatchetTree::encryption_key(NodeIndex node) const {
  if (is_leaf_node(node)) {
    const LeafNode* l = leaf(node_to_leaf(node));
    return l ? &l->encryption_key : nullptr;
  }
  const ParentNode* p = parent_node(node);
  return p ? &p->encryption_key : nullptr;
}

void RatchetTree::touch(NodeIndex node, int filled_delta) {
  const uint32_t n = leaf_count();
  const NodeIndex r = root(n);
  for (NodeIndex x = node;; x = parent(x, n)) {
    uint32_t& filled = filled_[x.value()];
    filled = static_cast<uint32_t>(static_cast<int64_t>(filled) + filled_delta);
    hash_fresh_[x.value()] = 0;
    if (x == r) break;
  }
}

void RatchetTree::set_leaf(LeafIndex leaf_index, LeafNode leaf) {
  check_index(leaf_index.value() < leaves_.size());
  auto& slot = leaves_[leaf_index.value()];
  const int delta = slot ? 0 : 1;
  slot = std::move(leaf);
  touch(leaf_to_node(leaf_index), delta);
}

void RatchetTree::blank_leaf(LeafIndex leaf_index) {
  check_index(leaf_index.value() < leaves_.size());
  auto& slot = leaves_[leaf_index.value()];
  if (!slot) return;
  slot.reset();
  touch(leaf_to_node(leaf_index), -1);
}

void RatchetTree::set_parent(NodeIndex node, ParentNode parent) {
  check_index(!is_leaf_node(node) && node.value() / 2 < parents_.size());
  auto& slot = parents_[node.value() / 2];
  const int delta = slot ? 0 : 1;
  slot = std::move(parent);
  touch(node, delta);
}

void RatchetTree::blank_parent(NodeIndex node) {
  check_index(!is_leaf_node(node) && node.value() / 2 < parents_.size());
  auto& slot = parents_[node.value() / 2];
  if (!slot) return;
  slot.reset();
  touch(node, -1);
}

void RatchetTree::blank_direct_path(LeafIndex leaf_index) {
  check_index(leaf_index.value() < leaves_.size());
  for (NodeIndex p : direct_path(leaf_to_node(leaf_index), leaf_count()))
    blank_parent(p);
}

void RatchetTree::extend() {
  const uint32_t n = leaf_count();
  if (n == 0) {
    leaves_.resize(1);
    filled_.assign(1, 0);
    hashes_.resize(1);
    hash_fresh_.assign(1, 0);
    return;
  }
  const NodeIndex old_root = root(n);
  leaves_.resize(2 * size_t{n});
  parents_.resize(2 * size_t{n} - 1);
  const uint32_t width = node_width(2 * n);
  filled_.resize(width, 0);
  hashes_.resize(width);
  hash_fresh_.resize(width, 0);
  filled_[root(2 * n).value()] = filled_[old_root.value()];
}

Result<LeafIndex> RatchetTree::add_leaf(LeafNode leaf, LeafIndex from) {
  const LeafIndex index = leftmost_blank_leaf(from);
  if (index.value() == leaf_count()) {
    if (leaf_count() >= kMaxLeaves) return error("ratchet tree: tree is full");
    extend();
  }
  set_leaf(index, std::move(leaf));
  for (NodeIndex p : direct_path(leaf_to_node(index), leaf_count())) {
    auto& slot = parents_[p.value() / 2];
    if (!slot) continue;
    auto& unmerged = slot->unmerged_leaves;
    unmerged.insert(std::lower_bound(unmerged.begin(), unmerged.end(), index),
                    index);
    touch(p, 0);
  }
  return index;
}

void RatchetTree::update_leaf(LeafIndex leaf_index, LeafNode leaf) {
  set_leaf(leaf_index, std::move(leaf));
  blank_direct_path(leaf_index);
}

void RatchetTree::remove_leaf(LeafIndex leaf_index) {
  blank_leaf(leaf_index);
  blank_direct_path(leaf_index);
  truncate();
}

void RatchetTree::truncate() {
  uint32_t last = leaf_count();
  while (last > 0 && !leaves_[last - 1]) --last;
  // `last` is one more than the rightmost non-blank leaf: keep the smallest
  // power of two leaves above that leaf.
  uint32_t keep = 1;
  while (keep < last) keep *= 2;
  if (keep >= leaf_count()) return;
  leaves_.resize(keep);
  parents_.resize(keep - 1);
  const uint32_t width = node_width(keep);
  filled_.resize(width);
  hashes_.resize(width);
  hash_fresh_.resize(width);
}

LeafIndex RatchetTree::leftmost_blank_leaf(LeafIndex from) const {
  for (uint32_t i = from.value(); i < leaf_count(); ++i)
    if (!leaves_[i]) return LeafIndex{i};
  return LeafIndex{leaf_count()};
}

bool RatchetTree::subtree_is_blank(NodeIndex node) const {
  return node.value() >= filled_.size() || filled_[node.value()] == 0;
}

void RatchetTree::resolve(NodeIndex node, std::span<const LeafIndex> excluded,
                          std::vector<NodeIndex>& out) const {
  if (subtree_is_blank(node)) return;
  if (is_leaf_node(node)) {
    if (!contains_sorted(excluded, node_to_leaf(node))) out.push_back(node);
    return;
  }
  if (const ParentNode* p = parent_node(node)) {
    out.push_back(node);
    for (LeafIndex leaf_index : p->unmerged_leaves)
      if (!contains_sorted(excluded, leaf_index))
        out.push_back(leaf_to_node(leaf_index));
    return;
  }
  resolve(left(node), excluded, out);
  resolve(right(node), excluded, out);
}

std::vector<NodeIndex> RatchetTree::resolution(
    NodeIndex node, std::span<const LeafIndex> excluded) const {
  std::vector<NodeIndex> out;
  resolve(node, excluded, out);
  return out;
}

std::vector<PathStep> RatchetTree::filtered_direct_path(
    LeafIndex leaf_index) const {
  std::vector<PathStep> steps;
  const uint32_t n = leaf_count();
  const NodeIndex r = root(n);
  for (NodeIndex x = leaf_to_node(leaf_index); x != r;) {
    const NodeIndex s = sibling(x, n);
    x = parent(x, n);
    if (!subtree_is_blank(s)) steps.push_back({x, s});
  }
  return steps;
}

Bytes RatchetTree::hash_node(NodeIndex node, const Bytes& left_hash,
                             const Bytes& right_hash) const {
  Writer w;
  if (is_leaf_node(node)) {
    w.write_u8(kNodeTypeLeaf);
    w.write_u32(node_to_leaf(node).value());
    const LeafNode* l = leaf(node_to_leaf(node));
    w.write_u8(l ? 1 : 0);
    if (l) l->encode(w);
  } else {
    w.write_u8(kNodeTypeParent);
    const ParentNode* p = parent_node(node);
    w.write_u8(p ? 1 : 0);
    if (p) p->encode(w);
    w.write_opaque(left_hash);
    w.write_opaque(right_hash);
  }
  return primitives::sha256(w.bytes());
}

const Bytes& RatchetTree::node_hash(NodeIndex node) const {
  const uint32_t x = node.value();
  check_index(x < hashes_.size());
  if (hash_fresh_[x]) return hashes_[x];
  if (is_leaf_node(node)) {
    hashes_[x] = hash_node(node, {}, {});
  } else {
    const Bytes& l = node_hash(left(node));
    const Bytes& r = node_hash(right(node));
    hashes_[x] = hash_node(node, l, r);
  }
  hash_fresh_[x] = 1;
  return hashes_[x];
}

void RatchetTree::warm_hashes() const {
  const uint32_t n = leaf_count();
  // Subtrees of 2^level leaves, at least 64 leaves each and some 32 in all.
  uint32_t level = 0;
  while ((n >> level) > 32) ++level;
  if (level < 6) {
    (void)tree_hash();
    return;
  }
  const uint32_t count = n >> level;
  // Each subtree writes only its own nodes' cache entries.
  (void)parallel_for(count, kParallelCutOver, [&](size_t i) -> Status {
    const NodeIndex root_of{static_cast<uint32_t>(i << (level + 1)) |
                            ((1u << level) - 1)};
    (void)node_hash(root_of);
    return {};
  });
  (void)tree_hash();
}

Bytes RatchetTree::tree_hash() const {
  if (leaf_count() == 0) return {};
  return node_hash(root_node());
}

Bytes RatchetTree::tree_hash_without(NodeIndex node,
                                     std::span<const LeafIndex> blanked) const {
  if (!subtree_holds_any(node, blanked)) return node_hash(node);
  Writer w;
  if (is_leaf_node(node)) {
    // The only leaf of this subtree is blanked.
    w.write_u8(kNodeTypeLeaf);
    w.write_u32(node_to_leaf(node).value());
    w.write_u8(0);
    return primitives::sha256(w.bytes());
  }
  const Bytes l = tree_hash_without(left(node), blanked);
  const Bytes r = tree_hash_without(right(node), blanked);
  w.write_u8(kNodeTypeParent);
  if (const ParentNode* p = parent_node(node)) {
    ParentNode trimmed = *p;
    std::erase_if(trimmed.unmerged_leaves, [&](LeafIndex leaf_index) {
      return contains_sorted(blanked, leaf_index);
    });
    w.write_u8(1);
    trimmed.encode(w);
  } else {
    w.write_u8(0);
  }
  w.write_opaque(l);
  w.write_opaque(r);
  return primitives::sha256(w.bytes());
}

void RatchetTree::encode(Writer& w) const {
  uint32_t end = node_count();
  while (end > 0 && is_blank(NodeIndex{end - 1})) --end;
  w.write_vector([&](Writer& out) {
    for (uint32_t i = 0; i < end; ++i) {
      const NodeIndex x{i};
      if (is_blank(x)) {
        out.write_u8(0);
        continue;
      }
      out.write_u8(1);
      if (is_leaf_node(x)) {
        out.write_u8(kNodeTypeLeaf);
        leaves_[node_to_leaf(x).value()]->encode(out);
      } else {
        out.write_u8(kNodeTypeParent);
        parents_[i / 2]->encode(out);
      }
    }
  });
}

Result<RatchetTree> RatchetTree::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(Reader body, r.read_vector());
  std::vector<std::optional<LeafNode>> leaves;
  std::vector<std::optional<ParentNode>> parents;
  uint32_t count = 0;
  bool last_blank = true;
  while (!body.empty()) {
    if (count >= node_width(kMaxLeaves))
      return error("ratchet tree: too many nodes");
    const bool at_leaf = is_leaf_node(NodeIndex{count});
    QUV_ASSIGN_OR_RETURN(uint8_t present, body.read_u8());
    if (present > 1) return error("ratchet tree: invalid presence byte");
    last_blank = present == 0;
    if (present == 0) {
      if (at_leaf)
        leaves.emplace_back();
      else
        parents.emplace_back();
    } else {
      QUV_ASSIGN_OR_RETURN(uint8_t node_type, body.read_u8());
      if (node_type != (at_leaf ? kNodeTypeLeaf : kNodeTypeParent))
        return error("ratchet tree: node type does not fit its position");
      if (at_leaf) {
        QUV_ASSIGN_OR_RETURN(LeafNode leaf, LeafNode::decode(body));
        leaves.emplace_back(std::move(leaf));
      } else {
        QUV_ASSIGN_OR_RETURN(ParentNode parent, ParentNode::decode(body));
        parents.emplace_back(std::move(parent));
      }
    }
    ++count;
  }
  if (count == 0) return error("ratchet tree: no nodes");
  if (last_blank) return error("ratchet tree: last node is blank");

  uint32_t n_leaves = 1;
  while (n_leaves < count / 2 + 1) n_leaves *= 2;
  RatchetTree tree;
  tree.leaves_ = std::move(leaves);
  tree.parents_ = std::move(parents);
  tree.leaves_.resize(n_leaves);
  tree.parents_.resize(n_leaves - 1);
  const uint32_t width = node_width(n_leaves);
  tree.filled_.assign(width, 0);
  tree.hashes_.resize(width);
  tree.hash_fresh_.assign(width, 0);
  // Count the non-blank nodes below each node, children before parents
  // (levels ascending).
  for (uint32_t lvl = 0; (uint32_t{1} << lvl) <= n_leaves; ++lvl) {
    const uint32_t step = uint32_t{1} << (lvl + 1);
    for (uint32_t i = (uint32_t{1} << lvl) - 1; i < width; i += step) {
      const NodeIndex x{i};
      uint32_t filled = tree.is_blank(x) ? 0 : 1;
      if (lvl > 0)
        filled +=
            tree.filled_[left(x).value()] + tree.filled_[right(x).value()];
      tree.filled_[i] = filled;
    }
  }
  return tree;
}

bool RatchetTree::operator==(const RatchetTree& other) const {
  return leaves_ == other.leaves_ && parents_ == other.parents_;
}

}  // namespace mls
