#include <tbb/task_arena.h>

#include <mutex>

#include "zorva/store/array.h"

namespace zorva::store::array::detail {

namespace {

// One lock for every deferred check: they are few, and each runs once.
std::mutex& check_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

void ValueCheck::run() const {
  {
    std::lock_guard lock(check_lock());
    if (state_.load(std::memory_order_relaxed) == 0) {
      // Isolated: while its scan waits for its own blocks, this thread must not take up
      // another task of the caller's loop, which would read this array and wait on the lock.
      DatasetResult<void> ok = tbb::this_task_arena::isolate([this] { return check(); });
      if (ok) {
        state_.store(kPassed, std::memory_order_release);
      } else {
        failure_ = std::move(ok.error());
        state_.store(kFailed, std::memory_order_release);
      }
    }
  }
  if (state_.load(std::memory_order_acquire) == kFailed) throw ValueCheckFailed(*failure_);
}

std::optional<DatasetError> ValueCheck::failure() const {
  if (state_.load(std::memory_order_acquire) != kFailed) return std::nullopt;
  return failure_;
}

}  // namespace zorva::store::array::detail
