// What a test sets up around the code it checks: a temporary directory,
// environment variables, and the file modes the system reports. Everything
// goes through the platform layer, so tests run the same on POSIX and
// Windows.
#ifndef QUV_TESTING_SUPPORT_ENVIRONMENT_H_
#define QUV_TESTING_SUPPORT_ENVIRONMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvtest {

// A fresh directory in the system's temporary folder (see
// platform::MakeTempDir), removed with everything in it when the object is
// destroyed. A directory that cannot be made ends the test program with a
// message: nothing a test checks could work without it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quv-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, in the system's own form.
  const std::string& path() const { return path_; }
  // `name` (which may hold '/' separators) below the directory, joined with
  // the system's separator.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Sets (a value) or removes (nullopt) an environment variable for the
// object's lifetime, and restores the earlier state when it is destroyed. A
// failure to set it fails the current test. Not for use while other threads
// read the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string_view> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The modes platform::Stat reports for a directory made 0700 and a file
// made 0600 by the program. POSIX keeps them exactly. Windows keeps who may
// do what in access lists, which Stat does not read: a folder reads 0777 and
// a writable file 0666 (access_list.h reads the lists).
#ifdef _WIN32
inline constexpr uint32_t kPrivateDirMode = 0777;
inline constexpr uint32_t kPrivateFileMode = 0666;
#else
inline constexpr uint32_t kPrivateDirMode = 0700;
inline constexpr uint32_t kPrivateFileMode = 0600;
#endif

// Sets or removes the variable for the rest of the test program (for tests
// that already restore it themselves); a failure fails the current test.
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);

}  // namespace quvtest

#endif  // QUV_TESTING_SUPPORT_ENVIRONMENT_H_
