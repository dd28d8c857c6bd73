// Typed indices into the ratchet tree (RFC 9420 §4.1, Appendix C).
//
// A leaf is addressed two ways: by its leaf index (0, 1, 2, ... among the
// leaves) and by its node index in the array of all nodes (2 * leaf index).
// Parents have node indices only. Mixing the two is a silent fault, so each
// has its own type: neither converts to the other, nor to or from an
// integer, except through the named functions below and the explicit
// constructor. The integer form stays at the borders: the TLS encoding
// (uint32), stored rows and the C interface.
#ifndef MLS_TREE_TREE_INDEX_H_
#define MLS_TREE_TREE_INDEX_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <type_traits>

namespace mls {

// A 32-bit tree index of one kind, told apart from the other kind by `Tag`.
// A value type: copyable, totally ordered and hashable like its integer.
template <typename Tag>
class TreeIndex {
 public:
  // Index 0.
  constexpr TreeIndex() = default;
  // The index whose value is `value`. Explicit, so a bare integer never
  // becomes an index by accident.
  constexpr explicit TreeIndex(uint32_t value) : value_(value) {}

  // The integer form, for array subscripts, arithmetic of the tree math and
  // the wire and storage borders.
  [[nodiscard]] constexpr uint32_t value() const { return value_; }

  constexpr auto operator<=>(const TreeIndex&) const = default;

  // Writes the integer (for test failure messages and logs).
  friend std::ostream& operator<<(std::ostream& os, TreeIndex index) {
    return os << index.value_;
  }

 private:
  uint32_t value_ = 0;
};

struct LeafIndexTag {};
struct NodeIndexTag {};

// The position of a leaf among the leaves: leaf_index in LeafNode
// signatures, Sender, Remove, unmerged_leaves and the secret tree.
using LeafIndex = TreeIndex<LeafIndexTag>;
// The position of a node (leaf or parent) in the array of all nodes.
using NodeIndex = TreeIndex<NodeIndexTag>;

// Node index of leaf `leaf` (2 * leaf). Requires leaf.value() < 2^31.
[[nodiscard]] constexpr NodeIndex leaf_to_node(LeafIndex leaf) {
  return NodeIndex{leaf.value() * 2};
}

// True when node `x` is a leaf (its index is even).
[[nodiscard]] constexpr bool is_leaf_node(NodeIndex x) {
  return (x.value() & 1) == 0;
}

// Leaf index of leaf node `x` (x / 2). Requires is_leaf_node(x).
[[nodiscard]] constexpr LeafIndex node_to_leaf(NodeIndex x) {
  return LeafIndex{x.value() / 2};
}

// The two kinds do not mix: no conversion between them or from an integer
// happens on its own.
static_assert(!std::is_convertible_v<LeafIndex, NodeIndex>);
static_assert(!std::is_convertible_v<NodeIndex, LeafIndex>);
static_assert(!std::is_constructible_v<LeafIndex, NodeIndex>);
static_assert(!std::is_constructible_v<NodeIndex, LeafIndex>);
static_assert(!std::is_convertible_v<uint32_t, LeafIndex>);
static_assert(!std::is_convertible_v<uint32_t, NodeIndex>);
static_assert(!std::is_convertible_v<LeafIndex, uint32_t>);
static_assert(!std::is_convertible_v<NodeIndex, uint32_t>);
static_assert(!std::is_assignable_v<LeafIndex&, NodeIndex>);
static_assert(!std::is_assignable_v<NodeIndex&, LeafIndex>);
static_assert(!std::is_assignable_v<LeafIndex&, uint32_t>);
static_assert(sizeof(LeafIndex) == sizeof(uint32_t));
static_assert(std::is_trivially_copyable_v<LeafIndex>);

}  // namespace mls

// Hashing as the integer, so indices key unordered containers.
template <typename Tag>
struct std::hash<mls::TreeIndex<Tag>> {
  size_t operator()(mls::TreeIndex<Tag> index) const noexcept {
    return std::hash<uint32_t>{}(index.value());
  }
};

#endif  // MLS_TREE_TREE_INDEX_H_
