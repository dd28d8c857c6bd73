// Tests of the POSIX platform layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"

namespace quv::platform {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh directory under the system temporary path. mkdtemp replaces
// the trailing XXXXXX in place, so the pattern string becomes the real name. TearDown removes the
// whole tree, including whatever a failing test left behind.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quv-platform-XXXXXX");
    // mkdtemp writes into the buffer of pattern. A null result means no directory was made, and
    // the assertion stops the test before dir_ is ever used.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Joins with a plain slash and does no cleaning, so a name like "a/b" gives a nested path under
  // dir_.
  std::string path(std::string_view name) const {
    return dir_ + "/" + std::string(name);
  }
  std::string dir_;
};

// Each case joins its parts and cleans the result. Repeated separators collapse, "." parts vanish
// and ".." removes the part before it. At the root ".." stays at "/", a leading relative ".." is
// kept, and an empty join stays empty. For example, "a/./b" and "../c" join to "a/./b/../c", then
// "a/b/../c", then "a/c".
TEST(Paths, JoinAndClean) {
  struct Case {
    std::vector<std::string_view> in;
    const char* want;
  };
  const Case cases[] = {
      {{"/home/u", ".config", "quv", "session.json"},
       "/home/u/.config/quv/session.json"},
      {{"/home/u/", "/.config//", "quv"}, "/home/u/.config/quv"},
      {{"a/./b", "../c"}, "a/c"},
      {{"/..", "x"}, "/x"},
      {{"..", "x"}, "../x"},
      {{"", ""}, ""},
      {{"a", ".."}, "."},
  };
  for (const Case& c : cases) {
    // The inputs are vectors, so the expected output labels any failing case.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.in), c.want);
  }
  // DirName drops the last part. With no slash it gives ".", and a file directly under the root
  // gives "/".
  EXPECT_EQ(DirName("/a/b/session.json"), "/a/b");
  EXPECT_EQ(DirName("session.json"), ".");
  EXPECT_EQ(DirName("/session.json"), "/");
}

// MkdirAll creates each missing parent with mode 0700 and succeeds when the directory already
// exists. WriteFileAtomic gives 0600 by default, and the second, longer write replaces the first
// one whole.
TEST_F(TempDir, AtomicWriteReplacesWithModeAndLeavesNoTemp) {
  const std::string dir = path("a/b");
  ASSERT_TRUE(MkdirAll(dir).has_value());
  ASSERT_TRUE(MkdirAll(dir).has_value());  // existing is fine
  EXPECT_EQ(Stat(path("a")).value().Mode, 0700u);
  EXPECT_EQ(Stat(dir).value().Mode, 0700u);
  const std::string file = dir + "/f.json";
  for (const char* content : {"first", "second, longer"}) {
    auto ok = WriteFileAtomic(file, content, ".f-");
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(ReadFile(file).value(), content);
  }
  EXPECT_EQ(Stat(file).value().Mode, 0600u);
  // Only the target remains, so the ".f-" temporary of each write was renamed into place.
  EXPECT_EQ(ListDir(dir).value(), std::vector<std::string>{"f.json"});
  // A directory in the target's place: the rename fails, the temp goes.
  ASSERT_TRUE(MkdirAll(dir + "/taken/x").has_value());
  // The target name is a non-empty directory, so the final rename fails. The count of two (f.json
  // and taken) shows the temporary was removed on failure.
  EXPECT_FALSE(WriteFileAtomic(dir + "/taken", "x", ".f-").has_value());
  EXPECT_EQ(ListDir(dir).value().size(), 2u);
}

// Any signal that ends the process while the temporary file exists removes
// it first, and the process still ends as the signal says.
TEST_F(TempDir, TerminationDuringAtomicWriteLeavesNoTemporaryFile) {
  const std::string target = path("session.json");
  // True when any entry starts with ".t-". A failing ListDir counts as no temporary.
  const auto has_temp = [&] {
    auto names = ListDir(dir_);
    return names &&
           std::any_of(names->begin(), names->end(), [](const std::string& n) {
             return n.starts_with(".t-");
           });
  };
  // Covers signals whose default is to terminate, ones that also dump core (SIGQUIT, SIGXCPU) and
  // a real-time one. Each is tried in its own forked child.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                  SIGPIPE, SIGXCPU, SIGPROF, SIGRTMIN + 3}) {
    SCOPED_TRACE(sig);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // No core file for the signals that would write one.
      const struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      // Rewrites the file until the signal comes, so that a temporary file
      // exists most of the time.
      const std::string data(8 << 20, 'x');
      // The loop ends only through a failed write, which exits with status 3 and fails the
      // WIFSIGNALED check, or through the signal.
      for (;;) {
        if (!WriteFileAtomic(target, data, ".t-")) ::_exit(3);
      }
    }
    // Bounds the wait, so a child that never shows a temporary is still signalled after 60 s and
    // the checks below report the failure.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_temp() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, sig);
    int status = 0;
    // Reaping the child before has_temp means no further temporary can appear during the check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that removed its temporary and then exited with a status, instead of by the signal,
    // fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);  // it still ends as the signal says
    EXPECT_FALSE(has_temp());
  }
}

// Only an old regular file named with the prefix and a six-character suffix, like ".t-abc123", is
// removed. A young one, one whose suffix differs ("short"), one without the prefix, a directory
// and a link with matching names all stay.
TEST_F(TempDir, StaleTemporaryFilesAreRemoved) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".t-abc123", ".t-fresh1", ".t-short", "other12"}) {
    // The ".w-" prefix keeps the writer's own temporaries apart from the ".t-" names under test.
    ASSERT_TRUE(WriteFileAtomic(path(name), "secret", ".w-").has_value());
    if (std::string_view(name) != ".t-fresh1") {
      // Backdates all but the fresh file by two hours, far past the 60 s limit given below.
      fs::last_write_time(path(name), old);
    }
  }
  fs::create_directory(path(".t-dir123"));
  // The directory is as old as the removed file and matches the prefix, yet it must survive.
  fs::last_write_time(path(".t-dir123"), old);
  // The link matches the prefix. Both it and its target other12 must remain.
  fs::create_symlink(path("other12"), path(".t-link12"));
  RemoveStaleTempFiles(dir_, ".t-", std::chrono::seconds(60));
  auto names = ListDir(dir_).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".t-dir123", ".t-fresh1", ".t-link12",
                                      ".t-short", "other12"}));
}

// IsNotExist holds for a missing path in both reading and removing. Reading a directory also
// fails, but for a different reason.
TEST_F(TempDir, MissingFilesAreRecognised) {
  auto read = ReadFile(path("nope"));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(IsNotExist(read.error()));
  EXPECT_TRUE(IsNotExist(Remove(path("nope")).error()));
  auto dir_read = ReadFile(dir_);
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_FALSE(IsNotExist(dir_read.error()));
  ASSERT_TRUE(WriteFileAtomic(path("f"), "x", ".t-").has_value());
  EXPECT_TRUE(Remove(path("f")).has_value());
  EXPECT_FALSE(Stat(path("f")).has_value());
  // Remove also deletes an empty directory.
  ASSERT_TRUE(MkdirAll(path("d")).has_value());
  EXPECT_TRUE(Remove(path("d")).has_value());
}

TEST_F(TempDir, ReadRegularFileRefusesSpecialFilesAndOversize) {
  ASSERT_TRUE(WriteFileAtomic(path("ok"), "hello", ".t-").has_value());
  ASSERT_TRUE(WriteFileAtomic(path("empty"), "", ".t-").has_value());
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The link leads to a character device that never ends. Following it must be refused before any
  // read.
  fs::create_symlink("/dev/zero", path("zero"));
  // A link to a regular file is followed and read normally.
  fs::create_symlink(path("ok"), path("link"));
  struct Case {
    const char* name;
    std::size_t cap;
    const char* want;        // content, or nullptr for a failure
    const char* want_error;  // part of the message on failure
  };
  // The cap is inclusive: the 5-byte file passes with a cap of 5 and fails with a cap of 4.
  const Case cases[] = {
      {"ok", 5, "hello", nullptr},
      {"link", 100, "hello", nullptr},
      {"empty", 0, "", nullptr},
      {"ok", 4, nullptr, "larger than 4 bytes"},
      {"fifo", 100, nullptr, "not a regular file"},  // would block a read
      {"zero", 100, nullptr, "not a regular file"},  // never ends
      {".", 100, nullptr, "not a regular file"},
      {"missing", 100, nullptr, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadRegularFile(path(c.name), c.cap);
    if (c.want != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    std::string message = got.error().message();
    // Lowercasing makes the match independent of how the message is capitalised.
    for (char& ch : message) ch = static_cast<char>(std::tolower(ch));
    EXPECT_NE(message.find(c.want_error), std::string::npos) << message;
    // Every failure carries an OS error, including the size and type refusals.
    EXPECT_NE(got.error().os(), nullptr);
  }
  // A missing file is still reported as not-exist, even with a tiny cap.
  EXPECT_TRUE(IsNotExist(ReadRegularFile(path("missing"), 1).error()));
}

TEST_F(TempDir, ExclusiveWriteRefusesEveryExistingName) {
  ASSERT_TRUE(WriteFileExclusive(path("new"), "first", ".t-").has_value());
  EXPECT_EQ(ReadFile(path("new")).value(), "first");
  EXPECT_EQ(Stat(path("new")).value().Mode, 0600u);
  // The dangling link must be refused rather than followed, which the check at 218 confirms by
  // finding that "nowhere" was never created.
  fs::create_symlink(path("nowhere"), path("dangling"));
  ASSERT_TRUE(MkdirAll(path("dir")).has_value());
  for (const char* name : {"new", "dangling", "dir"}) {
    SCOPED_TRACE(name);
    auto again = WriteFileExclusive(path(name), "second", ".t-");
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(IsExist(again.error())) << again.error().message();
  }
  EXPECT_EQ(ReadFile(path("new")).value(), "first");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  // Three entries: new, dangling and dir. No temporary from the refused writes is left.
  EXPECT_EQ(ListDir(dir_).value().size(), 3u);  // no temporary left
}

// Sets a known umask only while the files are made and restores it before the checks.
TEST_F(TempDir, CreateFileIfMissingSetsTheModeThroughALink) {
  const mode_t saved = ::umask(022);
  fs::create_symlink(path("target"), path("link"));
  EXPECT_TRUE(CreateFileIfMissing(path("link")).has_value());
  EXPECT_TRUE(CreateFileIfMissing(path("plain")).has_value());
  ::umask(saved);
  EXPECT_EQ(Stat(path("target")).value().Mode, 0600u);
  EXPECT_EQ(Stat(path("plain")).value().Mode, 0600u);
  EXPECT_TRUE(Stat(path("plain")).value().IsRegular);
  // An existing file keeps its content and mode.
  ASSERT_TRUE(WriteFileAtomic(path("kept"), "data", ".t-", 0640).has_value());
  EXPECT_TRUE(CreateFileIfMissing(path("kept")).has_value());
  EXPECT_EQ(Stat(path("kept")).value().Mode, 0640u);
  EXPECT_EQ(ReadFile(path("kept")).value(), "data");
  EXPECT_FALSE(CreateFileIfMissing(path("no/such/dir")).has_value());
}

// IsRegular is false for a FIFO, a directory and a character device.
TEST_F(TempDir, StatTellsRegularFilesApart) {
  ASSERT_TRUE(WriteFileAtomic(path("f"), "x", ".t-").has_value());
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(Stat(path("f")).value().IsRegular);
  EXPECT_FALSE(Stat(path("fifo")).value().IsRegular);
  EXPECT_FALSE(Stat(dir_).value().IsRegular);
  EXPECT_FALSE(Stat("/dev/null").value().IsRegular);
}

// Two calls give distinct names that keep the prefix, with owner-only mode 0700.
TEST(TempDirs, AreFreshOwnerOnlyAndRemovedWithoutFollowingLinks) {
  const Result<std::string> a = MakeTempDir("quv-made-");
  const Result<std::string> b = MakeTempDir("quv-made-");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::path(*a).filename().string().starts_with("quv-made-"));
  EXPECT_EQ(Stat(*a).value().Mode, 0700u);

  // A tree with a read-only file, and links to a file and a directory that
  // lie outside it: the links go, their targets stay.
  const std::string tree = JoinPath({*a, "tree"});
  ASSERT_TRUE(MkdirAll(JoinPath({tree, "sub", "deeper"})).has_value());
  // A read-only file inside the tree must not stop RemoveAll.
  ASSERT_TRUE(WriteFileAtomic(JoinPath({tree, "sub", "ro"}), "x", ".t-", 0400));
  ASSERT_TRUE(WriteFileAtomic(JoinPath({*b, "kept"}), "kept", ".t-"));
  // Links to a file and to a directory outside the tree. RemoveAll must delete the links without
  // entering them.
  fs::create_symlink(JoinPath({*b, "kept"}), JoinPath({tree, "file-link"}));
  fs::create_directory_symlink(*b, JoinPath({tree, "sub", "dir-link"}));
  EXPECT_TRUE(RemoveAll(tree).has_value());
  // symlink_status does not follow links, so a leftover dangling link would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // The file reached through both links survived the removal.
  EXPECT_EQ(ReadFile(JoinPath({*b, "kept"})).value(), "kept");

  EXPECT_TRUE(RemoveAll(tree).has_value()) << "a missing path is no error";
  EXPECT_TRUE(RemoveAll(*a).has_value());
  EXPECT_TRUE(RemoveAll(*b).has_value());
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_FALSE(fs::exists(*b));
}

TEST(Random, FillsTheBuffer) {
  std::vector<uint8_t> a(64), b(64);
  ASSERT_TRUE(RandomBytes(a).has_value());
  ASSERT_TRUE(RandomBytes(b).has_value());
  // Two independent 64-byte draws are equal with chance 2^-512. An empty span succeeds as well.
  EXPECT_NE(a, b);
  EXPECT_TRUE(RandomBytes({}).has_value());
}

#ifdef __linux__
// A process confined to fewer CPUs (taskset, a container's cpuset) counts
// those, not the machine's.
TEST(UsableCpuCount, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  // UsableCpuCount must equal the number of CPUs in this process's affinity mask, not the
  // machine's total.
  EXPECT_EQ(UsableCpuCount(), static_cast<unsigned>(CPU_COUNT(&saved)));
  // Finds the lowest CPU in the mask. The loop ends because a valid mask holds at least one CPU.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned confined = UsableCpuCount();
  // Restores the full mask before the check, so a failing check does not leave the process
  // confined.
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(confined, 1u);
}
#endif

// FindProgram ignores empty, "." and relative PATH entries, even when the current directory holds
// the program.
TEST_F(TempDir, FindProgramSkipsRelativePathEntries) {
  const std::string saved = Getenv("PATH");
  const std::string cwd = fs::current_path();
  // The tool sits in the current directory, so any search that used a relative entry would find
  // it.
  fs::current_path(dir_);
  const std::string tool = path("quv-tool");
  ASSERT_TRUE(
      WriteFileAtomic(tool, "#!/bin/sh\necho hi\n", ".t-", 0700).has_value());
  // Every value lists only empty or relative entries. In POSIX shells an empty entry means the
  // current directory.
  for (const char* value : {"", ":", ".", "./", "relative:.:"}) {
    SCOPED_TRACE(value);
    ::setenv("PATH", value, 1);
    EXPECT_FALSE(FindProgram("quv-tool").has_value());
  }
  ::setenv("PATH", (".:" + dir_).c_str(), 1);
  EXPECT_EQ(FindProgram("quv-tool").value(), tool);
  // A name containing a slash is returned as given, without a PATH search.
  EXPECT_EQ(FindProgram("./quv-tool").value(), "./quv-tool");
  ::setenv("PATH", saved.c_str(), 1);
  fs::current_path(cwd);
}

TEST(RunProcess, FeedsInputWhileDrainingOutputs) {
  // More than a pipe holds, in both directions at once.
  std::string big(1 << 20, 'x');
  // Puts a newline every 97 bytes. The 1 MiB both exceeds a pipe buffer and must come back byte
  // for byte.
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  auto cat = RunProcess({"cat"}, big);
  ASSERT_TRUE(cat.has_value()) << cat.error().message();
  EXPECT_EQ(cat->ExitCode, 0);
  EXPECT_EQ(cat->Stdout, big);

  // The script reads one line, writes to stdout and stderr and exits with 3, so the two outputs
  // and the exit code are kept apart.
  auto sh = RunProcess(
      {"sh", "-c", "read line; echo \"out $line\"; echo err >&2; exit 3"},
      "a b; $(rm -rf /)\n");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(sh->ExitCode, 3);
  // Shell syntax in the input comes back as literal text.
  EXPECT_EQ(sh->Stdout, "out a b; $(rm -rf /)\n");
  EXPECT_EQ(sh->Stderr, "err\n");

  // A child that does not read its input does not hang us.
  auto early = RunProcess({"true"}, big);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->ExitCode, 0);

  // Variables can be held back from the child, and only those.
  ::setenv("QUV_TEST_SECRET", "s3cret", 1);
  ::setenv("QUV_TEST_KEPT", "kept", 1);
  // The third argument lists names to hold back. "QUV_TEST" matches no variable by whole name, and
  // QUV_TEST_KEPT still reaches the child, so names are not matched by prefix.
  auto env = RunProcess({"env"}, "", {"QUV_TEST_SECRET", "QUV_TEST"});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->Stdout.find("QUV_TEST_SECRET"), std::string::npos);
  EXPECT_NE(env->Stdout.find("QUV_TEST_KEPT=kept\n"), std::string::npos);
  // Only the child's copy changes; this process keeps its variable.
  EXPECT_EQ(Getenv("QUV_TEST_SECRET"), "s3cret");
  ::unsetenv("QUV_TEST_SECRET");
  ::unsetenv("QUV_TEST_KEPT");

  // An unknown program and an empty argument list both give an error.
  EXPECT_FALSE(RunProcess({"quv-no-such-program"}, "").has_value());
  EXPECT_FALSE(RunProcess({}, "").has_value());
}

// Puts one end of a non-blocking pipe in place of a standard descriptor
// for the life of the object.
class NonBlockingStream {
 public:
  // Saves the original descriptor with dup, then puts the read end in place for stdin or the write
  // end otherwise. The other end stays in peer_ for the test to drive.
  explicit NonBlockingStream(int target) : target_(target) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    saved_ = ::dup(target);
    const int mine = target == STDIN_FILENO ? fds[0] : fds[1];
    peer_ = target == STDIN_FILENO ? fds[1] : fds[0];
    ::fcntl(mine, F_SETFL, ::fcntl(mine, F_GETFL) | O_NONBLOCK);
    ::dup2(mine, target);
    ::close(mine);
  }
  // Puts the saved descriptor back. peer_ is -1 after closePeer, so it is not closed twice.
  ~NonBlockingStream() {
    ::dup2(saved_, target_);
    ::close(saved_);
    if (peer_ >= 0) ::close(peer_);
  }
  int peer() const { return peer_; }
  void closePeer() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int target_, saved_, peer_;
};

TEST(StandardStreams, NonBlockingDescriptorsWaitInsteadOfFailing) {
  {
    NonBlockingStream in(STDIN_FILENO);
    // Waits 50 ms before writing, so the first read finds the pipe empty and the non-blocking
    // descriptor returns EAGAIN.
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(::write(in.peer(), "hi\n", 3), 3);
    });
    StdinReader reader;
    char buf[16];
    auto got = reader.Read(buf, sizeof buf);  // nothing there yet: EAGAIN
    writer.join();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(std::string(buf, *got), "hi\n");
  }
  {
    // Far more than the pipe holds, drained slowly.
    const std::string data(1 << 20, 'x');
    std::string received;
    NonBlockingStream out(STDOUT_FILENO);
    // Starts draining after 20 ms, so WriteStdout meets a full pipe first.
    std::thread reader([&] {
      char buf[4096];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (;;) {
        const ssize_t n = ::read(out.peer(), buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
        // Stops at the full size because the write end stays open until `out` is destroyed, so
        // read would otherwise block for an end-of-file.
        if (received.size() == data.size()) break;
      }
    });
    // Must keep writing past EAGAIN until every byte is out.
    const Status written = WriteStdout(data);
    reader.join();
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(received.size(), data.size());
  }
}

TEST(Interrupt, IsNotedAndWakesWaiters) {
  ASSERT_TRUE(WatchInterrupt().has_value());
  EXPECT_FALSE(Interrupted());
  // With nothing pending, a 10 ms wait returns false.
  EXPECT_FALSE(WaitForInterrupt(std::chrono::milliseconds(10)));
  EXPECT_FALSE(InterruptFlag().load());
  // raise returns only after the handler has run, so the state checked next is already set.
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(Interrupted());
  EXPECT_TRUE(InterruptFlag().load());
  EXPECT_TRUE(WaitForInterrupt(std::chrono::milliseconds(1000)));
  EXPECT_GE(InterruptHandle(), 0);
  StopWatchingInterrupt();
  // StopWatchingInterrupt also clears the noted interrupt.
  EXPECT_FALSE(Interrupted());
}

}  // namespace
}  // namespace quv::platform
