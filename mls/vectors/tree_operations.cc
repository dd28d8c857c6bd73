/*
 * Applies one proposal to a ratchet tree per case and compares the result. The tree and proposal
 * are decoded, the tree's starting hash is checked, and then an Add, Update or Remove is applied.
 * Finally the encoded tree and its new hash are compared with the expected ones. check_case
 * returns the reason string directly, and an empty string means the case passed. verify_each
 * builds the per-case results from it.
 */
#include "mls/vectors/tree_operations.h"

#include <cstdint>
#include <string>

#include "mls/messages/proposal.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::vectors {
namespace {

std::string check_case(const nlohmann::json& c) {
  auto before = hex_field(c, "tree_before");
  auto after = hex_field(c, "tree_after");
  auto hash_before = hex_field(c, "tree_hash_before");
  auto hash_after = hex_field(c, "tree_hash_after");
  auto proposal_bytes = hex_field(c, "proposal");
  auto sender = uint_field(c, "proposal_sender");
  // All six fields are needed; a case missing any of them fails before decoding.
  if (!before || !after || !hash_before || !hash_after || !proposal_bytes ||
      !sender)
    return "missing case fields";
  auto tree = decode_all<RatchetTree>(*before);
  if (!tree) return "tree_before: " + tree.error();
  auto proposal = decode_all<Proposal>(*proposal_bytes);
  if (!proposal) return "proposal: " + proposal.error();

  std::string reason;
  // A wrong starting hash ends the case before the proposal is applied.
  if (!expect_bytes("tree hash before", tree->tree_hash(), *hash_before,
                    reason))
    return reason;
  // The sender is used only by Update. Add takes the leaf node from its key package, and Remove
  // names its own leaf.
  const LeafIndex from{static_cast<uint32_t>(*sender)};
  if (const auto* add = std::get_if<Add>(&proposal->content)) {
    // An error from add_leaf becomes the whole reason for the case.
    if (auto added = tree->add_leaf(add->key_package.leaf_node); !added)
      return added.error();
  } else if (const auto* update = std::get_if<Update>(&proposal->content)) {
    // A null leaf means the leaf is blank, and such an update or removal fails the case before the
    // tree is changed.
    if (tree->leaf(from) == nullptr) return "update from a blank leaf";
    tree->update_leaf(from, update->leaf_node);
  } else if (const auto* remove = std::get_if<Remove>(&proposal->content)) {
    if (tree->leaf(remove->removed) == nullptr) return "remove of a blank leaf";
    tree->remove_leaf(remove->removed);
  } else {
    return "proposal is not add, update or remove";
  }
  // Both comparisons run, so a case can report a wrong tree and a wrong hash together.
  expect_bytes("tree after", encode(*tree), *after, reason);
  expect_bytes("tree hash after", tree->tree_hash(), *hash_after, reason);
  return reason;
}

}  // namespace

std::vector<CaseResult> verify_tree_operations(const nlohmann::json& cases) {
  return verify_each(cases, check_case);
}

}  // namespace mls::vectors
