#include "internal/mcp/session_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace quv::mcp {
namespace {

namespace fs = std::filesystem;

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "quv-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void writeRaw(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string dir_;
};

TEST(SessionPath, ConfigDirElseHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;  // or "error: " and the message
  };
  const Case cases[] = {
      {{{"QUV_CONFIG_DIR", " /cfg/q "}, {"HOME", "/h"}}, "/cfg/q/session.json"},
      {{{"QUV_CONFIG_DIR", "  "}, {"HOME", "/h/"}},
       "/h/.config/quv/session.json"},
      {{}, "error: find home directory: $HOME is not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string saved = platform::Getenv("HOME");
    if (auto it = c.env.find("HOME"); it != c.env.end()) {
      ::setenv("HOME", it->second.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    auto got = SessionPath([&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    });
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want);
  }
}

TEST_F(SessionFileTest, SaveCreatesPrivateFilesAndRoundTrips) {
  const std::string path = dir_ + "/new/quv/session.json";
  ASSERT_TRUE(SaveSession(path, "tok<&>", "acct_1", "https://api.quv.example")
                  .has_value());
  EXPECT_EQ(platform::Stat(dir_ + "/new").value().Mode, 0700u);
  EXPECT_EQ(platform::Stat(dir_ + "/new/quv").value().Mode, 0700u);
  EXPECT_EQ(platform::Stat(path).value().Mode, 0600u);
  EXPECT_EQ(platform::ReadFile(path).value(),
            R"({"session":"tok\u003c\u0026\u003e","account_id":"acct_1",)"
            R"("api_base":"https://api.quv.example"})");
  EXPECT_EQ(platform::ListDir(dir_ + "/new/quv").value(),
            std::vector<std::string>{"session.json"});
  auto loaded = LoadSession(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Session.view(), "tok<&>");
  EXPECT_EQ(loaded->AccountID, "acct_1");
  EXPECT_EQ(loaded->APIBase, "https://api.quv.example");

  ASSERT_TRUE(SaveSession(path, "t2", "", "").has_value());
  EXPECT_EQ(platform::ReadFile(path).value(), R"({"session":"t2"})");
  loaded = LoadSession(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->AccountID, "");
  EXPECT_EQ(loaded->APIBase, "");

  ASSERT_TRUE(DeleteSession(path).has_value());
  ASSERT_TRUE(DeleteSession(path).has_value());  // already gone
  EXPECT_TRUE(LoadSession(path).error().Is(ErrNoStoredSession()));
}

TEST_F(SessionFileTest, SaveRemovesStaleTemporaryFiles) {
  const std::string path = dir_ + "/session.json";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  writeRaw(dir_ + "/.session-Ab12Cd", R"({"session":"leaked"})");
  fs::last_write_time(dir_ + "/.session-Ab12Cd", old);
  writeRaw(dir_ + "/.session-notes.txt", "mine");
  fs::last_write_time(dir_ + "/.session-notes.txt", old);
  ASSERT_TRUE(SaveSession(path, "new", "", "").has_value());
  auto names = platform::ListDir(dir_).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".session-notes.txt", "session.json"}));
}

TEST_F(SessionFileTest, FailedSaveLeavesNoTemporaryFile) {
  // A directory in the file's place makes the final rename fail.
  const std::string path = dir_ + "/session.json";
  fs::create_directories(path + "/inside");
  EXPECT_FALSE(SaveSession(path, "new", "", "").has_value());
  EXPECT_EQ(platform::ListDir(dir_).value(),
            std::vector<std::string>{"session.json"});
  // A file in the directory's place: nothing can be created.
  writeRaw(dir_ + "/file", "x");
  EXPECT_FALSE(
      SaveSession(dir_ + "/file/session.json", "t", "", "").has_value());
  EXPECT_EQ(platform::ReadFile(dir_ + "/file").value(), "x");
}

TEST_F(SessionFileTest, LoadTellsNothingStoredFromMalformed) {
  struct Case {
    const char* content;
    const char* want;  // token, "none" or "malformed"
  };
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
  auto dir_read = LoadSession(dir_);
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_FALSE(dir_read.error().Is(ErrNoStoredSession()));
  EXPECT_TRUE(
      Error::Wrap("ctx", ErrNoStoredSession()).Is(ErrNoStoredSession()));
}

TEST_F(SessionFileTest, SpecialOrHugeFilesAreReadErrors) {
  // Each is an error of its own (logged and ignored by the callers), never
  // a wait, a crash or "nothing stored".
  const std::string fifo = dir_ + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_ + "/zero.json";
  fs::create_symlink("/dev/zero", zero);
  const std::string huge = dir_ + "/huge.json";
  writeRaw(huge, R"({"session":")" + std::string(2 << 20, 'x') + R"("})");
  for (const std::string& path : {fifo, zero, huge}) {
    SCOPED_TRACE(path);
    auto got = LoadSession(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().Is(ErrNoStoredSession()));
    EXPECT_NE(got.error().message().find(path), std::string::npos);
  }
}

TEST(SameAPIBase, ComparesCleanedBases) {
  struct Case {
    const char* stored;
    const char* current;
    bool want;
  };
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
