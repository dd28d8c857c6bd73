/*
 * Checks each tree-validation case by decoding its ratchet tree, comparing every node's resolution
 * and tree hash with the listed ones, and then running full ratchet-tree validation under the
 * case's group id and cipher suite. verify_tree_validation hands each case to check_case through
 * verify_each, which turns an empty returned text into a pass and any other text into a failure.
 */
#include "mls/vectors/tree_validation.h"

#include <cstdint>
#include <string>

#include "mls/crypto/cipher_suite.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/tree_validation.h"

namespace mls::vectors {
namespace {

std::string check_case(const nlohmann::json& c) {
  auto suite_id = uint_field(c, "cipher_suite");
  if (!suite_id) return suite_id.error();
  auto suite = CipherSuite::from_id(static_cast<uint16_t>(*suite_id));
  if (!suite) return suite.error();
  auto tree_bytes = hex_field(c, "tree");
  auto group_id = hex_field(c, "group_id");
  if (!tree_bytes || !group_id) return "missing tree or group_id";
  auto tree = decode_all<RatchetTree>(*tree_bytes);
  if (!tree) return "tree: " + tree.error();

  const nlohmann::json& resolutions = c.value("resolutions", nlohmann::json());
  const nlohmann::json& hashes = c.value("tree_hashes", nlohmann::json());
  // Both lists need one entry per node, so a tree of 3 nodes needs two arrays of length 3; a
  // mismatch stops here, before any per-node indexing.
  if (!resolutions.is_array() || resolutions.size() != tree->node_count() ||
      !hashes.is_array() || hashes.size() != tree->node_count())
    return "resolutions or tree_hashes do not match the node count";

  std::string reason;
  for (uint32_t node = 0; node < tree->node_count(); ++node) {
    std::vector<NodeIndex> want;
    for (const auto& v : resolutions[node]) {
      if (!v.is_number_unsigned()) return "resolutions: not a number";
      want.emplace_back(v.get<uint32_t>());
    }
    // Resolutions compare as ordered vectors, so the same nodes listed in another order count as a
    // difference.
    if (tree->resolution(NodeIndex{node}) != want) {
      reason = "resolution of node " + std::to_string(node) + " differs";
      break;
    }
    // Wrapping the bare entry in a one-member object lets hex_field decode it with its usual
    // string and hex checks.
    nlohmann::json holder = {{"h", hashes[node]}};
    auto want_hash = hex_field(holder, "h");
    if (!want_hash) return "tree_hashes: " + want_hash.error();
    if (!expect_bytes("tree hash of node " + std::to_string(node),
                      tree->node_hash(NodeIndex{node}), *want_hash, reason))
      break;
  }
  if (!reason.empty()) return reason;

  LeafNodeRules rules;
  rules.group_id = *group_id;
  rules.cipher_suite = suite->id();
  auto valid = validate_ratchet_tree(*suite, *tree, rules);
  if (!valid) return valid.error();
  return {};
}

}  // namespace

std::vector<CaseResult> verify_tree_validation(const nlohmann::json& cases) {
  return verify_each(cases, check_case);
}

}  // namespace mls::vectors
