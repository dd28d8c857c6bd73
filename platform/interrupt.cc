/*
 * Turns SIGINT into a flag plus a self-pipe wake-up. WatchInterrupt creates the non-blocking pipe
 * once, clears the flag and installs onInterrupt; the handler sets the flag and writes one byte,
 * which makes InterruptHandle's read end readable. StopWatchingInterrupt restores the saved
 * action, clears the flag and drains the pipe, so a later watch does not start already woken.
 */
#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/internal.h"

namespace quv::platform {

namespace {

// Interrupt state: written by the signal handler, read by the program.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_wake_write{-1};
int g_wake_read = -1;
struct sigaction g_previous {};
bool g_watching = false;

void onInterrupt(int) {
  const int saved_errno = errno;  // the interrupted code may be reading it
  g_interrupted.store(true);
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // The pipe is non-blocking, so when it is full the byte is dropped rather than hanging the
    // handler; the flag is already set.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

Status WatchInterrupt() {
  if (g_wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return OSFailure("pipe", "", errno);
    }
    g_wake_read = fds[0];
    g_wake_write.store(fds[1]);
  }
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // On a repeated watch the current action is not saved, so g_previous keeps the one from before
  // the first watch.
  if (::sigaction(SIGINT, &action, g_watching ? nullptr : &g_previous) != 0) {
    return OSFailure("sigaction", "", errno);
  }
  g_watching = true;
  return {};
}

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

std::intptr_t InterruptHandle() { return g_wake_read; }

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

}  // namespace quv::platform
