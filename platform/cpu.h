// The CPUs this process may run on.
#ifndef QUV_PLATFORM_CPU_H_
#define QUV_PLATFORM_CPU_H_

namespace quv::platform {

// The number of CPUs this process may run on: those of its affinity mask
// (sched_getaffinity on POSIX, the process affinity mask on Windows), so a
// process started under taskset or in a CPU-limited job counts only its own.
// Where the mask cannot be read, the machine's count
// (std::thread::hardware_concurrency); never below 1.
unsigned UsableCpuCount();
}  // namespace quv::platform

#endif  // QUV_PLATFORM_CPU_H_
