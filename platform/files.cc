/*
 * Implements the POSIX side of the file layer with raw system calls, turning each failure into an
 * OSFailure that carries the op, the path and errno. MkdirAll and RemoveAll recurse through
 * DirName, JoinPath and ListDir. WriteFileExclusive writes a mkostemp temporary beside the target
 * and moves it in with a rename that refuses an existing name. ReadRegularFile and
 * CreateFileIfMissing open first and judge the open descriptor with fstat.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/internal.h"
#include "platform/path.h"

namespace quv::platform {

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OSFailure("open", path, errno);
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return OSFailure("read", path, errno);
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
  if (fd.get() < 0) return OSFailure("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return OSFailure("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(Error("open " + path + ": not a regular file",
                                 OSError{"open", path, EINVAL}));
  }
  const auto too_large = [&] {
    return std::unexpected(Error("read " + path + ": larger than " +
                                     std::to_string(max_bytes) + " bytes",
                                 OSError{"read", path, EFBIG}));
  };
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    return too_large();
  }
  // With the file known to be regular, O_NONBLOCK is cleared so the reads below block as usual; if
  // F_GETFL fails, the flag is left.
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
      return OSFailure("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Catches a file that grew after fstat; the data can pass the cap only by that one byte.
  if (data.size() > max_bytes) return too_large();
  return data;
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OSFailure("stat", path, errno);
  return FileInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                  static_cast<uint32_t>(st.st_mode & 07777),
                  static_cast<int64_t>(st.st_size)};
}

Status MkdirAll(const std::string& path, uint32_t mode) {
  struct stat st {};
  // An existing directory ends the recursion and keeps its mode; anything else at the name fails
  // with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OSFailure("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  // Parents are made first, from the top down. Comparing with path stops at a name that is its own
  // parent, so "a/b/c" creates "a", then "a/b", then "a/b/c" when DirName("a") is ".".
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
    return OSFailure("mkdir", path, code);
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_error = errno;
  // unlink on a directory fails with EISDIR or EPERM, so rmdir is tried. An rmdir ENOTDIR means
  // the entry was not a directory, and the unlink error is reported.
  if (unlink_error == EISDIR || unlink_error == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) return OSFailure("remove", path, errno);
  }
  return OSFailure("remove", path, unlink_error);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return OSFailure("open", path, errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir != nullptr ? tmpdir : "";
  if (base.empty()) base = "/tmp";
  // mkdtemp creates the directory exclusively with mode 0700.
  std::string path = JoinPath({base, std::string(prefix) + "XXXXXX"});
  // mkdtemp fills in the trailing XXXXXX in place, so path holds the created name.
  if (::mkdtemp(path.data()) == nullptr) return OSFailure("mkdir", path, errno);
  return path;
}

Status RemoveAll(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a link is removed itself and never followed. A missing path is already
  // done.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return OSFailure("remove", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // Children go first because rmdir removes only an empty directory; the first failing child
    // ends the call.
    QUV_ASSIGN_OR_RETURN(const std::vector<std::string> names, ListDir(path));
    for (const std::string& name : names) {
      QUV_TRY(RemoveAll(JoinPath({path, name})));
    }
    if (::rmdir(path.c_str()) != 0) return OSFailure("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return OSFailure("remove", path, errno);
  }
  return {};
}

Status WriteFileExclusive(const std::string& path, std::string_view data,
                          std::string_view temp_prefix, uint32_t mode) {
  const std::string dir = DirName(path);
  std::string temp = JoinPath({dir, std::string(temp_prefix) + "XXXXXX"});
  // The temporary sits in the target's directory, so the rename below stays within one file
  // system.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return OSFailure("open", temp, errno);
  // Each failure after the temporary exists comes through here, which closes and unlinks it.
  const auto fail = [&](std::string op, std::string name, int code) {
    fd.reset();
    ::unlink(temp.c_str());
    return OSFailure(std::move(op), std::move(name), code);
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail("chmod", temp, errno);
  }
  if (auto written = WriteAll(fd.get(), data, temp.c_str()); !written) {
    const OSError* os = written.error().os();
    // A WriteAll error without an OSError is reported as EIO.
    return fail("write", temp, os != nullptr ? os->Code : EIO);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", temp, errno);
  if (fd.reset() != 0) return fail("close", temp, errno);
  // A rename that refuses an existing name; where the file system has none,
  // a hard link does the same, and the temporary name is removed after.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int code = errno;
    // Only these codes mean RENAME_NOREPLACE is not supported; EEXIST and the rest are real
    // failures.
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
      return fail("rename", path, code);
    }
    // link also fails with EEXIST on an existing name, keeping the no-replace rule.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      return fail("link", path, errno);
    }
    ::unlink(temp.c_str());
  }
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Flushing the directory makes the new entry durable; this is best effort, and its failure is
  // ignored.
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

Status CreateFileIfMissing(const std::string& path, uint32_t mode) {
  struct stat st {};
  // Anything already there, with links followed, is left alone; only ENOENT goes on to create a
  // file.
  if (::stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return OSFailure("stat", path, errno);
  // Without O_EXCL the open follows a dangling link and creates its target.
  Fd fd(::open(path.c_str(),
               O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               static_cast<mode_t>(mode)));
  if (fd.get() < 0) return OSFailure("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return OSFailure("stat", path, errno);
  // The umask may have narrowed the mode; a file made meanwhile by another
  // creator is one of ours too.
  if (S_ISREG(st.st_mode) && st.st_size == 0 &&
      (st.st_mode & 07777) != static_cast<mode_t>(mode) &&
      ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return OSFailure("chmod", path, errno);
  }
  return {};
}

}  // namespace quv::platform
