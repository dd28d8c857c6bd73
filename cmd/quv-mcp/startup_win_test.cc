// Start-up of the built binary where Windows differs; runs in the Windows
// build only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef LoadLibrary

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"

namespace quv {
namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, with no output buffer, returns the count of
// wide characters needed, and the second fills a string of exactly that size; empty input gives a
// count of 0 and an empty result.
std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(),
                                      static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        out.data(), n);
  return out;
}

// The reverse of wide, with the same two calls: one to measure the UTF-8 length and one to fill a
// string of that size.
std::string narrow(std::wstring_view w) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                            nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                        out.data(), n, nullptr, nullptr);
  return out;
}

// Sets a variable of this process, which the binary inherits, for the life
// of the object.
class ScopedEnv {
 public:
  // The old value is read before the new one is set, so the destructor can put it back; a variable
  // that was unset is remembered as nullopt.
  ScopedEnv(std::string name, const std::string& value)
      : name_(std::move(name)), saved_(platform::LookupEnv(name_)) {
    ::SetEnvironmentVariableW(wide(name_).c_str(), wide(value).c_str());
  }
  // A null value deletes the variable, so a variable that was unset before the object existed is
  // unset again afterwards.
  ~ScopedEnv() {
    ::SetEnvironmentVariableW(wide(name_).c_str(),
                              saved_ ? wide(*saved_).c_str() : nullptr);
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// QUV_KEYS names a folder that is literally called %QUV_T_KEYS%. That folder holds one key, and
// the folder the variable expands to holds two. A count of 1 in the log therefore shows that the
// path was read as text and not expanded.
TEST(KeysPath, PercentReferencesAreKeptAsText) {
  wchar_t buf[MAX_PATH + 1];
  // The return value is the path length without the terminating null, which is the length the
  // wstring_view below needs; 0 means the call failed.
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  ASSERT_GT(n, 0u);
  // The process id in the folder name keeps runs that happen at the same time apart.
  const std::string dir = platform::JoinPath(
      {narrow(std::wstring_view(buf, n)),
       "quv-keys-" + std::to_string(::GetCurrentProcessId())});
  // A folder named with the reference itself, and the folder that the
  // variable names: which keys load tells which path was read.
  const std::string literal = platform::JoinPath({dir, "%QUV_T_KEYS%"});
  const std::string expanded = platform::JoinPath({dir, "expanded"});
  ASSERT_TRUE(platform::MkdirAll(literal).has_value());
  ASSERT_TRUE(platform::MkdirAll(expanded).has_value());
  ASSERT_TRUE(
      platform::WriteFileAtomic(platform::JoinPath({literal, "keys.json"}),
                                R"({"t_1":"k"})", ".t-")
          .has_value());
  ASSERT_TRUE(
      platform::WriteFileAtomic(platform::JoinPath({expanded, "keys.json"}),
                                R"({"t_1":"a","t_2":"b"})", ".t-")
          .has_value());
  {
    ScopedEnv var("QUV_T_KEYS", expanded);
    ScopedEnv keys("QUV_KEYS", platform::JoinPath({literal, "keys.json"}));
    ScopedEnv config("QUV_CONFIG_DIR", dir);
    // With empty standard input the binary finishes start-up, reaches the end of input, and is
    // expected to exit 0, so stderr holds the start-up line.
    auto r = platform::RunProcess({QUV_MCP_BINARY}, "");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ExitCode, 0) << r->Stderr;
    EXPECT_NE(r->Stderr.find("quv-mcp: loaded 1 topic key(s) from QUV_KEYS"),
              std::string::npos)
        << r->Stderr;
  }
  std::error_code ignored;
  // The folder is removed through a wide path, so a temporary directory with a non-ASCII name
  // still works; a failure to clean up does not fail the test.
  std::filesystem::remove_all(std::filesystem::path(wide(dir)), ignored);
}

}  // namespace
}  // namespace quv
