// The ratchet tree (RFC 9420 §7): leaf and parent nodes in array order, with
// the operations that proposals and update paths perform on it, resolutions,
// filtered direct paths and tree hashes (RFC 9420 §7.8).
#ifndef MLS_TREE_RATCHET_TREE_H_
#define MLS_TREE_RATCHET_TREE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/leaf_node.h"
#include "mls/tree/parent_node.h"
#include "mls/tree/tree_index.h"

namespace mls {

// One step of a filtered direct path: a parent node and its child on the
// copath of the leaf.
struct PathStep {
  NodeIndex node;
  NodeIndex copath_child;
  bool operator==(const PathStep&) const = default;
};

// RatchetTree is a value. Its nodes are immutable and shared between
// copies: copying a tree copies one pointer per node and the hash cache,
// and a change replaces the node in the changed copy only. A decoded tree
// keeps the encoding it came from and reads its nodes from there until a
// change replaces them: a node is decoded when it is first asked for, and
// hashing or encoding an unchanged node copies its bytes. It always holds
// a power of two leaves (zero only for a default-constructed tree). Leaves
// are addressed by leaf index, parents by node index.
//
// Tree hashes are cached for the parent nodes (a leaf's is one hash of its
// encoding, made again when needed). A change to a node marks it and its
// ancestors stale, so after one change `tree_hash` rehashes only that path.
// Each node also counts the non-blank nodes below it, so resolutions and
// filtered direct paths skip blank subtrees at once. The const hash accessors
// fill the cache and so must not be called from two threads on one tree.
//
// Hashes use SHA-256, the hash of the one cipher suite this library speaks.
class RatchetTree {
 public:
  // A tree of no leaves; only useful as a placeholder before assignment.
  RatchetTree() = default;
  // A one-leaf tree holding `first`: the tree of a group just created.
  explicit RatchetTree(LeafNode first);

  // The encoding `optional<Node> ratchet_tree<V>` (RFC 9420 §12.4.3.3):
  // nodes in array order, trailing blank nodes left out.
  void encode(Writer& w) const;
  // Decodes that encoding and extends it with blank nodes to a full tree.
  // Fails on truncated input, on a node whose type does not fit its position
  // (leaves at even indices), on an empty list or one that ends in a blank
  // node, and on more than kMaxLeaves leaves. Says nothing of the tree's
  // validity beyond its shape; see tree_validation.h.
  [[nodiscard]] static Result<RatchetTree> decode(Reader& r);
  // The same for `bytes` holding exactly that encoding, which the tree
  // keeps instead of a copy.
  [[nodiscard]] static Result<RatchetTree> decode_owned(Bytes bytes);
  // The size in bytes of that encoding.
  size_t encoded_size() const;
  // The same encoding handed to `put` in pieces of some kilobytes, in
  // order, so that a large tree is never held encoded whole. `size` is
  // encoded_size() of this tree. `put` must not change the tree.
  void encode_in_pieces(size_t size,
                        const std::function<void(ByteSpan)>& put) const;
  bool operator==(const RatchetTree& other) const;

  uint32_t leaf_count() const { return static_cast<uint32_t>(leaves_.size()); }
  // Number of nodes, 2 * leaf_count() - 1 (0 for an empty tree).
  uint32_t node_count() const;
  // Root node index. Requires leaf_count() > 0.
  NodeIndex root_node() const;

  // The leaf at `leaf_index`, or nullptr when it is blank or out of range.
  const LeafNode* leaf(LeafIndex leaf_index) const;
  // The parent node at node index `node`, or nullptr when it is blank, a
  // leaf position or out of range.
  const ParentNode* parent_node(NodeIndex node) const;
  // True when node `node` is blank or out of range.
  bool is_blank(NodeIndex node) const;
  // The HPKE public key of node `node` (leaf or parent), or nullptr when the
  // node is blank.
  const Bytes* encryption_key(NodeIndex node) const;
  // The same bytes as a view, read without decoding the node; empty when
  // it is blank or out of range. Valid while the tree lives unchanged.
  ByteSpan encryption_key_view(NodeIndex node) const;

  // What checking a new leaf against the others reads of a leaf (RFC 9420
  // §7.3), viewed in place without decoding it. Valid while the tree lives
  // unchanged.
  struct LeafKeys {
    ByteSpan encryption_key;
    ByteSpan signature_key;
    uint16_t credential_type = 0;
    // True when the leaf's capabilities list credential type `type`.
    bool supports_credential(uint16_t type) const;

    // The capabilities' credential list: big-endian u16s, or decoded.
    ByteSpan credentials_encoded;
    const std::vector<uint16_t>* credentials = nullptr;
  };
  // The facts of leaf `leaf_index`; nullopt when it is blank or out of
  // range.
  std::optional<LeafKeys> leaf_keys(LeafIndex leaf_index) const;

  // Sets or blanks one node. Indices must be in range (leaf_index <
  // leaf_count(), `node` an odd index below node_count()); out-of-range
  // indices are a broken invariant and abort.
  void set_leaf(LeafIndex leaf_index, LeafNode leaf);
  void blank_leaf(LeafIndex leaf_index);
  void set_parent(NodeIndex node, ParentNode parent);
  void blank_parent(NodeIndex node);

  // Blanks every parent on the direct path of leaf `leaf_index`.
  void blank_direct_path(LeafIndex leaf_index);

  // The Add of RFC 9420 §12.1.1: puts `leaf` into the leftmost blank leaf,
  // extending the tree when none is blank, and records it as unmerged at
  // every non-blank parent above it. Returns its leaf index. Fails only when
  // the tree would exceed kMaxLeaves leaves. The search for the blank leaf
  // starts at `from`, which the caller knows has no blank leaf left of it:
  // several Adds in a row pass the index after the one last added, so that
  // n Adds cost O(n), not O(n^2).
  [[nodiscard]] Result<LeafIndex> add_leaf(LeafNode leaf,
                                           LeafIndex from = LeafIndex{0});
  // The Update of RFC 9420 §12.1.2: replaces the leaf and blanks its direct
  // path. Requires a leaf index in range.
  void update_leaf(LeafIndex leaf_index, LeafNode leaf);
  // The Remove of RFC 9420 §12.1.3: blanks the leaf and its direct path,
  // then truncates. Requires a leaf index in range.
  void remove_leaf(LeafIndex leaf_index);
  // Halves the tree while its right half holds only blank nodes (never below
  // one leaf).
  void truncate();

  // The resolution of `node` (RFC 9420 §4.1.1): node indices of the nearest
  // non-blank nodes below it, each followed by its unmerged leaves, in order.
  // Leaves whose leaf index is in `excluded` (sorted) are left out.
  std::vector<NodeIndex> resolution(
      NodeIndex node, std::span<const LeafIndex> excluded = {}) const;
  // True when `node` and every node below it are blank.
  bool subtree_is_blank(NodeIndex node) const;
  // The filtered direct path of leaf `leaf_index` (RFC 9420 §4.1.2), from
  // the leaf's side up to the root, each step with its copath child.
  std::vector<PathStep> filtered_direct_path(LeafIndex leaf_index) const;

  // Index of the leftmost blank leaf at or after `from` (leaf_count() when
  // none is blank there).
  LeafIndex leftmost_blank_leaf(LeafIndex from = LeafIndex{0}) const;

  // The tree hash of the root; empty for an empty tree.
  Bytes tree_hash() const;
  // Computes every stale node hash now, the subtrees below the top levels
  // on worker threads: after a decode every node is stale, and hashing a
  // large tree is independent work per subtree. Like the other hash
  // accessors it must not run beside another call on the same tree.
  void warm_hashes() const;
  // The tree hash of node `node` (which must be in range).
  Bytes node_hash(NodeIndex node) const;
  // The tree hash of `node` in a copy of the tree where the leaves in
  // `blanked` (sorted leaf indices) are blank and left out of every
  // unmerged_leaves list: the original sibling tree hash of RFC 9420 §7.9.
  // Only paths down to those leaves are rehashed.
  Bytes tree_hash_without(NodeIndex node,
                          std::span<const LeafIndex> blanked) const;

 private:
  struct Encoded;
  void touch(NodeIndex node, int filled_delta);
  bool from_encoded(uint32_t node) const {
    return node < from_encoded_.size() && from_encoded_[node] != 0;
  }
  static Result<RatchetTree> decode_from(std::shared_ptr<Encoded> encoded,
                                         Reader& body);
  uint32_t encoded_end() const;
  void encode_node(Writer& w, uint32_t node) const;
  void extend();
  void resolve(NodeIndex node, std::span<const LeafIndex> excluded,
               std::vector<NodeIndex>& out) const;
  using Hash = std::array<uint8_t, 32>;
  Hash hash_node(NodeIndex node, ByteSpan left_hash, ByteSpan right_hash) const;
  const Hash& parent_hash_cached(NodeIndex node) const;
  Hash node_hash_array(NodeIndex node) const;
  void resize_nodes(uint32_t leaves);

  // The encoding the tree was decoded from, shared by its copies.
  std::shared_ptr<const Encoded> encoded_;
  // Per node index: 1 while the node is the (non-blank) one in encoded_.
  std::vector<uint8_t> from_encoded_;
  // Nodes set since: null for a blank node or one still in encoded_.
  std::vector<std::shared_ptr<const LeafNode>> leaves_;
  // Parent node x lives at parents_[x / 2].
  std::vector<std::shared_ptr<const ParentNode>> parents_;
  // Non-blank nodes in the subtree of each node, by node index.
  std::vector<uint32_t> filled_;
  // The tree hash of parent node x at hashes_[x / 2], valid when
  // hash_fresh_[x / 2] is set.
  mutable std::vector<Hash> hashes_;
  mutable std::vector<uint8_t> hash_fresh_;
};

}  // namespace mls

#endif  // MLS_TREE_RATCHET_TREE_H_
