// Helpers shared by the files of the platform layer. Not part of its
// interface: only the layer's own files and its tests include this.
#ifndef QUV_PLATFORM_INTERNAL_H_
#define QUV_PLATFORM_INTERNAL_H_

#include <expected>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "support/try.h"

namespace quv::platform {

// A plain failure, with no system call behind it.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// An error "op path: reason" (no path: "op: reason"), the reason being the
// system's text for `code`, with an OSError payload carrying `code`.
std::unexpected<Error> OSFailure(std::string op, std::string path, int code);

#ifndef _WIN32

// Closes a descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; returns close's result (0 when nothing was open).
  int reset();

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` (poll's), for a descriptor in
// non-blocking mode that said EAGAIN. Returns 0, or the error number of a
// failed poll.
int WaitReady(int fd, short events);

// Writes all of `data` to `fd`, retrying interrupted writes and waiting
// while a descriptor in non-blocking mode is full. `what` names the file in
// the error.
[[nodiscard]] Status WriteAll(int fd, std::string_view data, const char* what);

#endif  // _WIN32

}  // namespace quv::platform

#endif  // QUV_PLATFORM_INTERNAL_H_
