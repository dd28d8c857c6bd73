// Pieces shared by the files of the service client; not for other callers.
#ifndef QUV_INTERNAL_MCP_CLIENT_INTERNAL_H_
#define QUV_INTERNAL_MCP_CLIENT_INTERNAL_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/mcp/http.h"

namespace quv::mcp {
class Client;
}

namespace quv::mcp {

// Body caps in bytes.
inline constexpr std::size_t kErrorBodyCap = 65536;
inline constexpr std::size_t kMessageBodyLimit = 1048576;  // 1 MiB
inline constexpr std::size_t kFetchBodyCap = kMessageBodyLimit + 1;
inline constexpr std::size_t kCryptoModeCap = 1048576;
inline constexpr std::size_t kSoulCap = 65536;
inline constexpr std::size_t kCommitsCap = 8388608;
inline constexpr std::size_t kTopicListCap = 65536;
inline constexpr std::size_t kSessionJSONCap = 1048576;

inline constexpr std::string_view kCipherSuiteName =
    "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519";

// The text that marks ReadToken as an account key.
std::string_view accountKeyPrefix();

// Sets "Authorization: Bearer <token>" unless the token is empty.
void setBearer(HttpRequest& req, const std::string& token);

// The APIError of an answer outside 200..299, its code taken from the
// first 64 KiB of the body when that is a JSON object with a string "error",
// with the client's credentials redacted from it.
Error apiErr(const HttpResponse& response, const Client& client);

// One topic or message id as a single escaped path segment. `what` names
// the id ("topic id", "message id") in the error for an escaped form longer
// than kMaxEscapedIDBytes, which never repeats the id.
[[nodiscard]] Result<std::string> pathSegment(std::string_view id,
                                              std::string_view what);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_CLIENT_INTERNAL_H_
