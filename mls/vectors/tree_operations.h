// Verifier of tree-operations.json: applying one Add, Update or Remove
// proposal to a ratchet tree (RFC 9420 §7.7, §7.8, §12.1).
#ifndef QUV_MLS_VECTORS_TREE_OPERATIONS_H_
#define QUV_MLS_VECTORS_TREE_OPERATIONS_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case: tree hash before, the tree after (byte for byte) and
// its tree hash.
std::vector<CaseResult> verify_tree_operations(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_TREE_OPERATIONS_H_
