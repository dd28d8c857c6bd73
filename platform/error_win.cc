// The platform's errors on Win32: the system's codes and texts.
#include "platform/error.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <string>

#include "platform/internal.h"

namespace quv::platform {

bool IsNotExist(const Error& e) {
  const OSError* os = e.os();
  // Both codes mean missing: the file itself, or a folder on its path.
  return os != nullptr &&
         (os->Code == ERROR_FILE_NOT_FOUND || os->Code == ERROR_PATH_NOT_FOUND);
}

bool IsExist(const Error& e) {
  const OSError* os = e.os();
  // CreateFileW with CREATE_NEW reports ERROR_FILE_EXISTS, and CreateDirectoryW reports
  // ERROR_ALREADY_EXISTS, so both count.
  return os != nullptr &&
         (os->Code == ERROR_FILE_EXISTS || os->Code == ERROR_ALREADY_EXISTS);
}

std::unexpected<Error> OSFailure(std::string op, std::string path, int code) {
  std::string message = op;
  if (!path.empty()) message += " " + path;
  message += ": ";
  message += win::SystemErrorText(static_cast<unsigned long>(code));
  return std::unexpected(
      Error(std::move(message), OSError{std::move(op), std::move(path), code}));
}

namespace win {

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer passed as the buffer; n is its length in wide characters, or 0 on failure.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  // System texts end with a line break; trimming it keeps the messages on one line.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  // An unknown code still yields a text, such as "system error 1234".
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::unexpected<Error> LastError(std::string op, std::string path) {
  // The code is read before anything else runs, so callers must call this right after the failing
  // call.
  const DWORD code = ::GetLastError();
  return OSFailure(std::move(op), std::move(path), static_cast<int>(code));
}

}  // namespace win

}  // namespace quv::platform
