// Device creations killed at each of their steps, in child processes,
// against the test build of the device core: whatever step the kill hits,
// the next creation gives a device that opens, with the interrupted
// creation's identity once its key was committed and the new one's before.
#include <gtest/gtest.h>

#include "mlsdevice/src/lib/creation_steps.h"

#ifdef _WIN32

namespace mlsdevice {
void creation_step(CreationStep) {}
}  // namespace mlsdevice

TEST(CreationKillTest, NeedsFork) {
  GTEST_SKIP() << "the killed creators are made with fork()";
}

#else  // POSIX

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "mlsdevice/src/lib/device.h"
#include "mlsdevice/src/lib/device_file.h"
#include "testing/support/environment.h"

namespace mlsdevice {
namespace {
// The step at which creation_step kills the process (kCount: none).
CreationStep g_stop = CreationStep::kCount;
}  // namespace

void creation_step(CreationStep step) {
  if (step == g_stop) ::raise(SIGKILL);
}

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = static_cast<int>(CreationStep::kCount);

const char* step_name(CreationStep step) {
  static const char* const names[] = {
      "directory made", "store opened",  "locked",        "key written",
      "record staged",  "key committed", "record placed", "staging removed"};
  static_assert(std::size(names) == kSteps);
  return names[static_cast<int>(step)];
}

class CreationKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mlsdevice-kill-");
    dir_ = temp_->path() + "/device";
  }

  // Creates a device with `identity` in a child process that is killed at
  // `stop`. True when the kill came; false when the child got through
  // without passing `stop` (it must then have succeeded).
  bool create_killed_at(const std::string& identity, CreationStep stop) {
    const pid_t pid = fork();
    if (pid == 0) {
      g_stop = stop;
      const bool ok = open_or_create_device(dir_, identity).has_value();
      _exit(ok ? 0 : 1);
    }
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
  }

  int signature_rows() {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ + "/mls.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM mls_signature_keys", -1, &stmt,
                       nullptr);
    int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  // The device in dir_ is whole: a creation opens it with `identity`, the
  // only key in the store, and nothing staged is left.
  void expect_device(const std::string& identity) {
    std::string key;
    {
      auto d = open_or_create_device(dir_, "later");
      ASSERT_TRUE(d.has_value()) << d.error();
      EXPECT_EQ((*d)->credential(),
                std::vector<std::uint8_t>(identity.begin(), identity.end()));
      key = encode_hex((*d)->signature_public_key());
    }
    EXPECT_EQ(signature_rows(), 1);
    EXPECT_FALSE(fs::exists(dir_ + "/device.json.pending"));
    auto d = open_device(dir_);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(encode_hex((*d)->signature_public_key()), key);
  }

  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
};

TEST_F(CreationKillTest, KillAtEveryStepIsFinishedOrRepeated) {
  for (int i = 0; i < kSteps; ++i) {
    const auto step = static_cast<CreationStep>(i);
    SCOPED_TRACE(step_name(step));
    fs::remove_all(dir_);
    ASSERT_TRUE(create_killed_at("first", step));
    // Before the commit the key is rolled back and "second" starts over.
    auto d = open_or_create_device(dir_, "second");
    ASSERT_TRUE(d.has_value()) << d.error();
    d->reset();
    expect_device(step >= CreationStep::kKeyCommitted ? "first" : "second");
  }
}

// The creation that finishes an interrupted one is itself killed at each
// step it passes; a third one finishes it.
TEST_F(CreationKillTest, KilledFinishIsFinishedLater) {
  int killed = 0;
  for (int i = 0; i < kSteps; ++i) {
    const auto step = static_cast<CreationStep>(i);
    SCOPED_TRACE(step_name(step));
    fs::remove_all(dir_);
    ASSERT_TRUE(create_killed_at("first", CreationStep::kKeyCommitted));
    killed += create_killed_at("second", step) ? 1 : 0;
    expect_device("first");
  }
  // A finish makes no key: it passes the steps up to the lock and those
  // of the placement.
  EXPECT_EQ(killed, 5);
}

}  // namespace
}  // namespace mlsdevice

#endif  // POSIX
