#include "mls/crypto/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"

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

// What the threads of one batch share: the next item to take, and the
// first failure by item index.
class Batch {
 public:
  Batch(size_t count, size_t workers, const std::function<Status(size_t)>& fn)
      : count_(count), workers_(workers), fn_(fn) {}

  // Runs as worker `w`: first starts worker w + 1 while items are left (so
  // a loaded machine that does not schedule a new thread soon only delays
  // that one, not the work), then takes items until none are left.
  void work(size_t w) noexcept {
    if (w + 1 < workers_ && next_.load(std::memory_order_relaxed) < count_) {
      try {
        threads_[w + 1] = std::jthread([this, w] { work(w + 1); });
      } catch (...) {
        // Fewer threads; the items are taken by the others.
      }
    }
    for (;;) {
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) break;
      run(i);
    }
  }

  // Joins every worker started: worker w + 1 was started by worker w, so
  // joining them in order sees each one's thread.
  void join() {
    for (size_t w = 1; w < workers_; ++w)
      if (threads_[w].joinable()) threads_[w].join();
  }

  // Called after join().
  Status result() {
    if (failed_ >= count_) return {};
    if (lost_) return error("worker failed");
    return error(std::move(message_));
  }

 private:
  void run(size_t i) noexcept {
    std::string message;
    bool lost = false;
    try {
      try {
        Status s = fn_(i);
        if (s) return;
        message = std::move(s.error());
      } catch (const std::exception& e) {
        message = std::string("worker failed: ") + e.what();
      } catch (...) {
        message = "worker failed";
      }
    } catch (...) {
      lost = true;  // no memory left for the message
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < failed_) {
      failed_ = i;
      message_ = std::move(message);
      lost_ = lost;
    }
  }

  const size_t count_;
  const size_t workers_;
  const std::function<Status(size_t)>& fn_;
  std::atomic<size_t> next_{0};
  // Slot w holds worker w (slot 0, the calling thread, stays empty).
  std::array<std::jthread, kMaxWorkers> threads_;
  std::mutex mutex_;
  size_t failed_ = SIZE_MAX;  // lowest failed item so far
  std::string message_;
  bool lost_ = false;  // that failure's message could not be kept
};

}  // namespace

void set_parallel_mode(ParallelMode mode) {
  g_mode.store(mode, std::memory_order_relaxed);
}

Status parallel_for(size_t count, size_t min_items,
                    const std::function<Status(size_t)>& fn) {
  Batch batch(count, workers_for(count, min_items), fn);
  batch.work(0);
  batch.join();
  return batch.result();
}

}  // namespace mls
