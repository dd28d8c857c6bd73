// Verifier of deserialization.json: varint vector headers (RFC 9420 §2.1.2).
#ifndef QUV_MLS_VECTORS_DESERIALIZATION_H_
#define QUV_MLS_VECTORS_DESERIALIZATION_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// Each case gives a header and the length it encodes: the header must decode
// to that length using all its bytes, and the length must encode back to it.
std::vector<CaseResult> verify_deserialization(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_DESERIALIZATION_H_
