// The standard streams on Win32.
#include "platform/console.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/internal.h"

namespace quv::platform {

using win::kMaxChunk;
using win::WriteAll;

Result<std::size_t> StdinReader::Read(char* buf, std::size_t n) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return OSFailure("read", "stdin", ERROR_INVALID_HANDLE);
  }
  if (n == 0) return 0;
  const DWORD want = static_cast<DWORD>(std::min(n, kMaxChunk));
  DWORD console_mode = 0;
  const bool console = ::GetConsoleMode(in, &console_mode) != 0;
  while (true) {
    DWORD got = 0;
    ::SetLastError(ERROR_SUCCESS);
    const bool ok = ::ReadFile(in, buf, want, &got, nullptr) != 0;
    const DWORD code = ::GetLastError();
    // Ctrl-C ends a console read early, empty; like a read that a signal
    // interrupted, it is retried.
    if (console && got == 0 && code == ERROR_OPERATION_ABORTED) continue;
    if (ok) return got;
    // The writer closed the pipe: the end of input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    if (code == ERROR_NO_DATA && ::GetFileType(in) == FILE_TYPE_PIPE) {
      // A pipe in non-blocking mode, empty for now: wait, as a blocking
      // read would, unless the writer has gone meanwhile.
      if (!::PeekNamedPipe(in, nullptr, 0, nullptr, nullptr, nullptr) &&
          ::GetLastError() == ERROR_BROKEN_PIPE) {
        return 0;
      }
      ::Sleep(1);
      continue;
    }
    return OSFailure("read", "stdin", code);
  }
}

namespace {

// A console shows text, not bytes: UTF-8 written to it as bytes would be
// read in the console's own code page and come out garbled. So it gets the
// text as UTF-16, in pieces that end on a whole UTF-8 sequence; bytes that
// are no UTF-8 show as U+FFFD. Returns 0 or the system's error code.
DWORD writeConsole(HANDLE console, std::string_view data) {
  constexpr std::size_t kPiece = 16 * 1024;  // bytes converted at a time
  std::wstring wide;
  while (!data.empty()) {
    std::size_t n = std::min(data.size(), kPiece);
    if (n < data.size()) {
      // Back to the start of the sequence that the cut would split.
      std::size_t start = n;
      while (start > 0 &&
             (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80) {
        --start;
      }
      if (start > 0) n = start;
    }
    const int len = static_cast<int>(n);
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, data.data(), len, nullptr, 0);
    if (units <= 0) return ::GetLastError();
    wide.resize(static_cast<std::size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, 0, data.data(), len, wide.data(), units);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(console, left.data(),
                           static_cast<DWORD>(left.size()), &written,
                           nullptr)) {
        return ::GetLastError();
      }
      if (written == 0) return ERROR_WRITE_FAULT;
      left.remove_prefix(written);
    }
    data.remove_prefix(n);
  }
  return 0;
}

Status writeStandard(DWORD which, const char* name, std::string_view data) {
  const HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return OSFailure("write", name, ERROR_INVALID_HANDLE);
  }
  // A console takes text; anything else (a pipe, a file) the bytes as they
  // are. A pipe whose reader has gone fails with ERROR_NO_DATA; no signal.
  DWORD mode = 0;
  const DWORD code = ::GetConsoleMode(out, &mode) ? writeConsole(out, data)
                                                  : WriteAll(out, data);
  if (code != 0) return OSFailure("write", name, code);
  return {};
}

}  // namespace

Status WriteStdout(std::string_view data) {
  return writeStandard(STD_OUTPUT_HANDLE, "stdout", data);
}

Status WriteStderr(std::string_view data) {
  return writeStandard(STD_ERROR_HANDLE, "stderr", data);
}

void UseBinaryStandardStreams() {
  for (FILE* stream : {stdin, stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

}  // namespace quv::platform
