/*
 * Counts the CPUs in the process's Linux affinity mask; otherwise the hardware count, never below
 * 1.
 */
#include "platform/cpu.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quv::platform {

unsigned UsableCpuCount() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown, hence the max.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quv::platform
