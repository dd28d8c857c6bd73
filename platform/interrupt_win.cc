// The interrupt (Ctrl-C, Ctrl-Break) on Win32.
#include "platform/interrupt.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>

#include "platform/internal.h"

namespace quv::platform {

namespace {

using win::LastError;

// Interrupt state: written by the console control handler, which the
// system runs on a thread of its own, and read by the program.
std::atomic<bool> g_interrupted{false};
// Created once by WatchInterrupt and never closed; atomic because the control handler's thread
// reads it.
std::atomic<HANDLE> g_wake{nullptr};  // manual-reset event

}  // namespace

int win::ConsoleControl(unsigned long type) {
  // Returning FALSE for other events passes them on to the next handler; TRUE for Ctrl-C and
  // Ctrl-Break keeps the process running.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted.store(true);
  // With no event yet, only the flag records the interrupt.
  if (HANDLE wake = g_wake.load()) ::SetEvent(wake);
  return TRUE;
}

namespace {

BOOL WINAPI onConsoleControl(DWORD type) { return win::ConsoleControl(type); }

}  // namespace

Status WatchInterrupt() {
  if (g_wake.load() == nullptr) {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return LastError("create event", "");
    g_wake.store(event);
  }
  g_interrupted.store(false);
  ::ResetEvent(g_wake.load());
  // The shared flag keeps the handler from being registered twice.
  if (!win::InterruptWatched().load()) {
    if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
      return LastError("set console control handler", "");
    }
    win::InterruptWatched().store(true);
  }
  return {};
}

void StopWatchingInterrupt() {
  if (win::InterruptWatched().load())
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  win::InterruptWatched().store(false);
  g_interrupted.store(false);
  if (HANDLE wake = g_wake.load()) ::ResetEvent(wake);
}

bool Interrupted() { return g_interrupted.load(); }

bool WaitForInterrupt(std::chrono::milliseconds timeout) {
  const HANDLE wake = g_wake.load();
  if (Interrupted() || wake == nullptr) return Interrupted();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Once signalled the event stays set, so every later wait returns at once and the loop ends on
  // the flag.
  while (!Interrupted()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ::WaitForSingleObject(
        wake, static_cast<DWORD>(std::min<int64_t>(left.count(), 1 << 30)));
  }
  return Interrupted();
}

std::intptr_t InterruptHandle() {
  const HANDLE wake = g_wake.load();
  // A missing event maps to -1, the same value the POSIX side gives before the first watch.
  return wake == nullptr ? -1 : reinterpret_cast<std::intptr_t>(wake);
}

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

}  // namespace quv::platform
