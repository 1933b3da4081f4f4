#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zorva::workbench::jobs {

// The layout requests of one window, shared by its layout jobs: a job makes the slot it
// saves the bundle's active layout only while its request is still the newest, so that
// the active slot is the layout the window shows however the jobs' ends interleave.
struct LayoutOrder {
  std::atomic<std::uint64_t> newest{0};
  std::mutex saving;  // one save and its activation, or one switch of the window's, at a time
  // Seams for tests that force the order of a job's save and the window's switch: the job
  // calls `before_saving` right before it saves, the switch calls `switching` right before
  // it takes the pointer. Both run outside the lock.
  std::function<void()> before_saving;
  std::function<void()> switching;
  void note(std::uint64_t request) {
    std::uint64_t seen = newest.load();
    while (seen < request && !newest.compare_exchange_weak(seen, request)) {
    }
  }
};

}  // namespace zorva::workbench::jobs
