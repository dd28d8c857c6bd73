// Helpers shared by the Win32 files of the platform layer and their tests.
// Not part of the platform interface; only *_win.cc files include it.
#ifndef QUV_PLATFORM_WIN_INTERNAL_H_
#define QUV_PLATFORM_WIN_INTERNAL_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h makes LoadLibrary a macro for LoadLibraryW; ours is a function.
#undef LoadLibrary

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quv::platform::win {

inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is asked to move.
inline constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// UTF-8 to UTF-16. nullopt when `text` is not valid UTF-8 or holds a NUL
// (which would end the text early at the system).
std::optional<std::wstring> Widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

// The system's text for a GetLastError code, in UTF-8, without the line
// end that FormatMessageW puts behind it ("system error N" when it has
// none).
std::string SystemErrorText(unsigned long code);
// OSFailure with the calling thread's GetLastError code.
std::unexpected<Error> LastError(std::string op, std::string path);

// Closes a handle once, on every path.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when CloseHandle fails (true when nothing was open).
  bool reset(HANDLE h = nullptr) {
    bool ok = true;
    if (valid()) ok = ::CloseHandle(h_) != 0;
    h_ = h;
    return ok;
  }

 private:
  HANDLE h_;
};

// Writes all of `data`; 0 or the system's error code. A pipe in
// non-blocking mode that is full is waited on.
DWORD WriteAll(HANDLE h, std::string_view data);
// Appends everything up to the end of the file or pipe to `sink`; 0 or the
// system's error code. A pipe whose writer has gone is at its end.
DWORD ReadAll(HANDLE h, std::string& sink);

// ---- Paths (path_win.cc).

bool IsSeparator(char c);
bool IsLetter(char c);
// The length of the volume at the start of `p`: 2 for a drive ("C:"), the
// whole root of a UNC path ("\\server\share") or of a device path ("\\?\C:",
// "\\.\pipe", "\\?\UNC\server\share"); 0 when there is none.
std::size_t VolumeLength(std::string_view p);
// The wide form of `path` for a file call, failing for `op` when it is not
// UTF-8 without NUL. A long absolute path gets the \\?\ prefix, which lifts
// the MAX_PATH limit.
[[nodiscard]] Result<std::wstring> WidePath(const std::string& path,
                                            const char* op);

// ---- Temporary files (files_win.cc).

// While alive, `path` is removed when the process is ended by the console:
// its close, logoff and shutdown events, and Ctrl-C or Ctrl-Break while the
// program does not watch for them (see InterruptWatched). The console
// control handler that does it is installed only while a guard is alive.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::wstring path);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::wstring path_;
};

// A temporary file written in full beside its final name, removed by the
// termination handler while it exists.
struct TempFile {
  std::string path;
  std::wstring wide;
  std::optional<TempFileGuard> guard;
};
// Creates a new file named `temp_prefix` and six random characters in the
// folder of `path`, exclusively, writes `data` to it, flushes it to disk
// and closes it, then applies `mode`; `out.guard` covers it from its
// creation. On failure nothing stays behind.
[[nodiscard]] Status WriteTemp(const std::string& path, std::string_view data,
                               std::string_view temp_prefix, uint32_t mode,
                               TempFile& out);
// Removes a temporary file of ours, read-only or not; the result is ignored.
void RemoveTemp(const std::wstring& path);

// ---- Processes (process_win.cc).

// Appends `arg` to a command line, after a blank unless the line is empty,
// so that CommandLineToArgvW and the C runtime read it back unchanged.
void AppendQuotedArgument(std::wstring& line, std::wstring_view arg);

// ---- The interrupt.

// The console control handler (interrupt_win.cc) behind WatchInterrupt: for
// Ctrl-C and Ctrl-Break it notes the interrupt, wakes the waiters and returns
// nonzero (handled); for other events it returns 0, leaving them to the system.
int ConsoleControl(unsigned long type);
// Whether WatchInterrupt is in effect (internal_win.cc, so that the files
// that read it need not link the interrupt code): then Ctrl-C and Ctrl-Break
// are the program's, and the termination handler of the temporary files leaves
// them alone.
std::atomic<bool>& InterruptWatched();

}  // namespace quv::platform::win

#endif  // QUV_PLATFORM_WIN_INTERNAL_H_
