/*
 * Tests the stored-session functions against real files in a fresh temporary directory. Path
 * resolution uses an injected variable lookup plus the process home variable. Other tests check
 * the save/load round trip with its modes, the cleanup of stale temporary files, and failed saves.
 * They also check how each kind of file content maps to a token, "none" or "malformed", read
 * errors for special or oversized files, and the rules of SameAPIBase.
 */
#include "internal/mcp/session_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/files.h"
#include "testing/support/access_list.h"
#include "testing/support/environment.h"

namespace quv::mcp {
namespace {

namespace fs = std::filesystem;

// Each test gets its own TempDir, created in SetUp; TearDown destroys it before the next test.
class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("quv-session-");
    dir_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }
  void writeRaw(const std::string& path, std::string_view content) {
    // Binary mode writes the bytes exactly, with no newline translation on Windows.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
};

// The home directory is $HOME on POSIX; on Windows it is the profile
// folder, %USERPROFILE% or else the shell's own, and paths use '\\'.
TEST(SessionPath, ConfigDirElseHome) {
#ifdef _WIN32
  constexpr const char* kHome = "USERPROFILE";
#else
  constexpr const char* kHome = "HOME";
#endif
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;  // or "error: " and the message; "*" ends a suffix
  };
  const Case cases[] = {
#ifdef _WIN32
      {{{"QUV_CONFIG_DIR", " C:/cfg/q "}, {kHome, "C:\\h"}},
       "C:\\cfg\\q\\session.json"},
      {{{"QUV_CONFIG_DIR", "  "}, {kHome, "C:\\h\\"}},
       "C:\\h\\.config\\quv\\session.json"},
      // Without %USERPROFILE% the shell's profile folder is the home.
      {{}, "*\\.config\\quv\\session.json"},
#else
      {{{"QUV_CONFIG_DIR", " /cfg/q "}, {kHome, "/h"}}, "/cfg/q/session.json"},
      {{{"QUV_CONFIG_DIR", "  "}, {kHome, "/h/"}},
       "/h/.config/quv/session.json"},
      {{}, "error: find home directory: $HOME is not defined"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::optional<std::string_view> home;
    if (auto it = c.env.find(kHome); it != c.env.end()) home = it->second;
    // The home directory comes from the process environment, not from the lookup, so it is set or
    // cleared for each case; a case without it reaches the no-home error.
    const quvtest::ScopedEnv scoped(kHome, home);
    auto got = SessionPath([&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    });
    const std::string text = got ? *got : "error: " + got.error().message();
    // The profile folder is unknown in advance, so only the suffix is checked, along with a
    // non-empty folder in front of it.
    if (c.want.starts_with("*")) {
      EXPECT_TRUE(got.has_value()) << text;
      EXPECT_GT(text.size(), c.want.size()) << text;
      EXPECT_TRUE(text.ends_with(c.want.substr(1))) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST_F(SessionFileTest, SaveCreatesPrivateFilesAndRoundTrips) {
  const std::string path = dir_ + "/new/quv/session.json";
  ASSERT_TRUE(SaveSession(path, "tok<&>", "acct_1", "https://api.quv.example")
                  .has_value());
  EXPECT_EQ(platform::Stat(dir_ + "/new").value().Mode,
            quvtest::kPrivateDirMode);
  EXPECT_EQ(platform::Stat(dir_ + "/new/quv").value().Mode,
            quvtest::kPrivateDirMode);
  EXPECT_EQ(platform::Stat(path).value().Mode, quvtest::kPrivateFileMode);
  EXPECT_EQ(platform::ReadFile(path).value(),
            R"({"session":"tok\u003c\u0026\u003e","account_id":"acct_1",)"
            R"("api_base":"https://api.quv.example"})");
  // Only the final file is left, showing the temporary file was renamed rather than left behind.
  EXPECT_EQ(platform::ListDir(dir_ + "/new/quv").value(),
            std::vector<std::string>{"session.json"});
  auto loaded = LoadSession(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Session.view(), "tok<&>");
  EXPECT_EQ(loaded->AccountID, "acct_1");
  EXPECT_EQ(loaded->APIBase, "https://api.quv.example");

  // Empty account and base are left out of the record and load back as "".
  ASSERT_TRUE(SaveSession(path, "t2", "", "").has_value());
  EXPECT_EQ(platform::ReadFile(path).value(), R"({"session":"t2"})");
  loaded = LoadSession(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->AccountID, "");
  EXPECT_EQ(loaded->APIBase, "");

  ASSERT_TRUE(DeleteSession(path).has_value());
  // Deleting a file that is already gone still succeeds.
  ASSERT_TRUE(DeleteSession(path).has_value());  // already gone
  EXPECT_TRUE(LoadSession(path).error().Is(ErrNoStoredSession()));
}

#ifdef _WIN32
// Windows maps no mode: the folders made for the session and the file get
// access lists of their own, even where the folder above lets everyone
// read (QUV_CONFIG_DIR outside the profile, under C:\).
TEST_F(SessionFileTest, SavedSessionAndItsFoldersAreOwnerOnly) {
  // The parent is opened to everyone, so owner-only access on what is created below must come from
  // the save itself. The second pass checks a save that replaces an existing file.
  quvtest::ShareWithEveryone(dir_);
  const std::string config = dir_ + "\\Zoë Test\\quv";
  const std::string path = config + "\\session.json";
  for (const char* token : {"tok_1", "tok_2"}) {
    SCOPED_TRACE(token);
    ASSERT_TRUE(SaveSession(path, token, "", "").has_value());
    quvtest::ExpectOwnerOnly(dir_ + "\\Zoë Test");
    quvtest::ExpectOwnerOnly(config);
    quvtest::ExpectOwnerOnly(path);
  }
}
#endif

TEST_F(SessionFileTest, SaveRemovesStaleTemporaryFiles) {
  const std::string path = dir_ + "/session.json";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  writeRaw(dir_ + "/.session-Ab12Cd", R"({"session":"leaked"})");
  // An hour old is well past the 60-second age after which a save clears its own temporary files.
  fs::last_write_time(dir_ + "/.session-Ab12Cd", old);
  writeRaw(dir_ + "/.session-notes.txt", "mine");
  fs::last_write_time(dir_ + "/.session-notes.txt", old);
  ASSERT_TRUE(SaveSession(path, "new", "", "").has_value());
  auto names = platform::ListDir(dir_).value();
  std::sort(names.begin(), names.end());
  // Only the file named like a temporary file goes; the other file with the same prefix stays.
  EXPECT_EQ(names,
            (std::vector<std::string>{".session-notes.txt", "session.json"}));
}

TEST_F(SessionFileTest, FailedSaveLeavesNoTemporaryFile) {
  // A directory in the file's place makes the final rename fail.
  const std::string path = dir_ + "/session.json";
  // A non-empty directory in the file's place cannot be replaced, so the final rename fails after
  // the temporary file was written.
  fs::create_directories(path + "/inside");
  EXPECT_FALSE(SaveSession(path, "new", "", "").has_value());
  EXPECT_EQ(platform::ListDir(dir_).value(),
            std::vector<std::string>{"session.json"});
  // A file in the directory's place: nothing can be created.
  writeRaw(dir_ + "/file", "x");
  // The parent path is a regular file, so creating the directory fails and the file's content
  // stays "x".
  EXPECT_FALSE(
      SaveSession(dir_ + "/file/session.json", "t", "", "").has_value());
  EXPECT_EQ(platform::ReadFile(dir_ + "/file").value(), "x");
}

TEST_F(SessionFileTest, LoadTellsNothingStoredFromMalformed) {
  struct Case {
    const char* content;
    const char* want;  // token, "none" or "malformed"
  };
  // Unknown members are skipped and names match without regard to case; when two members fill the
  // session, the later one is stored. A null, empty or missing token means nothing stored, while
  // trailing text or a non-string token is malformed.
  const Case cases[] = {
      {R"({"session":"s","extra":[1,{}]})", "s"},
      {R"({"Session":"s"})", "s"},
      {R"({"SESSION":"a","session":"b"})", "b"},
      {R"({"session":null,"account_id":"a"})", "none"},
      {R"({"session":""})", "none"},
      {"{}", "none"},
      {"null", "none"},
      {"", "malformed"},
      {"not json", "malformed"},
      {R"({"session":"s"} x)", "malformed"},
      {R"({"session":1})", "malformed"},
      {R"(["s"])", "malformed"},
  };
  const std::string path = dir_ + "/session.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeRaw(path, c.content);
    auto got = LoadSession(path);
    // Maps each result to the token, "none", "malformed", or any other message as it stands, so an
    // unexpected error shows up in the failure.
    const std::string outcome =
        got ? std::string(got->Session.view())
        : got.error().Is(ErrNoStoredSession())
            ? "none"
            : (got.error().message() == "stored session file is malformed"
                   ? "malformed"
                   : got.error().message());
    EXPECT_EQ(outcome, c.want);
  }
  EXPECT_TRUE(
      LoadSession(dir_ + "/missing.json").error().Is(ErrNoStoredSession()));
  // Reading a directory is a real read failure, not "nothing stored".
  auto dir_read = LoadSession(dir_);
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_FALSE(dir_read.error().Is(ErrNoStoredSession()));
  // Is() sees the sentinel through a wrapping error.
  EXPECT_TRUE(
      Error::Wrap("ctx", ErrNoStoredSession()).Is(ErrNoStoredSession()));
}

TEST_F(SessionFileTest, SpecialOrHugeFilesAreReadErrors) {
  // Each is an error of its own (logged and ignored by the callers), never
  // a wait, a crash or "nothing stored".
  // Windows has no FIFO or device to put in a file's place: only the huge
  // file is tried there.
  std::vector<std::string> paths;
#ifndef _WIN32
  paths.push_back(dir_ + "/fifo.json");
  // A FIFO with no writer would block a plain open; it must fail instead.
  ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0);
  paths.push_back(dir_ + "/zero.json");
  // A link to an endless device must fail rather than fill memory.
  fs::create_symlink("/dev/zero", paths.back());
#endif
  paths.push_back(dir_ + "/huge.json");
  // 2 << 20 is 2,097,152 bytes of token, twice the 1,048,576-byte limit of a session file.
  writeRaw(paths.back(),
           R"({"session":")" + std::string(2 << 20, 'x') + R"("})");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto got = LoadSession(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().Is(ErrNoStoredSession()));
    // Each error names the file it concerns.
    EXPECT_NE(got.error().message().find(path), std::string::npos);
  }
}

TEST(SameAPIBase, ComparesCleanedBases) {
  struct Case {
    const char* stored;
    const char* current;
    bool want;
  };
  // Surrounding space, trailing slashes and letter case are ignored, but a path, an explicit port
  // or a different host still differ. An empty stored base never matches, even an empty current
  // one.
  const Case cases[] = {
      {"https://api.quv.example", "https://api.quv.example", true},
      {"HTTPS://API.QUV.example", "https://api.quv.example", true},
      {" https://api.quv.example/// ", "https://api.quv.example/", true},
      {"", "https://api.quv.example", false},
      {"  ", "", false},
      {"https://api.quv.example/v1", "https://api.quv.example", false},
      {"https://api.quv.example:443", "https://api.quv.example", false},
      {"https://api.dev.quv.example", "https://api.quv.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " | " + c.current);
    EXPECT_EQ(SameAPIBase(c.stored, c.current), c.want);
  }
}

}  // namespace
}  // namespace quv::mcp
