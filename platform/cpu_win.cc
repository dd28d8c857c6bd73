// The CPU count on Win32.
#include "platform/cpu.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>
#include <thread>

namespace quv::platform {

unsigned UsableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) &&
      process != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1) ++n;
    return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quv::platform
