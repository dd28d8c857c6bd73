/*
 * Checks the tree math functions against each case of tree-math.json. For each case, n_leaves must
 * be a valid tree size; then node_width and root must match n_nodes and root. Only when both match
 * are the per-node arrays left, right, parent and sibling compared node by node through
 * check_relation, with null standing for no such node. All findings are joined into one reason per
 * case, but each array reports at most its first wrong node.
 */
#include "mls/vectors/tree_math.h"

#include <cstdint>
#include <optional>
#include <string>

#include "mls/tree/tree_math.h"

namespace mls::vectors {
namespace {

// Checks array member `key` of `c` against `compute(i)` for every node i.
template <typename F>
void check_relation(const nlohmann::json& c, const char* key, uint32_t n_nodes,
                    F compute, std::string& reason) {
  // A missing array, a non-array or a length other than n_nodes gives one message and no per-node
  // check.
  auto it = c.find(key);
  if (it == c.end() || !it->is_array() || it->size() != n_nodes) {
    reason += std::string(reason.empty() ? "" : "; ") + key +
              ": missing or of the wrong length";
    return;
  }
  for (uint32_t i = 0; i < n_nodes; ++i) {
    const nlohmann::json& want = (*it)[i];
    const std::optional<NodeIndex> got = compute(NodeIndex{i});
    // A null entry expects no result; a number must be unsigned and equal. Want 3 with no result
    // fails as "got null, want 3".
    const bool same = want.is_null() ? !got.has_value()
                                     : (want.is_number_unsigned() && got &&
                                        want.get<uint64_t>() == got->value());
    if (!same) {
      reason += std::string(reason.empty() ? "" : "; ") + key + "[" +
                std::to_string(i) + "]: got " +
                (got ? std::to_string(got->value()) : "null") + ", want " +
                want.dump();
      // Checking stops at the first wrong node, so each array adds at most one entry to reason.
      return;
    }
  }
}

}  // namespace

std::vector<CaseResult> verify_tree_math(const nlohmann::json& cases) {
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  std::vector<CaseResult> results;
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& c = cases[i];
    std::string name = std::to_string(i);
    auto n_leaves = uint_field(c, "n_leaves");
    auto n_nodes = uint_field(c, "n_nodes");
    auto want_root = uint_field(c, "root");
    // All three numbers are needed before anything can be checked, so a missing one fails the case
    // at once.
    if (!n_leaves || !n_nodes || !want_root) {
      results.push_back(fail(name, "missing n_leaves, n_nodes or root"));
      continue;
    }
    name += " (n_leaves " + std::to_string(*n_leaves) + ")";
    // The bound comes before the cast to uint32_t, so a huge n_leaves is rejected instead of being
    // truncated into a valid size.
    if (*n_leaves > kMaxLeaves || !is_valid_leaf_count(uint32_t(*n_leaves))) {
      results.push_back(fail(name, "n_leaves is not a tree size"));
      continue;
    }
    const auto n = static_cast<uint32_t>(*n_leaves);
    const uint32_t width = node_width(n);
    const NodeIndex r = root(n);
    std::string reason;
    // The n_nodes and root results are both reported, joined with "; " when both are wrong.
    if (width != *n_nodes) reason = "n_nodes: got " + std::to_string(width);
    if (r.value() != *want_root)
      reason += std::string(reason.empty() ? "" : "; ") + "root: got " +
                std::to_string(r.value());
    // The per-node arrays have width entries, so they are only compared once the width and root
    // agree with the case.
    if (reason.empty()) {
      // Leaves have no children, so left and right are only called on other nodes, and a leaf's
      // expected entry must be null.
      auto child = [](NodeIndex x, bool left_side) -> std::optional<NodeIndex> {
        if (is_leaf_node(x)) return std::nullopt;
        return left_side ? left(x) : right(x);
      };
      check_relation(
          c, "left", width, [&](NodeIndex x) { return child(x, true); },
          reason);
      check_relation(
          c, "right", width, [&](NodeIndex x) { return child(x, false); },
          reason);
      check_relation(
          c, "parent", width,
          [&](NodeIndex x) -> std::optional<NodeIndex> {
            // The root has no parent and no sibling, so parent and sibling are only called on
            // other nodes and the root's entries must be null.
            if (x == r) return std::nullopt;
            return parent(x, n);
          },
          reason);
      check_relation(
          c, "sibling", width,
          [&](NodeIndex x) -> std::optional<NodeIndex> {
            if (x == r) return std::nullopt;
            return sibling(x, n);
          },
          reason);
    }
    results.push_back(reason.empty() ? pass(name) : fail(name, reason));
  }
  return results;
}

}  // namespace mls::vectors
