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

Status writeStandard(DWORD which, const char* name, std::string_view data) {
  const HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return OSFailure("write", name, ERROR_INVALID_HANDLE);
  }
  // A pipe whose reader has gone fails with ERROR_NO_DATA; no signal.
  if (const DWORD code = WriteAll(out, data); code != 0) {
    return OSFailure("write", name, code);
  }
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
