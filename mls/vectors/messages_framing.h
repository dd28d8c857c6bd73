// Verifier of the framing members of messages.json: the PublicMessage
// (application, proposal, commit) and PrivateMessage MLSMessages must decode
// and re-encode to the same bytes.
#ifndef QUV_MLS_VECTORS_MESSAGES_FRAMING_H_
#define QUV_MLS_VECTORS_MESSAGES_FRAMING_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case, covering its four framing members.
std::vector<CaseResult> verify_messages_framing(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_MESSAGES_FRAMING_H_
