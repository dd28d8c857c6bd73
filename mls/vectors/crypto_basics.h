// Verifier of crypto-basics.json: the labelled operations of RFC 9420 §5, §8
// and §9.
#ifndef QUV_MLS_VECTORS_CRYPTO_BASICS_H_
#define QUV_MLS_VECTORS_CRYPTO_BASICS_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case (cipher suite); a case fails when any of its
// operations differs, the reason naming the operation.
std::vector<CaseResult> verify_crypto_basics(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_CRYPTO_BASICS_H_
