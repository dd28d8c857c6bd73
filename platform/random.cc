/*
 * Fills a span from getrandom, looping because one call may return fewer bytes than were asked
 * for.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/internal.h"

namespace quv::platform {

Status RandomBytes(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // Interrupted by a signal: try the same call again.
      if (errno == EINTR) continue;
      return OSFailure("getrandom", "", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quv::platform
