// Files and directories: reading, inspecting, creating and removing them.
// Atomic replacement is in atomic_file.h.
#ifndef QUV_PLATFORM_FILES_H_
#define QUV_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quv::platform {

struct FileInfo {
  bool IsDir = false;
  // A plain file: not a directory, FIFO, socket or device node.
  bool IsRegular = false;
  uint32_t Mode = 0;  // permission bits
  int64_t Size = 0;
};

// The whole content of the file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);
// The content of `path` when it is a regular file (links are followed) of
// at most `max_bytes` bytes. Never blocks on a FIFO or a device: those fail
// with "open PATH: not a regular file" (OSError code EINVAL), and a file
// longer than the cap, or one that grows past it while being read, fails
// with "read PATH: larger than N bytes" (OSError code EFBIG). Other failures
// carry the system's reason, as ReadFile's do.
[[nodiscard]] Result<std::string> ReadRegularFile(const std::string& path,
                                                  std::size_t max_bytes);
// The file's kind, mode and size (following links).
[[nodiscard]] Result<FileInfo> Stat(const std::string& path);
// Creates the directory and every missing parent with mode `mode` (0700
// unless told otherwise). An existing directory is fine, and keeps its mode.
// Windows has no modes: there an owner-only mode (no group or other bits,
// as 0700) gives each folder made an access list of its own, protected from
// inheritance, that grants the current user and SYSTEM full control and
// nobody else and passes on to what is made inside; any other mode leaves
// the folder the list its parent passes on.
[[nodiscard]] Status MkdirAll(const std::string& path, uint32_t mode = 0700);
// Removes a file or an empty directory.
[[nodiscard]] Status Remove(const std::string& path);
// The names in a directory, "." and ".." left out, unsorted.
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

// Creates a new, empty directory in the system's folder for temporary
// files ($TMPDIR, else /tmp, on POSIX; the folder GetTempPathW names on
// Windows), named `prefix` and six random characters, and returns its path.
// On POSIX it has mode 0700. On Windows it takes the access list that the
// temporary folder passes on, which lies in the user's profile. Fails when
// the folder cannot be created.
[[nodiscard]] Result<std::string> MakeTempDir(std::string_view prefix);
// Removes `path` and, when it is a directory, everything below it. A
// symbolic link (on Windows any reparse point) is removed itself, never
// followed; read-only files are removed too. A missing `path` is no error.
// Stops at the first failure and returns it.
[[nodiscard]] Status RemoveAll(const std::string& path);

// Places a new file `path` holding `data`, only when no entry of that name
// exists: a reader sees no file or the whole one. `data` goes to a new
// temporary file (named as for WriteFileAtomic) of mode `mode`, is flushed
// to disk and then moved into place by an operation that refuses an
// existing name (a dangling symbolic link counts as existing); the
// directory is flushed after. When the name exists the call fails with an
// error for which IsExist holds, and nothing changes. The temporary file
// never stays behind. On Windows an owner-only mode (0600) gives the file
// an access list of its own, as MkdirAll does for a folder (but passed on
// to nothing); a missing owner write bit makes it read-only.
[[nodiscard]] Status WriteFileExclusive(const std::string& path,
                                        std::string_view data,
                                        std::string_view temp_prefix,
                                        uint32_t mode = 0600);

// Makes sure a file exists at `path`. When nothing is there, an empty
// regular file of exactly `mode` is created (the process's umask does not
// widen or narrow it); when `path` is a symbolic link to a name that does
// not exist, that target is created the same way. An existing file keeps
// its content and mode. Fails with the system's reason when the file cannot
// be created (a missing parent directory, no access). On Windows `mode`
// maps as for WriteFileExclusive.
[[nodiscard]] Status CreateFileIfMissing(const std::string& path,
                                         uint32_t mode = 0600);
}  // namespace quv::platform

#endif  // QUV_PLATFORM_FILES_H_
