/*
 * Provides the program's POSIX layer: environment access, path joining, file reads, atomic and
 * exclusive writes, directory helpers, random bytes, the standard streams, child processes and
 * SIGINT watching. Failures become Error values that carry an OSError payload with the operation,
 * the path and errno, which IsNotExist and IsExist inspect. Two pieces of process-wide state live
 * here. The interrupt flag and wake pipe are set up by WatchInterrupt and read by Interrupted and
 * WaitForInterrupt. A single temporary-file slot is armed by TempFileGuard, so that a termination
 * signal during WriteFileAtomic removes the half-written file.
 */
#include "internal/platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>

extern char** environ;

namespace quv::platform {

namespace {

// The message reads "op path: reason", or "op: reason" when there is no path, for example "open
// /x: No such file or directory"; the payload keeps the raw code for callers.
std::unexpected<Error> osError(std::string op, std::string path, int code) {
  std::string message = op;
  if (!path.empty()) message += " " + path;
  message += ": ";
  message += std::strerror(code);
  return std::unexpected(Error::WithPayload(
      std::move(message), OSError{std::move(op), std::move(path), code}));
}

// Closes a descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership without closing; the caller becomes responsible for closing the returned
  // descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns close's result (0 when nothing was open).
  int reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events`, for a descriptor in non-blocking
// mode that said EAGAIN. Returns 0, or the error number of a failed poll.
int waitReady(int fd, short events) {
  // A timeout of -1 waits without limit. EINTR restarts the poll, and any other failure returns
  // its errno.
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Loops because write may take only part of the data. EINTR retries and EAGAIN waits for room, so
// either the whole view is written or an error is returned.
Status writeAll(int fd, std::string_view data, const char* what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor handed over in non-blocking mode: wait, never drop.
        if (const int code = waitReady(fd, POLLOUT); code != 0) {
          return osError("poll", what, code);
        }
        continue;
      }
      return osError("write", what, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// 0 when `path` is an executable regular file, else the reason.
int checkExecutable(const std::string& path) {
  // stat follows symbolic links, so a link to an executable file passes. A directory, or a file
  // with no execute bit for anyone, gives EACCES.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

// Interrupt state: written by the signal handler, read by the program.
std::atomic<bool> g_interrupted{false};
// Write end of the wake pipe, atomic because the signal handler reads it; it stays -1 until
// WatchInterrupt creates the pipe.
std::atomic<int> g_wake_write{-1};
int g_wake_read = -1;
// SIGINT's action from before the first WatchInterrupt, restored by StopWatchingInterrupt.
// g_watching stops a second WatchInterrupt from overwriting it with this file's own handler.
struct sigaction g_previous {};
bool g_watching = false;

// Does only async-signal-safe work: an atomic store and one write to the non-blocking wake pipe. A
// failed write when the pipe is full is ignored, since a byte already waiting wakes a poller.
void onInterrupt(int) {
  const int saved_errno = errno;  // the interrupted code may be reading it
  g_interrupted.store(true);
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// The temporary file of a WriteFileAtomic in progress, for the termination
// handler. Written only while the termination signals are blocked.
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Fixed storage, because the handler cannot allocate; a path that does not fit leaves its file
// without cover.
char g_temp_path[4096];
volatile sig_atomic_t g_temp_armed = 0;
// Only one guard owns the slot at a time; another WriteFileAtomic running meanwhile gets no guard.
std::atomic<bool> g_temp_slot_taken{false};

void onTermination(int sig) {
  // unlink is async-signal-safe. The armed flag keeps a handler that runs after the guard is
  // disarmed from removing anything.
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
  // Installs onTermination only for signals whose action is still the default. The handler's mask
  // holds all three signals, so one of them cannot interrupt another mid-unlink.
  explicit TempFileGuard(const std::string& path) {
    // The size check leaves room for the terminating NUL that memcpy copies with the path.
    if (path.size() >= sizeof g_temp_path || g_temp_slot_taken.exchange(true)) {
      return;  // another write holds the slot: that one is covered
    }
    owner_ = true;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_armed = 1;
    for (std::size_t k = 0; k < std::size(kTerminationSignals); ++k) {
      struct sigaction current {};
      if (::sigaction(kTerminationSignals[k], nullptr, &current) != 0 ||
          current.sa_handler != SIG_DFL) {
        continue;  // ignored, or handled by the program: leave it so
      }
      struct sigaction action {};
      action.sa_handler = onTermination;
      sigemptyset(&action.sa_mask);
      for (int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
      // Records which actions were replaced, so the destructor resets only those.
      installed_[k] =
          ::sigaction(kTerminationSignals[k], &action, nullptr) == 0;
    }
  }
  // Blocks the signals while disarming and putting back the default actions, so no handler sees a
  // half-released slot; the slot is freed last, and then the previous mask is restored.
  ~TempFileGuard() {
    if (!owner_) return;
    sigset_t blocked, previous;
    blockTermination(&blocked, &previous);
    g_temp_armed = 0;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kTerminationSignals); ++k) {
      if (installed_[k]) ::sigaction(kTerminationSignals[k], &action, nullptr);
    }
    g_temp_slot_taken.store(false);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // Adds the three termination signals to the calling thread's mask and stores the old mask in
  // previous for the caller to restore.
  static void blockTermination(sigset_t* blocked, sigset_t* previous) {
    sigemptyset(blocked);
    for (int sig : kTerminationSignals) sigaddset(blocked, sig);
    ::pthread_sigmask(SIG_BLOCK, blocked, previous);
  }

 private:
  bool owner_ = false;
  bool installed_[std::size(kTerminationSignals)] = {};
};

}  // namespace

bool IsNotExist(const Error& e) {
  const OSError* os = e.As<OSError>();
  return os != nullptr && os->Code == ENOENT;
}

bool IsExist(const Error& e) {
  const OSError* os = e.As<OSError>();
  return os != nullptr && os->Code == EEXIST;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // Drops the program name; gives an empty vector when there are no further arguments.
  if (argc <= 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::string key(name);
  // Copied at once, because the pointer getenv returns may not stay valid after later changes to
  // the environment.
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// An unset variable and one set to the empty string both give ""; LookupEnv tells the two apart.
std::string Getenv(std::string_view name) {
  return LookupEnv(name).value_or(std::string());
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return Getenv(name); };
}

namespace {

bool validEnvName(std::string_view name) {
  // A name containing '=' or NUL cannot form a valid entry, so it is refused with EINVAL; the
  // two-character view includes the NUL.
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) ==
                              std::string_view::npos;
}

}  // namespace

Status SetEnv(std::string_view name, std::string_view value) {
  // A NUL in the value would cut it short at the C-string boundary, so such a value is refused as
  // well.
  if (!validEnvName(name) || value.find('\0') != std::string_view::npos) {
    return osError("setenv", std::string(name), EINVAL);
  }
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return osError("setenv", std::string(name), errno);
  }
  return {};
}

Status UnsetEnv(std::string_view name) {
  if (!validEnvName(name))
    return osError("unsetenv", std::string(name), EINVAL);
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return osError("unsetenv", std::string(name), errno);
  }
  return {};
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

// Empty elements are skipped, then the joined text is normalised: repeated slashes and "."
// disappear, and ".." removes the part before it. For example {"/a/b", "../c"} gives "/a/c", {"/",
// ".."} gives "/" and {"..", "x"} stays "../x". No elements at all give "", and a path that
// cancels out, such as "a/..", gives ".".
std::string JoinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that follows another ".." cannot cancel it, so the leading ".." parts of a relative
      // path are kept.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  // Only the last slash is cut, so "a/b/" gives "a/b", "/x" gives "/" and "x" gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return JoinPath({path.substr(0, slash)});
}

Result<std::string> ReadFile(const std::string& path) {
  // Reads to end of file in 64 KiB chunks with no size limit, retrying reads interrupted by
  // signals.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return osError("open", path, errno);
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Result<std::string> ReadRegularFile(const std::string& path,
                                    std::size_t max_bytes) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; the kind is
  // checked on the open descriptor, so a swap after a stat cannot fool it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return osError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        Error::WithPayload("open " + path + ": not a regular file",
                           OSError{"open", path, EINVAL}));
  }
  const auto too_large = [&] {
    return std::unexpected(
        Error::WithPayload("read " + path + ": larger than " +
                               std::to_string(max_bytes) + " bytes",
                           OSError{"read", path, EFBIG}));
  };
  // The size reported by fstat is checked before reading, so an oversized file is refused without
  // reading any of it.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    return too_large();
  }
  // Switches back to blocking reads now that the descriptor is known to be a regular file.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  // Read one byte past the cap at most, so a file that grows is noticed
  // without reading all of it.
  const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  while (data.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - data.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (data.size() > max_bytes) return too_large();
  return data;
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link reports its target and a dangling link fails.
  if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  // The 07777 mask keeps the setuid, setgid and sticky bits along with the permissions.
  return FileInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                  static_cast<uint32_t>(st.st_mode & 07777),
                  static_cast<int64_t>(st.st_size)};
}

// Creates missing parents first, by recursion from the top down. An existing entry at path that is
// not a directory fails with ENOTDIR.
Status MkdirAll(const std::string& path, uint32_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  // The recursion stops at "." and "/", and when DirName no longer shortens the path.
  if (parent != path && parent != "." && parent != "/") {
    QUV_TRY(MkdirAll(parent, mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int code = errno;
    // Created meanwhile by someone else: fine when it is a directory.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      return {};
    }
    return osError("mkdir", path, code);
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_error = errno;
  // Only these unlink errors lead to an rmdir attempt. If rmdir then reports ENOTDIR, the entry
  // was not a directory after all, so the unlink error is the one reported.
  if (unlink_error == EISDIR || unlink_error == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) return osError("remove", path, errno);
  }
  return osError("remove", path, unlink_error);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  // Entries come in readdir's order, unsorted, with "." and ".." left out.
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return osError("open", path, errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  // A TMPDIR set to the empty string falls back to /tmp, just like an unset one.
  std::string base = Getenv("TMPDIR");
  if (base.empty()) base = "/tmp";
  // mkdtemp creates the directory exclusively with mode 0700.
  std::string path = JoinPath({base, std::string(prefix) + "XXXXXX"});
  if (::mkdtemp(path.data()) == nullptr) return osError("mkdir", path, errno);
  return path;
}

Status RemoveAll(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory is unlinked rather than
  // descended into; a path that is already missing counts as success.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return osError("remove", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    QUV_ASSIGN_OR_RETURN(const std::vector<std::string> names, ListDir(path));
    for (const std::string& name : names) {
      QUV_TRY(RemoveAll(JoinPath({path, name})));
    }
    if (::rmdir(path.c_str()) != 0) return osError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return osError("remove", path, errno);
  }
  return {};
}

// Writes to a fresh temporary file in the target's directory, syncs and closes it, then renames it
// over path, so readers see either the old content or the new content in full. On any failure
// after the file is created, the temporary file is removed.
Status WriteFileAtomic(const std::string& path, std::string_view data,
                       std::string_view temp_prefix, uint32_t mode) {
  const std::string dir = DirName(path);
  std::string temp = JoinPath({dir, std::string(temp_prefix) + "XXXXXX"});
  // mkstemp creates the file exclusively with mode 0600. No termination
  // signal may fall between its creation and the guard that removes it.
  sigset_t blocked, previous;
  TempFileGuard::blockTermination(&blocked, &previous);
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  // errno is saved at once, because constructing the guard may change it.
  const int open_error = errno;
  std::optional<TempFileGuard> guard;
  // A failed mkostemp created nothing, so no guard is armed.
  if (fd.get() >= 0) guard.emplace(temp);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd.get() < 0) return osError("open", temp, open_error);
  // Closes and removes the temporary file, then returns the error under the temporary name.
  const auto fail = [&](std::string op, int code) {
    fd.reset();
    ::unlink(temp.c_str());
    return osError(std::move(op), temp, code);
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail("chmod", errno);
  }
  if (auto written = writeAll(fd.get(), data, temp.c_str()); !written) {
    const OSError* os = written.error().As<OSError>();
    // A write error that carries no OSError payload is reported as EIO.
    return fail("write", os != nullptr ? os->Code : EIO);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  // close can report a delayed write error, so its result is checked before the rename.
  if (fd.reset() != 0) return fail("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    // The error names both paths, separated by a space.
    return osError("rename", temp + " " + path, code);
  }
  // Make the rename itself durable; some file systems cannot, which is fine.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

// Removes leftover temporary files that are at least min_age old. A name matches only if it is the
// prefix followed by exactly six characters, the shape mkostemp produces. Only regular files owned
// by the effective user are removed, and every error is ignored.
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
    // Age is measured from the modification time, so a file stamped in the future has a negative
    // age and is kept.
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - modified >= min_age) ::unlink(path.c_str());
  }
}

// Works like WriteFileAtomic, except that the final step never replaces an existing path: it fails
// with EEXIST and removes the temporary file.
Status WriteFileExclusive(const std::string& path, std::string_view data,
                          std::string_view temp_prefix, uint32_t mode) {
  const std::string dir = DirName(path);
  std::string temp = JoinPath({dir, std::string(temp_prefix) + "XXXXXX"});
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return osError("open", temp, errno);
  const auto fail = [&](std::string op, std::string name, int code) {
    fd.reset();
    ::unlink(temp.c_str());
    return osError(std::move(op), std::move(name), code);
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail("chmod", temp, errno);
  }
  if (auto written = writeAll(fd.get(), data, temp.c_str()); !written) {
    const OSError* os = written.error().As<OSError>();
    return fail("write", temp, os != nullptr ? os->Code : EIO);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", temp, errno);
  if (fd.reset() != 0) return fail("close", temp, errno);
  // A rename that refuses an existing name; where the file system has none,
  // a hard link does the same, and the temporary name is removed after.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int code = errno;
    // Only errors meaning the flag is unsupported fall back to link; any other error, EEXIST
    // included, fails the write.
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
      return fail("rename", path, code);
    }
    if (::link(temp.c_str(), path.c_str()) != 0) {
      return fail("link", path, errno);
    }
    ::unlink(temp.c_str());
  }
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

// Leaves any existing entry untouched, whatever its kind or mode; only a missing path is created.
Status CreateFileIfMissing(const std::string& path, uint32_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return osError("stat", path, errno);
  // Without O_EXCL the open follows a dangling link and creates its target.
  Fd fd(::open(path.c_str(),
               O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               static_cast<mode_t>(mode)));
  if (fd.get() < 0) return osError("open", path, errno);
  // The mode is forced only on an empty regular file, so a file that someone has already filled,
  // or a target that is not a regular file, keeps its mode.
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  // The umask may have narrowed the mode; a file made meanwhile by another
  // creator is one of ours too.
  if (S_ISREG(st.st_mode) && st.st_size == 0 &&
      (st.st_mode & 07777) != static_cast<mode_t>(mode) &&
      ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return osError("chmod", path, errno);
  }
  return {};
}

// getrandom may return fewer bytes than requested, so it is called until the span is full; with
// flags 0 it blocks until the kernel's pool is ready.
Status RandomBytes(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("getrandom", "", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Returns 0 at end of input. A non-blocking standard input that says EAGAIN is waited on with poll
// instead of failing.
Result<std::size_t> StdinReader::Read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int code = waitReady(STDIN_FILENO, POLLIN); code != 0) {
        return osError("poll", "/dev/stdin", code);
      }
      continue;
    }
    if (errno != EINTR) return osError("read", "/dev/stdin", errno);
  }
}

Status WriteStdout(std::string_view data) {
  return writeAll(STDOUT_FILENO, data, "/dev/stdout");
}

Status WriteStderr(std::string_view data) {
  return writeAll(STDERR_FILENO, data, "/dev/stderr");
}

// Ignored for the whole process, so a write to a closed pipe fails with EPIPE instead of ending
// the program.
void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

// A name containing a slash is checked as given. Otherwise each absolute PATH entry is tried in
// order, and empty or relative entries are skipped, so the current directory is never searched
// implicitly. With PATH ":.:/usr/bin", only /usr/bin is tried.
Result<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return Fail("exec: no command");
  const std::string program(name);
  if (program.find('/') != std::string::npos) {
    const int reason = checkExecutable(program);
    if (reason == 0) return program;
    return osError("exec", program, reason);
  }
  const std::string path_value = Getenv("PATH");
  std::string_view dirs = path_value;
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = JoinPath({dir, program});
      if (checkExecutable(candidate) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail("exec: " + program + ": executable file not found in $PATH");
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::string_view input,
                                 const std::vector<std::string>& remove_env) {
  if (argv.empty()) return Fail("exec: no command");
  QUV_ASSIGN_OR_RETURN(const std::string program, FindProgram(argv[0]));

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Every pipe end is close-on-exec, so the child keeps only the three descriptors duplicated onto
  // its standard streams; Fd closes each end on early returns.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return osError("pipe", "", errno);
  Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return osError("pipe", "", errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return osError("pipe", "", errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with SIGPIPE and SIGINT at their default actions and an empty signal mask,
  // whatever this process ignores or blocks.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // Copies the environment except the names in remove_env, matched exactly against the text before
  // the first '='.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(remove_env.begin(), remove_env.end(), name) ==
        remove_env.end()) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr,
                                    args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return osError("exec", program, spawned);
  // The parent closes the child's ends, so the output pipes reach end of file once the child and
  // anything it started have closed them.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Feed standard input while draining both outputs, so that a child that
  // writes a lot before reading cannot block us, nor we it.
  IgnoreBrokenPipe();
  ProcessResult result;
  std::size_t fed = 0;
  // With no input, the child sees end of file at once.
  if (input.empty()) in_w.reset();
  // Non-blocking, so writing input never stalls while output piles up; poll reports when there is
  // room.
  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  Status io_error;
  // Loops until both outputs reach end of file; standard input may be closed earlier.
  while (out_r.get() >= 0 || err_r.get() >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    const auto add = [&](const Fd& fd, short events) {
      if (fd.get() >= 0) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(in_w, POLLOUT);
    add(out_r, POLLIN);
    add(err_r, POLLIN);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      io_error = osError("poll", "", errno);
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int fd = fds[k].fd;
      if (fd == in_w.get()) {
        const ssize_t n = ::write(fd, input.data() + fed, input.size() - fed);
        if (n > 0) fed += static_cast<std::size_t>(n);
        // The child may stop reading early; what it did not take is dropped.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            fed == input.size()) {
          in_w.reset();
        }
        continue;
      }
      // The ready descriptor is one of the two outputs, and each output is appended to its own
      // buffer.
      Fd& source = fd == out_r.get() ? out_r : err_r;
      std::string& sink = fd == out_r.get() ? result.Stdout : result.Stderr;
      char buf[65536];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        source.reset();
      }
    }
  }
  // Closes anything still open before waiting, so a child that is still reading input sees end of
  // file.
  in_w.reset();
  out_r.reset();
  err_r.reset();
  int status = 0;
  // The child is reaped even after a poll error, before that error is returned.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return osError("wait", program, errno);
  }
  if (!io_error) return std::unexpected(io_error.error());
  // A child that did not exit normally, for example one killed by a signal, is reported as -1.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Can be called again. The wake pipe is made once and kept, the flag is cleared, and the original
// SIGINT action is saved only on the first call. SA_RESTART makes many interrupted system calls
// resume instead of failing with EINTR.
Status WatchInterrupt() {
  if (g_wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return osError("pipe", "", errno);
    }
    g_wake_read = fds[0];
    g_wake_write.store(fds[1]);
  }
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, g_watching ? nullptr : &g_previous) != 0) {
    return osError("sigaction", "", errno);
  }
  g_watching = true;
  return {};
}

// Restores the saved action and drains wake bytes still in the pipe, so a later wait does not wake
// on an old interrupt.
void StopWatchingInterrupt() {
  if (g_watching) ::sigaction(SIGINT, &g_previous, nullptr);
  g_watching = false;
  g_interrupted.store(false);
  if (g_wake_read >= 0) {
    char buf[64];
    while (::read(g_wake_read, buf, sizeof buf) > 0) {
    }
  }
}

bool Interrupted() { return g_interrupted.load(); }

// Without a wake pipe, it returns the flag at once. Otherwise each poll waits at most the time
// left, capped near 2^30 ms so the count fits an int.
bool WaitForInterrupt(std::chrono::milliseconds timeout) {
  if (Interrupted() || g_wake_read < 0) return Interrupted();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Interrupted()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{g_wake_read, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
  }
  return Interrupted();
}

// On Linux, counts the CPUs this process's affinity allows. Elsewhere, or if that fails, it uses
// the hardware count, and never returns less than 1.
unsigned UsableCpuCount() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// The wake pipe's read end, or -1 until WatchInterrupt has created the pipe.
std::intptr_t InterruptHandle() { return g_wake_read; }

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

}  // namespace quv::platform
