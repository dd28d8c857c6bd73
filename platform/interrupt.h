// The interrupt signal (Ctrl-C).
//
// On POSIX the interrupt is SIGINT; on Windows it is Ctrl-C or Ctrl-Break
// from the console, seen through a console control handler.
#ifndef QUV_PLATFORM_INTERRUPT_H_
#define QUV_PLATFORM_INTERRUPT_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/error.h"

namespace quv::platform {

// From now on an interrupt does not end the process but is noted: it sets
// a flag and wakes InterruptHandle. Fails when the handler cannot be installed.
[[nodiscard]] Status WatchInterrupt();
// Restores the interrupt's default effect; the flag is cleared.
void StopWatchingInterrupt();
// Whether an interrupt arrived while watching.
bool Interrupted();
// Waits up to `timeout` for an interrupt; returns Interrupted().
bool WaitForInterrupt(std::chrono::milliseconds timeout);
// An object of the system's that is signalled when an interrupt arrives:
// on POSIX a descriptor that becomes readable (for poll), on Windows a
// manual-reset event handle (for the wait functions). -1 before
// WatchInterrupt. Owned by the platform layer; never close it.
std::intptr_t InterruptHandle();
// The flag behind Interrupted(), for code that must watch it without
// calling in, such as a transfer's progress check. Lives for the process.
const std::atomic<bool>& InterruptFlag();
}  // namespace quv::platform

#endif  // QUV_PLATFORM_INTERRUPT_H_
