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
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "zorva/testkit/process.h"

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

// In the test program: true in a child started to run the current test where no thread
// can be started; elsewhere runs that child, expects it to pass the test, and is false.
inline bool in_child_refusing_threads() {
  if (::getenv(kRefusedThreadsChild) != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  ThreadsRefused refused;
  if (!refused.ok()) {
    ADD_FAILURE() << "the stack limit cannot be raised here";
    return false;
  }
  const ProcessRun run =
      run_process({"/proc/self/exe", "--gtest_filter=" + name},
                  {std::string(kRefusedThreadsChild) + "=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[       OK ] " + name), std::string::npos) << run.out << run.err;
  return false;
}

}  // namespace zorva::testkit
