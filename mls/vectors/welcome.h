// Verifier of welcome.json: decrypting a Welcome with the KeyPackage's init
// key, then decrypting and verifying its GroupInfo (RFC 9420 §12.4.3.1).
#ifndef QUV_MLS_VECTORS_WELCOME_H_
#define QUV_MLS_VECTORS_WELCOME_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per case: the group secrets decrypt, the GroupInfo decrypts and
// its signature and confirmation tag verify.
std::vector<CaseResult> verify_welcome(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_WELCOME_H_
