#include "zorva/base/threads.h"

#include <fmt/format.h>
#include <pthread.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zorva::threads {

std::string short_name(std::string_view name) {
  constexpr std::size_t kMax = 15, kHead = 7, kTail = 7;
  if (name.size() <= kMax) return std::string(name);
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  std::size_t head = kHead;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = name.size() - kTail;
  while (tail < name.size() && continuation(tail)) ++tail;
  return std::string(name.substr(0, head)) + "~" + std::string(name.substr(tail));
}

void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  ::pthread_setname_np(::pthread_self(), short_name(name).c_str());
}

IoError refused(std::string_view name, std::error_code code) {
  return IoError(code, fmt::format("could not start a thread ({}): {}; free some memory or raise the limits on "
                                   "threads and address space (ulimit -u, ulimit -v), then try again",
                                   name.empty() ? "unnamed" : name, code.message()));
}

namespace {

// How many threads the system gives at once now, up to `wanted` with the caller's: they
// all wait until the last one is asked for, so that what was counted could really run
// side by side.
PoolStart probe(int wanted) {
  PoolStart s;
  s.wanted = wanted;
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> probes;
  for (int i = 1; i < wanted; ++i) {
    auto t = start(
        "pool-start",
        [&] {
          // Allocating gives the thread its own heap arena, as a worker's first allocation
          // does; the arena outlives the thread and is the worker's later.
          void* volatile held = std::malloc(64);
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return go; });
          std::free(held);
        },
        [](std::string_view) {});
    if (!t) {
      s.refused = t.error();
      break;
    }
    probes.push_back(std::move(*t));
  }
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& t : probes) t.join();
  s.threads = static_cast<int>(probes.size()) + 1;
  return s;
}

}  // namespace

PoolStart start_pool() {
  PoolStart s = probe(tbb::this_task_arena::max_concurrency());
  if (s.threads < s.wanted) {
    // Kept for the rest of the process: the pool never asks for more than it got.
    static const tbb::global_control* limit =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(s.threads));
    (void)limit;
  }
  if (s.threads < 2) return s;
  // Work whose pieces each hold their thread until every piece has begun runs on as many
  // threads as there are pieces, so the library starts all its workers now; the deadline
  // only bounds the wait on a machine too busy to run them.
  std::mutex mu;
  std::condition_variable cv;
  int begun = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tbb::parallel_for(
      0, s.threads,
      [&](int) {
        std::unique_lock lock(mu);
        ++begun;
        cv.notify_all();
        cv.wait_until(lock, deadline, [&] { return begun >= s.threads; });
      },
      tbb::simple_partitioner());
  return s;
}

}  // namespace zorva::threads
