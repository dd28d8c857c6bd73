#include "mls/tree/tree_validation.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mls/tree/capabilities.h"
#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

bool lists(const std::vector<uint16_t>& values, uint16_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

std::string at_leaf(uint32_t leaf_index) {
  return " (leaf " + std::to_string(leaf_index) + ")";
}

}  // namespace

Status validate_leaf_node(const CipherSuite& suite, const LeafNode& leaf,
                          uint32_t leaf_index, const LeafNodeRules& rules,
                          std::optional<LeafNodeSource> expected_source) {
  const std::string where = at_leaf(leaf_index);
  if (expected_source && leaf.source != *expected_source)
    return error("leaf node: wrong leaf_node_source" + where);
  if (leaf.encryption_key.size() != suite.hpke_public_key_size() ||
      leaf.signature_key.size() != suite.signature_public_key_size())
    return error("leaf node: key of the wrong size" + where);
  if (!leaf.verify_signature(suite, rules.group_id, leaf_index))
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
      if (!required)
        return error("group context: malformed required_capabilities");
      if (!required->met_by(caps))
        return error("leaf node: required capabilities not supported" + where);
    }
  }
  if (leaf.source == LeafNodeSource::kKeyPackage) {
    const Lifetime& life = leaf.lifetime;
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
                             uint32_t leaf_index) {
  const std::string where = at_leaf(leaf_index);
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* other = tree.leaf(i);
    if (other == nullptr || i == leaf_index) continue;
    if (!other->capabilities.supports_credential(
            leaf.credential.credential_type))
      return error("leaf node: credential type not supported by leaf " +
                   std::to_string(i) + where);
    if (!leaf.capabilities.supports_credential(
            other->credential.credential_type))
      return error("leaf node: does not support the credential type of leaf " +
                   std::to_string(i) + where);
    if (other->signature_key == leaf.signature_key)
      return error("leaf node: signature key already in the group" + where);
  }
  const LeafNode* current = tree.leaf(leaf_index);
  const bool placed = current != nullptr && *current == leaf;
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    if (placed && node == leaf_to_node(leaf_index)) continue;
    const Bytes* key = tree.encryption_key(node);
    if (key != nullptr && *key == leaf.encryption_key)
      return error("leaf node: encryption key already in the tree" + where);
  }
  return {};
}

Status validate_ratchet_tree(const CipherSuite& suite, const RatchetTree& tree,
                             const LeafNodeRules& rules) {
  if (tree.leaf_count() == 0) return error("ratchet tree: empty");
  QUV_TRY(verify_parent_hashes(tree));

  std::set<uint16_t> credential_types;
  std::set<Bytes> signature_keys;
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (leaf == nullptr) continue;
    QUV_TRY(validate_leaf_node(suite, *leaf, i, rules));
    credential_types.insert(leaf->credential.credential_type);
    if (!signature_keys.insert(leaf->signature_key).second)
      return error("ratchet tree: signature key used twice" + at_leaf(i));
  }
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (leaf == nullptr) continue;
    for (uint16_t type : credential_types) {
      if (!leaf->capabilities.supports_credential(type))
        return error("ratchet tree: credential type in use not supported" +
                     at_leaf(i));
    }
  }

  std::set<Bytes> encryption_keys;
  const uint32_t n = tree.leaf_count();
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    const Bytes* key = tree.encryption_key(node);
    if (key == nullptr) continue;
    if (!encryption_keys.insert(*key).second)
      return error("ratchet tree: encryption key used twice (node " +
                   std::to_string(node) + ")");
    const ParentNode* p = tree.parent_node(node);
    if (p == nullptr) continue;
    const std::string where = " (node " + std::to_string(node) + ")";
    for (size_t k = 0; k < p->unmerged_leaves.size(); ++k) {
      const uint32_t leaf_index = p->unmerged_leaves[k];
      if (k > 0 && p->unmerged_leaves[k - 1] >= leaf_index)
        return error("ratchet tree: unmerged leaves not in order" + where);
      const uint32_t leaf_node = leaf_to_node(leaf_index);
      if (leaf_index >= n || tree.leaf(leaf_index) == nullptr ||
          !in_subtree(node, leaf_node))
        return error("ratchet tree: bad unmerged leaf" + where);
      for (uint32_t x = parent(leaf_node, n); x != node; x = parent(x, n)) {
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
