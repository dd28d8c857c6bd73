// Verifier of treekem.json: processing the given UpdatePaths (path secrets,
// commit secret, tree hash after the merge) and making a fresh UpdatePath
// that every other leaf processes to the same commit secret
// (RFC 9420 §7.4-§7.6, §7.9).
#ifndef QUV_MLS_VECTORS_TREEKEM_H_
#define QUV_MLS_VECTORS_TREEKEM_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case; the reason names the update path and leaf.
std::vector<CaseResult> verify_treekem(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_TREEKEM_H_
