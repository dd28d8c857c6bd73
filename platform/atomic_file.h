// Replacing a file so that a reader sees the old one or the whole new one.
#ifndef QUV_PLATFORM_ATOMIC_FILE_H_
#define QUV_PLATFORM_ATOMIC_FILE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quv::platform {

// Replaces `path` with `data` so that a reader sees the old file or the
// whole new one: a new temporary file named `temp_prefix` and a random
// suffix of six characters is created exclusively in the same directory,
// set to `mode`, written, flushed to disk and renamed over `path`; then the
// directory is flushed. On failure the temporary file is removed and the
// old file stays. A signal that arrives while the temporary file exists
// and would end the process (any whose default action ends it: SIGTERM,
// SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, ...; on another system its
// console close or break events) removes the file first, so that no copy
// of `data` is left behind; signals the program handles or ignores itself
// are left to it. On Windows `mode` maps as for WriteFileExclusive
// (files.h), and the access list of the new file replaces the old one's.
[[nodiscard]] Status WriteFileAtomic(const std::string& path,
                                     std::string_view data,
                                     std::string_view temp_prefix,
                                     uint32_t mode = 0600);

// Removes the leftovers of WriteFileAtomic runs that were killed outright:
// the regular files (not links) in `dir` named `temp_prefix` and six more
// characters, owned by the current user and last modified at least
// `min_age` ago. Best effort: failures are ignored.
void RemoveStaleTempFiles(const std::string& dir, std::string_view temp_prefix,
                          std::chrono::seconds min_age);
}  // namespace quv::platform

#endif  // QUV_PLATFORM_ATOMIC_FILE_H_
