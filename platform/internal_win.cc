// State and helpers shared by the Win32 files of the platform layer.
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>
#include <climits>
#include <exception>

namespace quv::platform::win {

std::optional<std::wstring> Widen(std::string_view text) {
  // Handled first because a zero count from the size query below is treated as failure.
  if (text.empty()) return std::wstring();
  // An embedded NUL or a length beyond the API's int count is rejected; WidePath checks for the
  // NUL case to choose its error code.
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) {
    return std::nullopt;
  }
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, returns the needed count of wide characters;
  // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail instead of being replaced.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                      text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                            wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  // Unlike Widen, failure and empty input both give an empty string, so a caller cannot tell them
  // apart.
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n,
                            nullptr, nullptr) != n) {
    return std::string();
  }
  return text;
}

DWORD WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a DWORD count, so each call writes at most kMaxChunk bytes.
    const DWORD chunk = static_cast<DWORD>(std::min(data.size(), kMaxChunk));
    DWORD done = 0;
    if (!::WriteFile(h, data.data(), chunk, &done, nullptr)) {
      return ::GetLastError();
    }
    if (done == 0) {
      // A pipe in non-blocking mode that is full: wait, never drop.
      if (::GetFileType(h) != FILE_TYPE_PIPE) return ERROR_WRITE_FAULT;
      ::Sleep(1);
      continue;
    }
    data.remove_prefix(done);
  }
  return 0;
}

DWORD ReadAll(HANDLE h, std::string& sink) {
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      // The writer closing a pipe, or the end of a file, ends the loop as success with everything
      // read so far in sink.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
      return code;
    }
    if (got == 0) {
      // A file at its end; a pipe may carry an empty write, then goes on.
      if (::GetFileType(h) != FILE_TYPE_PIPE) return 0;
      continue;
    }
    try {
      // Appends, so whatever sink held before stays in front.
      sink.append(buffer, got);
    } catch (const std::exception&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
}

// A function-local static shared by the Win32 files, recording whether the console control handler
// is registered.
std::atomic<bool>& InterruptWatched() {
  static std::atomic<bool> watched{false};
  return watched;
}

}  // namespace quv::platform::win
