// Work split over the worker pool's threads and the calling thread at once, for blocking work that
// is itself run off the main loop (a worker job) or in a benchmark.
#pragma once

#include <cstddef>
#include <functional>

namespace qzv::core {

// Runs `fn(index, slot)` for every index in [0, count): on the calling thread and, at the same time,
// on up to `helpers` pool threads that are free (all of them when negative). `slot` tells the
// threads apart (0 for the caller, 1.. for helpers) so that each can keep state of its own. Returns
// when every index has run; the first failure is rethrown then, and indexes not yet started when
// it happened are skipped. The caller takes indexes itself and waits only for those a helper has
// started, so it may be called from a pool thread and on a busy pool.
void parallelFor(std::size_t count, const std::function<void(std::size_t index, int slot)>& fn, int helpers = -1);

// The cores this process may run on (its CPU affinity; at least 1): work split over more threads
// than that only costs each thread's own state.
int usableCores();

}  // namespace qzv::core
