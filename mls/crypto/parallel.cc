#include "mls/crypto/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"

namespace mls {
namespace {

std::atomic<ParallelMode> g_mode{ParallelMode::kAuto};

size_t workers_for(size_t count, size_t min_items) {
  if (count < 2) return 1;
  switch (g_mode.load(std::memory_order_relaxed)) {
    case ParallelMode::kSerial:
      return 1;
    case ParallelMode::kAlways:
      return std::min(count, kMaxWorkers);
    case ParallelMode::kAuto:
      break;
  }
  if (count < std::max<size_t>(min_items, 2)) return 1;
  const size_t cpus = quv::platform::UsableCpuCount();
  return std::min({count, cpus, kMaxWorkers});
}

// The first failure of one range, by item index.
struct RangeError {
  size_t index = 0;
  std::string message;
};

std::optional<RangeError> run_range(size_t begin, size_t end,
                                    const std::function<Status(size_t)>& fn) {
  std::optional<RangeError> first;
  for (size_t i = begin; i < end; ++i) {
    std::string message;
    try {
      Status s = fn(i);
      if (s) continue;
      message = std::move(s.error());
    } catch (const std::exception& e) {
      message = std::string("worker failed: ") + e.what();
    } catch (...) {
      message = "worker failed";
    }
    if (!first) first = RangeError{i, std::move(message)};
  }
  return first;
}

}  // namespace

void set_parallel_mode(ParallelMode mode) {
  g_mode.store(mode, std::memory_order_relaxed);
}

ParallelMode parallel_mode() { return g_mode.load(std::memory_order_relaxed); }

Status parallel_for(size_t count, size_t min_items,
                    const std::function<Status(size_t)>& fn) {
  const size_t workers = workers_for(count, min_items);
  if (workers == 1) {
    std::optional<RangeError> e = run_range(0, count, fn);
    if (e) return error(std::move(e->message));
    return {};
  }
  std::array<std::optional<RangeError>, kMaxWorkers> errors;
  // Set when a range could not even record its error (out of memory).
  std::array<bool, kMaxWorkers> lost{};
  std::array<bool, kMaxWorkers> here{};
  auto run = [&](size_t w) noexcept {
    try {
      errors[w] = run_range(count * w / workers, count * (w + 1) / workers, fn);
    } catch (...) {
      lost[w] = true;
    }
  };
  {
    // Range 0 is the calling thread's, and so is any range whose thread
    // does not start. The jthreads join when this scope ends, on every path.
    std::vector<std::jthread> threads;
    here[0] = true;
    try {
      threads.reserve(workers - 1);
    } catch (...) {
    }
    for (size_t w = 1; w < workers; ++w) {
      try {
        threads.emplace_back([&run, w] { run(w); });
      } catch (...) {
        here[w] = true;
      }
    }
    for (size_t w = 0; w < workers; ++w)
      if (here[w]) run(w);
  }
  const RangeError* first = nullptr;
  for (size_t w = 0; w < workers; ++w) {
    if (lost[w] && first == nullptr) return error("worker failed");
    const auto& e = errors[w];
    if (e && first == nullptr) first = &*e;
  }
  if (first != nullptr) return error(first->message);
  return {};
}

}  // namespace mls
