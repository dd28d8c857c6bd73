// The error of the platform layer.
//
// The platform layer (this folder) is the bottom of the tree beside
// support/: every call into the operating system that the program and the
// libraries make goes through it. It knows nothing of them: its failures
// are a text for people and, for a failed system call, the operation, the
// path and the system's error number. The program's Error takes both over
// (internal/base/error.h); the libraries keep the text.
#ifndef QUV_PLATFORM_ERROR_H_
#define QUV_PLATFORM_ERROR_H_

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quv::platform {

// Payload of a failed system call: the operation, the path (may be empty)
// and the system's error number (errno on POSIX, the GetLastError code on
// Windows). The error's message is "op path: reason", the reason being the
// system's own text.
struct OSError {
  std::string Op;
  std::string Path;
  int Code = 0;
};

// A failure of the platform layer: its message, and the failed system call
// when there was one.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, OSError os)
      : message_(std::move(message)), os_(std::move(os)) {}

  const std::string& message() const { return message_; }
  // The failed system call behind the error, or nullptr when the failure
  // was not one (a variable that is not set, a program not found).
  const OSError* os() const { return os_ ? &*os_ : nullptr; }

 private:
  std::string message_;
  std::optional<OSError> os_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Whether the error is a system error saying that a file or directory does
// not exist.
bool IsNotExist(const Error& e);
// Whether the error is a system error saying that an entry of that name
// already exists.
bool IsExist(const Error& e);

}  // namespace quv::platform

#endif  // QUV_PLATFORM_ERROR_H_
