#include "platform/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace quv::platform {

namespace {

// Every signal whose default action ends the process and that a handler
// can catch: the terminal's and the system's requests, the timers, the
// user signals, the faults and limits, and the real-time signals.
const std::vector<int>& terminationSignals() {
  static const std::vector<int>* const signals = [] {
    auto* s = new std::vector<int>{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,
                                   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1,  SIGSEGV,
                                   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU,
                                   SIGXFSZ, SIGSYS,  SIGPROF, SIGVTALRM};
#if defined(__linux__)
    // Signals that end a process on Linux but not on every system.
    s->insert(s->end(), {SIGSTKFLT, SIGIO, SIGPWR});
#endif
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) s->push_back(rt);
    return s;
  }();
  return *signals;
}

// The temporary file of a WriteFileAtomic in progress, for the termination
// handler. Written only while the termination signals are blocked.
char g_temp_path[4096];
volatile sig_atomic_t g_temp_armed = 0;
std::atomic<bool> g_temp_slot_taken{false};

void onTermination(int sig) {
  if (g_temp_armed != 0) ::unlink(g_temp_path);
  // Then end the way the signal would have: once this handler returns, the
  // re-raised signal (blocked until then) meets the default action.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

// While alive, a termination signal that would end the process removes the
// temporary file `path` first. Create it with the signals blocked (see
// blockTermination) around the file's creation.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& path) {
    if (path.size() >= sizeof g_temp_path || g_temp_slot_taken.exchange(true)) {
      return;  // another write holds the slot: that one is covered
    }
    owner_ = true;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_armed = 1;
    const std::vector<int>& signals = terminationSignals();
    installed_.assign(signals.size(), false);
    for (std::size_t k = 0; k < signals.size(); ++k) {
      struct sigaction current {};
      if (::sigaction(signals[k], nullptr, &current) != 0 ||
          (current.sa_flags & SA_SIGINFO) != 0 ||
          current.sa_handler != SIG_DFL) {
        continue;  // ignored, or handled by the program: leave it so
      }
      struct sigaction action {};
      action.sa_handler = onTermination;
      sigemptyset(&action.sa_mask);
      for (int other : signals) sigaddset(&action.sa_mask, other);
      installed_[k] = ::sigaction(signals[k], &action, nullptr) == 0;
    }
  }
  ~TempFileGuard() {
    if (!owner_) return;
    sigset_t blocked, previous;
    blockTermination(&blocked, &previous);
    g_temp_armed = 0;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    const std::vector<int>& signals = terminationSignals();
    for (std::size_t k = 0; k < signals.size(); ++k) {
      if (installed_[k]) ::sigaction(signals[k], &action, nullptr);
    }
    g_temp_slot_taken.store(false);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  static void blockTermination(sigset_t* blocked, sigset_t* previous) {
    sigemptyset(blocked);
    for (int sig : terminationSignals()) sigaddset(blocked, sig);
    ::pthread_sigmask(SIG_BLOCK, blocked, previous);
  }

 private:
  bool owner_ = false;
  std::vector<bool> installed_;
};

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       std::string_view temp_prefix, uint32_t mode) {
  const std::string dir = DirName(path);
  std::string temp = JoinPath({dir, std::string(temp_prefix) + "XXXXXX"});
  // mkstemp creates the file exclusively with mode 0600. No termination
  // signal may fall between its creation and the guard that removes it.
  sigset_t blocked, previous;
  TempFileGuard::blockTermination(&blocked, &previous);
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  const int open_error = errno;
  std::optional<TempFileGuard> guard;
  if (fd.get() >= 0) guard.emplace(temp);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd.get() < 0) return OSFailure("open", temp, open_error);
  const auto fail = [&](std::string op, int code) {
    fd.reset();
    ::unlink(temp.c_str());
    return OSFailure(std::move(op), temp, code);
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail("chmod", errno);
  }
  if (auto written = WriteAll(fd.get(), data, temp.c_str()); !written) {
    const OSError* os = written.error().os();
    return fail("write", os != nullptr ? os->Code : EIO);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (fd.reset() != 0) return fail("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return OSFailure("rename", temp + " " + path, code);
  }
  // Make the rename itself durable; some file systems cannot, which is fine.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

void RemoveStaleTempFiles(const std::string& dir, std::string_view temp_prefix,
                          std::chrono::seconds min_age) {
  auto names = ListDir(dir);
  if (!names) return;
  const auto now = std::chrono::system_clock::now();
  for (const std::string& name : *names) {
    if (!name.starts_with(temp_prefix) ||
        name.size() != temp_prefix.size() + 6) {
      continue;
    }
    const std::string path = JoinPath({dir, name});
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - modified >= min_age) ::unlink(path.c_str());
  }
}

}  // namespace quv::platform
