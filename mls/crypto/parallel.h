// Independent work of one call spread over a few worker threads of its own.
//
// Many steps of a commit or a join are one public-key operation per tree
// node or leaf, each independent of the others (HPKE to the nodes of a
// resolution, the signature of each leaf). parallel_for runs such a batch
// on up to kMaxWorkers threads and returns only when every thread has
// ended. The work items must not draw randomness or touch shared mutable
// state: callers draw what they need, in order, before the batch.
#ifndef QUV_MLS_CRYPTO_PARALLEL_H_
#define QUV_MLS_CRYPTO_PARALLEL_H_

#include <cstddef>
#include <functional>

#include "mls/codec/bytes.h"

namespace mls {

// The most threads one batch uses, the calling thread included.
inline constexpr size_t kMaxWorkers = 8;

// Below this many items a batch of public-key operations (each some 80 to
// 150 microseconds) runs on the calling thread. Measured with
// mls_core_bench's BM_HpkeBatch: an idle machine starts a thread in some
// 50 microseconds, so there a few items already gain; a machine whose CPUs
// are all busy with other work schedules a new thread only after a few
// milliseconds, which cost a batch of any size about 3 to 5 ms more than
// its serial run (with 6 CPUs at a load of 18: 8 items 3.4 ms against
// 1.0 ms, 128 items 17 ms against 13 ms). Below 32 items (about 3 ms of
// work) the most threads could save is what they may lose.
inline constexpr size_t kParallelCutOver = 32;

// How batches choose their threads. kAuto: one per CPU the process may use
// (platform::UsableCpuCount) capped at kMaxWorkers, none for fewer than
// `min_items`. kSerial: always
// the calling thread alone. kAlways: up to kMaxWorkers threads for any
// batch of two or more items (tests use it to compare outputs).
enum class ParallelMode { kAuto, kSerial, kAlways };

// Sets the process-wide mode (kAuto at start). Meant for tests and
// benchmarks; a batch reads it once when it starts.
void set_parallel_mode(ParallelMode mode);

// Runs fn(i) for every i in [0, count) on the calling thread and the worker
// threads, each taking the next item left. A worker starts the next one
// before its first item, so on a loaded machine that is slow to schedule a
// new thread the calling thread carries on with the items meanwhile.
// Returns the error of the lowest i whose fn failed (every item runs, so the
// result does not depend on the threads), or success. An exception thrown by
// fn becomes an error of that item. A thread that cannot be started leaves
// its items to the others. All threads have been joined when it returns.
[[nodiscard]] Status parallel_for(size_t count, size_t min_items,
                                  const std::function<Status(size_t)>& fn);

}  // namespace mls

#endif  // QUV_MLS_CRYPTO_PARALLEL_H_
