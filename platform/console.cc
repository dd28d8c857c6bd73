/*
 * Reads standard input and writes standard output and error through their raw descriptors; the
 * /dev paths serve only as names in error reports.
 */
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/internal.h"

namespace quv::platform {

Result<std::size_t> StdinReader::Read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // Nothing to read yet on a non-blocking descriptor: wait until it is readable, then read
    // again; EINTR falls through to a retry.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int code = WaitReady(STDIN_FILENO, POLLIN); code != 0) {
        return OSFailure("poll", "/dev/stdin", code);
      }
      continue;
    }
    if (errno != EINTR) return OSFailure("read", "/dev/stdin", errno);
  }
}

Status WriteStdout(std::string_view data) {
  return WriteAll(STDOUT_FILENO, data, "/dev/stdout");
}

Status WriteStderr(std::string_view data) {
  return WriteAll(STDERR_FILENO, data, "/dev/stderr");
}

void UseBinaryStandardStreams() {}

}  // namespace quv::platform
