// Several processes on one device directory: concurrent seals, and seals
// killed at random moments. The peer must open every ciphertext that was
// handed out, which it can only do if no sending generation was used twice.
#include <gtest/gtest.h>

#ifdef _WIN32

// The children are forked, which Windows cannot do; the DLL's own C test
// runs there instead.
TEST(ProcessesTest, NeedsFork) {
  GTEST_SKIP() << "the sealing children are made with fork()";
}

#else  // POSIX

#include <limits.h>
#include <quv_mls.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
constexpr char kGroup[] = "t_concurrency";

std::string hex_key(const std::string& dir, const char* identity) {
  unsigned char* out = nullptr;
  unsigned long long len = 0;
  EXPECT_EQ(quv_mls_ensure_device(dir.c_str(), identity, &out, &len), 0);
  std::string hex(reinterpret_cast<char*>(out), len);
  quv_mls_free(out, len);
  return hex;
}

// Writes all of `data` or dies trying.
void write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) _exit(3);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Child body: seals `count` messages (0: until killed) and writes each,
// length-prefixed, to `fd` once the library handed it out.
[[noreturn]] void seal_loop(const std::string& dir, int fd, int count) {
  for (int i = 0; count == 0 || i < count; ++i) {
    const std::string text =
        "message " + std::to_string(getpid()) + "/" + std::to_string(i);
    unsigned char* out = nullptr;
    unsigned long long len = 0;
    if (quv_mls_seal(dir.c_str(), kGroup,
                     reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), &out, &len) != 0) {
      _exit(4);
    }
    // One write per record: records below PIPE_BUF never interleave.
    const std::uint32_t n = static_cast<std::uint32_t>(len);
    Bytes record(sizeof n + len);
    std::memcpy(record.data(), &n, sizeof n);
    std::memcpy(record.data() + sizeof n, out, len);
    quv_mls_free(out, len);
    if (record.size() > PIPE_BUF) _exit(5);
    write_all(fd, record.data(), record.size());
  }
  _exit(0);
}

// Reads length-prefixed messages until end of input; a torn last one is
// dropped (it was never handed out whole).
std::vector<Bytes> read_messages(int fd) {
  Bytes all;
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.insert(all.end(), buf, buf + n);
  }
  std::vector<Bytes> out;
  std::size_t pos = 0;
  while (all.size() - pos >= 4) {
    std::uint32_t n;
    std::memcpy(&n, all.data() + pos, 4);
    if (all.size() - pos - 4 < n) break;
    out.emplace_back(all.begin() + pos + 4, all.begin() + pos + 4 + n);
    pos += 4 + n;
  }
  return out;
}

// Reads one whole record, or nothing at end of input.
std::optional<Bytes> read_record(int fd) {
  auto read_exact = [fd](void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = ::read(fd, c, n);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  };
  std::uint32_t n = 0;
  if (!read_exact(&n, sizeof n)) return std::nullopt;
  Bytes out(n);
  if (!read_exact(out.data(), n)) return std::nullopt;
  return out;
}

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mlsdevice_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sender_ = root_ + "/sender";
    peer_ = root_ + "/peer";
    hex_key(sender_, "sender");
    hex_key(peer_, "peer");
    ASSERT_EQ(quv_mls_create_group(sender_.c_str(), kGroup), 0);
    unsigned char *kp = nullptr, *commit = nullptr, *welcome = nullptr,
                  *gid = nullptr;
    unsigned long long kp_len = 0, commit_len = 0, welcome_len = 0, gid_len = 0;
    ASSERT_EQ(quv_mls_key_package(peer_.c_str(), &kp, &kp_len), 0);
    ASSERT_EQ(quv_mls_add_member(sender_.c_str(), kGroup, kp, kp_len, &commit,
                                 &commit_len, &welcome, &welcome_len),
              0);
    ASSERT_EQ(quv_mls_join_welcome(peer_.c_str(), "peer", welcome, welcome_len,
                                   &gid, &gid_len),
              0);
    quv_mls_free(kp, kp_len);
    quv_mls_free(commit, commit_len);
    quv_mls_free(welcome, welcome_len);
    quv_mls_free(gid, gid_len);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Opens every message at the peer; each must decrypt exactly once.
  void expect_peer_opens(const std::vector<Bytes>& messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      unsigned char* out = nullptr;
      unsigned long long len = 0;
      ASSERT_EQ(quv_mls_open_message(peer_.c_str(), kGroup, messages[i].data(),
                                     messages[i].size(), &out, &len),
                0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "message ");
      quv_mls_free(out, len);
    }
  }

  std::string root_, sender_, peer_;
};

TEST_F(ProcessesTest, EightConcurrentSealersNeverShareAGeneration) {
  constexpr int kProcesses = 8;
  constexpr int kEach = 3;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      seal_loop(sender_, fds[1], kEach);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  const auto messages = read_messages(fds[0]);
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kProcesses * kEach));
  expect_peer_opens(messages);
}

TEST_F(ProcessesTest, KilledSealersLeaveAConsistentDevice) {
  std::mt19937 rng(12345);
  std::vector<Bytes> handed_out;
  for (int round = 0; round < 15; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      seal_loop(sender_, fds[1], 0);
    }
    ::close(fds[1]);
    // Let a few seals through, timing one, then kill at a random moment
    // within a later seal.
    const int before = std::uniform_int_distribution<int>(1, 3)(rng);
    auto last = std::chrono::steady_clock::now();
    auto interval = std::chrono::microseconds(1000);
    for (int i = 0; i < before; ++i) {
      auto record = read_record(fds[0]);
      ASSERT_TRUE(record.has_value());
      handed_out.push_back(std::move(*record));
      const auto now = std::chrono::steady_clock::now();
      interval =
          std::chrono::duration_cast<std::chrono::microseconds>(now - last);
      last = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, interval.count())(rng)));
    kill(pid, SIGKILL);
    auto rest = read_messages(fds[0]);
    ::close(fds[0]);
    waitpid(pid, nullptr, 0);
    handed_out.insert(handed_out.end(), rest.begin(), rest.end());
  }
  ASSERT_FALSE(handed_out.empty());
  // The device still opens and seals.
  unsigned long long epoch = 0;
  ASSERT_EQ(quv_mls_epoch(sender_.c_str(), kGroup, &epoch), 0);
  EXPECT_EQ(epoch, 1u);
  expect_peer_opens(handed_out);
}

// Creators of one new device in several processes: all of them get the key
// that device.json names, and the store keeps that one key.
TEST(CreationTest, EightCreatorsAgreeOnOneDevice) {
  char tmpl[] = "/tmp/mlsdevice_create_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  constexpr int kProcesses = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string dir = root + "/d" + std::to_string(round);
    int keys[2], go[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(keys[0]);
        ::close(go[1]);
        char byte;
        (void)::read(go[0], &byte, 1);  // all start together
        const std::string identity = "creator" + std::to_string(i);
        unsigned char* out = nullptr;
        unsigned long long len = 0;
        if (quv_mls_ensure_device(dir.c_str(), identity.c_str(), &out, &len) !=
                0 ||
            len != 64) {
          _exit(4);
        }
        write_all(keys[1], out, len);
        quv_mls_free(out, len);
        _exit(0);
      }
      children.push_back(pid);
    }
    ::close(keys[1]);
    ::close(go[0]);
    ::close(go[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(keys[0], buf, sizeof buf)) > 0;)
      all.append(buf, n);
    ::close(keys[0]);
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(all.size(), 64u * kProcesses);
    const std::string key = hex_key(dir, "anyone");
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_EQ(all.substr(64 * i, 64), key) << "creator " << i;
    }
    unsigned char* blob = nullptr;
    unsigned long long blob_len = 0;
    EXPECT_EQ(quv_mls_export_signature_key(dir.c_str(), &blob, &blob_len), 0);
    quv_mls_free(blob, blob_len);
  }
  std::filesystem::remove_all(root);
}

}  // namespace

#endif  // POSIX
