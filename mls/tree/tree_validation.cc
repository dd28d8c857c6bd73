/*
 * Checks leaf nodes and whole ratchet trees against the rules of RFC 9420 and returns the first
 * failure as an error Status naming where it was found. validate_leaf_node checks a leaf on its
 * own, and validate_leaf_in_tree compares it with every other leaf and node by scanning the tree.
 * TreeKeyIndex counts the tree's keys and credential types once and answers repeated checks from
 * those counts. It falls back to the scan only when a count reports a clash, so the error text is
 * always the scan's. validate_ratchet_tree applies parent-hash, per-leaf, uniqueness and
 * unmerged-leaf checks to a whole tree.
 */
#include "mls/tree/tree_validation.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mls/crypto/parallel.h"
#include "mls/tree/capabilities.h"
#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

bool lists(const std::vector<uint16_t>& values, uint16_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// A key's bytes as a hash-set key; the bytes must outlive the set.
std::string_view key_view(ByteSpan b) {
  // Equal byte strings hash and compare equal as views, so sets of views find duplicates by
  // content.
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string at_leaf(LeafIndex leaf_index) {
  return " (leaf " + std::to_string(leaf_index.value()) + ")";
}

}  // namespace

// Checks run in a fixed order and the first failure is returned. An absent expected_source skips
// the source check.
Status validate_leaf_node(const CipherSuite& suite, const LeafNode& leaf,
                          LeafIndex leaf_index, const LeafNodeRules& rules,
                          std::optional<LeafNodeSource> expected_source) {
  const std::string where = at_leaf(leaf_index);
  if (expected_source && leaf.source != *expected_source)
    return error("leaf node: wrong leaf_node_source" + where);
  if (leaf.encryption_key.size() != suite.hpke_public_key_size() ||
      leaf.signature_key.size() != suite.signature_public_key_size())
    return error("leaf node: key of the wrong size" + where);
  // When the rules mark signatures as already verified, the signature is not checked again.
  if (!rules.signatures_verified &&
      !leaf.verify_signature(suite, rules.group_id, leaf_index))
    return error("leaf node: bad signature" + where);
  const Capabilities& caps = leaf.capabilities;
  if (!lists(caps.versions, rules.version))
    return error("leaf node: protocol version not supported" + where);
  if (!lists(caps.cipher_suites, rules.cipher_suite))
    return error("leaf node: cipher suite not supported" + where);
  if (!caps.supports_credential(leaf.credential.credential_type))
    return error("leaf node: own credential type not in capabilities" + where);
  if (has_duplicate_extensions(leaf.extensions))
    return error("leaf node: duplicate extension" + where);
  for (const Extension& e : leaf.extensions) {
    // The default types may not be listed (RFC 9420 §7.2) but are supported.
    if (!caps.supports_extension(e.extension_type))
      return error("leaf node: extension not in capabilities" + where);
  }
  // A null group_extensions skips every group-context check, required capabilities included.
  if (rules.group_extensions != nullptr) {
    // Every group context extension is mandatory for members (RFC 9420
    // §13.4).
    for (const Extension& e : *rules.group_extensions) {
      if (!caps.supports_extension(e.extension_type))
        return error("leaf node: group context extension not supported" +
                     where);
    }
    if (const Extension* e = find_extension(*rules.group_extensions,
                                            kExtensionRequiredCapabilities)) {
      auto required = decode_all<RequiredCapabilities>(e->extension_data);
      // A required_capabilities extension that fails to decode fails every leaf alike, so its
      // message names the group context and not the leaf.
      if (!required)
        return error("group context: malformed required_capabilities");
      if (!required->met_by(caps))
        return error("leaf node: required capabilities not supported" + where);
    }
  }
  if (leaf.source == LeafNodeSource::kKeyPackage) {
    const Lifetime& life = leaf.lifetime;
    // Ordering the bounds first keeps not_after - not_before from going negative. A max_lifetime
    // of 0 means no limit, and an absent `now` skips the time check.
    if (life.not_before > life.not_after)
      return error("leaf node: lifetime ends before it begins" + where);
    if (rules.max_lifetime != 0 &&
        life.not_after - life.not_before > rules.max_lifetime)
      return error("leaf node: lifetime too long" + where);
    if (rules.now &&
        (*rules.now < life.not_before || *rules.now > life.not_after))
      return error("leaf node: outside its lifetime" + where);
  }
  return {};
}

Status validate_leaf_in_tree(const RatchetTree& tree, const LeafNode& leaf,
                             LeafIndex leaf_index) {
  const std::string where = at_leaf(leaf_index);
  const ByteSpan signature_key = leaf.signature_key;
  // Blank leaves and the leaf's own slot are skipped. Each other leaf must accept this leaf's
  // credential type and the reverse, and no two may share a signature key.
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const auto other = tree.leaf_keys(LeafIndex{i});
    if (!other || LeafIndex{i} == leaf_index) continue;
    if (!other->supports_credential(leaf.credential.credential_type))
      return error("leaf node: credential type not supported by leaf " +
                   std::to_string(i) + where);
    if (!leaf.capabilities.supports_credential(other->credential_type))
      return error("leaf node: does not support the credential type of leaf " +
                   std::to_string(i) + where);
    if (std::ranges::equal(other->signature_key, signature_key))
      return error("leaf node: signature key already in the group" + where);
  }
  const LeafNode* current = tree.leaf(leaf_index);
  // The leaf's own node is skipped only when the tree already holds this exact leaf there.
  // Re-checking a placed leaf then does not clash with itself, while a replacement reusing the old
  // occupant's encryption key is still refused.
  const bool placed = current != nullptr && *current == leaf;
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    if (placed && NodeIndex{node} == leaf_to_node(leaf_index)) continue;
    const ByteSpan key = tree.encryption_key_view(NodeIndex{node});
    if (!key.empty() && std::ranges::equal(key, leaf.encryption_key))
      return error("leaf node: encryption key already in the tree" + where);
  }
  return {};
}

// Counts rather than sets, because a key held by two nodes must still show after check subtracts
// one occupant. The index keeps a reference to `tree`, whose keys must not change while the index
// is used.
TreeKeyIndex::TreeKeyIndex(const RatchetTree& tree) : tree_(tree) {
  signature_keys_.reserve(tree.leaf_count());
  encryption_keys_.reserve(tree.node_count());
  // Read in place: the leaves of a stored tree are not decoded for this.
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const auto leaf = tree.leaf_keys(LeafIndex{i});
    if (!leaf) continue;
    ++signature_keys_[key_view(leaf->signature_key)];
    ++credential_types_[leaf->credential_type];
  }
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    const ByteSpan key = tree.encryption_key_view(NodeIndex{node});
    if (!key.empty()) ++encryption_keys_[key_view(key)];
  }
}

// Counted lazily per credential type and cached, so only the first query for a type scans the
// leaves.
size_t TreeKeyIndex::leaves_not_supporting(uint16_t type) const {
  auto it = not_supporting_.find(type);
  if (it != not_supporting_.end()) return it->second;
  size_t n = 0;
  for (uint32_t i = 0; i < tree_.leaf_count(); ++i) {
    const auto leaf = tree_.leaf_keys(LeafIndex{i});
    if (leaf && !leaf->supports_credential(type)) ++n;
  }
  not_supporting_.emplace(type, n);
  return n;
}

Status TreeKeyIndex::check(const LeafNode& leaf, LeafIndex leaf_index) const {
  // Counts over the whole tree, less what the node at `leaf_index` adds:
  // any failure is then reported by the scan, with its own text.
  const LeafNode* current = tree_.leaf(leaf_index);
  const uint16_t type = leaf.credential.credential_type;
  bool fails = false;
  size_t others = leaves_not_supporting(type);
  if (current != nullptr && !current->capabilities.supports_credential(type))
    --others;
  fails = others != 0;
  // A credential type used only by the current occupant no longer counts. Any type still used by
  // another leaf must be supported by the new one.
  for (const auto& [in_use, count] : credential_types_) {
    uint32_t n = count;
    if (current != nullptr && current->credential.credential_type == in_use)
      --n;
    if (n != 0 && !leaf.capabilities.supports_credential(in_use)) fails = true;
  }
  // For example, if leaf 3 holds signature key K and its replacement keeps K, K's count drops from
  // 1 to 0 and passes.
  if (auto it = signature_keys_.find(key_view(leaf.signature_key));
      it != signature_keys_.end()) {
    uint32_t n = it->second;
    if (current != nullptr && current->signature_key == leaf.signature_key) --n;
    if (n != 0) fails = true;
  }
  if (auto it = encryption_keys_.find(key_view(leaf.encryption_key));
      it != encryption_keys_.end()) {
    uint32_t n = it->second;
    // The occupant's encryption key is discounted only when the whole leaf is equal, matching the
    // skip rule of validate_leaf_in_tree.
    if (current != nullptr && *current == leaf) --n;
    if (n != 0) fails = true;
  }
  // When the counts flag nothing, no scan runs at all.
  if (fails) return validate_leaf_in_tree(tree_, leaf, leaf_index);
  return {};
}

Status validate_ratchet_tree(const CipherSuite& suite, const RatchetTree& tree,
                             const LeafNodeRules& rules) {
  if (tree.leaf_count() == 0) return error("ratchet tree: empty");
  QUV_TRY(verify_parent_hashes(tree));

  // The leaves' own checks (a signature each) are independent: they run on
  // worker threads, and their results are read in leaf order below.
  std::vector<Status> own(tree.leaf_count());
  // Each task writes only its own slot of `own`, and blank leaves keep an empty Status. Errors are
  // read in leaf order afterwards, so the reported failure is the same whatever the thread
  // schedule.
  QUV_TRY(parallel_for(own.size(), kParallelCutOver, [&](size_t i) -> Status {
    const LeafIndex index{static_cast<uint32_t>(i)};
    if (const LeafNode* leaf = tree.leaf(index))
      own[i] = validate_leaf_node(suite, *leaf, index, rules);
    return {};
  }));
  std::set<uint16_t> credential_types;
  std::unordered_set<std::string_view> signature_keys;
  signature_keys.reserve(tree.leaf_count());
  // Own failures and duplicate signature keys surface in leaf order: leaf 2's own error wins over
  // a duplicate first seen at leaf 5.
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(LeafIndex{i});
    if (leaf == nullptr) continue;
    QUV_TRY(own[i]);
    credential_types.insert(leaf->credential.credential_type);
    if (!signature_keys.insert(key_view(leaf->signature_key)).second)
      return error("ratchet tree: signature key used twice" +
                   at_leaf(LeafIndex{i}));
  }
  // The set is complete before this pass, so a leaf must also support types first used by later
  // leaves.
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(LeafIndex{i});
    if (leaf == nullptr) continue;
    for (uint16_t type : credential_types) {
      if (!leaf->capabilities.supports_credential(type))
        return error("ratchet tree: credential type in use not supported" +
                     at_leaf(LeafIndex{i}));
    }
  }

  std::unordered_set<std::string_view> encryption_keys;
  encryption_keys.reserve(tree.node_count());
  const uint32_t n = tree.leaf_count();
  // Encryption keys must be unique across leaves and parents together.
  for (uint32_t i = 0; i < tree.node_count(); ++i) {
    const NodeIndex node{i};
    const Bytes* key = tree.encryption_key(node);
    if (key == nullptr) continue;
    if (!encryption_keys.insert(key_view(*key)).second)
      return error("ratchet tree: encryption key used twice (node " +
                   std::to_string(i) + ")");
    const ParentNode* p = tree.parent_node(node);
    if (p == nullptr) continue;
    const std::string where = " (node " + std::to_string(i) + ")";
    // Unmerged leaves must be strictly ascending, so no duplicates, in range, non-blank, and
    // inside this node's subtree.
    for (size_t k = 0; k < p->unmerged_leaves.size(); ++k) {
      const LeafIndex leaf_index = p->unmerged_leaves[k];
      if (k > 0 && p->unmerged_leaves[k - 1] >= leaf_index)
        return error("ratchet tree: unmerged leaves not in order" + where);
      const NodeIndex leaf_node = leaf_to_node(leaf_index);
      if (leaf_index.value() >= n || tree.leaf(leaf_index) == nullptr ||
          !in_subtree(node, leaf_node))
        return error("ratchet tree: bad unmerged leaf" + where);
      // Each non-blank parent strictly between the leaf and this node must list it too. For node 7
      // listing leaf 1 (node 2), nodes 1 and 3 are checked. binary_search relies on the ascending
      // order this loop demands of parent lists.
      for (NodeIndex x = parent(leaf_node, n); x != node; x = parent(x, n)) {
        const ParentNode* between = tree.parent_node(x);
        if (between != nullptr &&
            !std::binary_search(between->unmerged_leaves.begin(),
                                between->unmerged_leaves.end(), leaf_index))
          return error("ratchet tree: unmerged leaf missing below" + where);
      }
    }
  }
  return {};
}

}  // namespace mls
