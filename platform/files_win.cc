// Files and directories on Win32.
#include "platform/files.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/internal.h"
#include "platform/path.h"

namespace quv::platform {

namespace {

using win::Handle;
using win::IsSeparator;
using win::kShareAll;
using win::LastError;
using win::Narrow;
using win::ReadAll;
using win::RemoveTemp;
using win::WidePath;
using win::WriteAll;

// A mode without group and other bits (0700, 0600) is owner-only.
bool ownerOnly(uint32_t mode) { return (mode & 077) == 0; }

// What an owner-only mode maps to on Windows: an access list of the file's
// or folder's own, with the current user and SYSTEM at full control and
// nobody else, protected from what the folder above would pass on. A
// folder's entries pass on to what is made in it (SQLite's journal, say).
// Without it a new file takes the list of its folder, which outside the
// profile (C:\ and its new folders) lets every signed-in user read.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Builds the list for a folder or a file; 0 or the system's error code.
  DWORD Init(bool folder) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return ::GetLastError();
    }
    const Handle owned_token(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return ::GetLastError();
    user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
      return ::GetLastError();
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD system_size = sizeof system_;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_,
                              &system_size)) {
      return ::GetLastError();
    }
    const DWORD acl_size = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                           ::GetLengthSid(user) + ::GetLengthSid(system_);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    const DWORD inherit =
        folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                 user) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                 system_) ||
        !::InitializeSecurityDescriptor(&descriptor_,
                                        SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                        SE_DACL_PROTECTED)) {
      return ::GetLastError();
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return 0;
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER, with the user's SID
  alignas(void*) unsigned char system_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The security attributes for a new file or folder of `mode`: an
// owner-only list in `security`, or nullptr (the inherited list) for any
// other mode. Fails when the owner-only list cannot be built.
Result<SECURITY_ATTRIBUTES*> securityFor(uint32_t mode, bool folder,
                                         OwnerOnlySecurity& security,
                                         const char* op,
                                         const std::string& path) {
  if (!ownerOnly(mode)) return nullptr;
  if (const DWORD code = security.Init(folder); code != 0) {
    return OSFailure(op, path, code);
  }
  return security.attributes();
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

// The temporary files of WriteTemp in progress, for the console control
// handler below.
std::mutex g_temp_mutex;
std::vector<std::wstring> g_temp_files;
// How many guards are alive, under a lock of its own: the handler is
// installed with the first and removed with the last, so that no call
// leaves it behind (in a library's host, after an unload, it would point
// into freed code). The handler never takes this lock, so installing or
// removing it cannot wait for a handler that waits for us.
std::mutex g_handler_mutex;
std::size_t g_guards = 0;

// Console close, logoff and shutdown, and Ctrl-C or Ctrl-Break while the
// program does not watch for them, end the process once the handlers have
// returned 0: remove our temporary files first, so that no copy of their
// data is left behind. The system runs this on a thread of its own.
BOOL WINAPI onTerminationControl(DWORD type) {
  if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) &&
      win::InterruptWatched().load()) {
    return FALSE;  // the program's own handler takes it
  }
  std::lock_guard lock(g_temp_mutex);
  for (const std::wstring& path : g_temp_files) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
  }
  return FALSE;
}

}  // namespace

void win::RemoveTemp(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

win::TempFileGuard::TempFileGuard(std::wstring path) : path_(std::move(path)) {
  {
    std::lock_guard lock(g_handler_mutex);
    if (g_guards++ == 0) ::SetConsoleCtrlHandler(onTerminationControl, TRUE);
  }
  std::lock_guard lock(g_temp_mutex);
  g_temp_files.push_back(path_);
}

win::TempFileGuard::~TempFileGuard() {
  {
    std::lock_guard lock(g_temp_mutex);
    const auto it = std::find(g_temp_files.begin(), g_temp_files.end(), path_);
    if (it != g_temp_files.end()) g_temp_files.erase(it);
  }
  std::lock_guard lock(g_handler_mutex);
  if (--g_guards == 0) ::SetConsoleCtrlHandler(onTerminationControl, FALSE);
}

Result<std::string> ReadFile(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "open"));
  // Shared for writing and deletion too, so that a replace or a removal by
  // another program goes ahead while we read.
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastError("open", path);
  std::string data;
  if (const DWORD code = ReadAll(file.get(), data); code != 0) {
    return OSFailure("read", path, code);
  }
  return data;
}

Result<std::string> ReadRegularFile(const std::string& path,
                                    std::size_t max_bytes) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "open"));
  // The backup flag lets a folder open too, so that it is refused below
  // like a device or a pipe; opening none of them waits for anything.
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!file.valid()) return LastError("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(Error("open " + path + ": not a regular file",
                                 OSError{"open", path, ERROR_BAD_FILE_TYPE}));
  }
  const auto too_large = [&] {
    return std::unexpected(Error("read " + path + ": larger than " +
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
      return LastError("read", path);
    }
    if (got == 0) break;
    data.append(buffer, got);
  }
  if (data.size() > max_bytes) return too_large();
  return data;
}

Result<FileInfo> Stat(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "stat"));
  // Opening follows links; the backup flag lets a folder open too.
  Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!file.valid()) return LastError("stat", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return LastError("stat", path);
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
  // A folder's access rights are its access list: an owner-only mode gives
  // each folder made here a list of its own (see OwnerOnlySecurity), any
  // other mode leaves it the list its parent passes on. An existing folder
  // keeps its list, as on POSIX its mode.
  if (auto st = Stat(path)) {
    if (st->IsDir) return {};
    return OSFailure("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && !parent.ends_with(":.")) {
    QUV_TRY(MkdirAll(parent, mode));
  }
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "mkdir"));
  OwnerOnlySecurity security;
  QUV_ASSIGN_OR_RETURN(SECURITY_ATTRIBUTES * attributes,
                       securityFor(mode, true, security, "mkdir", path));
  if (!::CreateDirectoryW(wide.c_str(), attributes)) {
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
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "remove"));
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
  if (!pattern.empty() && !IsSeparator(pattern.back()) &&
      pattern.back() != ':') {
    pattern.push_back('\\');
  }
  pattern.push_back('*');
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(pattern, "open"));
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
  if (n == 0 || n > MAX_PATH + 1) return LastError("mkdir", "");
  const std::string base = Narrow(std::wstring_view(buffer, n));
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) return Fail("mkdir " + base + ": no random name");
    const std::string path = JoinPath({base, std::string(prefix) + *suffix});
    QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "mkdir"));
    // The folder takes what the temporary folder, in the user's profile,
    // passes on.
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return path;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 99) {
      return OSFailure("mkdir", path, code);
    }
  }
}

Status RemoveAll(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "remove"));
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

Status win::WriteTemp(const std::string& path, std::string_view data,
                      std::string_view temp_prefix, uint32_t mode,
                      TempFile& out) {
  const std::string dir = DirName(path);
  // An owner-only file gets its own access list from the start; the rename
  // into place keeps it.
  OwnerOnlySecurity security;
  QUV_ASSIGN_OR_RETURN(SECURITY_ATTRIBUTES * attributes,
                       securityFor(mode, false, security, "open", path));
  Handle file;
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) {
      return Fail("open " + path + ": no random name for a temporary file");
    }
    out.path = JoinPath({dir, std::string(temp_prefix) + *suffix});
    QUV_ASSIGN_OR_RETURN(out.wide, WidePath(out.path, "open"));
    // Created exclusively: an existing name is never reused. Deletion is
    // shared, for the termination handler.
    file.reset(::CreateFileW(out.wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                             attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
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
    RemoveTemp(out.wide);
    return OSFailure(std::move(op), out.path, code);
  };
  if (const DWORD code = WriteAll(file.get(), data); code != 0) {
    return fail("write", code);
  }
  if (!::FlushFileBuffers(file.get())) return fail("sync", ::GetLastError());
  if (!file.reset()) return fail("close", ::GetLastError());
  // Besides owner-only (above), only the owner's write bit has a
  // counterpart: without it the file is made read-only. Reading and
  // executing map to nothing.
  if ((mode & 0200) == 0 &&
      !::SetFileAttributesW(out.wide.c_str(), FILE_ATTRIBUTE_READONLY)) {
    return fail("chmod", ::GetLastError());
  }
  return {};
}

Status WriteFileExclusive(const std::string& path, std::string_view data,
                          std::string_view temp_prefix, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_path, WidePath(path, "rename"));
  win::TempFile temp;
  QUV_TRY(win::WriteTemp(path, data, temp_prefix, mode, temp));
  // Without MOVEFILE_REPLACE_EXISTING the rename refuses any entry of that
  // name, a link whose target is missing included.
  if (!::MoveFileExW(temp.wide.c_str(), wide_path.c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    RemoveTemp(temp.wide);
    return OSFailure("rename", path, code);
  }
  return {};
}

Status CreateFileIfMissing(const std::string& path, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide, WidePath(path, "open"));
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  // An owner-only mode maps to an access list of the file's own, a missing
  // owner write bit to the read-only attribute (see WriteTemp).
  OwnerOnlySecurity security;
  QUV_ASSIGN_OR_RETURN(SECURITY_ATTRIBUTES * attributes,
                       securityFor(mode, false, security, "open", path));
  const DWORD attrs =
      (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, attributes,
                            CREATE_NEW, attrs, nullptr));
  if (file.valid()) return {};
  const DWORD code = ::GetLastError();
  // Made meanwhile by another creator: that one is ours too.
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
  return OSFailure("open", path, code);
}

}  // namespace quv::platform
