/*
 * Reads and writes Windows file access lists for tests through the Win32 security calls.
 * ReadAccessList turns each entry of a path's list into an AccessEntry, naming its SID with
 * describe against the current user's SID from currentUser. ExpectOwnerOnly and GrantsEveryone
 * then check entries by those names, so the "user", "SYSTEM" and "Everyone" that describe returns
 * must match the strings they compare. ShareWithEveryone goes the other way: it builds a fresh
 * protected list and writes it to a folder. Failures are reported through googletest instead of
 * being returned.
 */
#include "testing/support/access_list.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h must come first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <vector>

#include "platform/win_internal.h"

namespace quvtest {

namespace {

// UTF-16 for the wide calls; empty when `text` is not valid UTF-8.
std::wstring wide(const std::string& text) {
  return quv::platform::win::Widen(text).value_or(std::wstring());
}

// The current process's user SID, copied into owned bytes so it outlives the token. It is empty
// when the token cannot be opened or read, and callers treat that as no current user.
std::vector<unsigned char> currentUser() {
  HANDLE token = nullptr;
  std::vector<unsigned char> sid;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return sid;
  }
  // The first query passes no buffer only to learn the needed size in `size`; if that stays 0, the
  // second query fails and the SID stays empty.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const DWORD n = ::GetLengthSid(user);
    sid.resize(n);
    ::CopySid(n, sid.data(), user);
  }
  ::CloseHandle(token);
  return sid;
}

// The current user is tested first, so a process running as SYSTEM sees its own entries named
// "user". A SID that cannot be turned into text is named "?".
std::string describe(PSID sid, PSID user) {
  if (user != nullptr && ::EqualSid(sid, user)) return "user";
  if (::IsWellKnownSid(sid, WinLocalSystemSid)) return "SYSTEM";
  if (::IsWellKnownSid(sid, WinWorldSid)) return "Everyone";
  char* text = nullptr;
  std::string out = "?";
  if (::ConvertSidToStringSidA(sid, &text)) {
    out = text;
    ::LocalFree(text);
  }
  return out;
}

// True when ntdll exports wine_get_version, which Wine's ntdll does and the one in Windows does
// not.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

AccessList ReadAccessList(const std::string& path) {
  AccessList list;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The call allocates the descriptor `sd`, and `dacl` points into it, so the entries are read
  // before sd is freed below. A path that is not valid UTF-8 becomes empty, and the read fails.
  const DWORD rc = ::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the access list of " << path << ": " << rc;
    return list;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) {
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
  }
  std::vector<unsigned char> user = currentUser();
  // A null list (dacl == nullptr) leaves the entries empty.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    // Denied entries get allow false, and so does an entry of any other kind, which is named "kind
    // N" with N its type number, so ExpectOwnerOnly rejects it.
    entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (entry.allow || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share the layout: header, mask, then the SID.
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entry.rights = allowed->Mask;
      entry.who = describe(const_cast<DWORD*>(&allowed->SidStart),
                           user.empty() ? nullptr : user.data());
    } else {
      entry.who = "kind " + std::to_string(header->AceType);
    }
    list.entries.push_back(std::move(entry));
  }
  ::LocalFree(sd);
  return list;
}

void ExpectOwnerOnly(const std::string& path) {
  SCOPED_TRACE(path);
  const AccessList list = ReadAccessList(path);
  bool user_full = false;
  // Each entry must allow, and only the user or SYSTEM. A failed read gives no entries, so
  // user_full stays false and the check fails a second time.
  for (const AccessEntry& e : list.entries) {
    EXPECT_TRUE(e.allow && (e.who == "user" || e.who == "SYSTEM"))
        << (e.allow ? "allows " : "denies ") << e.who << " rights 0x"
        << std::hex << e.rights;
    // Rights are masked, so a grant with more bits than FILE_ALL_ACCESS still counts as full
    // control.
    if (e.allow && e.who == "user" &&
        (e.rights & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
      user_full = true;
    }
  }
  EXPECT_TRUE(user_full) << "the user lacks full control";
  if (!underWine()) {
    EXPECT_TRUE(list.is_protected) << "inherits";
  }
}

bool GrantsEveryone(const std::string& path) {
  // A failed read has already failed the test and, having no entries, gives false.
  for (const AccessEntry& e : ReadAccessList(path).entries) {
    if (e.allow && e.who == "Everyone") return true;
  }
  return false;
}

void ShareWithEveryone(const std::string& path) {
  std::vector<unsigned char> user = currentUser();
  // An ASSERT in a void function returns at once, so a failure before SetNamedSecurityInfoW leaves
  // the folder's list unchanged.
  ASSERT_FALSE(user.empty());
  unsigned char everyone[SECURITY_MAX_SID_SIZE];
  DWORD everyone_size = sizeof everyone;
  ASSERT_TRUE(
      ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyone_size));
  // 1024 bytes hold the list header and both entries, each made of a header, a mask and a SID of
  // at most SECURITY_MAX_SID_SIZE bytes.
  std::vector<unsigned char> buffer(1024);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  // Both entries pass on to files (OBJECT) and subfolders (CONTAINER) made inside later.
  constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  ASSERT_TRUE(
      ::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit,
                                      FILE_ALL_ACCESS, user.data()));
  ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit,
                                      FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                      everyone));
  std::wstring name = wide(path);
  // PROTECTED_DACL_SECURITY_INFORMATION drops what the folder inherits from above, so only the two
  // entries built here apply. name.data() is passed because the call takes a non-const string.
  ASSERT_EQ(::SetNamedSecurityInfoW(
                name.data(), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace quvtest
