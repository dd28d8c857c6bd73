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

// Below this many items a batch of public-key operations (each some 50 to
// 150 microseconds) runs on the calling thread: starting and joining a
// thread costs about as much as a few such items.
inline constexpr size_t kParallelCutOver = 8;

// How batches choose their threads. kAuto: one per CPU the process may use
// (platform::UsableCpuCount) capped at kMaxWorkers, none for fewer than
// `min_items`. kSerial: always
// the calling thread alone. kAlways: up to kMaxWorkers threads for any
// batch of two or more items (tests use it to compare outputs).
enum class ParallelMode { kAuto, kSerial, kAlways };

// Sets the process-wide mode (kAuto at start). Meant for tests and
// benchmarks; a batch reads it once when it starts.
void set_parallel_mode(ParallelMode mode);
ParallelMode parallel_mode();

// Runs fn(i) for every i in [0, count), in contiguous ranges on the worker
// threads and the calling thread. Returns the error of the lowest i whose
// fn failed (every item runs, so the result does not depend on the
// threads), or success. An exception thrown by fn becomes an error of that
// item. A thread that cannot be started leaves its range to the calling
// thread. All threads have been joined when it returns.
[[nodiscard]] Status parallel_for(size_t count, size_t min_items,
                                  const std::function<Status(size_t)>& fn);

}  // namespace mls

#endif  // QUV_MLS_CRYPTO_PARALLEL_H_
