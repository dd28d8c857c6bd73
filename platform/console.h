// The standard streams.
#ifndef QUV_PLATFORM_CONSOLE_H_
#define QUV_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string_view>

#include "platform/error.h"

namespace quv::platform {

// Standard input; interrupted reads are retried, and a descriptor in
// non-blocking mode is waited on, as a blocking one would be. The bytes come
// as they are: on Windows the standard streams are in binary mode from
// before main, so no CR is added or removed and Ctrl-Z is no end of input.
class StdinReader {
 public:
  // Reads up to `n` bytes into `buf`; returns how many, 0 at end of input.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);
};

// Writes all of `data` to standard output or standard error, waiting while
// a descriptor in non-blocking mode is full. Errors (a closed pipe included)
// are reported, never raised as a signal.
[[nodiscard]] Status WriteStdout(std::string_view data);
[[nodiscard]] Status WriteStderr(std::string_view data);
}  // namespace quv::platform

#endif  // QUV_PLATFORM_CONSOLE_H_
