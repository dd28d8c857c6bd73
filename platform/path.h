// Paths in the system's own form.
#ifndef QUV_PLATFORM_PATH_H_
#define QUV_PLATFORM_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace quv::platform {

// The non-empty elements joined with the system's separator and cleaned:
// repeated separators, "." and resolvable ".." elements removed ("" when
// every element is empty; "." when nothing is left). On Windows both `\`
// and `/` separate, the result uses `\`, and a volume (`C:`, or a UNC root
// `\\server\share`) stays as it is.
std::string JoinPath(const std::vector<std::string_view>& elements);
// Everything before the last element, cleaned ("." when there is none; a
// root or a volume stays itself).
std::string DirName(std::string_view path);

}  // namespace quv::platform

#endif  // QUV_PLATFORM_PATH_H_
