#include <gtest/gtest.h>
#include <pthread.h>

#include <dirent.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include "zorva/base/threads.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::threads {
namespace {

std::string own_name() {
  char buf[16] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

// The body runs under the shortened name; what it throws reaches the handler on that
// thread, with the exception still current, instead of ending the process.
TEST(Threads, NamedBodyAndEscapedErrors) {
  std::promise<std::string> seen;
  std::promise<std::string> escaped;
  auto t = start(
      "agent-ipc-accept-loop", [&] {
        seen.set_value(own_name());
        throw std::runtime_error("boom");
      },
      [&](std::string_view name) {
        try {
          throw;
        } catch (const std::runtime_error& e) {
          escaped.set_value(std::string(name) + ": " + e.what());
        }
      });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(seen.get_future().get(), "agent-i~pt-loop");
  EXPECT_EQ(escaped.get_future().get(), "agent-ipc-accept-loop: boom");

  std::promise<std::string> quiet;
  ASSERT_TRUE(start_detached("short", [&] { quiet.set_value(own_name()); }, [](std::string_view) {}));
  EXPECT_EQ(quiet.get_future().get(), "short");
}

// What a body returns or throws comes back through the task, from its own thread.
TEST(Threads, TasksGiveBackWhatTheBodyGave) {
  auto seven = run("task", [] { return std::this_thread::get_id(); });
  ASSERT_TRUE(seven);
  EXPECT_NE(seven->get(), std::this_thread::get_id());
  auto thrown = run("task", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thrown);
  EXPECT_THROW(thrown->get(), std::runtime_error);
  Task<int> overlapped = run_or_here("task", [] { return 7; });
  EXPECT_EQ(overlapped.get(), 7);
}

// Where the system has no room for another thread, each way of starting one says so as a
// value, naming the thread, and work that only overlaps runs on the caller's thread.
TEST(Threads, RefusedStartsAreErrorValues) {
  if (!testkit::in_child_refusing_threads()) return;
  bool ran = false;
  auto t = start("import-reader", [&] { ran = true; }, [](std::string_view) {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code(), std::error_code(EAGAIN, std::generic_category()));
  EXPECT_EQ(t.error().text(), "could not start a thread (import-reader): " +
                                  std::generic_category().message(EAGAIN) +
                                  "; free some memory or raise the limits on threads and address space "
                                  "(ulimit -u, ulimit -v), then try again");
  EXPECT_FALSE(ran);
  auto detached = start_detached("", [] {}, [](std::string_view) {});
  ASSERT_FALSE(detached);
  EXPECT_NE(detached.error().text().find("could not start a thread (unnamed)"), std::string::npos);
  auto task = run("task", [] { return 1; });
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().code().value(), EAGAIN);

  Task<std::thread::id> here = run_or_here("task", [] { return std::this_thread::get_id(); });
  EXPECT_EQ(here.get(), std::this_thread::get_id());
  Task<int> thrown = run_or_here("task", []() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
}

int thread_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Parallel work that comes later, from any thread, finds every worker started: the pool's
// library, which ends the process when the system refuses a worker, never has to start one.
TEST(Threads, PoolStartsItsWorkersUpFront) {
  const PoolStart pool = start_pool();
  EXPECT_FALSE(pool.refused);
  EXPECT_EQ(pool.threads, pool.wanted);
  const int before = thread_count();
  std::atomic<int> seen{0};
  auto later = run("job", [&] {
    tbb::parallel_for(0, 1 << 16, [&](int) { seen.fetch_add(1, std::memory_order_relaxed); });
    return thread_count();
  });
  ASSERT_TRUE(later);
  EXPECT_EQ(later->get(), before + 1);  // the job's own thread and no new worker
  EXPECT_EQ(seen.load(), 1 << 16);
}

// Started where the system refuses threads, the pool keeps to the caller's thread, says
// why, and parallel work still runs.
TEST(Threads, PoolKeepsToTheThreadsItGot) {
  if (!testkit::in_child_refusing_threads()) return;
  const PoolStart pool = start_pool();
  EXPECT_EQ(pool.threads, 1);
  ASSERT_TRUE(pool.refused);
  EXPECT_NE(pool.refused->text().find("could not start a thread (pool-start)"), std::string::npos);
  EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 1u);
  std::atomic<int> seen{0};
  tbb::parallel_for(0, 1000, [&](int) { seen.fetch_add(1, std::memory_order_relaxed); });
  EXPECT_EQ(seen.load(), 1000);
}

}  // namespace
}  // namespace zorva::threads
