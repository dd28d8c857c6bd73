// Tests of the Win32 platform layer; they run in the Windows build (under
// Wine on the build machines).
#include "platform/win_internal.h"
// windows.h must come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"
#include "testing/support/access_list.h"

namespace quv::platform {
namespace {

namespace fs = std::filesystem;

// "é" and "日本" in UTF-8.
constexpr const char* kNonAscii = "\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac";

// Converts UTF-8 to UTF-16 for direct Win32 calls. The tests pass it only valid UTF-8.
std::wstring wide(std::string_view s) { return win::Widen(s).value(); }

// Keeps only the error of a Result, so results of different value types fit into one table of
// Status.
template <typename T>
Status status(const Result<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// Sets (or with nullopt removes) a variable for the life of the object.
class ScopedEnv {
 public:
  // Saves the current value (nullopt when unset) and puts it back on destruction, which removes
  // the variable if it was unset before.
  ScopedEnv(const char* name, std::optional<std::string> value)
      : name_(name), saved_(LookupEnv(name)) {
    set(value);
  }
  ~ScopedEnv() { set(saved_); }

 private:
  // Writes the system copy of the environment directly. A null value pointer removes the variable.
  void set(const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(wide(name_).c_str(),
                              value ? wide(*value).c_str() : nullptr);
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// The folder of this test's executable, where the child program is.
std::string ownDir() {
  // n is the length written without the terminator, so the view holds exactly the path.
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return DirName(win::Narrow(std::wstring_view(buf, n)));
}

std::string childPath() {
  return JoinPath({ownDir(), "quv_platform_test_child.exe"});
}

// A fresh folder under the system's temporary folder whose name holds
// non-ASCII characters; removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  // The folder name holds non-ASCII text, the process id and a counter, so each test in a process
  // and each parallel run gets its own folder.
  void SetUp() override {
    wchar_t buf[MAX_PATH + 1];
    // n is the length without the terminating null, and the path ends in a backslash that JoinPath
    // absorbs.
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    ASSERT_GT(n, 0u);
    const std::string base = win::Narrow(std::wstring_view(buf, n));
    dir_ = JoinPath({base, std::string("quv-platform-") + kNonAscii + "-" +
                               std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(counter_++)});
    ASSERT_TRUE(MkdirAll(dir_).has_value());
  }
  void TearDown() override {
    std::error_code ignored;
    // Goes through the UTF-16 path so the non-ASCII name is not read in a code page. Cleanup
    // errors are ignored so they cannot fail the test.
    fs::remove_all(fs::path(wide(dir_)), ignored);
  }
  std::string path(std::string_view name) const {
    return JoinPath({dir_, name});
  }
  static inline int counter_ = 0;
  std::string dir_;
};

// Both separators are accepted and backslashes come out. ".." cannot climb above "C:\" or a UNC
// share root. "C:" with a part gives the drive-relative "C:x", and "C:" alone gives "C:.". Two
// single backslashes from separate parts do not form a UNC root. A "\\?\" prefix is kept as is.
TEST(Paths, BothSeparatorsVolumesAndUncRoots) {
  struct Case {
    std::vector<std::string_view> in;
    const char* want;
  };
  const Case cases[] = {
      {{"C:\\Users\\u", ".config", "quv", "session.json"},
       "C:\\Users\\u\\.config\\quv\\session.json"},
      {{"C:/Users/u/", "/.config//", "quv"}, "C:\\Users\\u\\.config\\quv"},
      {{"C:\\a\\..\\..", "b"}, "C:\\b"},
      {{"C:", "x"}, "C:x"},
      {{"C:"}, "C:."},
      {{"a/./b", "..\\c"}, "a\\c"},
      {{"..", "x"}, "..\\x"},
      {{"\\\\server\\share", "..", "x"}, "\\\\server\\share\\x"},
      {{"//server/share/"}, "\\\\server\\share\\"},
      {{"\\\\server\\share"}, "\\\\server\\share"},
      {{"\\", "\\server", "share"}, "\\server\\share"},  // not made UNC
      {{"\\\\?\\C:\\a", "b"}, "\\\\?\\C:\\a\\b"},
      {{"", ""}, ""},
      {{"a", ".."}, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.in), c.want);
  }
  // A drive root or share root is its own directory, and "C:session.json" gives the drive-relative
  // "C:.".
  const std::pair<const char*, const char*> dirs[] = {
      {"C:\\a\\b\\session.json", "C:\\a\\b"},
      {"C:/a/b/session.json", "C:\\a\\b"},
      {"C:\\session.json", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:session.json", "C:."},
      {"session.json", "."},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a/b\\c", "a\\b"},
  };
  for (const auto& [in, want] : dirs) {
    SCOPED_TRACE(in);
    EXPECT_EQ(DirName(in), want);
  }
}

// LookupEnv tells an unset variable (nullopt) from an empty one. A long non-ASCII value must
// survive the round trip through the wide API.
TEST(Environment, UnsetEmptyAndNonAsciiValues) {
  {
    ScopedEnv unset("QUV_PLATFORM_TEST_VAR", std::nullopt);
    EXPECT_EQ(LookupEnv("QUV_PLATFORM_TEST_VAR"), std::nullopt);
  }
  {
    ScopedEnv empty("QUV_PLATFORM_TEST_VAR", "");
    EXPECT_EQ(LookupEnv("QUV_PLATFORM_TEST_VAR"), "");
  }
  {
    const std::string long_value = std::string(1000, 'x') + kNonAscii;
    ScopedEnv set("QUV_PLATFORM_TEST_VAR", long_value);
    EXPECT_EQ(Getenv("QUV_PLATFORM_TEST_VAR"), long_value);
    EXPECT_EQ(ProcessEnv()("QUV_PLATFORM_TEST_VAR"), long_value);
  }
  // Names starting with "=", like the per-drive entries the system keeps, and an empty name are
  // never reported.
  EXPECT_EQ(LookupEnv("=C:"), std::nullopt);
  EXPECT_EQ(LookupEnv(""), std::nullopt);
}

// SetEnv reaches both copies of the environment: the system's (LookupEnv,
// children) and the C runtime's (getenv, as OpenSSL and curl read it).
TEST(Environment, SetAndUnsetReachBothCopies) {
  constexpr const char* kName = "QUV_PLATFORM_SET_VAR";
  ASSERT_TRUE(SetEnv(kName, kNonAscii).has_value());
  EXPECT_EQ(LookupEnv(kName), kNonAscii);
  // The C runtime copy read through getenv sees the value too.
  ASSERT_NE(std::getenv(kName), nullptr);
  // An empty value is stored as empty, not treated as removal.
  ASSERT_TRUE(SetEnv(kName, "").has_value());
  EXPECT_EQ(LookupEnv(kName), "");
  ASSERT_TRUE(UnsetEnv(kName).has_value());
  EXPECT_EQ(LookupEnv(kName), std::nullopt);
  EXPECT_EQ(std::getenv(kName), nullptr);
  EXPECT_TRUE(UnsetEnv(kName).has_value()) << "unsetting twice is fine";
  // Rejects an empty name, a name with "=" and a name that starts with "=", both for setting and
  // for unsetting.
  for (const char* bad : {"", "A=B", "=C:"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetEnv(bad, "x").has_value());
    EXPECT_FALSE(UnsetEnv(bad).has_value());
  }
}

// USERPROFILE, when set, is returned exactly as given, non-ASCII included.
TEST(HomeDir, IsTheProfileDirectory) {
  {
    ScopedEnv profile("USERPROFILE", std::string("D:\\Profiles\\") + kNonAscii);
    EXPECT_EQ(HomeDir().value(), std::string("D:\\Profiles\\") + kNonAscii);
  }
  // Without the variable the shell's profile folder answers.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  auto home = HomeDir();
  ASSERT_TRUE(home.has_value()) << home.error().message();
  EXPECT_FALSE(home->empty());
  auto info = Stat(*home);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_TRUE(info->IsDir);
}

TEST_F(TempDir, NonAsciiDeviceDirectory) {
  // Mixes both separators and places a non-ASCII folder in the middle of the path.
  const std::string dev = path(std::string("devices\\") + kNonAscii + "/dev");
  ASSERT_TRUE(MkdirAll(dev).has_value());
  ASSERT_TRUE(MkdirAll(dev).has_value());  // existing is fine
  EXPECT_TRUE(Stat(dev).value().IsDir);
  const std::string file = JoinPath({dev, std::string(kNonAscii) + ".json"});
  for (const char* content : {"first", "second, longer"}) {
    auto ok = WriteFileAtomic(file, content, ".device-");
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(ReadFile(file).value(), content);
  }
  // 14 is the length of "second, longer", so the second write replaced the first completely.
  EXPECT_EQ(Stat(file).value().Size, 14);
  EXPECT_EQ(ListDir(dev).value(),
            std::vector<std::string>{std::string(kNonAscii) + ".json"});
  // The name is the system's too, not a code-page rendering of the bytes.
  EXPECT_TRUE(fs::exists(fs::path(wide(file))));
  EXPECT_TRUE(Remove(file).has_value());
  EXPECT_TRUE(ListDir(dev).value().empty());
  EXPECT_TRUE(Remove(dev).has_value());
}

// Each failing call reports not-exist, and its message contains no CR or LF. System texts arrive
// with line breaks that must be trimmed.
TEST_F(TempDir, MissingFilesAndSystemTexts) {
  struct Case {
    const char* what;
    Status status;
  };
  // The parent folder is missing too, and this case must still count as not-exist.
  const std::string missing_dir = path("no-dir\\f");
  Case cases[] = {
      {"read", status(ReadFile(path("nope")))},
      {"read in missing folder", status(ReadFile(missing_dir))},
      {"stat", status(Stat(path("nope")))},
      {"remove", Remove(path("nope"))},
      {"list", status(ListDir(path("nope")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.status.has_value());
    EXPECT_TRUE(IsNotExist(c.status.error())) << c.status.error().message();
    const std::string& text = c.status.error().message();
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  auto read = ReadFile(path("nope"));
  // The message is the operation, the path and the system text for the error code.
  EXPECT_EQ(read.error().message(),
            "open " + path("nope") + ": " +
                win::SystemErrorText(ERROR_FILE_NOT_FOUND));
  // A folder read as a file fails, but not as a missing file.
  auto dir_read = ReadFile(dir_);
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_FALSE(IsNotExist(dir_read.error()));
  // Not UTF-8: a clear error, not a mangled name.
  auto bad = ReadFile(path("\xff\xfe"));
  ASSERT_FALSE(bad.has_value());
  // Not reported as not-exist, so callers will not treat a badly encoded name as simply absent.
  EXPECT_FALSE(IsNotExist(bad.error()));
  ASSERT_TRUE(MkdirAll(path("d")).has_value());
  EXPECT_TRUE(Remove(path("d")).has_value());
  EXPECT_FALSE(Stat(path("d")).has_value());
}

TEST_F(TempDir, ReadRegularFileRefusesFoldersDevicesAndOversize) {
  ASSERT_TRUE(WriteFileAtomic(path("ok"), "hello", ".t-").has_value());
  ASSERT_TRUE(WriteFileAtomic(path("empty"), "", ".t-").has_value());
  struct Case {
    std::string path;
    std::size_t cap;
    const char* want;        // content, or nullptr for a failure
    const char* want_error;  // part of the message on failure
  };
  // As on POSIX, the cap is inclusive. A folder and the NUL device are both refused as not regular
  // files.
  const Case cases[] = {
      {path("ok"), 5, "hello", nullptr},
      {path("empty"), 0, "", nullptr},
      {path("ok"), 4, nullptr, "larger than 4 bytes"},
      {dir_, 100, nullptr, "not a regular file"},
      {"NUL", 100, nullptr, "not a regular file"},  // a device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ReadRegularFile(c.path, c.cap);
    if (c.want != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(c.want_error), std::string::npos)
        << got.error().message();
    EXPECT_NE(got.error().os(), nullptr);
  }
  EXPECT_TRUE(IsNotExist(ReadRegularFile(path("missing"), 1).error()));
}

TEST_F(TempDir, StaleTempFilesGoYoungOnesStay) {
  // Writes a file and sets its last-write time age_seconds in the past. FILETIME counts 100 ns
  // units, so 600 s becomes 6,000,000,000 units. FILE_WRITE_ATTRIBUTES is enough access for
  // SetFileTime.
  const auto make = [&](const std::string& name, int age_seconds) {
    ASSERT_TRUE(WriteFileAtomic(path(name), "secret", ".t-").has_value());
    HANDLE h = ::CreateFileW(wide(path(name)).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // ULARGE_INTEGER joins the two 32-bit halves so the subtraction carries across them.
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<uint64_t>(age_seconds) * 10'000'000;
    const FILETIME then{t.LowPart, t.HighPart};
    // Only the last-write time changes; the null pointers leave creation and access times as they
    // are.
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &then));
    ::CloseHandle(h);
  };
  // Only this one goes: it is old and has a six-character suffix. The young file, the
  // seven-character suffix, the other prefix, the folder and the real target all remain.
  make(".session-old123", 600);
  make(".session-new123", 0);
  make(".session-toolong", 600);
  make("other-abc123", 600);
  ASSERT_TRUE(MkdirAll(path(".session-dir123")).has_value());
  ASSERT_TRUE(
      WriteFileAtomic(path("session.json"), "x", ".session-").has_value());
  // Files older than 60 s with the ".session-" prefix are the candidates.
  RemoveStaleTempFiles(dir_, ".session-", std::chrono::seconds(60));
  std::vector<std::string> left = ListDir(dir_).value();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      ".session-dir123", ".session-new123", ".session-toolong",
                      "other-abc123", "session.json"}));
}

TEST_F(TempDir, ExclusiveWritesAndCreationKeepWhatExists) {
  const std::string device = path("device.json");
  ASSERT_TRUE(WriteFileExclusive(device, "first", ".device-").has_value());
  // A second exclusive write is refused as exists, not as missing, and the first content stays.
  auto again = WriteFileExclusive(device, "second", ".device-");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(IsExist(again.error())) << again.error().message();
  EXPECT_FALSE(IsNotExist(again.error()));
  EXPECT_EQ(ReadFile(device).value(), "first");
  EXPECT_TRUE(Stat(device).value().IsRegular);
  EXPECT_FALSE(Stat(dir_).value().IsRegular);

  const std::string db = path("mls.sqlite");
  // Creates an empty file, and a later call leaves existing content untouched.
  ASSERT_TRUE(CreateFileIfMissing(db).has_value());
  EXPECT_EQ(Stat(db).value().Size, 0);
  ASSERT_TRUE(WriteFileAtomic(db, "data", ".t-").has_value());
  ASSERT_TRUE(CreateFileIfMissing(db).has_value());
  EXPECT_EQ(ReadFile(db).value(), "data");
  // A missing parent folder makes CreateFileIfMissing fail.
  EXPECT_FALSE(CreateFileIfMissing(path("no-dir\\x")).has_value());
  std::vector<std::string> left = ListDir(dir_).value();
  std::sort(left.begin(), left.end());
  // No temporary from any of the writes above is left.
  EXPECT_EQ(left, (std::vector<std::string>{"device.json", "mls.sqlite"}));

  std::vector<uint8_t> bytes(64, 0);
  ASSERT_TRUE(RandomBytes(bytes).has_value());
  // A 64-byte draw is all zero with chance 2^-512.
  EXPECT_NE(bytes, std::vector<uint8_t>(64, 0));
}

// The reader shares read, write and delete, so the replace can proceed while the old file stays
// open.
TEST_F(TempDir, ReplaceWhileAnotherHandleReadsTheOldFile) {
  const std::string file = path("session.json");
  ASSERT_TRUE(WriteFileAtomic(file, "old", ".session-").has_value());
  // Another reader that shares as the platform's reads do.
  HANDLE reader =
      ::CreateFileW(wide(file).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto replaced = WriteFileAtomic(file, "new content", ".session-");
  EXPECT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(ReadFile(file).value(), "new content");
  char buf[16];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(reader, buf, sizeof buf, &got, nullptr));
  // After the replace, the open handle still reads the old content.
  EXPECT_EQ(std::string(buf, got), "old");  // the old file, whole
  ::CloseHandle(reader);
  EXPECT_EQ(ListDir(dir_).value(), std::vector<std::string>{"session.json"});
}

TEST_F(TempDir, FailedReplaceKeepsTheOldFileAndNoTemp) {
  const std::string file = path("session.json");
  ASSERT_TRUE(WriteFileAtomic(file, "old", ".session-").has_value());
  // A handle that does not share deletion blocks the replace.
  HANDLE locker =
      ::CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFileAtomic(file, "new", ".session-").has_value());
  ::CloseHandle(locker);
  EXPECT_EQ(ReadFile(file).value(), "old");
  EXPECT_EQ(ListDir(dir_).value(), std::vector<std::string>{"session.json"});
  // A folder in the target's place.
  ASSERT_TRUE(MkdirAll(path("taken\\x")).has_value());
  EXPECT_FALSE(WriteFileAtomic(path("taken"), "x", ".t-").has_value());
  // Two entries: session.json and the folder "taken".
  EXPECT_EQ(ListDir(dir_).value().size(), 2u);
}

TEST(TempDirs, AreFreshAndRemovedWithReadOnlyAndNonAsciiContent) {
  const Result<std::string> a = MakeTempDir("quv-made-");
  const Result<std::string> b = MakeTempDir("quv-made-");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(Stat(*a).value().IsDir);
  const std::string tree = JoinPath({*a, kNonAscii});
  ASSERT_TRUE(MkdirAll(JoinPath({tree, "sub"})).has_value());
  // Mode 0400 makes a read-only file, which RemoveAll must still delete.
  ASSERT_TRUE(WriteFileAtomic(JoinPath({tree, "sub", "ro"}), "x", ".t-", 0400)
                  .has_value());
  ASSERT_TRUE(
      WriteFileAtomic(JoinPath({tree, kNonAscii}), "y", ".t-").has_value());
  EXPECT_TRUE(RemoveAll(tree).has_value());
  EXPECT_TRUE(IsNotExist(Stat(tree).error()));
  // A second RemoveAll on the same path finds nothing and succeeds.
  EXPECT_TRUE(RemoveAll(tree).has_value()) << "a missing path is no error";
  EXPECT_TRUE(RemoveAll(*a).has_value());
  EXPECT_TRUE(RemoveAll(*b).has_value());
  EXPECT_TRUE(IsNotExist(Stat(*a).error()));
}

// 0400 sets the read-only attribute. Stat then reports 0444, and a writable file reports 0666,
// since the attribute applies to everyone at once.
TEST_F(TempDir, ModesMapToTheReadOnlyAttribute) {
  const std::string file = path("key");
  ASSERT_TRUE(WriteFileAtomic(file, "secret", ".k-", 0400).has_value());
  EXPECT_EQ(Stat(file).value().Mode, 0444u);
  EXPECT_NE(::GetFileAttributesW(wide(file).c_str()) & FILE_ATTRIBUTE_READONLY,
            0u);
  // A read-only file is replaced and removed as on POSIX.
  ASSERT_TRUE(WriteFileAtomic(file, "again", ".k-", 0600).has_value());
  EXPECT_EQ(Stat(file).value().Mode, 0666u);
  ASSERT_TRUE(WriteFileAtomic(file, "locked", ".k-", 0400).has_value());
  EXPECT_TRUE(Remove(file).has_value());
  EXPECT_TRUE(ListDir(dir_).value().empty());
}

// Owner-only modes (0700, 0600) give what is made an access list of its
// own, the user's and SYSTEM's, also in a folder that lets everyone read
// (as C:\ does); other modes leave what that folder passes on.
TEST_F(TempDir, OwnerOnlyModesMakeAnAccessListOfTheirOwn) {
  // Made with 0755 and opened to everyone, so its children would inherit that access unless given
  // a list of their own.
  const std::string shared = path("geteilt");
  ASSERT_TRUE(MkdirAll(shared, 0755).has_value());
  quvtest::ShareWithEveryone(shared);
  const auto in = [&](std::string_view name) {
    return JoinPath({shared, name});
  };
  struct Case {
    const char* name;
    std::function<Status(const std::string&)> make;
    bool owner_only;
  };
  // The first four use the default owner-only modes. The last three ask for 0755 or 0644 and keep
  // what the folder passes on.
  const Case cases[] = {
      {"Gerät\\Schlüssel", [](const std::string& p) { return MkdirAll(p); },
       true},
      {"session.json",
       [](const std::string& p) { return WriteFileAtomic(p, "s", ".s-"); },
       true},
      {"device.json",
       [](const std::string& p) { return WriteFileExclusive(p, "d", ".d-"); },
       true},
      {"mls.sqlite",
       [](const std::string& p) { return CreateFileIfMissing(p); }, true},
      {"offen", [](const std::string& p) { return MkdirAll(p, 0755); }, false},
      {"offen.txt",
       [](const std::string& p) {
         return WriteFileAtomic(p, "o", ".o-", 0644);
       },
       false},
      {"leer.txt",
       [](const std::string& p) { return CreateFileIfMissing(p, 0644); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = in(c.name);
    ASSERT_TRUE(c.make(target).has_value());
    if (c.owner_only) {
      quvtest::ExpectOwnerOnly(target);
    } else {
      EXPECT_TRUE(quvtest::GrantsEveryone(target));
    }
  }
  // Every folder that MkdirAll made, the parent too.
  quvtest::ExpectOwnerOnly(in("Gerät"));
  // A replacement takes the new file's list, not the old one's.
  ASSERT_TRUE(WriteFileAtomic(in("offen.txt"), "x", ".o-", 0600).has_value());
  quvtest::ExpectOwnerOnly(in("offen.txt"));
}

TEST(StandardStreams, NoCarriageReturnsWrittenAndNoneRemoved) {
  // The child writes three lines to stdout and one to stderr. Only LF must arrive, with no CR
  // added.
  auto lines = RunProcess({childPath(), "lines"}, "");
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  EXPECT_EQ(lines->ExitCode, 0);
  EXPECT_EQ(lines->Stdout, "one\ntwo\nthree\n");
  EXPECT_EQ(lines->Stderr, "four\n");

  // CR, CRLF and Ctrl-Z come through as bytes, as on Linux; the line
  // reader, not the stream, drops a CR before LF.
  const std::string input = std::string("a\r\nb\rc\x1a\nd\n\0e", 13);
  // The child copies its input to its output, which must come back byte for byte.
  auto echo = RunProcess({childPath(), "echo"}, input);
  ASSERT_TRUE(echo.has_value()) << echo.error().message();
  EXPECT_EQ(echo->Stdout, input);
}

TEST(StandardStreams, ClosedPipeIsAnError) {
  HANDLE read_end = nullptr, write_end = nullptr;
  // The read end is closed at once, so every write to this pipe fails.
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ::CloseHandle(read_end);
  // Swaps the standard output handle only for the write and restores it before any assertion.
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  const Status written = WriteStdout("lost\n");
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(write_end);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message().find("write stdout"), std::string::npos);
}

TEST(RunProcess, ArgumentsArriveUnchanged) {
  // Covers spaces, an empty argument, tabs, quotes, backslashes (including trailing ones and ones
  // before quotes), non-ASCII text, and % and shell characters, none of which may be changed or
  // expanded.
  const std::vector<std::string> args = {
      "plain",           "two words",   "",        "tab\there",
      "\"quoted\"",      "back\\slash", "trail\\", "trail\\\\",
      "\\\"mixed\\\\\"", "a\\\\b c",    kNonAscii, "%PATH%",
      "$(x) & | < > ^",
  };
  std::vector<std::string> argv = {childPath(), "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProcess(argv, "");
  ASSERT_TRUE(run.has_value()) << run.error().message();
  ASSERT_EQ(run->ExitCode, 0) << run->Stderr;
  std::vector<std::string> got;
  std::string_view rest = run->Stdout;
  // The child ends each argument with a NUL. An empty argument gives an empty piece between two
  // NULs, and the loop stops after the last NUL.
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    got.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  EXPECT_EQ(got, args);

  std::wstring line;
  // Separates arguments with spaces. Two backslashes before a quote become four, plus one more
  // that escapes the quote. "c\" holds no space and stays bare. An empty argument becomes "".
  win::AppendQuotedArgument(line, L"a\\\\\"b");
  win::AppendQuotedArgument(line, L"c\\");
  win::AppendQuotedArgument(line, L"");
  EXPECT_EQ(line, L"\"a\\\\\\\\\\\"b\" c\\ \"\"");
}

TEST(RunProcess, FeedsInputWhileDrainingOutputs) {
  // More than a pipe holds, in all three streams at once.
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  // The child copies its 1 MiB input to both stdout and stderr, so all three pipes must be served
  // at once.
  auto both = RunProcess({childPath(), "both"}, big);
  ASSERT_TRUE(both.has_value()) << both.error().message();
  EXPECT_EQ(both->ExitCode, 0);
  EXPECT_EQ(both->Stdout, big);
  EXPECT_EQ(both->Stderr, big);

  // In this mode the child writes "failing" to stderr and exits with the given code.
  auto failing = RunProcess({childPath(), "exit", "7"}, "");
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ(failing->ExitCode, 7);
  EXPECT_EQ(failing->Stderr, "failing\n");

  // A child that does not read its input does not hang us.
  auto early = RunProcess({childPath(), "exit", "0"}, big);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->ExitCode, 0);

  EXPECT_FALSE(RunProcess({"quv-no-such-program"}, "").has_value());
  EXPECT_FALSE(RunProcess({}, "").has_value());
}

// Names to hold back are matched regardless of case: "quv_ak" removes QUV_AK.
TEST(RunProcess, RemovesNamedVariablesWhateverTheirCase) {
  ScopedEnv secret("QUV_AK", "account-key");
  ScopedEnv kept("QUV_PLATFORM_KEPT", "kept");
  auto run = RunProcess(
      {childPath(), "env", "QUV_AK", "QUV_PLATFORM_KEPT", "SystemRoot"}, "",
      {"quv_ak"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->Stdout.substr(0, run->Stdout.find("SystemRoot")),
            "QUV_AK unset\nQUV_PLATFORM_KEPT=kept\n");
  EXPECT_NE(run->Stdout.find("SystemRoot="), std::string::npos);
  EXPECT_EQ(Getenv("QUV_AK"), "account-key");  // ours is untouched
}

// Copies of the child sit both in the current folder ("here") and in "bin". Only the copy in "bin"
// may ever be found.
TEST_F(TempDir, SidecarLookupNeverUsesTheCurrentDirectory) {
  const std::string bin = path("bin");
  ASSERT_TRUE(MkdirAll(bin).has_value());
  const std::string here = path("here");
  ASSERT_TRUE(MkdirAll(here).has_value());
  ASSERT_TRUE(::CopyFileW(wide(childPath()).c_str(),
                          wide(JoinPath({here, "quv-mls.exe"})).c_str(), TRUE));
  ASSERT_TRUE(::CopyFileW(wide(childPath()).c_str(),
                          wide(JoinPath({bin, "quv-mls.exe"})).c_str(), TRUE));
  ASSERT_TRUE(
      WriteFileAtomic(JoinPath({bin, "quv-bat.bat"}), "@echo off\r\n", ".t-")
          .has_value());
  wchar_t saved_cwd[MAX_PATH * 4];
  ::GetCurrentDirectoryW(MAX_PATH * 4, saved_cwd);
  ASSERT_TRUE(::SetCurrentDirectoryW(wide(here).c_str()));
  ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  // None of these entries is absolute. "C:here" is relative to the current folder of drive C.
  for (const char* value : {"", ";", ".", ".\\", "relative;.;", "C:here"}) {
    SCOPED_TRACE(value);
    ScopedEnv search("PATH", value);
    EXPECT_FALSE(FindProgram("quv-mls").has_value());
    EXPECT_FALSE(FindProgram("quv-mls.exe").has_value());
  }
  {
    // The quoted entry is accepted, "." is skipped, and PATHEXT supplies ".exe" for the bare name.
    ScopedEnv search("PATH", ".;\"" + bin + "\"");
    EXPECT_EQ(FindProgram("quv-mls").value(), JoinPath({bin, "quv-mls.exe"}));
    EXPECT_EQ(FindProgram("quv-mls.exe").value(),
              JoinPath({bin, "quv-mls.exe"}));
    // RunProcess resolves the name the same way, so the copy in "bin" runs and returns 5.
    auto exit = RunProcess({"quv-mls", "exit", "5"}, "");
    ASSERT_TRUE(exit.has_value()) << exit.error().message();
    EXPECT_EQ(exit->ExitCode, 5);
    // Batch files would run through cmd.exe: never picked, never run.
    EXPECT_FALSE(FindProgram("quv-bat").has_value());
    auto bat = FindProgram(JoinPath({bin, "quv-bat.bat"}));
    ASSERT_FALSE(bat.has_value());
    EXPECT_NE(bat.error().message().find("batch"), std::string::npos);
  }
  {
    ScopedEnv search("PATH", std::nullopt);
    ScopedEnv no_pathext("PATHEXT", std::nullopt);
    // A path with a separator is taken as it is, or with an extension.
    EXPECT_EQ(FindProgram(".\\quv-mls.exe").value(), ".\\quv-mls.exe");
    // ".exe" is still tried when PATHEXT is unset.
    EXPECT_EQ(FindProgram(JoinPath({bin, "quv-mls"})).value(),
              JoinPath({bin, "quv-mls.exe"}));
    EXPECT_FALSE(FindProgram(JoinPath({bin, "absent"})).has_value());
  }
  ::SetCurrentDirectoryW(saved_cwd);
}

TEST_F(TempDir, LibrariesAreNeverLoadedFromTheCurrentDirectory) {
  using TickFn = DWORD(WINAPI*)();
  // Names are tried in order. The first is missing, so kernel32.dll is loaded.
  auto kernel = LoadLibrary({"quv-absent-1.dll", "kernel32.dll"});
  ASSERT_TRUE(kernel.has_value()) << kernel.error().message();
  auto tick = FindSymbol(*kernel, "GetTickCount");
  ASSERT_TRUE(tick.has_value()) << tick.error().message();
  // The symbol is a real function and returns a positive tick count.
  EXPECT_GT(reinterpret_cast<TickFn>(*tick)(), 0u);
  auto absent_symbol = FindSymbol(*kernel, "quv_no_such_symbol");
  ASSERT_FALSE(absent_symbol.has_value());
  EXPECT_NE(absent_symbol.error().message().find("quv_no_such_symbol"),
            std::string::npos);
  // A default Library and an empty list of names both fail.
  EXPECT_FALSE(FindSymbol(Library{}, "GetTickCount").has_value());
  EXPECT_FALSE(LoadLibrary({}).has_value());

  // A file of that name in the current folder is not even looked at: the
  // loader reports it missing, not malformed.
  ASSERT_TRUE(
      WriteFileAtomic(path("quv-probe.dll"), "not a DLL", ".t-").has_value());
  wchar_t saved_cwd[MAX_PATH * 4];
  ::GetCurrentDirectoryW(MAX_PATH * 4, saved_cwd);
  ASSERT_TRUE(::SetCurrentDirectoryW(wide(dir_).c_str()));
  auto probe = LoadLibrary({"quv-probe.dll"});
  ::SetCurrentDirectoryW(saved_cwd);
  ASSERT_FALSE(probe.has_value());
  // The error is module-not-found, not a malformed image, so the file in the current folder was
  // never opened.
  EXPECT_EQ(probe.error().message(),
            "quv-probe.dll: " + win::SystemErrorText(ERROR_MOD_NOT_FOUND));
}

TEST(Interrupt, ConsoleControlIsNotedAndWakesWaiters) {
  ASSERT_TRUE(WatchInterrupt().has_value());
  EXPECT_FALSE(Interrupted());
  EXPECT_FALSE(WaitForInterrupt(std::chrono::milliseconds(10)));
  EXPECT_NE(InterruptHandle(), -1);
  // What the system does on Ctrl-C: call the handler on a thread of its own.
  EXPECT_EQ(win::ConsoleControl(CTRL_CLOSE_EVENT), 0);  // left to the system
  EXPECT_FALSE(Interrupted());
  // Runs on another thread, as the system does, while the main thread waits. WaitForInterrupt must
  // wake up.
  std::thread control([] { EXPECT_NE(win::ConsoleControl(CTRL_C_EVENT), 0); });
  EXPECT_TRUE(WaitForInterrupt(std::chrono::seconds(30)));
  control.join();
  EXPECT_TRUE(InterruptFlag().load());
  // The handle is an event that stays signalled once an interrupt has arrived.
  EXPECT_EQ(
      ::WaitForSingleObject(reinterpret_cast<HANDLE>(InterruptHandle()), 0),
      WAIT_OBJECT_0);
  StopWatchingInterrupt();
  EXPECT_FALSE(Interrupted());
  // Watching again starts clean, and Ctrl-Break counts as an interrupt too.
  ASSERT_TRUE(WatchInterrupt().has_value());
  EXPECT_NE(win::ConsoleControl(CTRL_BREAK_EVENT), 0);
  EXPECT_TRUE(Interrupted());
  StopWatchingInterrupt();
}

}  // namespace
}  // namespace quv::platform
