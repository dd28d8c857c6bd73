// Verifier of tree-validation.json: the resolution and tree hash of every
// node, parent-hash validity and leaf signatures of a set of trees
// (RFC 9420 §4.1.1, §7.8, §7.9.2).
#ifndef QUV_MLS_VECTORS_TREE_VALIDATION_H_
#define QUV_MLS_VECTORS_TREE_VALIDATION_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case; cases of other cipher suites fail as unsupported.
std::vector<CaseResult> verify_tree_validation(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_TREE_VALIDATION_H_
