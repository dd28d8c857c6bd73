/*
 * Builds and classifies POSIX platform errors: OSFailure writes "op path: " and the strerror text,
 * and keeps op, path and errno in the OSError that IsNotExist and IsExist test.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace quv::platform {

bool IsNotExist(const Error& e) {
  const OSError* os = e.os();
  return os != nullptr && os->Code == ENOENT;
}

bool IsExist(const Error& e) {
  const OSError* os = e.os();
  return os != nullptr && os->Code == EEXIST;
}

std::unexpected<Error> OSFailure(std::string op, std::string path, int code) {
  std::string message = op;
  // An empty path gives just "op: reason".
  if (!path.empty()) message += " " + path;
  message += ": ";
  message += std::strerror(code);
  return std::unexpected(
      Error(std::move(message), OSError{std::move(op), std::move(path), code}));
}

}  // namespace quv::platform
