// Every call into the operating system that the program makes.
//
// The implementation is POSIX; a port to another system replaces
// platform.cc and keeps this interface. Errors carry an OSError payload with
// the system's error number, so callers can tell a missing file apart.
#ifndef QUV_INTERNAL_PLATFORM_PLATFORM_H_
#define QUV_INTERNAL_PLATFORM_PLATFORM_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/line_reader.h"

namespace quv::platform {

// Payload of a failed system call: the operation, the path (may be empty)
// and the system's error number. The error's message is "op path: reason".
struct OSError {
  std::string Op;
  std::string Path;
  int Code = 0;
};

// Whether the error (or its chain) is a system error saying that a file or
// directory does not exist.
bool IsNotExist(const Error& e);
// Whether the error (or its chain) is a system error saying that an entry of
// that name already exists.
bool IsExist(const Error& e);

// ---- Environment.

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The variable's value; "" when it is not set.
std::string Getenv(std::string_view name);
// A lookup function over the process environment (Getenv).
using EnvLookup = std::function<std::string(std::string_view)>;
EnvLookup ProcessEnv();

// The user's home directory ($HOME). Fails when it is not defined.
[[nodiscard]] Result<std::string> HomeDir();

// ---- Paths.

// The elements joined with "/" and cleaned: repeated separators, "." and
// resolvable ".." elements removed. An empty result is ".".
std::string JoinPath(const std::vector<std::string_view>& elements);
// Everything before the last element, cleaned ("." when there is none).
std::string DirName(std::string_view path);

// ---- Files.

struct FileInfo {
  bool IsDir = false;
  // A plain file: not a directory, FIFO, socket or device node.
  bool IsRegular = false;
  uint32_t Mode = 0;  // permission bits
  int64_t Size = 0;
};

// The whole content of the file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);
// The file's kind, mode and size (following links).
[[nodiscard]] Result<FileInfo> Stat(const std::string& path);
// Creates the directory and every missing parent with mode `mode` (0700
// unless told otherwise). An existing directory is fine.
[[nodiscard]] Status MkdirAll(const std::string& path, uint32_t mode = 0700);
// Removes a file or an empty directory.
[[nodiscard]] Status Remove(const std::string& path);
// The names in a directory, "." and ".." left out, unsorted.
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

// Replaces `path` with `data` so that a reader sees the old file or the
// whole new one: a new temporary file named `temp_prefix` and a random
// suffix is created exclusively in the same directory, set to `mode`,
// written, flushed to disk and renamed over `path`; then the directory is
// flushed. On failure the temporary file is removed and the old file stays.
[[nodiscard]] Status WriteFileAtomic(const std::string& path,
                                     std::string_view data,
                                     std::string_view temp_prefix,
                                     uint32_t mode = 0600);

// Places a new file `path` holding `data`, only when no entry of that name
// exists: a reader sees no file or the whole one. `data` goes to a new
// temporary file (named as for WriteFileAtomic) of mode `mode`, is flushed
// to disk and then moved into place by an operation that refuses an
// existing name (a dangling symbolic link counts as existing); the
// directory is flushed after. When the name exists the call fails with an
// error for which IsExist holds, and nothing changes. The temporary file
// never stays behind.
[[nodiscard]] Status WriteFileExclusive(const std::string& path,
                                        std::string_view data,
                                        std::string_view temp_prefix,
                                        uint32_t mode = 0600);

// Makes sure a file exists at `path`. When nothing is there, an empty
// regular file of exactly `mode` is created (the process's umask does not
// widen or narrow it); when `path` is a symbolic link to a name that does
// not exist, that target is created the same way. An existing file keeps
// its content and mode. Fails with the system's reason when the file cannot
// be created (a missing parent directory, no access).
[[nodiscard]] Status CreateFileIfMissing(const std::string& path,
                                         uint32_t mode = 0600);

// Fills `out` with bytes from the operating system's cryptographic random
// source. Fails only when that source fails.
[[nodiscard]] Status RandomBytes(std::span<uint8_t> out);

// ---- Standard streams.

// Standard input as a ByteReader; interrupted reads are retried.
class StdinReader : public ByteReader {
 public:
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n) override;
};

// Writes all of `data` to standard output or standard error. Errors (a
// closed pipe included) are reported, never raised as a signal.
[[nodiscard]] Status WriteStdout(std::string_view data);
[[nodiscard]] Status WriteStderr(std::string_view data);

// Makes a write to a closed pipe fail with an error instead of ending the
// process. Called once at start.
void IgnoreBrokenPipe();

// ---- Processes.

// The path of the program `name`: a name with a "/" is taken as it is;
// otherwise the first executable regular file of that name in a directory
// of PATH. Empty and relative PATH entries are skipped, so a program is
// never found in the current directory by accident.
[[nodiscard]] Result<std::string> FindProgram(std::string_view name);

struct ProcessResult {
  int ExitCode = -1;  // the exit status; -1 when ended by a signal
  std::string Stdout;
  std::string Stderr;
};

// Runs argv[0] (resolved with FindProgram) with the arguments, no shell
// involved, feeding `input` to its standard input while collecting its
// standard output and standard error, and waits for it to end. Fails when
// the program cannot be found or started, or a pipe fails.
[[nodiscard]] Result<ProcessResult> RunProcess(
    const std::vector<std::string>& argv, std::string_view input);

// ---- Dynamic libraries.

// A library loaded with LoadLibrary. It stays loaded for the rest of the
// process, so symbols found in it never dangle.
struct Library {
  void* native = nullptr;
};

// Loads the first library of `names` that the system's loader can open,
// with every symbol bound at once. A bare name is searched where the system
// looks for libraries; a port must not let that include the current
// directory. Fails, with the loader's reason for every name tried, when none
// of them opens (or the list is empty).
[[nodiscard]] Result<Library> LoadLibrary(
    const std::vector<std::string>& names);
// The address of the symbol `name` in `library`. Fails when the library
// does not export it.
[[nodiscard]] Result<void*> FindSymbol(Library library,
                                       const std::string& name);

// ---- The interrupt signal (Ctrl-C).

// From now on an interrupt does not end the process but is noted: it sets
// a flag and wakes InterruptFd. Fails when the handler cannot be installed.
[[nodiscard]] Status WatchInterrupt();
// Restores the interrupt's default effect; the flag is cleared.
void StopWatchingInterrupt();
// Whether an interrupt arrived while watching.
bool Interrupted();
// Waits up to `timeout` for an interrupt; returns Interrupted().
bool WaitForInterrupt(std::chrono::milliseconds timeout);
// A descriptor that becomes readable when an interrupt arrives (for poll),
// or -1 before WatchInterrupt.
int InterruptFd();
// The flag behind Interrupted(), for code that must watch it without
// calling in, such as a transfer's progress check. Lives for the process.
const std::atomic<bool>& InterruptFlag();

}  // namespace quv::platform

#endif  // QUV_INTERNAL_PLATFORM_PLATFORM_H_
