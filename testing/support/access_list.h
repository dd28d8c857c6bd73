// Windows only: the access list of a file or folder, read back the way
// Windows reports it, for tests of what the program makes owner-only.
#ifndef QUV_TESTING_SUPPORT_ACCESS_LIST_H_
#define QUV_TESTING_SUPPORT_ACCESS_LIST_H_

#ifdef _WIN32

#include <cstdint>
#include <string>
#include <vector>

namespace quvtest {

struct AccessEntry {
  // "user" for the current user, "SYSTEM", else the SID in its text form.
  std::string who;
  bool allow = false;
  uint32_t rights = 0;
};

struct AccessList {
  // Whether the list is protected: nothing is inherited from the folder
  // above.
  bool is_protected = false;
  std::vector<AccessEntry> entries;
};

// The access list of `path` (GetNamedSecurityInfoW); a failure to read it
// fails the current test and gives an empty list.
AccessList ReadAccessList(const std::string& path);

// Checks that only the current user and SYSTEM have access to `path`, the
// user with full control, through a list of its own. Wine keeps no access
// list beside a file: it reports one made from the Unix mode, never
// protected, so there the protection is not checked.
void ExpectOwnerOnly(const std::string& path);

// Whether the list of `path` lets everyone (the Everyone SID) in.
bool GrantsEveryone(const std::string& path);

// Gives the folder `path` a list like that of C:\ : the current user at full
// control and everyone else reading, passed on to what is made inside. A
// failure fails the current test.
void ShareWithEveryone(const std::string& path);

}  // namespace quvtest

#endif  // _WIN32
#endif  // QUV_TESTING_SUPPORT_ACCESS_LIST_H_
