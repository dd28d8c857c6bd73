// The standard streams.
#ifndef QUV_PLATFORM_CONSOLE_H_
#define QUV_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string_view>

#include "platform/error.h"

namespace quv::platform {

// Standard input; interrupted reads are retried, and a descriptor in
// non-blocking mode is waited on, as a blocking one would be. The bytes come
// as they are: on Windows too the reads go to the handle itself, so no CR
// is removed and Ctrl-Z is no end of input.
class StdinReader {
 public:
  // Reads up to `n` bytes into `buf`; returns how many, 0 at end of input.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);
};

// Writes all of `data` to standard output or standard error, waiting while
// a descriptor in non-blocking mode is full. Errors (a closed pipe included)
// are reported, never raised as a signal. The bytes go out unchanged, except
// to a Windows console: that one takes `data` as UTF-8 text and gets it as
// UTF-16, so that every letter shows whatever the console's code page
// (bytes that are no UTF-8 show as U+FFFD).
[[nodiscard]] Status WriteStdout(std::string_view data);
[[nodiscard]] Status WriteStderr(std::string_view data);

// Puts the C runtime's standard streams in binary mode on Windows, so that
// what a program reads and writes through them (printf, iostreams, fwrite)
// passes unchanged: no CR is added before LF or removed, and Ctrl-Z ends
// nothing. Nothing to do on POSIX. Called first thing by each program's own
// main; a library never calls it, since the streams are its host's.
void UseBinaryStandardStreams();
}  // namespace quv::platform

#endif  // QUV_PLATFORM_CONSOLE_H_
