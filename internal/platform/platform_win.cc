// The platform interface on Win32. Every call is the wide-character one;
// texts are UTF-8 in the program and UTF-16 at the system, converted here.
#include "internal/platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h must come first.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "internal/platform/platform_win_internal.h"

namespace quv::platform {

namespace {

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// The standard streams in binary mode before main runs, so that the C
// runtime (the logger's fwrite included) never writes "\r\n" for "\n" nor
// reads Ctrl-Z as the end of input. The platform's own reads and writes go
// to the handles directly and pass bytes unchanged either way.
[[maybe_unused]] const bool g_binary_streams = [] {
  for (FILE* stream : {stdin, stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
  return true;
}();

// Closes a handle once, on every path.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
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

}  // namespace

namespace win {

std::optional<std::wstring> Widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) {
    return std::nullopt;
  }
  const int size = static_cast<int>(text.size());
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

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::unexpected<Error> OSFailure(std::string op, std::string path,
                                 unsigned long code) {
  std::string message = op;
  if (!path.empty()) message += " " + path;
  message += ": ";
  message += SystemErrorText(code);
  return std::unexpected(Error::WithPayload(
      std::move(message),
      OSError{std::move(op), std::move(path), static_cast<int>(code)}));
}

}  // namespace win

namespace {

using win::Narrow;
using win::OSFailure;
using win::Widen;

std::unexpected<Error> lastError(std::string op, std::string path) {
  const DWORD code = ::GetLastError();
  return OSFailure(std::move(op), std::move(path), code);
}

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The length of the volume at the start of `p`: 2 for a drive ("C:"), the
// whole root of a UNC path ("\\server\share") or of a device path ("\\?\C:",
// "\\.\pipe", "\\?\UNC\server\share"); 0 when there is none.
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 3 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
  const auto elementEnd = [&](std::size_t from) {
    while (from < p.size() && !isSep(p[from])) ++from;
    return from;
  };
  // The element after `end` (a separator), or `end` at the end of `p`.
  const auto next = [&](std::size_t end) {
    return end < p.size() ? elementEnd(end + 1) : end;
  };
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    const std::size_t end = elementEnd(4);
    if (asciiLower(p.substr(4, end - 4)) == "unc") return next(next(end));
    return end;
  }
  return next(elementEnd(2));  // \\server\share
}

// `volume` followed by `rest` cleaned as a path below it.
std::string cleanBelow(std::string_view volume, std::string_view rest) {
  std::string out(volume);
  std::replace(out.begin(), out.end(), '/', '\\');
  if (rest.empty()) {
    // A UNC root is complete as it is; "" and "C:" mean the current folder.
    if (volume.size() > 2) return out;
    return out + ".";
  }
  const bool rooted = isSep(rest.front());
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  if (rooted) out.push_back('\\');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parts[i]);
  }
  if (!rooted && parts.empty()) out.push_back('.');
  return out;
}

std::string cleanPath(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  return cleanBelow(path.substr(0, volume), path.substr(volume));
}

// The wide form of `path` for a file call. A long absolute path gets the
// \\?\ prefix, which lifts the MAX_PATH limit.
Result<std::wstring> widePath(const std::string& path, const char* op) {
  std::optional<std::wstring> wide = Widen(path);
  if (!wide) {
    const bool has_nul = path.find('\0') != std::string::npos;
    return OSFailure(
        op, path, has_nul ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION);
  }
  constexpr std::size_t kLongPath = 240;  // room for a file name in a folder
  if (wide->size() < kLongPath || wide->starts_with(L"\\\\?\\")) return *wide;
  const DWORD n = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (n == 0) return *wide;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return *wide;
  full.resize(got);
  if (full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Writes all of `data`; 0 or the system's error code.
DWORD writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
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

// Appends everything up to the end of the file or pipe to `sink`; 0 or the
// system's error code. A pipe whose writer has gone is at its end.
DWORD readAll(HANDLE h, std::string& sink) {
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
      return code;
    }
    if (got == 0) {
      // A file at its end; a pipe may carry an empty write, then goes on.
      if (::GetFileType(h) != FILE_TYPE_PIPE) return 0;
      continue;
    }
    try {
      sink.append(buffer, got);
    } catch (const std::exception&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
}

// Removes a temporary file of ours, read-only or not; the result is ignored.
void removeTemp(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

// A random text for a temporary file name, from the system's CSPRNG.
std::optional<std::string> randomSuffix() {
  unsigned char bytes[6];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::nullopt;
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  for (unsigned char b : bytes) out.push_back(kDigits[b & 31]);
  return out;
}

constexpr DWORD kRenameFlags =
    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Renames the file `from` over `to` the POSIX way (Windows 10 and later, on
// NTFS): a target that others hold open, sharing deletion, is replaced and
// they keep reading the old file. False where the system cannot.
bool renamePosix(const std::wstring& from, const std::wstring& to) {
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  const DWORD n = ::GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(to.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  // Writing too where the file allows it, to flush the rename.
  Handle file(::CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    file.reset(::CreateFileW(from.c_str(), DELETE, kShareAll, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  }
  if (!file.valid()) return false;
  const std::size_t name_bytes = full.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                    name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);  // the Flags member
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, full.data(), name_bytes);
  if (!::SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  ::FlushFileBuffers(file.get());
  return true;
}

// Where the system cannot replace a file in use at all (FAT, Windows
// before 10, Wine): the old file is renamed aside, which its readers allow
// when they share deletion, the new one takes the name, and the old one is
// deleted, to go when its last reader closes it. For that moment the name
// is missing. 0 or the system's error code; on failure the old file is put
// back.
DWORD replaceAside(const std::wstring& from, const std::wstring& to) {
  const std::wstring aside = from + L"-old";
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return ::GetLastError();
  }
  if (!::MoveFileExW(from.c_str(), to.c_str(), kRenameFlags)) {
    const DWORD code = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return code;
  }
  ::DeleteFileW(aside.c_str());
  return 0;
}

// Renames `from` over `to`, durable on return. A read-only target is made
// writable first, as POSIX lets a rename replace it; a target in use is
// replaced as above; one that another program holds open without sharing
// deletion (a virus scanner, say) is tried again for a short while. 0 or the
// system's error code; on failure `to` is as it was.
DWORD moveOver(const std::wstring& from, const std::wstring& to) {
  DWORD code = 0;
  DWORD cleared = INVALID_FILE_ATTRIBUTES;  // the target's, if changed
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), kRenameFlags)) return 0;
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION &&
        code != ERROR_LOCK_VIOLATION) {
      break;
    }
    const DWORD attrs = ::GetFileAttributesW(to.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      break;
    }
    if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) {
      if (!::SetFileAttributesW(to.c_str(),
                                attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        break;
      }
      cleared = attrs;
      continue;
    }
    if (renamePosix(from, to) || replaceAside(from, to) == 0) return 0;
    ::Sleep(static_cast<DWORD>(10 << attempt));
  }
  if (cleared != INVALID_FILE_ATTRIBUTES) {
    ::SetFileAttributesW(to.c_str(), cleared);
  }
  return code;
}

// Interrupt state: written by the console control handler, which the
// system runs on a thread of its own, and read by the program.
std::atomic<bool> g_interrupted{false};
std::atomic<HANDLE> g_wake{nullptr};  // manual-reset event
std::atomic<bool> g_watching{false};

// The temporary files of WriteFileAtomic runs in progress, for the console
// control handler below.
std::mutex g_temp_mutex;
std::vector<std::wstring> g_temp_files;

// Console close, logoff and shutdown, and Ctrl-C or Ctrl-Break while the
// program does not watch for them, end the process once the handlers have
// returned 0: remove our temporary files first, so that no copy of their
// data is left behind. The system runs this on a thread of its own.
BOOL WINAPI onTerminationControl(DWORD type) {
  if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && g_watching.load()) {
    return FALSE;  // the program's own handler takes it
  }
  std::lock_guard lock(g_temp_mutex);
  for (const std::wstring& path : g_temp_files) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
  }
  return FALSE;
}

// While alive, `path` is removed when the process is ended as above.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::wstring path) : path_(std::move(path)) {
    static const bool installed =
        ::SetConsoleCtrlHandler(onTerminationControl, TRUE) != 0;
    (void)installed;
    std::lock_guard lock(g_temp_mutex);
    g_temp_files.push_back(path_);
  }
  ~TempFileGuard() {
    std::lock_guard lock(g_temp_mutex);
    const auto it = std::find(g_temp_files.begin(), g_temp_files.end(), path_);
    if (it != g_temp_files.end()) g_temp_files.erase(it);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::wstring path_;
};

}  // namespace

int win::ConsoleControl(unsigned long type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted.store(true);
  if (HANDLE wake = g_wake.load()) ::SetEvent(wake);
  return TRUE;
}

namespace {

BOOL WINAPI onConsoleControl(DWORD type) { return win::ConsoleControl(type); }

}  // namespace

bool IsNotExist(const Error& e) {
  const OSError* os = e.As<OSError>();
  return os != nullptr &&
         (os->Code == ERROR_FILE_NOT_FOUND || os->Code == ERROR_PATH_NOT_FOUND);
}

bool IsExist(const Error& e) {
  const OSError* os = e.As<OSError>();
  return os != nullptr &&
         (os->Code == ERROR_FILE_EXISTS || os->Code == ERROR_ALREADY_EXISTS);
}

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

std::string JoinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) {
      if (isSep(joined.back())) {
        // Never make "\\" of two elements: that would start a UNC path.
        while (!e.empty() && isSep(e.front())) e.remove_prefix(1);
      } else if (joined.back() != ':') {
        // After a bare "C:" the next element stays relative to that drive.
        joined.push_back('\\');
      }
    }
    joined.append(e);
  }
  if (joined.empty()) return "";
  return cleanPath(joined);
}

std::string DirName(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  std::size_t end = path.size();
  while (end > volume && !isSep(path[end - 1])) --end;
  const std::string dir = cleanBelow("", path.substr(volume, end - volume));
  if (dir == "." && volume > 2) return cleanPath(path.substr(0, volume));
  if (volume == 0) return dir;
  return cleanBelow(path.substr(0, volume), path.substr(volume, end - volume));
}

Result<std::string> ReadFile(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "open"));
  // Shared for writing and deletion too, so that a replace or a removal by
  // another program goes ahead while we read.
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError("open", path);
  std::string data;
  if (const DWORD code = readAll(file.get(), data); code != 0) {
    return OSFailure("read", path, code);
  }
  return data;
}

Result<std::string> ReadRegularFile(const std::string& path,
                                    std::size_t max_bytes) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "open"));
  // The backup flag lets a folder open too, so that it is refused below
  // like a device or a pipe; opening none of them waits for anything.
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!file.valid()) return lastError("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(
        Error::WithPayload("open " + path + ": not a regular file",
                           OSError{"open", path, ERROR_BAD_FILE_TYPE}));
  }
  const auto too_large = [&] {
    return std::unexpected(
        Error::WithPayload("read " + path + ": larger than " +
                               std::to_string(max_bytes) + " bytes",
                           OSError{"read", path, ERROR_FILE_TOO_LARGE}));
  };
  const uint64_t size =
      (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return too_large();
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  // One byte past the cap at most, so that a file that grows is noticed
  // without reading all of it.
  const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  while (data.size() < limit) {
    const DWORD want =
        static_cast<DWORD>(std::min(sizeof buffer, limit - data.size()));
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, want, &got, nullptr)) {
      return lastError("read", path);
    }
    if (got == 0) break;
    data.append(buffer, got);
  }
  if (data.size() > max_bytes) return too_large();
  return data;
}

Result<FileInfo> Stat(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "stat"));
  // Opening follows links; the backup flag lets a folder open too.
  Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!file.valid()) return lastError("stat", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return lastError("stat", path);
  }
  FileInfo out;
  out.IsDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.IsRegular = !out.IsDir && ::GetFileType(file.get()) == FILE_TYPE_DISK;
  // The bits Windows has: readable by everyone the folder's access list
  // lets in, writable unless read-only; folders can be searched.
  out.Mode =
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (out.IsDir) {
    out.Mode |= 0111;
  } else {
    out.Size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) |
                                    info.nFileSizeLow);
  }
  return out;
}

Status MkdirAll(const std::string& path, uint32_t mode) {
  // A folder's access rights are its access list, inherited from its parent
  // (the user's profile is the user's own); no bit of `mode` maps to a
  // folder, so it is not applied.
  if (auto st = Stat(path)) {
    if (st->IsDir) return {};
    return OSFailure("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && !parent.ends_with(":.")) {
    QUV_TRY(MkdirAll(parent, mode));
  }
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "mkdir"));
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    // Created meanwhile by someone else: fine when it is a folder.
    if (code == ERROR_ALREADY_EXISTS) {
      if (auto st = Stat(path); st && st->IsDir) return {};
    }
    return OSFailure("mkdir", path, code);
  }
  return {};
}

Status Remove(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "remove"));
  if (::DeleteFileW(wide.c_str())) return {};
  DWORD code = ::GetLastError();
  if (::RemoveDirectoryW(wide.c_str())) return {};
  const DWORD dir_code = ::GetLastError();
  if (dir_code != code) {
    // Tell which of the two failures is the one that counts.
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      code = ::GetLastError();
    } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      code = dir_code;
    } else if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) {
      // POSIX lets a read-only file be unlinked; do the same.
      if (::SetFileAttributesW(wide.c_str(),
                               attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (::DeleteFileW(wide.c_str())) return {};
        code = ::GetLastError();
        ::SetFileAttributesW(wide.c_str(), attrs);
      }
    }
  }
  return OSFailure("remove", path, code);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const FileInfo info, Stat(path));
  if (!info.IsDir) return OSFailure("open", path, ERROR_DIRECTORY);
  std::string pattern = path;
  if (!pattern.empty() && !isSep(pattern.back()) && pattern.back() != ':') {
    pattern.push_back('\\');
  }
  pattern.push_back('*');
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(pattern, "open"));
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return names;  // nothing in it
    return OSFailure("open", path, code);
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(find, &entry));
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return OSFailure("readdir", path, code);
  return names;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return lastError("mkdir", "");
  const std::string base = Narrow(std::wstring_view(buffer, n));
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) return Fail("mkdir " + base + ": no random name");
    const std::string path = JoinPath({base, std::string(prefix) + *suffix});
    QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "mkdir"));
    // The folder inherits the temporary folder's access list: no bit of a
    // mode maps to a folder.
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return path;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 99) {
      return OSFailure("mkdir", path, code);
    }
  }
}

Status RemoveAll(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "remove"));
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return OSFailure("remove", path, code);
  }
  // A junction or a folder link is removed as the link it is.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    QUV_ASSIGN_OR_RETURN(const std::vector<std::string> names, ListDir(path));
    for (const std::string& name : names) {
      QUV_TRY(RemoveAll(JoinPath({path, name})));
    }
  }
  return Remove(path);
}

namespace {

// A temporary file written in full beside its final name, removed by the
// termination handler while it exists.
struct TempFile {
  std::string path;
  std::wstring wide;
  std::optional<TempFileGuard> guard;
};

// Creates a new file named `temp_prefix` and six random characters in the
// folder of `path`, exclusively, writes `data` to it, flushes it to disk
// and closes it, then applies `mode`. On failure nothing stays behind.
Status writeTemp(const std::string& path, std::string_view data,
                 std::string_view temp_prefix, uint32_t mode, TempFile& out) {
  const std::string dir = DirName(path);
  Handle file;
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) {
      return Fail("open " + path + ": no random name for a temporary file");
    }
    out.path = JoinPath({dir, std::string(temp_prefix) + *suffix});
    QUV_ASSIGN_OR_RETURN(out.wide, widePath(out.path, "open"));
    // Created exclusively: an existing name is never reused. Deletion is
    // shared, for the termination handler.
    file.reset(::CreateFileW(out.wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (file.valid()) break;
    const DWORD code = ::GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) ||
        attempt == 99) {
      return OSFailure("open", out.path, code);
    }
  }
  out.guard.emplace(out.wide);
  const auto fail = [&](std::string op, DWORD code) {
    file.reset();
    removeTemp(out.wide);
    return OSFailure(std::move(op), out.path, code);
  };
  if (const DWORD code = writeAll(file.get(), data); code != 0) {
    return fail("write", code);
  }
  if (!::FlushFileBuffers(file.get())) return fail("sync", ::GetLastError());
  if (!file.reset()) return fail("close", ::GetLastError());
  // Of the mode only the owner's write bit has a counterpart: without it
  // the file is made read-only. Reading, executing and the group and other
  // bits map to nothing; the file's access list is inherited from its
  // folder.
  if ((mode & 0200) == 0 &&
      !::SetFileAttributesW(out.wide.c_str(), FILE_ATTRIBUTE_READONLY)) {
    return fail("chmod", ::GetLastError());
  }
  return {};
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       std::string_view temp_prefix, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_path, widePath(path, "rename"));
  TempFile temp;
  QUV_TRY(writeTemp(path, data, temp_prefix, mode, temp));
  // The write-through rename is durable on return; there is no folder to
  // flush as on POSIX.
  if (const DWORD code = moveOver(temp.wide, wide_path); code != 0) {
    removeTemp(temp.wide);
    return OSFailure("rename", temp.path + " " + path, code);
  }
  return {};
}

Status WriteFileExclusive(const std::string& path, std::string_view data,
                          std::string_view temp_prefix, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_path, widePath(path, "rename"));
  TempFile temp;
  QUV_TRY(writeTemp(path, data, temp_prefix, mode, temp));
  // Without MOVEFILE_REPLACE_EXISTING the rename refuses any entry of that
  // name, a link whose target is missing included.
  if (!::MoveFileExW(temp.wide.c_str(), wide_path.c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    removeTemp(temp.wide);
    return OSFailure("rename", path, code);
  }
  return {};
}

Status CreateFileIfMissing(const std::string& path, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, widePath(path, "open"));
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  // Of the mode only a missing owner write bit maps: the read-only
  // attribute (see writeTemp).
  const DWORD attrs =
      (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                            CREATE_NEW, attrs, nullptr));
  if (file.valid()) return {};
  const DWORD code = ::GetLastError();
  // Made meanwhile by another creator: that one is ours too.
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
  return OSFailure("open", path, code);
}

Status RandomBytes(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1 << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Fail("random: the system's random source failed (status " +
                  std::to_string(static_cast<unsigned long>(status)) + ")");
    }
    done += chunk;
  }
  return {};
}

namespace {

// The security identifier of the user this process runs as, or empty.
std::vector<unsigned char> currentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                                          size, &size)) {
    return {};
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> out(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(out.size()), out.data(), sid)) return {};
  return out;
}

// Whether the file's owner is the user `sid`.
bool ownedBy(const std::wstring& path, std::vector<unsigned char>& sid) {
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0,
                     &size);
  if (size == 0) return false;
  std::vector<unsigned char> descriptor(size);
  if (!::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION,
                          descriptor.data(), size, &size)) {
    return false;
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) ||
      owner == nullptr) {
    return false;
  }
  return ::EqualSid(owner, sid.data()) != 0;
}

}  // namespace

void RemoveStaleTempFiles(const std::string& dir, std::string_view temp_prefix,
                          std::chrono::seconds min_age) {
  auto names = ListDir(dir);
  if (!names) return;
  std::vector<unsigned char> user = currentUserSid();
  if (user.empty()) return;
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& t) {  // 100 ns each
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  const uint64_t now = ticks(now_time);
  const uint64_t age =
      static_cast<uint64_t>(std::max<int64_t>(min_age.count(), 0)) * 10'000'000;
  for (const std::string& name : *names) {
    if (!name.starts_with(temp_prefix) ||
        name.size() != temp_prefix.size() + 6) {
      continue;
    }
    const std::optional<std::wstring> wide = Widen(JoinPath({dir, name}));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!wide ||
        !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
      continue;
    }
    // Regular files only: no folder, no link or other reparse point.
    if ((data.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !ownedBy(*wide, user)) {
      continue;
    }
    const uint64_t modified = ticks(data.ftLastWriteTime);
    if (now >= modified && now - modified >= age) removeTemp(*wide);
  }
}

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
  if (const DWORD code = writeAll(out, data); code != 0) {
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

// Windows raises no signal for a write to a closed pipe; the write fails
// with an error, which the writes above report. Nothing to do.
void IgnoreBrokenPipe() {}

namespace {

// Whether `p` names a place on its own: "C:\..." or a UNC path, not
// relative to a current folder or drive.
bool isAbsolute(std::string_view p) {
  if (p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && isSep(p[2])) {
    return true;
  }
  return volumeLength(p) > 2;
}

// The lower-case extension of the last element of `p` (".exe"), or "".
std::string extensionOf(std::string_view p) {
  std::size_t start = p.size();
  while (start > 0 && !isSep(p[start - 1]) && p[start - 1] != ':') --start;
  const std::string_view name = p.substr(start);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return asciiLower(name.substr(dot));
}

bool isBatch(std::string_view p) {
  const std::string ext = extensionOf(p);
  return ext == ".bat" || ext == ".cmd";
}

// The extensions of PATHEXT that CreateProcessW can start, lower case.
std::vector<std::string> programExtensions() {
  std::vector<std::string> exts;
  const std::string value = Getenv("PATHEXT");
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string ext = asciiLower(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view()
                                          : rest.substr(semi + 1);
    if (ext.size() < 2 || ext.front() != '.' || isBatch(ext)) continue;
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) {
      exts.push_back(ext);
    }
  }
  if (exts.empty()) exts = {".com", ".exe"};
  return exts;
}

// 0 when `path` names a regular file (not a folder), else the reason.
DWORD checkFile(const std::string& path) {
  const std::optional<std::wstring> wide = Widen(path);
  if (!wide) return ERROR_INVALID_NAME;
  const DWORD attrs = ::GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

Result<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return Fail("exec: no command");
  const std::string program(name);
  const std::vector<std::string> exts = programExtensions();
  const bool known_ext =
      std::find(exts.begin(), exts.end(), extensionOf(program)) != exts.end();
  if (program.find_first_of("\\/:") != std::string::npos) {
    const DWORD reason = checkFile(program);
    if (reason == 0) {
      if (isBatch(program)) {
        return Fail("exec: " + program +
                    ": batch files are not run (only cmd.exe could, and it "
                    "would reparse the arguments)");
      }
      return program;
    }
    for (const std::string& ext : exts) {
      if (checkFile(program + ext) == 0) return program + ext;
    }
    return OSFailure("exec", program, reason);
  }
  const std::string path_value = Getenv("PATH");
  std::string_view dirs = path_value;
  while (true) {
    const std::size_t semi = dirs.find(';');
    std::string_view dir = dirs.substr(0, semi);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    // Only absolute entries: a relative one (".", "bin", "C:tools") would
    // find programs in or near the current folder.
    if (isAbsolute(dir)) {
      if (known_ext) {
        const std::string candidate = JoinPath({dir, program});
        if (checkFile(candidate) == 0) return candidate;
      }
      for (const std::string& ext : exts) {
        const std::string candidate = JoinPath({dir, program + ext});
        if (checkFile(candidate) == 0) return candidate;
      }
    }
    if (semi == std::string_view::npos) break;
    dirs.remove_prefix(semi + 1);
  }
  return Fail("exec: " + program + ": executable file not found in %PATH%");
}

void win::AppendQuotedArgument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line.append(arg);
    return;
  }
  // Backslashes are literal unless they come before a quote; there they
  // are doubled, and the quote gets one of its own.
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line.push_back(c);
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

namespace {

// This process's environment block without the variables named in
// `remove` (names ignore case on Windows, so the comparison does too), for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentWithout(const std::vector<std::string>& remove) {
  std::vector<std::wstring> names;
  for (const std::string& name : remove) {
    if (std::optional<std::wstring> wide = Widen(name)) names.push_back(*wide);
  }
  wchar_t* block = ::GetEnvironmentStringsW();
  std::wstring out;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // Entries such as "=C:=C:\dir" (a drive's current folder) start with
    // "=": their name runs to the second one.
    const std::size_t eq = text.find(L'=', 1);
    const std::wstring_view name = text.substr(0, eq);
    const bool removed =
        std::any_of(names.begin(), names.end(), [&](const std::wstring& n) {
          return ::CompareStringOrdinal(
                     n.data(), static_cast<int>(n.size()), name.data(),
                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
        });
    if (removed) continue;
    out.append(text);
    out.push_back(L'\0');
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::string_view input,
                                 const std::vector<std::string>& remove_env) {
  if (argv.empty()) return Fail("exec: no command");
  QUV_ASSIGN_OR_RETURN(const std::string program, FindProgram(argv[0]));
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_program,
                       widePath(program, "exec"));
  // argv[0] is the program's path, quoted whole: the runtime reads the
  // first argument up to the next quote, and a path holds none.
  std::wstring line = L"\"" + wide_program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::optional<std::wstring> arg = Widen(argv[i]);
    if (!arg) {
      return Fail("exec: " + program + ": argument " + std::to_string(i) +
                  " is not UTF-8 text without NUL");
    }
    win::AppendQuotedArgument(line, *arg);
  }

  // Pipes are made uninheritable; only the child's three ends are handed
  // over, by name, through the attribute list.
  HANDLE raw[2];
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return lastError("pipe", "");
  Handle in_r(raw[0]), in_w(raw[1]);
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return lastError("pipe", "");
  Handle out_r(raw[0]), out_w(raw[1]);
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return lastError("pipe", "");
  Handle err_r(raw[0]), err_w(raw[1]);
  HANDLE inherited[3] = {in_r.get(), out_w.get(), err_w.get()};
  for (HANDLE h : inherited) {
    if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return lastError("pipe", "");
    }
  }

  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return lastError("exec", program);
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr,
                                   nullptr)) {
    return lastError("exec", program);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_r.get();
  startup.StartupInfo.hStdOutput = out_w.get();
  startup.StartupInfo.hStdError = err_w.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  std::wstring environment;
  if (!remove_env.empty()) environment = environmentWithout(remove_env);
  // No console window of its own: the child talks through the pipes only.
  if (!::CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr,
                        TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(),
                        nullptr, &startup.StartupInfo, &info)) {
    return lastError("exec", program);
  }
  Handle process(info.hProcess);
  ::CloseHandle(info.hThread);
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Feed standard input and drain standard error on threads of their own
  // while this one drains standard output, so that neither side can block
  // the other. What the child does not read is dropped when it exits.
  ProcessResult result;
  DWORD err_code = 0;
  std::thread feeder, err_reader;
  bool threads_ok = true;
  try {
    feeder = std::thread([&in_w, input] {
      (void)writeAll(in_w.get(), input);
      in_w.reset();
    });
    err_reader = std::thread([&err_r, &result, &err_code] {
      err_code = readAll(err_r.get(), result.Stderr);
      err_r.reset();
    });
  } catch (const std::exception&) {
    threads_ok = false;
    ::TerminateProcess(process.get(), 1);
  }
  if (!feeder.joinable()) in_w.reset();
  const DWORD out_code = readAll(out_r.get(), result.Stdout);
  out_r.reset();
  if (err_reader.joinable()) err_reader.join();
  if (feeder.joinable()) feeder.join();
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return lastError("wait", program);
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) {
    return lastError("wait", program);
  }
  if (!threads_ok) return Fail("exec: " + program + ": cannot start a thread");
  if (out_code != 0) return OSFailure("read", program, out_code);
  if (err_code != 0) return OSFailure("read", program, err_code);
  result.ExitCode = exit_code > INT_MAX ? -1 : static_cast<int>(exit_code);
  return result;
}

Status WatchInterrupt() {
  if (g_wake.load() == nullptr) {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return lastError("create event", "");
    g_wake.store(event);
  }
  g_interrupted.store(false);
  ::ResetEvent(g_wake.load());
  if (!g_watching.load()) {
    if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
      return lastError("set console control handler", "");
    }
    g_watching.store(true);
  }
  return {};
}

void StopWatchingInterrupt() {
  if (g_watching.load()) ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  g_watching.store(false);
  g_interrupted.store(false);
  if (HANDLE wake = g_wake.load()) ::ResetEvent(wake);
}

bool Interrupted() { return g_interrupted.load(); }

bool WaitForInterrupt(std::chrono::milliseconds timeout) {
  const HANDLE wake = g_wake.load();
  if (Interrupted() || wake == nullptr) return Interrupted();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Interrupted()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ::WaitForSingleObject(
        wake, static_cast<DWORD>(std::min<int64_t>(left.count(), 1 << 30)));
  }
  return Interrupted();
}

unsigned UsableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) &&
      process != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1) ++n;
    return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::intptr_t InterruptHandle() {
  const HANDLE wake = g_wake.load();
  return wake == nullptr ? -1 : reinterpret_cast<std::intptr_t>(wake);
}

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

}  // namespace quv::platform
