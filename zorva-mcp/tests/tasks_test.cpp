// The pool for blocking work: a piece of work never waits behind slow ones while the pool
// may still start threads, whatever the timing of its threads' wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "server/tasks.h"

namespace zorva::mcp::server {
namespace {

using namespace std::chrono_literals;

// Starts `n` threads in the pool and lets them finish, so that they wait for more work.
void warm_up(BlockingPool& pool, int n) {
  std::vector<std::promise<void>> started(n), finished(n);
  std::promise<void> all_started;
  std::shared_future<void> go = all_started.get_future().share();
  for (int i = 0; i < n; ++i) {
    // Each holds its thread until all have started, so they run on `n` threads.
    ASSERT_TRUE(pool.submit([&s = started[i], &f = finished[i], go] {
      s.set_value();
      go.wait();
      f.set_value();
    }));
  }
  for (auto& s : started) s.get_future().wait();
  all_started.set_value();
  for (auto& f : finished) f.get_future().wait();
}

// Slow pieces submitted back to back onto idle threads, then a fast one: each slow piece holds
// its thread until the fast one has run (giving up after a generous bound), so the fast one
// must have a thread of its own. Many rounds, with 1 to 4 threads idle at the start.
TEST(BlockingPool, AFastPieceOfWorkNeverWaitsBehindSlowOnes) {
  for (int round = 0; round < 100; ++round) {
    const int idle = 1 + round % 4;
    BlockingPool pool(16);
    warm_up(pool, idle);
    std::promise<void> fast_ran;
    std::shared_future<void> fast = fast_ran.get_future().share();
    std::atomic<int> gave_up{0};
    for (int i = 0; i < idle; ++i) {
      ASSERT_TRUE(pool.submit([fast, &gave_up] {
        if (fast.wait_for(20s) != std::future_status::ready) ++gave_up;
      }));
    }
    ASSERT_TRUE(pool.submit([&fast_ran] { fast_ran.set_value(); }));
    pool.shutdown();
    ASSERT_EQ(gave_up.load(), 0) << "round " << round << ": the fast piece waited behind " << idle << " slow ones";
  }
}

TEST(BlockingPool, WorkBeyondTheThreadLimitWaitsAndEveryPieceRuns) {
  BlockingPool pool(2);
  std::promise<void> release;
  std::shared_future<void> open = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([open, &ran] {
      open.wait();
      ++ran;
    }));
  }
  // What throws ends neither its thread nor the pool.
  ASSERT_TRUE(pool.submit([] { throw 1; }));
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_FALSE(pool.submit([] {}));
}

}  // namespace
}  // namespace zorva::mcp::server
