/*
 * Tests the bridge's mode choice, its sidecar command lines and error texts, program lookup, and
 * the decimal parser. BridgeTest builds a scratch root with a device subdirectory and points
 * QUV_MLS_DIR and QUV_MLS_BIN at that subdirectory and at a generated shell script. It clears any
 * answer variables left from earlier tests and creates an empty snapshot.bin, so every test starts
 * in sidecar mode. Each test then sets per-subcommand variables and calls a public operation. It
 * compares the result with what the script was told to print, the arguments the script logged and
 * the bytes it read from standard input.
 */
#include "internal/mlshelper/mlshelper.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "internal/mlshelper/sidecar.h"
#include "platform/files.h"
#include "testing/support/environment.h"

namespace quv::mlshelper {
namespace {

// A scratch directory with a scripted sidecar. The script logs each run's
// arguments, keeps each run's standard input, and answers from environment
// variables set by the test (OUT_<subcommand>, ERR_<subcommand>,
// CODE_<subcommand>).
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // GTEST_SKIP inside SetUp ends the test before its body runs, so nothing below is prepared on
    // Windows and the test body is not run there.
    GTEST_SKIP() << "the scripted sidecar is a shell script";
#endif
    temp_.emplace("quv-bridge-");
    root_ = temp_->path();
    dir_ = root_ + "/device";
    ASSERT_TRUE(platform::MkdirAll(dir_).has_value());
    script_ = root_ + "/quv-mls";
    writeScript(script_);
    // The bridge reads both variables at every call, so setting them here sends every operation in
    // the fixture to the script and the scratch directory.
    quvtest::SetEnv("QUV_MLS_DIR", dir_.c_str());
    quvtest::SetEnv("QUV_MLS_BIN", script_.c_str());
    quvtest::SetEnv("SIDECAR_LOG", (root_ + "/log").c_str());
    // Unsets every answer variable so that a value left behind by another test cannot change what
    // the script prints or the code it exits with.
    for (const char* sub : {"seal", "epoch", "open", "join_welcome", "apply"}) {
      for (const char* kind : {"OUT_", "ERR_", "CODE_"}) {
        quvtest::UnsetEnv((std::string(kind) + sub).c_str());
      }
    }
    // An empty regular snapshot.bin with no device.json selects sidecar mode for every test that
    // leaves the directory alone.
    touch(dir_ + "/snapshot.bin");
  }
  void TearDown() override {
    quvtest::UnsetEnv("QUV_MLS_DIR");
    quvtest::UnsetEnv("QUV_MLS_BIN");
    temp_.reset();
  }

  static void writeScript(const std::string& path) {
    std::ofstream f(path);
    // The script turns dashes in the subcommand into underscores, so join-welcome reads
    // OUT_join_welcome, and it appends all of its arguments to the log. If FLOOD_<sub> is set, it
    // first writes that many zero bytes. It then saves standard input to log.<sub>.in, prints OUT
    // and ERR through printf %b so tests can embed escapes such as \0 and \n, and exits with CODE,
    // 0 by default.
    f << "#!/bin/sh\n"
         "sub=$(printf %s \"$1\" | tr - _)\n"
         "echo \"$*\" >> \"$SIDECAR_LOG\"\n"
         "eval \"flood=\\${FLOOD_$sub}\"\n"
         "[ -n \"$flood\" ] && head -c \"$flood\" /dev/zero\n"
         "cat > \"$SIDECAR_LOG.$sub.in\"\n"
         "eval \"out=\\${OUT_$sub}\"; eval \"err=\\${ERR_$sub}\"; "
         "eval \"code=\\${CODE_$sub:-0}\"\n"
         "printf '%b' \"$out\"\n"
         "printf '%b' \"$err\" >&2\n"
         "exit \"$code\"\n";
    f.close();
#ifndef _WIN32
    ::chmod(path.c_str(), 0755);
#endif
  }
  static void touch(const std::string& path) { std::ofstream(path) << ""; }
  std::string log() const { return slurp(root_ + "/log"); }
  // Returns the standard input saved by the script's last run of the subcommand; the name uses
  // underscores, as the script does when it names the file.
  std::string input(const std::string& sub) const {
    return slurp(root_ + "/log." + sub + ".in");
  }
  // A file that does not exist yields an empty string, because the unopened stream supplies
  // nothing. Tests rely on this for subcommands that never ran.
  static std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::optional<quvtest::TempDir> temp_;
  std::string root_, dir_, script_;
};

TEST(ParseDecimalTest, Cases) {
  // Covers trimming, both signs, the exact int64 limits and one past each of them. It also covers
  // inputs that from_chars alone would accept in part, such as a hex prefix, an inner blank or a
  // fraction.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42\n", 42},
      {"  -5 \n", -5},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parseDecimal(text), want);
  }
}

TEST_F(BridgeTest, EnabledAndUnsetDirectory) {
  EXPECT_TRUE(Enabled());
  // White space alone counts as unset, so every operation must fail with the fixed text before
  // starting the script; the empty log shows that the script never ran.
  quvtest::SetEnv("QUV_MLS_DIR", "  \t");
  EXPECT_FALSE(Enabled());
  const std::string want = "QUV_MLS_DIR is not set";
  EXPECT_EQ(Seal("t", AsBytes("x")).error(), want);
  EXPECT_EQ(Open("t", AsBytes("x")).error(), want);
  EXPECT_EQ(JoinWelcome(AsBytes("x")).error(), want);
  EXPECT_EQ(Apply("t", AsBytes("x")).error(), want);
  EXPECT_EQ(log(), "");
}

TEST_F(BridgeTest, ModeChoice) {
  struct Case {
    std::string name;
    bool device_json_file, device_json_dir, snapshot_file, snapshot_dir,
        snapshot_fifo;
    std::string want;  // the error of Apply; "sidecar" when the sidecar ran
  };
  // Device mode shows up as one of its own error texts, since the sidecar would have answered 5. A
  // snapshot that is a directory or a FIFO is not a regular file, so with no device.json the
  // device back end runs and reports that there is no device.
  const Case cases[] = {
      {"snapshot only", false, false, true, false, false, "sidecar"},
      {"both", true, false, true, false, false, "mls apply failed"},
      {"device.json directory", false, true, true, false, false,
       "mls apply failed"},
      {"snapshot directory", false, false, false, true, false,
       "no device in this directory"},
      {"snapshot fifo", false, false, false, false, true,
       "no device in this directory"},
      {"empty", false, false, false, false, false,
       "no device in this directory"},
  };
  quvtest::SetEnv("OUT_apply", "5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared through the shell so that entries of every kind left by the previous case, including
    // directories and FIFOs, are removed.
    std::system(("rm -rf " + dir_ + "/*").c_str());
    if (c.device_json_file) touch(dir_ + "/device.json");
    if (c.device_json_dir) {
      ASSERT_TRUE(platform::MkdirAll(dir_ + "/device.json").has_value());
    }
    if (c.snapshot_file) touch(dir_ + "/snapshot.bin");
    if (c.snapshot_dir) {
      ASSERT_TRUE(platform::MkdirAll(dir_ + "/snapshot.bin").has_value());
    }
#ifndef _WIN32
    if (c.snapshot_fifo) ::mkfifo((dir_ + "/snapshot.bin").c_str(), 0600);
#endif
    auto got = Apply("t_1", AsBytes("commit"));
    if (c.want == "sidecar") {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, 5);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

TEST_F(BridgeTest, SidecarCommandLinesAndResults) {
  // The script prints these through printf %b, so \0 becomes a NUL byte inside the ciphertext and
  // \n becomes a newline that the parsers must trim.
  quvtest::SetEnv("OUT_seal", "C\\0T");
  quvtest::SetEnv("OUT_epoch", " 42\\n");
  quvtest::SetEnv("OUT_open", "plain");
  quvtest::SetEnv("OUT_join_welcome", "  t_9 \\n");
  quvtest::SetEnv("OUT_apply", "-3\\n");

  auto sealed = Seal("t_1", AsBytes("hello"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->Ciphertext, (Bytes{'C', 0, 'T'}));
  EXPECT_EQ(sealed->Epoch, 42);
  EXPECT_EQ(input("seal"), "hello");
  // A seal takes two runs: seal with the plaintext on standard input, then epoch with an empty
  // standard input.
  EXPECT_EQ(input("epoch"), "");

  auto opened = Open("t_1", AsBytes("sealed"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "plain");
  EXPECT_EQ(input("open"), "sealed");

  auto joined = JoinWelcome(AsBytes("welcome"));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, "t_9");

  // An empty commit reaches the script as an empty standard input, as the saved input shows.
  auto applied = Apply("t_1", AsBytes(""));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, -3);
  EXPECT_EQ(input("apply"), "");

  // Each run logs its subcommand and arguments. join-welcome gets only the directory; the other
  // subcommands get the directory and then the group id.
  EXPECT_EQ(log(), "seal " + dir_ + " t_1\nepoch " + dir_ + " t_1\nopen " +
                       dir_ + " t_1\njoin-welcome " + dir_ + "\napply " + dir_ +
                       " t_1\n");
}

TEST_F(BridgeTest, SidecarFailures) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string op;  // "seal" or "apply" or "join"
    std::string want;
    std::string want_log;  // subcommands run, in order
  };
  // When standard error is blank, the error falls back to the exit status. A zero exit whose
  // output is not a plain decimal gives the fixed text "quv-mls epoch" or "quv-mls apply". A
  // failing epoch run fails the whole seal even though the seal run itself succeeded.
  const Case cases[] = {
      {"seal explains",
       {{"ERR_seal", "no group t_1\\n"}, {"CODE_seal", "1"}},
       "seal",
       "no group t_1",
       "seal"},
      {"seal silent",
       {{"ERR_seal", " \\n"}, {"CODE_seal", "3"}},
       "seal",
       "exit status 3",
       "seal"},
      {"epoch fails",
       {{"ERR_epoch", "stale"}, {"CODE_epoch", "2"}},
       "seal",
       "stale",
       "seal epoch"},
      {"epoch empty",
       {{"OUT_epoch", ""}},
       "seal",
       "quv-mls epoch",
       "seal epoch"},
      {"epoch text",
       {{"OUT_epoch", "epoch 4"}},
       "seal",
       "quv-mls epoch",
       "seal epoch"},
      {"epoch overflow",
       {{"OUT_epoch", "9223372036854775808"}},
       "seal",
       "quv-mls epoch",
       "seal epoch"},
      {"apply text", {{"OUT_apply", "ok"}}, "apply", "quv-mls apply", "apply"},
      {"apply explains",
       {{"ERR_apply", "bad commit\\n"}, {"CODE_apply", "1"}},
       "apply",
       "bad commit",
       "apply"},
      {"join empty output",
       {{"OUT_join_welcome", "\\n"}},
       "join",
       "",
       "join-welcome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [k, v] : c.env) quvtest::SetEnv(k.c_str(), v.c_str());
    // The log is deleted before each case so that want_log lists only the runs of this case.
    std::remove((root_ + "/log").c_str());
    std::string got;
    if (c.op == "seal") {
      auto r = Seal("t_1", AsBytes("x"));
      ASSERT_FALSE(r.has_value());
      got = r.error();
    } else if (c.op == "apply") {
      auto r = Apply("t_1", AsBytes("x"));
      ASSERT_FALSE(r.has_value());
      got = r.error();
    } else {
      // Join output that is only white space trims to an empty group id, and that empty id comes
      // back as a success, not an error.
      auto r = JoinWelcome(AsBytes("x"));
      ASSERT_TRUE(r.has_value()) << r.error();
      got = *r;
    }
    EXPECT_EQ(got, c.want);
    std::string subs;
    std::istringstream lines(log());
    // Keeps only the first word of each log line, the subcommand, so the order of runs can be
    // compared.
    for (std::string line; std::getline(lines, line);) {
      if (!subs.empty()) subs += " ";
      subs += line.substr(0, line.find(' '));
    }
    EXPECT_EQ(subs, c.want_log);
    for (const auto& [k, v] : c.env) quvtest::UnsetEnv(k.c_str());
  }
}

TEST_F(BridgeTest, ProgramLookup) {
  quvtest::SetEnv("OUT_apply", "1");
  // Blanks around the path are removed.
  quvtest::SetEnv("QUV_MLS_BIN", ("  " + script_ + " \n").c_str());
  EXPECT_TRUE(Apply("t", AsBytes("c")).has_value());

  // Blanks only: "quv-mls" is looked up on the search path, never in the
  // current directory through an empty entry.
  quvtest::SetEnv("QUV_MLS_BIN", "   ");
  const std::string old_path = std::getenv("PATH");
#ifndef _WIN32
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
#endif
  // The current directory is the root that holds the script, so an empty PATH entry or "." would
  // find it if relative entries were searched; this call must fail.
  quvtest::SetEnv("PATH", ":.:/nonexistent");
  auto not_found = Apply("t", AsBytes("c"));
  // With the root added as an absolute first entry, the same lookup succeeds.
  quvtest::SetEnv("PATH", (root_ + ":" + old_path).c_str());
  auto found = Apply("t", AsBytes("c"));
  quvtest::SetEnv("PATH", old_path.c_str());
#ifndef _WIN32
  ASSERT_EQ(::chdir(old_cwd), 0);
#endif
  ASSERT_FALSE(not_found.has_value());
  EXPECT_FALSE(not_found.error().empty());
  ASSERT_TRUE(found.has_value()) << found.error();

  // A name containing a slash skips the PATH search and is checked as given; this path does not
  // exist.
  quvtest::SetEnv("QUV_MLS_BIN", (root_ + "/missing").c_str());
  auto missing = Apply("t", AsBytes("c"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(BridgeTest, ChattySidecarDoesNotStall) {
  // A megabyte of output before a megabyte of input is read.
  quvtest::SetEnv("FLOOD_open", "1048576");
  // A megabyte in each direction is far more than a pipe buffer holds, so feeding input and
  // draining output must interleave or the two processes would each wait on the other.
  const std::string big(1 << 20, 'm');
  auto got = Open("t_1", AsBytes(big));
  quvtest::UnsetEnv("FLOOD_open");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The script's output is the flood of zero bytes followed by an empty OUT_open, so the plaintext
  // is exactly the flood's 1048576 bytes.
  EXPECT_EQ(got->size(), std::size_t{1} << 20);
  EXPECT_EQ(input("open").size(), big.size());
}

TEST_F(BridgeTest, DeviceModeChecks) {
  // device.json switches the directory to device mode. There an empty plaintext is refused before
  // any sidecar runs, as the empty log shows.
  touch(dir_ + "/device.json");
  auto sealed = Seal("t_1", {});
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), "quv-mls seal: empty body");
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace quv::mlshelper
