#pragma once
// Test support: a real refusal of new threads. The C library sizes the stack of every
// thread started with the default attributes (every std::thread) from the stack limit the
// process had when it started; with that limit raised past what memory can hold, each
// such start fails with EAGAIN, as on a machine out of memory or threads, while the rest
// of the process (allocations, the data-parallel pool's workers, which ask for their own
// stack size) still works.
//
//   { testkit::ThreadsRefused refused; run_process({program, ...}); }   // a program
//   TEST(S, Case) { if (!testkit::in_child_refusing_threads()) return; ... }  // a test
//
// A limit on the threads of a user (ulimit -u) refuses the threads past it, so that a
// library that starts several may get some of them:
//
//   TEST(S, Case) {
//     std::string skip;
//     if (!testkit::in_child_with_thread_limit(4, skip)) { if (!skip.empty()) GTEST_SKIP() << skip; return; }
//     ...
//   }
//
// A limit on memory (ulimit -v, ulimit -d) refuses every thread, the pool's workers too,
// and every allocation past it:
//
//   { testkit::MemoryLimit limit(room); run_process({program, ...}); }
//   TEST(S, Case) { if (!testkit::in_own_process()) return; testkit::MemoryLimit limit(room); ... }
//
// A child forked to go on working starts from a process with no other thread:
//
//   TEST(S, Case) { if (!testkit::in_own_process()) return; pid_t child = testkit::fork_alone(); ... }
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zorva/testkit/another_user.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::testkit {

// Programs started while it lives cannot start threads of their own.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    ::getrlimit(RLIMIT_STACK, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = rlim_t{64} << 30;
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
    ok_ = ::setrlimit(RLIMIT_STACK, &raised) == 0;
  }
  ~ThreadsRefused() { ::setrlimit(RLIMIT_STACK, &saved_); }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

  // False when the limit could not be raised (the tests then skip).
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

inline constexpr const char* kRefusedThreadsChild = "ZORVA_TEST_THREADS_REFUSED";
inline constexpr const char* kOwnProcessChild = "ZORVA_TEST_OWN_PROCESS";
inline constexpr const char* kThreadLimitChild = "ZORVA_TEST_THREAD_LIMIT";

namespace detail {
// Runs the current test again in a child marked by `marker` and expects it to pass; the
// child is started through `launcher` (programs that each run the next) when one is given,
// and runs `program` when given (a copy of this one).
inline void run_current_test_in_child(const char* marker, std::vector<std::string> launcher = {},
                                      std::vector<std::string> env = {}, std::string program = {}) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::vector<std::string> args = std::move(launcher);
  if (program.empty())
    program = args.empty() ? std::string("/proc/self/exe") : std::filesystem::read_symlink("/proc/self/exe").string();
  args.push_back(std::move(program));
  args.push_back("--gtest_filter=" + name);
  env.insert(env.end(), {std::string(marker) + "=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"});
  const ProcessRun run = run_process(args, env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[       OK ] " + name), std::string::npos) << run.out << run.err;
}

}  // namespace detail

// In the test program: true in a child started to run the current test where no thread
// can be started; elsewhere runs that child, expects it to pass the test, and is false.
inline bool in_child_refusing_threads() {
  if (::getenv(kRefusedThreadsChild) != nullptr) return true;
  ThreadsRefused refused;
  if (!refused.ok()) {
    ADD_FAILURE() << "the stack limit cannot be raised here";
    return false;
  }
  detail::run_current_test_in_child(kRefusedThreadsChild);
  return false;
}

// In the test program: true in a child started to run the current test as a user that no
// other process runs as, under a limit of `limit` processes and threads for that user
// (ulimit -u): the child's threads past the limit, and only those, are refused, as they
// are for a person who runs into the limit. Elsewhere runs that child (ended after five
// minutes), expects it to pass the test, and is false; `skip` then says why the child
// could not be run (only root may start a program as another user).
inline bool in_child_with_thread_limit(unsigned limit, std::string& skip) {
  if (::getenv(kThreadLimitChild) != nullptr) return true;
  const std::optional<AnotherUser> user = AnotherUser::make("zorva-test-as-user", skip);
  if (!user) return false;
  std::vector<std::string> launcher = {"timeout", "300"};
  for (std::string& a : user->command({"prlimit", "--nproc=" + std::to_string(limit)})) launcher.push_back(std::move(a));
  detail::run_current_test_in_child(kThreadLimitChild, std::move(launcher),
                                    // The leak check's own thread would be refused too.
                                    {"LSAN_OPTIONS=detect_leaks=0"},
                                    user->copy_of(std::filesystem::read_symlink("/proc/self/exe")).string());
  return false;
}

// In the test program: true in a child started to run the current test on its own (with
// the `env` entries), for a test that changes its process for good (its limits, the size of
// the data-parallel pool, objects kept to its end); elsewhere runs that child, expects it to
// pass the test, and is false. There no other test has left a thread, so a death test's
// child is forked from it and finds what the test made before (folders at random names).
inline bool in_own_process(std::vector<std::string> env = {}) {
  if (::getenv(kOwnProcessChild) != nullptr) {
    GTEST_FLAG_SET(death_test_style, "fast");
    return true;
  }
  detail::run_current_test_in_child(kOwnProcessChild, {}, std::move(env));
  return false;
}

// The threads this process runs now (its entries in /proc/self/task).
inline std::size_t running_threads() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// fork() for a test whose child goes on working (allocates, starts threads, takes locks)
// rather than only making system calls until it ends or execs: a child forked beside other
// threads may find a lock one of them held at that moment, the allocator's among them, held
// for good, and hang, the more often the busier the machine. Such a test runs in a process of
// its own (in_own_process), where no other thread has started; elsewhere this fails the test
// and forks nothing (-1).
inline pid_t fork_alone() {
  if (const std::size_t threads = running_threads(); threads != 1) {
    ADD_FAILURE() << "forking beside " << threads - 1 << " other thread(s): run the test in_own_process";
    return -1;
  }
  return ::fork();
}

// What this process has mapped as the limit `resource` counts it: every mapping for
// RLIMIT_AS (statm's first field, in pages), the private writable ones with the stack for
// RLIMIT_DATA (its sixth).
inline std::uint64_t mapped_bytes(int resource = RLIMIT_AS) {
  char text[128] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  unsigned long long size = 0, data = 0;
  if (n <= 0 || std::sscanf(text, "%llu %*u %*u %*u %*u %llu", &size, &data) != 2) return 0;
  return (resource == RLIMIT_DATA ? data : size) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// While it lives, this process and the programs it starts may map `room` bytes past what
// this process has mapped now, as the limit `resource` (RLIMIT_AS, ulimit -v, or
// RLIMIT_DATA, ulimit -d) counts them.
class MemoryLimit {
 public:
  explicit MemoryLimit(std::uint64_t room, int resource = RLIMIT_AS) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = mapped_bytes(resource_) + room;
    ok_ = (saved_.rlim_max == RLIM_INFINITY || lowered.rlim_cur <= saved_.rlim_max) &&
          ::setrlimit(resource_, &lowered) == 0;
  }
  ~MemoryLimit() { ::setrlimit(resource_, &saved_); }
  MemoryLimit(const MemoryLimit&) = delete;
  MemoryLimit& operator=(const MemoryLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace zorva::testkit
