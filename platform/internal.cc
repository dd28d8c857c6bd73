/*
 * POSIX descriptor helpers: Fd closes its descriptor at most once, and WriteAll loops over write,
 * blocking in WaitReady's poll whenever a non-blocking descriptor says EAGAIN, so it returns only
 * after every byte is written or with an OSFailure.
 */
#include "platform/internal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quv::platform {

int Fd::reset() {
  int rc = 0;
  if (fd_ >= 0) rc = ::close(fd_);
  // Cleared even when close fails, so the destructor never closes a number that a later open may
  // have reused.
  fd_ = -1;
  return rc;
}

int WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Status WriteAll(int fd, std::string_view data, const char* what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor handed over in non-blocking mode: wait, never drop.
        if (const int code = WaitReady(fd, POLLOUT); code != 0) {
          return OSFailure("poll", what, code);
        }
        continue;
      }
      return OSFailure("write", what, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quv::platform
