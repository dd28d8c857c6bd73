// Validation of leaf nodes (RFC 9420 §7.3) and of whole ratchet trees as a
// joiner receives them (RFC 9420 §7.9.2, §12.4.3.1, §13).
#ifndef MLS_TREE_TREE_VALIDATION_H_
#define MLS_TREE_TREE_VALIDATION_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/tree/extension.h"
#include "mls/tree/leaf_node.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/registry.h"

namespace mls {

// The group parameters a leaf node is checked against. Borrowed views: the
// referenced bytes and list must outlive the call.
struct LeafNodeRules {
  // The group's id, signed into update and commit leaves.
  ByteSpan group_id;
  uint16_t version = 1;  // mls10
  uint16_t cipher_suite = kCipherSuiteX25519Aes128GcmSha256Ed25519;
  // The group context's extensions; its required_capabilities (if any) must
  // be met. nullptr means none.
  const ExtensionList* group_extensions = nullptr;
  // When set (seconds since the Unix epoch), a key-package leaf's lifetime
  // must include it.
  std::optional<uint64_t> now;
  // When non-zero, the longest lifetime (not_after - not_before) accepted.
  uint64_t max_lifetime = 0;
  // Set when the caller has itself verified the signatures of this very
  // encoding (a key package it validated before): they are not verified
  // again. Every other check still runs.
  bool signatures_verified = false;
};

// The checks of RFC 9420 §7.3 that need only the leaf itself: its signature
// (with `leaf_index` and the group id for update and commit leaves; unless
// rules.signatures_verified), its
// source when `expected_source` is set, its capabilities listing the group's
// version and cipher suite and its own credential type, every extension it
// carries listed in its capabilities (and none twice), every group context
// extension and the group's required capabilities supported, and its
// lifetime as the rules ask. Returns the first failure.
[[nodiscard]] Status validate_leaf_node(
    const CipherSuite& suite, const LeafNode& leaf, LeafIndex leaf_index,
    const LeafNodeRules& rules,
    std::optional<LeafNodeSource> expected_source = std::nullopt);

// The checks of RFC 9420 §7.3 against the other members, for `leaf` about
// to sit at `leaf_index` of `tree` (or already placed there): each side
// supports the other's credential type, no other leaf has the same signature
// key, and no node has the same encryption key. A different leaf that `leaf`
// replaces counts as another node, so an Update or a commit must bring a new
// encryption key.
[[nodiscard]] Status validate_leaf_in_tree(const RatchetTree& tree,
                                           const LeafNode& leaf,
                                           LeafIndex leaf_index);

// The facts validate_leaf_in_tree reads from a tree, gathered once so that
// many leaves (the Adds of one commit) are checked against it in O(1) each
// instead of a scan of the tree per leaf. It borrows `tree`, which must
// outlive it and stay unchanged while it is used.
class TreeKeyIndex {
 public:
  explicit TreeKeyIndex(const RatchetTree& tree);
  // The result of validate_leaf_in_tree(tree, leaf, leaf_index), the same
  // error text included.
  [[nodiscard]] Status check(const LeafNode& leaf, LeafIndex leaf_index) const;

 private:
  // The number of leaves not supporting credential type `type`.
  size_t leaves_not_supporting(uint16_t type) const;

  const RatchetTree& tree_;
  std::unordered_map<std::string_view, uint32_t> signature_keys_;
  std::unordered_map<std::string_view, uint32_t> encryption_keys_;
  // Credential types in use, with the number of leaves of each.
  std::map<uint16_t, uint32_t> credential_types_;
  mutable std::map<uint16_t, size_t> not_supporting_;
};

// Validates a received tree: every non-blank parent is parent-hash valid;
// every non-blank leaf passes validate_leaf_node (any source); credential
// types are mutually supported; signature keys are unique among leaves and
// encryption keys among all nodes; every unmerged_leaves list is strictly
// increasing and names non-blank leaves below its node, listed as well at
// every non-blank node in between. The caller compares the tree hash with
// the group context's. Work is O(n log n) in the number of leaves.
[[nodiscard]] Status validate_ratchet_tree(const CipherSuite& suite,
                                           const RatchetTree& tree,
                                           const LeafNodeRules& rules);

}  // namespace mls

#endif  // MLS_TREE_TREE_VALIDATION_H_
