/*
 * Locates a program on PATH and runs it in a child process with its standard input, output and
 * error connected to pipes. FindProgram resolves argv[0] first, then RunProcess builds the child's
 * environment, spawns it with posix_spawn, and feeds and drains the pipes in one poll loop before
 * reaping the child. IgnoreBrokenPipe is process-wide and RunProcess calls it itself, so a child
 * that stops reading turns later writes into errors instead of a fatal SIGPIPE.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/environment.h"
#include "platform/internal.h"
#include "platform/path.h"

extern char** environ;

namespace quv::platform {

namespace {

// 0 when `path` is an executable regular file, else the reason.
int checkExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  // Any of the three execute bits is enough, so a file executable only by another user still
  // passes here.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

}  // namespace

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

Result<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return Fail("exec: no command");
  const std::string program(name);
  if (program.find('/') != std::string::npos) {
    const int reason = checkExecutable(program);
    if (reason == 0) return program;
    return OSFailure("exec", program, reason);
  }
  // Only absolute entries are tried: with PATH "/usr/bin::bin" only "/usr/bin/NAME" is checked,
  // and the empty and "bin" entries are skipped.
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
  // O_CLOEXEC keeps every pipe end out of the child except the three that dup2 installs as
  // descriptors 0 to 2, which do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return OSFailure("pipe", "", errno);
  Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return OSFailure("pipe", "", errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return OSFailure("pipe", "", errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so SIGPIPE, which this process ignores, and SIGINT
  // are reset to default, and the inherited signal mask is cleared.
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
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // An entry without "=" is compared as a whole; names must match `remove_env` exactly,
    // including case.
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
  if (spawned != 0) return OSFailure("exec", program, spawned);
  // The parent's copies of the child's ends must close, or reads would never see end of file after
  // the child exits.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Feed standard input while draining both outputs, so that a child that
  // writes a lot before reading cannot block us, nor we it.
  IgnoreBrokenPipe();
  ProcessResult result;
  std::size_t fed = 0;
  // With no input, stdin closes at once so the child sees end of file.
  if (input.empty()) in_w.reset();
  // Non-blocking, so writing a large remainder takes only what the pipe accepts instead of
  // stalling the loop.
  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  Status io_error;
  // The loop ends when both outputs reach end of file; an unfinished stdin write is abandoned
  // then.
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
      io_error = OSFailure("poll", "", errno);
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int fd = fds[k].fd;
      if (fd == in_w.get()) {
        const ssize_t n = ::write(fd, input.data() + fed, input.size() - fed);
        // Partial writes advance `fed`, so the next POLLOUT resumes where this one stopped.
        if (n > 0) fed += static_cast<std::size_t>(n);
        // The child may stop reading early; what it did not take is dropped.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            fed == input.size()) {
          in_w.reset();
        }
        continue;
      }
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
  in_w.reset();
  out_r.reset();
  err_r.reset();
  int status = 0;
  // The child is reaped even when poll failed, before that failure is returned.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return OSFailure("wait", program, errno);
  }
  if (!io_error) return std::unexpected(io_error.error());
  // A child ended by a signal reports -1.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quv::platform
