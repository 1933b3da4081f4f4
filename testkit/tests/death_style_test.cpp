// A death test's child starts without what other threads of the test program hold: a lock one
// of them holds while the child is made is free in the child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorva::testkit {
namespace {

// Held by a thread for as long as the test runs, as a pool thread or the allocator holds its
// lock at the moment a child is made.
std::mutex g_held;

TEST(DeathTests, TheChildFindsFreeALockAnotherThreadHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool taken = false, done = false;
  std::thread holder;
  // The child is this test run again: only the test's own run starts the holder.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    holder = std::thread([&] {
      std::unique_lock hold(g_held);
      std::unique_lock lk(m);
      taken = true;
      cv.notify_all();
      cv.wait(lk, [&] { return done; });
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return taken; });
  }
  EXPECT_EXIT(::_exit(g_held.try_lock() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  if (holder.joinable()) {
    {
      std::lock_guard lk(m);
      done = true;
    }
    cv.notify_all();
    holder.join();
  }
}

}  // namespace
}  // namespace zorva::testkit
