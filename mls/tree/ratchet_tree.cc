/*
 * Implements the ratchet tree as per-node shared pointers laid over an optional shared encoding. A
 * decoded tree marks each non-blank node in from_encoded_ and serves it from Encoded, which
 * decodes a node on first request into an atomic slot. A setter stores a new pointer and clears
 * that mark. Every change must end in touch, which adjusts the filled_ counts and marks cached
 * hashes stale up to the root: resolve, filtered_direct_path and the hash cache all rely on it.
 * Hashing and encoding copy the stored bytes of an unchanged node instead of re-encoding it.
 */
#include "mls/tree/ratchet_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "mls/crypto/primitives.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

constexpr uint8_t kNodeTypeLeaf = 1;
constexpr uint8_t kNodeTypeParent = 2;

// True when some leaf of the subtree headed by `node` is in `sorted`.
bool subtree_holds_any(NodeIndex node, std::span<const LeafIndex> sorted) {
  // The subtree of a node at level k spans the node index ± (2^k − 1): node 3 at level 2 has half
  // 3, so it covers nodes 0..6, which are leaves 0..3.
  const uint32_t half = (uint32_t{1} << level(node)) - 1;
  const LeafIndex first_leaf = node_to_leaf(NodeIndex{node.value() - half});
  const LeafIndex last_leaf = node_to_leaf(NodeIndex{node.value() + half});
  // The first listed leaf at or after first_leaf lies in the subtree only when it is not past
  // last_leaf.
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

// The encoding a tree was decoded from: the bytes, where each node's body
// lies in them, and the nodes decoded so far. Immutable once built but for
// that cache, which any thread may fill: each slot is set once, by
// compare-and-swap, and owned here.
struct RatchetTree::Encoded {
  Bytes bytes;
  // Per node index: the body of the node (after its presence and type
  // bytes) is bytes[begin[x], end[x]); equal for a blank node.
  std::vector<uint32_t> begin;
  std::vector<uint32_t> end;
  // Sized to the decoded node count by decode_from. Even slots hold a LeafNode and odd slots a
  // ParentNode, matching the type that leaf() and parent_node() request.
  mutable std::unique_ptr<std::atomic<const void*>[]> decoded;

  Encoded() = default;
  Encoded(const Encoded&) = delete;
  Encoded& operator=(const Encoded&) = delete;
  // The null check on `decoded` covers an Encoded dropped by a failed decode, where the slot array
  // was never made.
  ~Encoded() {
    for (size_t x = 0; x < begin.size() && decoded; ++x) {
      const void* p = decoded[x].load(std::memory_order_relaxed);
      if (p == nullptr) continue;
      if (x % 2 == 0)
        delete static_cast<const LeafNode*>(p);
      else
        delete static_cast<const ParentNode*>(p);
    }
  }

  ByteSpan body(uint32_t x) const {
    // A blank node has begin == end, which gives an empty span.
    return ByteSpan(bytes).subspan(begin[x], end[x] - begin[x]);
  }

  template <typename T>
  const T* node(uint32_t x) const {
    // The acquire load pairs with the acq_rel exchange below, so a pointer seen here refers to a
    // fully built node.
    if (const void* p = decoded[x].load(std::memory_order_acquire))
      return static_cast<const T*>(p);
    // Every node decoded once when the tree was read: it decodes again.
    auto value = decode_all<T>(body(x));
    // These bytes already decoded without error in decode_from, so a failure here is treated as a
    // broken invariant.
    if (!value) std::abort();
    const T* fresh = new T(std::move(*value));
    const void* expected = nullptr;
    // When two threads race, the loser deletes its own copy; a failed exchange leaves the winner's
    // pointer in `expected`, which is returned.
    if (decoded[x].compare_exchange_strong(expected, fresh,
                                           std::memory_order_acq_rel)) {
      return fresh;
    }
    delete fresh;
    return static_cast<const T*>(expected);
  }
};

// One leaf means one node, index 0, and no parents.
RatchetTree::RatchetTree(LeafNode first) {
  resize_nodes(1);
  set_leaf(LeafIndex{0}, std::move(first));
}

// Requires leaves ≥ 1, since the parent arrays get leaves − 1 entries. Node arrays get 2·leaves −
// 1 entries. On growth, the new nodes start blank with zero counts and stale hashes; on shrink,
// the tail is dropped.
void RatchetTree::resize_nodes(uint32_t leaves) {
  from_encoded_.resize(node_width(leaves), 0);
  leaves_.resize(leaves);
  parents_.resize(leaves - 1);
  filled_.resize(node_width(leaves), 0);
  hashes_.resize(leaves - 1);
  hash_fresh_.resize(leaves - 1, 0);
}

uint32_t RatchetTree::node_count() const { return node_width(leaf_count()); }

NodeIndex RatchetTree::root_node() const { return root(leaf_count()); }

// A node set since decoding wins over the stored one; leaf i is node 2i.
const LeafNode* RatchetTree::leaf(LeafIndex leaf_index) const {
  const uint32_t i = leaf_index.value();
  if (i >= leaves_.size()) return nullptr;
  if (leaves_[i]) return leaves_[i].get();
  if (from_encoded(2 * i)) return encoded_->node<LeafNode>(2 * i);
  return nullptr;
}

const ParentNode* RatchetTree::parent_node(NodeIndex node) const {
  // Parent x lives at parents_[x / 2]: node 5 uses slot 2.
  const uint32_t i = node.value() / 2;
  if (is_leaf_node(node) || i >= parents_.size()) return nullptr;
  if (parents_[i]) return parents_[i].get();
  if (from_encoded(node.value()))
    return encoded_->node<ParentNode>(node.value());
  return nullptr;
}

bool RatchetTree::is_blank(NodeIndex node) const {
  const uint32_t x = node.value();
  // The mark is set only for nodes with a non-empty stored body, so a marked node is present.
  if (from_encoded(x)) return false;
  if (is_leaf_node(node)) return x / 2 >= leaves_.size() || !leaves_[x / 2];
  return x / 2 >= parents_.size() || !parents_[x / 2];
}

ByteSpan RatchetTree::encryption_key_view(NodeIndex node) const {
  const uint32_t x = node.value();
  if (from_encoded(x)) {
    // Leaf and parent nodes both begin with encryption_key<V>.
    Reader r(encoded_->body(x));
    // The view points into the shared encoded bytes, with no copy.
    auto key = r.read_vector();
    if (!key) std::abort();
    return key->rest();
  }
  const Bytes* key = encryption_key(node);
  return key ? ByteSpan(*key) : ByteSpan();
}

bool RatchetTree::LeafKeys::supports_credential(uint16_t type) const {
  if (credentials != nullptr)
    return std::find(credentials->begin(), credentials->end(), type) !=
           credentials->end();
  // Reads the list as big-endian pairs: bytes 00 01 00 02 list types 1 and 2. A trailing odd byte
  // is never read.
  for (size_t i = 0; i + 1 < credentials_encoded.size(); i += 2) {
    const uint16_t listed = static_cast<uint16_t>(credentials_encoded[i] << 8 |
                                                  credentials_encoded[i + 1]);
    if (listed == type) return true;
  }
  return false;
}

std::optional<RatchetTree::LeafKeys> RatchetTree::leaf_keys(
    LeafIndex leaf_index) const {
  const uint32_t x = 2 * leaf_index.value();
  LeafKeys out;
  if (from_encoded(x)) {
    // RFC 9420 §7.2: encryption_key, signature_key, the credential (its
    // type, then one vector for either kind) and the capabilities, whose
    // fifth list is the credential types.
    Reader r(encoded_->body(x));
    auto vector_at = [&r]() {
      auto v = r.read_vector();
      if (!v) std::abort();  // the node decoded when the tree was read
      return v->rest();
    };
    out.encryption_key = vector_at();
    out.signature_key = vector_at();
    auto type = r.read_u16();
    if (!type) std::abort();
    out.credential_type = *type;
    (void)vector_at();
    // Skips the first four capability lists, leaving the fifth, the credential types.
    for (int i = 0; i < 4; ++i) (void)vector_at();
    out.credentials_encoded = vector_at();
    return out;
  }
  const LeafNode* l = leaf(leaf_index);
  if (l == nullptr) return std::nullopt;
  out.encryption_key = l->encryption_key;
  out.signature_key = l->signature_key;
  out.credential_type = l->credential.credential_type;
  // Points into the decoded leaf, so it stays valid only while that leaf is held.
  out.credentials = &l->capabilities.credentials;
  return out;
}

const Bytes* RatchetTree::encryption_key(NodeIndex node) const {
  if (is_leaf_node(node)) {
    const LeafNode* l = leaf(node_to_leaf(node));
    return l ? &l->encryption_key : nullptr;
  }
  const ParentNode* p = parent_node(node);
  return p ? &p->encryption_key : nullptr;
}

// Walks from `node` to the root, adding filled_delta to each subtree count and marking each
// parent's cached hash stale. In a 4-leaf tree, blanking leaf 2 (node 4) lowers the counts of
// nodes 4, 5 and 3. A delta of 0 only invalidates hashes.
void RatchetTree::touch(NodeIndex node, int filled_delta) {
  const uint32_t n = leaf_count();
  const NodeIndex r = root(n);
  for (NodeIndex x = node;; x = parent(x, n)) {
    uint32_t& filled = filled_[x.value()];
    // The signed delta goes through int64_t, so −1 applies to the unsigned count.
    filled = static_cast<uint32_t>(static_cast<int64_t>(filled) + filled_delta);
    if (!is_leaf_node(x)) hash_fresh_[x.value() / 2] = 0;
    if (x == r) break;
  }
}

void RatchetTree::set_leaf(LeafIndex leaf_index, LeafNode leaf) {
  check_index(leaf_index.value() < leaves_.size());
  const NodeIndex x = leaf_to_node(leaf_index);
  // The counts rise only when a blank slot fills; replacing a present node leaves them as they
  // were.
  const int delta = is_blank(x) ? 1 : 0;
  leaves_[leaf_index.value()] =
      std::make_shared<const LeafNode>(std::move(leaf));
  // Clearing the mark sends later reads, hashing and encoding to leaves_ instead of the stale
  // stored body.
  if (from_encoded(x.value())) from_encoded_[x.value()] = 0;
  touch(x, delta);
}

void RatchetTree::blank_leaf(LeafIndex leaf_index) {
  check_index(leaf_index.value() < leaves_.size());
  const NodeIndex x = leaf_to_node(leaf_index);
  // Returning early for a blank node keeps touch from subtracting twice.
  if (is_blank(x)) return;
  leaves_[leaf_index.value()].reset();
  if (from_encoded(x.value())) from_encoded_[x.value()] = 0;
  touch(x, -1);
}

void RatchetTree::set_parent(NodeIndex node, ParentNode parent) {
  check_index(!is_leaf_node(node) && node.value() / 2 < parents_.size());
  const int delta = is_blank(node) ? 1 : 0;
  parents_[node.value() / 2] =
      std::make_shared<const ParentNode>(std::move(parent));
  if (from_encoded(node.value())) from_encoded_[node.value()] = 0;
  touch(node, delta);
}

void RatchetTree::blank_parent(NodeIndex node) {
  check_index(!is_leaf_node(node) && node.value() / 2 < parents_.size());
  if (is_blank(node)) return;
  parents_[node.value() / 2].reset();
  if (from_encoded(node.value())) from_encoded_[node.value()] = 0;
  touch(node, -1);
}

void RatchetTree::blank_direct_path(LeafIndex leaf_index) {
  check_index(leaf_index.value() < leaves_.size());
  for (NodeIndex p : direct_path(leaf_to_node(leaf_index), leaf_count()))
    blank_parent(p);
}

// Doubling puts the old tree in the left half and moves the root. Because the new right half and
// the new root are blank, the new root's count equals the old root's: with n = 2, filled_[3] takes
// filled_[1].
void RatchetTree::extend() {
  const uint32_t n = leaf_count();
  // An empty tree grows to one blank leaf.
  if (n == 0) {
    resize_nodes(1);
    return;
  }
  const NodeIndex old_root = root(n);
  resize_nodes(2 * n);
  filled_[root(2 * n).value()] = filled_[old_root.value()];
}

Result<LeafIndex> RatchetTree::add_leaf(LeafNode leaf, LeafIndex from) {
  const LeafIndex index = leftmost_blank_leaf(from);
  // When no leaf is blank, index is leaf_count(), which after extend() is the first leaf of the
  // new right half.
  if (index.value() == leaf_count()) {
    if (leaf_count() >= kMaxLeaves) return error("ratchet tree: tree is full");
    extend();
  }
  set_leaf(index, std::move(leaf));
  for (NodeIndex p : direct_path(leaf_to_node(index), leaf_count())) {
    // Blank parents record no unmerged leaves.
    const ParentNode* current = parent_node(p);
    if (current == nullptr) continue;
    // Nodes are shared with other copies of the tree: change a copy.
    auto changed = std::make_shared<ParentNode>(*current);
    auto& unmerged = changed->unmerged_leaves;
    // Inserting at lower_bound keeps the list ascending, which resolution order and
    // tree_hash_without rely on.
    unmerged.insert(std::lower_bound(unmerged.begin(), unmerged.end(), index),
                    index);
    parents_[p.value() / 2] = std::move(changed);
    // The node stays non-blank, so touch with delta 0 only marks the hashes on the path stale.
    from_encoded_[p.value()] = 0;
    touch(p, 0);
  }
  return index;
}

void RatchetTree::update_leaf(LeafIndex leaf_index, LeafNode leaf) {
  set_leaf(leaf_index, std::move(leaf));
  // The leaf is set before its path is blanked; each step touches the counts and hashes.
  blank_direct_path(leaf_index);
}

void RatchetTree::remove_leaf(LeafIndex leaf_index) {
  blank_leaf(leaf_index);
  blank_direct_path(leaf_index);
  // Truncating after blanking lets a removed rightmost leaf shrink the tree.
  truncate();
}

void RatchetTree::truncate() {
  // With 8 leaves and rightmost non-blank leaf 2: last = 3, so keep = 4 and the tree halves once.
  // With all leaves blank: last = 0, so keep = 1.
  uint32_t last = leaf_count();
  while (last > 0 && is_blank(leaf_to_node(LeafIndex{last - 1}))) --last;
  // `last` is one more than the rightmost non-blank leaf: keep the smallest
  // power of two leaves above that leaf.
  uint32_t keep = 1;
  while (keep < last) keep *= 2;
  // Truncation never grows the tree.
  if (keep >= leaf_count()) return;
  // The kept nodes keep their indices, so their counts and cached hashes still describe them.
  resize_nodes(keep);
}

LeafIndex RatchetTree::leftmost_blank_leaf(LeafIndex from) const {
  // A linear scan from `from`; the caller vouches for the leaves before it.
  for (uint32_t i = from.value(); i < leaf_count(); ++i)
    if (is_blank(leaf_to_node(LeafIndex{i}))) return LeafIndex{i};
  return LeafIndex{leaf_count()};
}

bool RatchetTree::subtree_is_blank(NodeIndex node) const {
  // This is an O(1) test through the subtree counts that touch maintains.
  return node.value() >= filled_.size() || filled_[node.value()] == 0;
}

void RatchetTree::resolve(NodeIndex node, std::span<const LeafIndex> excluded,
                          std::vector<NodeIndex>& out) const {
  // Pruning on the count skips a whole blank subtree without visiting it.
  if (subtree_is_blank(node)) return;
  if (is_leaf_node(node)) {
    if (!contains_sorted(excluded, node_to_leaf(node))) out.push_back(node);
    return;
  }
  // A non-blank parent and its unmerged leaves stand for its entire subtree, so recursion stops
  // there.
  if (const ParentNode* p = parent_node(node)) {
    out.push_back(node);
    for (LeafIndex leaf_index : p->unmerged_leaves)
      if (!contains_sorted(excluded, leaf_index))
        out.push_back(leaf_to_node(leaf_index));
    return;
  }
  // Under a blank parent, the left child is resolved before the right, which keeps the result in
  // tree order.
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
  // A step is kept only when the copath child's subtree holds a non-blank node. With 4 leaves and
  // leaf 1 blank, leaf 0 skips parent 1 and keeps {3, 5} when leaves 2 or 3 are present.
  for (NodeIndex x = leaf_to_node(leaf_index); x != r;) {
    const NodeIndex s = sibling(x, n);
    x = parent(x, n);
    if (!subtree_is_blank(s)) steps.push_back({x, s});
  }
  return steps;
}

RatchetTree::Hash RatchetTree::hash_node(NodeIndex node, ByteSpan left_hash,
                                         ByteSpan right_hash) const {
  // RFC 9420 §7.8: the TreeHashInput of the node, streamed into one digest
  // context of this thread. Stored node bodies go in as they are.
  thread_local primitives::Sha256Stream sha;
  const uint32_t x = node.value();
  const bool leaf = is_leaf_node(node);
  // The presence byte of the optional node in TreeHashInput.
  const uint8_t present = is_blank(node) ? 0 : 1;
  if (leaf) {
    const uint32_t i = node_to_leaf(node).value();
    // The leaf index is written as a big-endian u32 after the node type.
    const uint8_t head[] = {kNodeTypeLeaf,
                            static_cast<uint8_t>(i >> 24),
                            static_cast<uint8_t>(i >> 16),
                            static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i),
                            present};
    sha.update(head);
  } else {
    const uint8_t head[] = {kNodeTypeParent, present};
    sha.update(head);
  }
  // The stored body is the node's own encoding, so it is hashed as it is instead of being
  // re-encoded.
  if (from_encoded(x)) {
    sha.update(encoded_->body(x));
  } else if (leaf ? leaves_[x / 2] != nullptr : parents_[x / 2] != nullptr) {
    Writer w;
    if (leaf)
      leaves_[x / 2]->encode(w);
    else
      parents_[x / 2]->encode(w);
    sha.update(w.bytes());
  }
  if (!leaf) {
    for (ByteSpan h : {left_hash, right_hash}) {
      if (h.size() < 64) {
        // A one-byte length (RFC 9420 §2.1.2), as every hash has.
        const uint8_t length[] = {static_cast<uint8_t>(h.size())};
        sha.update(length);
      } else {
        Writer length;
        length.write_varint(h.size());
        sha.update(length.bytes());
      }
      sha.update(h);
    }
  }
  return sha.finish();
}

const RatchetTree::Hash& RatchetTree::parent_hash_cached(NodeIndex node) const {
  const uint32_t i = node.value() / 2;
  // Hashes are recomputed only when stale. The children's fresh hashes are reused, so a clean
  // subtree costs one cache lookup.
  if (!hash_fresh_[i]) {
    const Hash l = node_hash_array(left(node));
    const Hash r = node_hash_array(right(node));
    hashes_[i] = hash_node(node, l, r);
    hash_fresh_[i] = 1;
  }
  return hashes_[i];
}

RatchetTree::Hash RatchetTree::node_hash_array(NodeIndex node) const {
  // Leaf hashes are not cached; each one costs a single digest of the leaf's encoding.
  if (is_leaf_node(node)) return hash_node(node, {}, {});
  return parent_hash_cached(node);
}

Bytes RatchetTree::node_hash(NodeIndex node) const {
  // Out-of-range nodes abort here instead of indexing past the cache.
  check_index(node.value() < node_count());
  const Hash h = node_hash_array(node);
  return Bytes(h.begin(), h.end());
}

void RatchetTree::warm_hashes() const {
  // Serial: hashing subtrees on worker threads crashed under Wine on two
  // cores (a heap block freed twice on a worker), so the cache is filled
  // on the calling thread until the concurrent path is proven sound.
  (void)tree_hash();
}

Bytes RatchetTree::tree_hash() const {
  if (leaf_count() == 0) return {};
  return node_hash(root_node());
}

Bytes RatchetTree::tree_hash_without(NodeIndex node,
                                     std::span<const LeafIndex> blanked) const {
  // A subtree that holds no blanked leaf hashes as usual, which can use the cache.
  if (!subtree_holds_any(node, blanked)) return node_hash(node);
  Writer w;
  // Builds the same TreeHashInput layout as hash_node, but into a buffer, for the nodes on paths
  // to blanked leaves.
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
  // The parent keeps its own presence; only the blanked leaves leave its unmerged list.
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

// Encoding omits trailing blank nodes, so it stops after the last non-blank node.
uint32_t RatchetTree::encoded_end() const {
  uint32_t end = node_count();
  while (end > 0 && is_blank(NodeIndex{end - 1})) --end;
  return end;
}

void RatchetTree::encode_node(Writer& out, uint32_t i) const {
  const NodeIndex x{i};
  if (is_blank(x)) {
    out.write_u8(0);
    return;
  }
  out.write_u8(1);
  out.write_u8(is_leaf_node(x) ? kNodeTypeLeaf : kNodeTypeParent);
  // A stored body is copied as it is, after the presence and type bytes written above.
  if (from_encoded(i))
    out.write_bytes(encoded_->body(i));
  else if (is_leaf_node(x))
    leaves_[i / 2]->encode(out);
  else
    parents_[i / 2]->encode(out);
}

void RatchetTree::encode(Writer& w) const {
  const uint32_t end = encoded_end();
  w.write_vector([&](Writer& out) {
    for (uint32_t i = 0; i < end; ++i) encode_node(out, i);
  });
}

// Adds up each node's size: a stored node is its presence and type bytes plus its body, and any
// other node is encoded into a scratch writer. The varint length is added last: a body of 100
// bytes needs a 2-byte varint, which gives 102.
size_t RatchetTree::encoded_size() const {
  const uint32_t end = encoded_end();
  size_t body = 0;
  Writer one;
  for (uint32_t i = 0; i < end; ++i) {
    if (from_encoded(i)) {
      body += 2 + encoded_->body(i).size();
      continue;
    }
    encode_node(one, i);
    body += one.size();
    one = Writer();
  }
  Writer header;
  header.write_varint(body);
  return header.size() + body;
}

void RatchetTree::encode_in_pieces(
    size_t size, const std::function<void(ByteSpan)>& put) const {
  constexpr size_t kPiece = 16384;
  const uint32_t end = encoded_end();
  // The body's length is the total less its own varint (1, 2 or 4 bytes).
  size_t body = size;
  // Recovers the body length from the total by trying each varint width. For size 102, 101 does
  // not fit in 1 byte, but 100 fits in 2, so body = 100.
  for (size_t header : {1, 2, 4}) {
    Writer w;
    w.write_varint(size - header);
    if (w.size() == header) {
      body = size - header;
      break;
    }
  }
  Writer piece;
  piece.write_varint(body);
  for (uint32_t i = 0; i < end; ++i) {
    encode_node(piece, i);
    // A piece is flushed once it reaches kPiece, so one large node can make a piece longer than
    // that.
    if (piece.size() >= kPiece) {
      put(piece.bytes());
      piece = Writer();
    }
  }
  if (piece.size() > 0) put(piece.bytes());
}

Result<RatchetTree> RatchetTree::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(Reader body, r.read_vector());
  auto encoded = std::make_shared<Encoded>();
  // Copies the node list so that the tree owns the bytes its offsets refer to.
  encoded->bytes.assign(body.rest().begin(), body.rest().end());
  Reader copy(encoded->bytes);
  return decode_from(std::move(encoded), copy);
}

Result<RatchetTree> RatchetTree::decode_owned(Bytes bytes) {
  auto encoded = std::make_shared<Encoded>();
  encoded->bytes = std::move(bytes);
  Reader r(encoded->bytes);
  QUV_ASSIGN_OR_RETURN(Reader body, r.read_vector());
  // Trailing bytes after the list are refused.
  QUV_TRY(r.expect_end());
  return decode_from(std::move(encoded), body);
}

// `body` reads the node list inside encoded->bytes.
Result<RatchetTree> RatchetTree::decode_from(std::shared_ptr<Encoded> encoded,
                                             Reader& body) {
  // begin and end hold absolute offsets into encoded->bytes, so body() works whether the list
  // starts at offset 0 or after a length prefix.
  const size_t base =
      static_cast<size_t>(body.rest().data() - encoded->bytes.data());
  uint32_t count = 0;
  bool last_blank = true;
  while (!body.empty()) {
    // Caps the node count before anything is stored for an oversized list.
    if (count >= node_width(kMaxLeaves))
      return error("ratchet tree: too many nodes");
    // Leaves sit at even node indices.
    const bool at_leaf = is_leaf_node(NodeIndex{count});
    QUV_ASSIGN_OR_RETURN(uint8_t present, body.read_u8());
    if (present > 1) return error("ratchet tree: invalid presence byte");
    last_blank = present == 0;
    // For a blank node, begin and end both equal `start`, which marks it blank.
    const uint32_t start = static_cast<uint32_t>(base + body.consumed());
    if (present == 1) {
      QUV_ASSIGN_OR_RETURN(uint8_t node_type, body.read_u8());
      if (node_type != (at_leaf ? kNodeTypeLeaf : kNodeTypeParent))
        return error("ratchet tree: node type does not fit its position");
      // Each node is decoded once here, to refuse a malformed one now; it
      // is kept encoded and decoded again only when asked for.
      const size_t from = body.consumed();
      if (at_leaf) {
        QUV_TRY(LeafNode::decode(body));
      } else {
        QUV_TRY(ParentNode::decode(body));
      }
      // The body starts after the presence and type bytes, as body() and encode_node expect.
      encoded->begin.push_back(static_cast<uint32_t>(base + from));
    } else {
      encoded->begin.push_back(start);
    }
    encoded->end.push_back(static_cast<uint32_t>(base + body.consumed()));
    ++count;
  }
  if (count == 0) return error("ratchet tree: no nodes");
  if (last_blank) return error("ratchet tree: last node is blank");
  // One slot for each listed node; only these indices can be marked as stored.
  encoded->decoded = std::make_unique<std::atomic<const void*>[]>(count);

  // Chooses the smallest power-of-two leaf count whose tree covers `count` nodes: 5 nodes gives 3
  // then 4 leaves (7 nodes), and the last two are blank.
  uint32_t n_leaves = 1;
  while (n_leaves < count / 2 + 1) n_leaves *= 2;
  RatchetTree tree;
  tree.resize_nodes(n_leaves);
  for (uint32_t x = 0; x < count; ++x)
    tree.from_encoded_[x] = encoded->end[x] > encoded->begin[x] ? 1 : 0;
  tree.encoded_ = std::move(encoded);
  const uint32_t width = node_width(n_leaves);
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

// Compares node contents, not storage, so a decoded tree equals a built tree with the same nodes.
bool RatchetTree::operator==(const RatchetTree& other) const {
  if (leaf_count() != other.leaf_count()) return false;
  for (uint32_t x = 0; x < node_count(); ++x) {
    const NodeIndex node{x};
    if (is_blank(node) != other.is_blank(node)) return false;
    if (is_blank(node)) continue;
    if (is_leaf_node(node)
            ? *leaf(node_to_leaf(node)) != *other.leaf(node_to_leaf(node))
            : *parent_node(node) != *other.parent_node(node))
      return false;
  }
  return true;
}

}  // namespace mls
