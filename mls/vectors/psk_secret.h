// Verifier of psk_secret.json: psk_secret over 0 to n external PSKs
// (RFC 9420 §8.4).
#ifndef QUV_MLS_VECTORS_PSK_SECRET_H_
#define QUV_MLS_VECTORS_PSK_SECRET_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

std::vector<CaseResult> verify_psk_secret(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_PSK_SECRET_H_
