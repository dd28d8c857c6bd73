// Replacing a file atomically on Win32.
#include "platform/atomic_file.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace quv::platform {

namespace {

using win::Handle;
using win::kShareAll;
using win::RemoveTemp;
using win::Widen;
using win::WidePath;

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

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       std::string_view temp_prefix, uint32_t mode) {
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_path, WidePath(path, "rename"));
  win::TempFile temp;
  QUV_TRY(win::WriteTemp(path, data, temp_prefix, mode, temp));
  // The write-through rename is durable on return; there is no folder to
  // flush as on POSIX.
  if (const DWORD code = moveOver(temp.wide, wide_path); code != 0) {
    RemoveTemp(temp.wide);
    return OSFailure("rename", temp.path + " " + path, code);
  }
  return {};
}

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
    if (now >= modified && now - modified >= age) RemoveTemp(*wide);
  }
}

}  // namespace quv::platform
