// Every call into the operating system that the program makes.
//
// One interface, two implementations chosen at build time: POSIX
// (platform.cc, dynamic_library.cc) and Win32 (the *_win.cc files). Texts
// are UTF-8 on both; the Win32 side converts at the border. Errors carry an
// OSError payload with the system's error number, so callers can tell a
// missing file apart.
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
// and the system's error number (errno on POSIX, the GetLastError code on
// Windows). The error's message is "op path: reason", the reason being the
// system's own text.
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

// ---- The command line.

// The program's arguments behind its name, in UTF-8: on POSIX `argv` as
// given; on Windows the process's wide command line, split as the C runtime
// splits it (the ANSI `argv` cannot carry every character), or `argv` if
// that fails.
std::vector<std::string> Arguments(int argc, char** argv);

// ---- Environment.

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The variable's value; "" when it is not set.
std::string Getenv(std::string_view name);
// A lookup function over the process environment (Getenv).
using EnvLookup = std::function<std::string(std::string_view)>;
EnvLookup ProcessEnv();

// Sets the variable to `value` in this process's environment (both the C
// runtime's copy and, on Windows, the system's), for children started
// later too. Not safe while another thread reads the environment: for
// set-up code and tests. Fails when the name is empty or holds '=' or NUL,
// or the value holds NUL.
[[nodiscard]] Status SetEnv(std::string_view name, std::string_view value);
// Removes the variable from this process's environment; a variable that is
// not set is no error. The same thread caveat and name rules as SetEnv.
[[nodiscard]] Status UnsetEnv(std::string_view name);

// The user's home directory: $HOME on POSIX; on Windows the user's profile
// directory (%USERPROFILE%, else the shell's profile folder). Fails when it
// is not defined.
[[nodiscard]] Result<std::string> HomeDir();

// ---- Paths.

// The non-empty elements joined with the system's separator and cleaned:
// repeated separators, "." and resolvable ".." elements removed ("" when
// every element is empty; "." when nothing is left). On Windows both `\`
// and `/` separate, the result uses `\`, and a volume (`C:`, or a UNC root
// `\\server\share`) stays as it is.
std::string JoinPath(const std::vector<std::string_view>& elements);
// Everything before the last element, cleaned ("." when there is none; a
// root or a volume stays itself).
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
// unless told otherwise). An existing directory is fine.
[[nodiscard]] Status MkdirAll(const std::string& path, uint32_t mode = 0700);
// Removes a file or an empty directory.
[[nodiscard]] Status Remove(const std::string& path);
// The names in a directory, "." and ".." left out, unsorted.
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

// Creates a new, empty directory in the system's folder for temporary
// files ($TMPDIR, else /tmp, on POSIX; the folder GetTempPathW names on
// Windows), named `prefix` and six random characters, and returns its path.
// On POSIX it has mode 0700. Windows maps no bit of a mode to a folder: it
// inherits the access list of the temporary folder, which lies in the user's
// profile. Fails when the folder cannot be created.
[[nodiscard]] Result<std::string> MakeTempDir(std::string_view prefix);
// Removes `path` and, when it is a directory, everything below it. A
// symbolic link (on Windows any reparse point) is removed itself, never
// followed; read-only files are removed too. A missing `path` is no error.
// Stops at the first failure and returns it.
[[nodiscard]] Status RemoveAll(const std::string& path);

// Replaces `path` with `data` so that a reader sees the old file or the
// whole new one: a new temporary file named `temp_prefix` and a random
// suffix of six characters is created exclusively in the same directory,
// set to `mode`, written, flushed to disk and renamed over `path`; then the
// directory is flushed. On failure the temporary file is removed and the
// old file stays. A termination signal (SIGTERM, SIGHUP, SIGINT; on another
// system its console close or break events) that arrives while the
// temporary file exists and would end the process removes the file first,
// so that no copy of `data` is left behind; signals the program handles
// itself are left to it.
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

// Standard input as a ByteReader; interrupted reads are retried, and a
// descriptor in non-blocking mode is waited on, as a blocking one would be.
// The bytes come as they are: on Windows the standard streams are in binary
// mode from before main, so no CR is added or removed and Ctrl-Z is no end of
// input.
class StdinReader : public ByteReader {
 public:
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n) override;
};

// Writes all of `data` to standard output or standard error, waiting while
// a descriptor in non-blocking mode is full. Errors (a closed pipe included)
// are reported, never raised as a signal.
[[nodiscard]] Status WriteStdout(std::string_view data);
[[nodiscard]] Status WriteStderr(std::string_view data);

// Makes a write to a closed pipe fail with an error instead of ending the
// process. Called once at start.
void IgnoreBrokenPipe();

// ---- Processes.

// The path of the program `name`: a name with a separator is taken as it is;
// otherwise the first executable regular file of that name in a directory
// of PATH. Empty and relative PATH entries are skipped, so a program is
// never found in the current directory by accident. On Windows the name is
// tried with each extension of PATHEXT (".COM;.EXE" when unset), and a
// path given with a separator also gets them when it names no file; batch
// files (.bat, .cmd) are refused, since only cmd.exe could run them and it
// would reparse the arguments.
[[nodiscard]] Result<std::string> FindProgram(std::string_view name);

struct ProcessResult {
  // The exit status; -1 when ended by a signal (on Windows: an exit code
  // beyond INT_MAX, such as an unhandled exception's status).
  int ExitCode = -1;
  std::string Stdout;
  std::string Stderr;
};

// Runs argv[0] (resolved with FindProgram) with the arguments, no shell
// involved (on Windows the command line is quoted so that the C runtime's
// rules give every argument back unchanged), feeding `input` to its standard
// input while collecting its standard output and standard error, and waits for
// it to end. The child gets this process's environment without the variables
// named in `remove_env` (names compared exactly; on Windows, where names
// ignore case, ignoring case; the parent's own environment is left as it
// is). Fails when the program cannot be found or started, or a
// pipe fails.
[[nodiscard]] Result<ProcessResult> RunProcess(
    const std::vector<std::string>& argv, std::string_view input,
    const std::vector<std::string>& remove_env = {});

// The number of CPUs this process may run on: those of its affinity mask
// (sched_getaffinity on POSIX, the process affinity mask on Windows), so a
// process started under taskset or in a CPU-limited job counts only its own.
// Where the mask cannot be read, the machine's count
// (std::thread::hardware_concurrency); never below 1.
unsigned UsableCpuCount();

// ---- Dynamic libraries.

// A library loaded with LoadLibrary. It stays loaded for the rest of the
// process, so symbols found in it never dangle.
struct Library {
  void* native = nullptr;
};

// Loads the first library of `names` that the system's loader can open,
// with every symbol bound at once. A bare name is searched where the system
// looks for libraries, never in the current directory: on Windows only the
// program's own folder and System32 are searched, not PATH either. Fails, with
// the loader's reason for every name tried, when none of them opens (or the
// list is empty).
[[nodiscard]] Result<Library> LoadLibrary(
    const std::vector<std::string>& names);
// The address of the symbol `name` in `library`. Fails when the library
// does not export it.
[[nodiscard]] Result<void*> FindSymbol(Library library,
                                       const std::string& name);

// ---- The interrupt signal (Ctrl-C).
//
// On POSIX the interrupt is SIGINT; on Windows it is Ctrl-C or Ctrl-Break
// from the console, seen through a console control handler.

// From now on an interrupt does not end the process but is noted: it sets
// a flag and wakes InterruptHandle. Fails when the handler cannot be installed.
[[nodiscard]] Status WatchInterrupt();
// Restores the interrupt's default effect; the flag is cleared.
void StopWatchingInterrupt();
// Whether an interrupt arrived while watching.
bool Interrupted();
// Waits up to `timeout` for an interrupt; returns Interrupted().
bool WaitForInterrupt(std::chrono::milliseconds timeout);
// An object of the system's that is signalled when an interrupt arrives:
// on POSIX a descriptor that becomes readable (for poll), on Windows a
// manual-reset event handle (for the wait functions). -1 before
// WatchInterrupt. Owned by the platform layer; never close it.
std::intptr_t InterruptHandle();
// The flag behind Interrupted(), for code that must watch it without
// calling in, such as a transfer's progress check. Lives for the process.
const std::atomic<bool>& InterruptFlag();

}  // namespace quv::platform

#endif  // QUV_INTERNAL_PLATFORM_PLATFORM_H_
