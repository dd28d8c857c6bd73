// Dispatch of a test-vector file to the verifier of its kind.
#ifndef QUV_MLS_TOOLS_VECTOR_KINDS_H_
#define QUV_MLS_TOOLS_VECTOR_KINDS_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/vectors/vectors.h"

namespace mls::tools {

// The kinds that the vector format document describes, by their file names
// without ".json" (for example "tree-math", "psk_secret",
// "passive-client-welcome").
const std::vector<std::string>& known_vector_kinds();

// The kind a file holds, taken from its base name ("dir/tree-math.json" gives
// "tree-math"). Fails when the name is none of the known kinds.
[[nodiscard]] Result<std::string> kind_from_path(std::string_view path);

// Whether this build has a verifier for `kind`.
bool kind_supported(std::string_view kind);

// Verifies the parsed cases of a file of `kind`. Fails (as a whole) for an
// unknown kind or one this build cannot verify.
[[nodiscard]] Result<std::vector<vectors::CaseResult>> verify_kind(
    std::string_view kind, const nlohmann::json& cases);

}  // namespace mls::tools

#endif  // QUV_MLS_TOOLS_VECTOR_KINDS_H_
