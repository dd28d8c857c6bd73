// Loading a library on Win32.
#include "platform/dynamic_library.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <cstring>

namespace quv::platform {

Result<Library> LoadLibrary(const std::vector<std::string>& names) {
  if (names.empty()) return std::unexpected(Error("load library: no name"));
  std::string reasons;
  for (const std::string& name : names) {
    const std::optional<std::wstring> wide = win::Widen(name);
    DWORD code = ERROR_INVALID_NAME;
    if (wide) {
      // Only the program's own folder and System32, for the library and
      // for what it needs in turn: never the current folder, never PATH.
      // Never freed: the library lives for the process.
      if (HMODULE module =
              ::LoadLibraryExW(wide->c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                   LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return Library{reinterpret_cast<void*>(module)};
      }
      code = ::GetLastError();
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += name + ": " + win::SystemErrorText(code);
  }
  return std::unexpected(Error(std::move(reasons)));
}

Result<void*> FindSymbol(Library library, const std::string& name) {
  if (library.native == nullptr) {
    return std::unexpected(Error("find " + name + ": no library"));
  }
  const FARPROC address =
      ::GetProcAddress(static_cast<HMODULE>(library.native), name.c_str());
  if (address == nullptr) {
    return std::unexpected(
        Error("find " + name + ": " + win::SystemErrorText(::GetLastError())));
  }
  // A function's address handed out as a plain pointer, as dlsym does.
  void* out = nullptr;
  static_assert(sizeof out == sizeof address);
  std::memcpy(&out, &address, sizeof out);
  return out;
}

}  // namespace quv::platform
