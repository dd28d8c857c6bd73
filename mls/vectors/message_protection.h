// Verifier of message-protection.json: protect and unprotect a proposal, a
// commit and application data as PublicMessage and PrivateMessage
// (RFC 9420 §6).
#ifndef QUV_MLS_VECTORS_MESSAGE_PROTECTION_H_
#define QUV_MLS_VECTORS_MESSAGE_PROTECTION_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

std::vector<CaseResult> verify_message_protection(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_MESSAGE_PROTECTION_H_
