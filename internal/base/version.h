// The program's version text.
#ifndef QUV_INTERNAL_BASE_VERSION_H_
#define QUV_INTERNAL_BASE_VERSION_H_

#include <string_view>

namespace quv {

// Printed by the version flag, sent as serverInfo.version and in the
// User-Agent of every service request.
inline constexpr std::string_view Version = "0.4.1";

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_VERSION_H_
