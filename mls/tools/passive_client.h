// Verifier of the passive-client vector kinds (passive-client-welcome,
// passive-client-handling-commit, passive-client-random): join from a
// Welcome, then follow every commit, comparing epoch authenticators.
#ifndef QUV_MLS_TOOLS_PASSIVE_CLIENT_H_
#define QUV_MLS_TOOLS_PASSIVE_CLIENT_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::tools {

// One result per case; a case of another cipher suite fails as unsupported.
std::vector<vectors::CaseResult> verify_passive_client(
    const nlohmann::json& cases);

}  // namespace mls::tools

#endif  // QUV_MLS_TOOLS_PASSIVE_CLIENT_H_
