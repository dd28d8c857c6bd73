// The command line and the environment on Win32.
#include "platform/environment.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/internal.h"

namespace quv::platform {

using win::Narrow;
using win::Widen;

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
  }
  if (argc > 1 && argv != nullptr) args.assign(argv + 1, argv + argc);
  return args;
}

std::optional<std::string> LookupEnv(std::string_view name) {
  // A name with "=" would reach the hidden per-drive folder variables.
  if (name.empty() || name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::wstring> wide_name = Widen(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      // An unpaired surrogate, which UTF-8 cannot carry, becomes U+FFFD.
      return Narrow(value);
    }
    value.resize(n);  // the size asked for, terminator included
  }
}

std::string Getenv(std::string_view name) {
  return LookupEnv(name).value_or(std::string());
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return Getenv(name); };
}

namespace {

// Sets (a value) or removes (nullopt) a variable in the C runtime's copy of
// the environment, which getenv reads, and then in the system's, which
// GetEnvironmentVariableW and children see. The C runtime cannot hold an
// empty value: it drops the variable, while the system's copy keeps it set
// and empty.
Status setEnvironment(const char* op, std::string_view name,
                      std::optional<std::string_view> value) {
  const std::string key(name);
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) !=
                          std::string_view::npos) {
    return OSFailure(op, key, ERROR_INVALID_PARAMETER);
  }
  const std::optional<std::wstring> wide_name = Widen(name);
  std::optional<std::wstring> wide_value;
  if (value) wide_value = Widen(*value);
  if (!wide_name ||
      (value && (!wide_value || value->find('\0') != std::string_view::npos))) {
    return OSFailure(op, key, ERROR_INVALID_PARAMETER);
  }
  const std::wstring entry = *wide_name + L"=" + wide_value.value_or(L"");
  if (::_wputenv(entry.c_str()) != 0) {
    return OSFailure(op, key, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!::SetEnvironmentVariableW(wide_name->c_str(),
                                 value ? wide_value->c_str() : nullptr)) {
    const DWORD code = ::GetLastError();
    if (value || code != ERROR_ENVVAR_NOT_FOUND) {
      return OSFailure(op, key, code);
    }
  }
  return {};
}

}  // namespace

Status SetEnv(std::string_view name, std::string_view value) {
  return setEnvironment("setenv", name, value);
}

Status UnsetEnv(std::string_view name) {
  return setEnvironment("unsetenv", name, std::nullopt);
}

Result<std::string> HomeDir() {
  std::string profile = Getenv("USERPROFILE");
  if (!profile.empty()) return profile;
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT,
                                            nullptr, &folder);
  if (SUCCEEDED(hr) && folder != nullptr) profile = Narrow(folder);
  ::CoTaskMemFree(folder);
  if (profile.empty()) {
    return Fail(
        "%USERPROFILE% is not defined and the profile folder is unknown");
  }
  return profile;
}

}  // namespace quv::platform
