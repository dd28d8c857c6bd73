#include "mlsdevice/src/keystore/fs.h"

#include <sys/stat.h>

namespace mlsdevice {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string sqlite_path(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace mlsdevice
