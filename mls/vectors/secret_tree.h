// Verifier of secret-tree.json: sender-data keys and both hash ratchets of
// every leaf at the listed generations (RFC 9420 §6.3.2, §9).
#ifndef QUV_MLS_VECTORS_SECRET_TREE_H_
#define QUV_MLS_VECTORS_SECRET_TREE_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

std::vector<CaseResult> verify_secret_tree(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_SECRET_TREE_H_
