/*
 * Runs index ranges in parallel through TBB and confines work to an arena of a chosen size, taking
 * callbacks as function pointers with an untyped argument.
 */
#include "zorva/base/determinism.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace zorva::determinism {

namespace detail {

void for_ranges(std::size_t n, std::size_t grain, BlockFn fn, const void* body) {
  // TBB picks the split points, so block boundaries can differ between runs.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { fn(body, r.begin(), r.end()); });
}

}  // namespace detail

struct ThreadPool::Arena {
  explicit Arena(int threads) : arena(threads) {}
  tbb::task_arena arena;
};

ThreadPool::ThreadPool(int threads) : arena_(std::make_unique<Arena>(std::max(1, threads))) {}
ThreadPool::~ThreadPool() = default;

int ThreadPool::threads() const { return arena_->arena.max_concurrency(); }

void ThreadPool::execute(void (*fn)(void*), void* arg) {
  // Returns only after fn has finished, so the captured references stay valid.
  arena_->arena.execute([&] { fn(arg); });
}

}  // namespace zorva::determinism
