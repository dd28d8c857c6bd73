// Verifier of the non-framing structures of messages.json: Welcome,
// GroupInfo and KeyPackage inside their MLSMessage, the ratchet tree,
// GroupSecrets, each proposal body and Commit must decode and re-encode to
// the same bytes.
#ifndef QUV_MLS_VECTORS_MESSAGES_STRUCTS_H_
#define QUV_MLS_VECTORS_MESSAGES_STRUCTS_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case; the reason names each field that failed.
std::vector<CaseResult> verify_messages_structs(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_MESSAGES_STRUCTS_H_
