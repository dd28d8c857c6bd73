/*
 * Path helpers for the key store; a path counts as existing when the platform can read its
 * metadata.
 */
#include "mlsdevice/src/keystore/fs.h"

#include "platform/files.h"

namespace mlsdevice {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string sqlite_path(const std::string& path) {
  // Only a leading "file:" is prefixed: "file:k" becomes "./file:k".
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

bool path_exists(const std::string& path) {
  return quv::platform::Stat(path).has_value();
}

}  // namespace mlsdevice
