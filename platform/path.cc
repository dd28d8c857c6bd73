/*
 * POSIX path cleaning: JoinPath joins the non-empty elements with '/', splits the result again,
 * drops empty and '.' parts and resolves '..' against the part before it; DirName cuts at the last
 * slash and cleans what precedes it.
 */
#include "platform/path.h"

namespace quv::platform {

std::string JoinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // '..' cancels only a real part: "a/../.." becomes "..", and "/.." becomes "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  // Only an unrooted path can end empty, as "a/.." does, giving ".".
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A lone leading slash, as in "/a", leaves the root.
  if (slash == 0) return "/";
  return JoinPath({path.substr(0, slash)});
}

}  // namespace quv::platform
