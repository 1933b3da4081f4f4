#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// From the status file, which takes no allocation: some cases count with the address
// space used up.
int thread_count() {
  char text[4096] = {};
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) ::close(fd);
  const char* line = n > 0 ? std::strstr(text, "\nThreads:") : nullptr;
  return line != nullptr ? std::atoi(line + 9) : -1;
}

std::uint64_t soft_limit(int resource) {
  rlimit rl{};
  ::getrlimit(resource, &rl);
  return rl.rlim_cur;
}

// Maps what the address-space limit leaves but `keep` bytes (less than a worker's stack),
// as a run that has used it up; gives it back when it goes.
class SpaceUsedUp {
 public:
  explicit SpaceUsedUp(std::uint64_t keep) {
    maps_.reserve(4096);
    const std::uint64_t limit = soft_limit(RLIMIT_AS);
    for (std::uint64_t chunk = std::uint64_t{1} << 30; chunk >= 65536; chunk /= 2)
      while (maps_.size() < maps_.capacity() && testkit::mapped_bytes() + chunk + keep <= limit) {
        void* p = ::mmap(nullptr, chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) break;
        maps_.emplace_back(p, chunk);
      }
  }
  ~SpaceUsedUp() {
    for (const auto& [p, n] : maps_) ::munmap(p, n);
  }
  SpaceUsedUp(const SpaceUsedUp&) = delete;
  SpaceUsedUp& operator=(const SpaceUsedUp&) = delete;

 private:
  std::vector<std::pair<void*, std::size_t>> maps_;
};

PoolStart started_pool() {
  auto pool = start_pool();
  EXPECT_TRUE(pool) << pool.error().text();
  return pool.value_or(PoolStart{});
}

int count_in_parallel(int n) {
  std::atomic<int> seen{0};
  tbb::parallel_for(0, n, [&](int) { seen.fetch_add(1, std::memory_order_relaxed); });
  return seen.load();
}

// Parallel work that comes later, from a job's thread and from the caller's, finds every
// worker started, even once the work has used up the address space: the pool's library,
// which ends the process when the system refuses a worker, never has to start one.
TEST(Threads, PoolStartsItsWorkersUpFront) {
  if (!testkit::in_own_process()) return;
  testkit::MemoryLimit limit(std::uint64_t{64} << 30);
  ASSERT_TRUE(limit.ok());
  const PoolStart pool = started_pool();
  EXPECT_FALSE(pool.limited);
  EXPECT_EQ(pool.threads, pool.wanted);
  const int before = thread_count();
  std::latch ready(1), go(1);
  std::atomic<int> seen{0};
  auto later = run("job", [&] {
    seen += count_in_parallel(1 << 16);  // the job's own first allocations, before the space is used up
    ready.count_down();
    go.wait();
    seen += count_in_parallel(1 << 16);
    return thread_count();
  });
  ASSERT_TRUE(later);
  ready.wait();
  EXPECT_EQ(count_in_parallel(1 << 16), 1 << 16);
  {
    SpaceUsedUp used(std::uint64_t{1} << 20);
    go.count_down();
    EXPECT_EQ(count_in_parallel(1 << 16), 1 << 16);
    EXPECT_EQ(later->get(), before + 1);  // the job's own thread and no new worker
  }
  EXPECT_EQ(seen.load(), 2 << 16);
}

// Started where the address space has no room for a worker, the pool keeps to the
// caller's thread, says why, leaves the room to the program's own threads, and parallel
// work still runs.
TEST(Threads, PoolKeepsToTheThreadsItGot) {
  if (!testkit::in_own_process()) return;
  testkit::MemoryLimit limit(std::uint64_t{15} << 20);  // less than two workers' stacks
  ASSERT_TRUE(limit.ok());
  const PoolStart pool = started_pool();
  EXPECT_EQ(pool.threads, 1);
  EXPECT_EQ(pool.limited, "the limit on address space (ulimit -v) leaves room for no more; raise it to use every "
                          "processor");
  EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 1u);
  EXPECT_EQ(count_in_parallel(1000), 1000);
  auto own = run("job", [] { return count_in_parallel(1000); });
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(own->get(), 1000);
}

// Under any limit on memory the pool takes at most half of what is left, so that the
// work and the program's own threads keep the rest, and starts the workers it takes
// before the work can use that up.
struct MemoryCase {
  int resource;
  std::uint64_t room;
};
void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << (c.resource == RLIMIT_AS ? "address space" : "data") << " with " << (c.room >> 20) << " MiB to spare";
}

class PoolUnderALimit : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(PoolUnderALimit, LeavesHalfTheRoomToTheWork) {
  if (!testkit::in_own_process()) return;
  const auto [resource, room] = GetParam();
  testkit::MemoryLimit limit(room, resource);
  ASSERT_TRUE(limit.ok());
  const int before = thread_count();
  const PoolStart pool = started_pool();
  EXPECT_LE(testkit::mapped_bytes(resource) + room / 2, soft_limit(resource));
  EXPECT_GE(pool.threads, 1);
  EXPECT_LE(pool.threads, pool.wanted);
  EXPECT_EQ(pool.limited.has_value(), pool.threads < pool.wanted);
  if (pool.limited) {
    EXPECT_NE(pool.limited->find(resource == RLIMIT_AS ? "(ulimit -v)" : "(ulimit -d)"), std::string::npos);
  }
  EXPECT_EQ(thread_count(), before + pool.threads - 1);
  auto own = run("job", [] { return count_in_parallel(1 << 16); });
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(own->get(), 1 << 16);
  EXPECT_EQ(thread_count(), before + pool.threads - 1);
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
INSTANTIATE_TEST_SUITE_P(Threads, PoolUnderALimit,
                         ::testing::Values(MemoryCase{RLIMIT_AS, 32 * kMiB}, MemoryCase{RLIMIT_AS, 128 * kMiB},
                                           MemoryCase{RLIMIT_AS, 2048 * kMiB}, MemoryCase{RLIMIT_DATA, 32 * kMiB},
                                           MemoryCase{RLIMIT_DATA, 2048 * kMiB}));

// Without a limit that could refuse a worker, sizing the pool costs nothing: no thread
// starts until work needs it.
TEST(Threads, PoolCostsNothingWithoutALimit) {
  if (!testkit::in_own_process()) return;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit rl{};
    ::getrlimit(resource, &rl);
    if (rl.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "this system limits memory";
    rl.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(::setrlimit(resource, &rl), 0);
  }
  const int before = thread_count();
  const PoolStart pool = started_pool();
  EXPECT_EQ(pool.threads, pool.wanted);
  EXPECT_FALSE(pool.limited);
  EXPECT_EQ(thread_count(), before);
}

// Where the limit on processes leaves no thread, for the pool's workers as for the
// program's own, the pool keeps to the caller's thread and parallel work runs without its
// library trying to start one.
TEST(Threads, PoolUnderAProcessLimit) {
  if (!testkit::in_own_process()) return;
  if (::geteuid() == 0) {
    // The system's own user is not held to the limit.
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
    ::prctl(PR_SET_DUMPABLE, 1);  // for the leak check, which attaches to this process at exit
  }
  rlimit saved{};
  ::getrlimit(RLIMIT_NPROC, &saved);
  rlimit none = saved;
  none.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  const PoolStart pool = started_pool();
  EXPECT_EQ(pool.threads, 1);
  EXPECT_EQ(pool.limited, "the limit on processes (ulimit -u) leaves room for no more; raise it to use every "
                          "processor");
  EXPECT_EQ(count_in_parallel(1 << 16), 1 << 16);
  auto own = run("job", [] { return 1; });
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().code().value(), EAGAIN);
  ::setrlimit(RLIMIT_NPROC, &saved);  // the leak check's own thread
}

}  // namespace
}  // namespace zorva::threads
