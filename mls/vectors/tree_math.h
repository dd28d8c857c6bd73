// Verifier of tree-math.json: root, children, parent and sibling of every
// node of trees of growing size (RFC 9420 §4.1, Appendix C).
#ifndef QUV_MLS_VECTORS_TREE_MATH_H_
#define QUV_MLS_VECTORS_TREE_MATH_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// Each case gives n_leaves and, per node, the expected left, right, parent and
// sibling (null where the node has none); one result per case.
std::vector<CaseResult> verify_tree_math(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_TREE_MATH_H_
