// Paths on Win32: both separators, drives, UNC and device roots.
#include "platform/path.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>

#include "platform/internal.h"
#include "support/ascii.h"

namespace quv::platform {

namespace win {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t VolumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && IsLetter(p[0])) return 2;
  if (p.size() < 3 || !IsSeparator(p[0]) || !IsSeparator(p[1]) ||
      IsSeparator(p[2]))
    return 0;
  const auto elementEnd = [&](std::size_t from) {
    while (from < p.size() && !IsSeparator(p[from])) ++from;
    return from;
  };
  // The element after `end` (a separator), or `end` at the end of `p`.
  const auto next = [&](std::size_t end) {
    return end < p.size() ? elementEnd(end + 1) : end;
  };
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsSeparator(p[3])) {
    const std::size_t end = elementEnd(4);
    if (support::ascii_lower(p.substr(4, end - 4)) == "unc")
      return next(next(end));
    return end;
  }
  return next(elementEnd(2));  // \\server\share
}

}  // namespace win

namespace {

using win::IsSeparator;
using win::VolumeLength;

// `volume` followed by `rest` cleaned as a path below it.
std::string cleanBelow(std::string_view volume, std::string_view rest) {
  std::string out(volume);
  std::replace(out.begin(), out.end(), '/', '\\');
  if (rest.empty()) {
    // A UNC root is complete as it is; "" and "C:" mean the current folder.
    if (volume.size() > 2) return out;
    return out + ".";
  }
  const bool rooted = IsSeparator(rest.front());
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  if (rooted) out.push_back('\\');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parts[i]);
  }
  if (!rooted && parts.empty()) out.push_back('.');
  return out;
}

std::string cleanPath(std::string_view path) {
  const std::size_t volume = VolumeLength(path);
  return cleanBelow(path.substr(0, volume), path.substr(volume));
}

}  // namespace

Result<std::wstring> win::WidePath(const std::string& path, const char* op) {
  std::optional<std::wstring> wide = Widen(path);
  if (!wide) {
    const bool has_nul = path.find('\0') != std::string::npos;
    return OSFailure(
        op, path, has_nul ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION);
  }
  constexpr std::size_t kLongPath = 240;  // room for a file name in a folder
  if (wide->size() < kLongPath || wide->starts_with(L"\\\\?\\")) return *wide;
  const DWORD n = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (n == 0) return *wide;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return *wide;
  full.resize(got);
  if (full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string JoinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) {
      if (IsSeparator(joined.back())) {
        // Never make "\\" of two elements: that would start a UNC path.
        while (!e.empty() && IsSeparator(e.front())) e.remove_prefix(1);
      } else if (joined.back() != ':') {
        // After a bare "C:" the next element stays relative to that drive.
        joined.push_back('\\');
      }
    }
    joined.append(e);
  }
  if (joined.empty()) return "";
  return cleanPath(joined);
}

std::string DirName(std::string_view path) {
  const std::size_t volume = VolumeLength(path);
  std::size_t end = path.size();
  while (end > volume && !IsSeparator(path[end - 1])) --end;
  const std::string dir = cleanBelow("", path.substr(volume, end - volume));
  if (dir == "." && volume > 2) return cleanPath(path.substr(0, volume));
  if (volume == 0) return dir;
  return cleanBelow(path.substr(0, volume), path.substr(volume, end - volume));
}

}  // namespace quv::platform
