// The benchmark support every benchmark's figures rest on: a measured child gives back its
// own output, exit status and peak memory, and a failure is never reported as success.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zorva/testkit/bench.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::testkit {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Touches `mib` MiB so that they count as resident.
void touch(std::size_t mib) {
  std::vector<char> block(mib * kMiB);
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
  asm volatile("" : : "r"(block.data()) : "memory");  // keeps the writes
}

TEST(BenchSupport, MeasuredChildGivesItsOwnOutputAndStatus) {
  // The child prints or allocates: forked from a process of its own, not beside other tests' threads.
  if (!in_own_process()) return;
  struct Case {
    const char* name;
    int status;
    const char* out;
    bool ok;
  };
  const Case cases[] = {
      {"prints and succeeds", 0, "12.5 7 ok", true},
      {"prints and fails", 1, "partial", false},
      {"fails silently", 3, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_child([&] {
      std::fputs(c.out, stdout);
      return c.status;
    });
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_EQ(run.out, c.out);
    EXPECT_GE(run.wall, 0.0);
  }
}

TEST(BenchSupport, MeasuredChildPeakIsTheChildsOwn) {
  // The child prints or allocates: forked from a process of its own, not beside other tests' threads.
  if (!in_own_process()) return;
  const ChildRun small = run_child([] { return 0; });
  const ChildRun big = run_child([] {
    touch(96);
    return 0;
  });
  ASSERT_TRUE(small.ok);
  ASSERT_TRUE(big.ok);
  EXPECT_GE(big.peak_mib, 96.0);
  EXPECT_GE(big.peak_mib - small.peak_mib, 64.0);
}

TEST(BenchSupport, ProgramsRunWithoutAShell) {
  // An argument a shell would split or expand reaches the program as it is.
  const ChildRun echo = run_program({"echo", "a b;$HOME*"});
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.out, "a b;$HOME*\n");

  const ChildRun missing = run_program({"/nonexistent/zorva-no-such-program"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(run_silent({"true"}), 0);
  EXPECT_EQ(run_silent({"false"}), 1);
  EXPECT_EQ(run_silent({"/nonexistent/zorva-no-such-program"}), -1);
}

TEST(BenchSupport, PeakRestartsAfterReset) {
  reset_peak_rss();
  const std::uint64_t before = peak_rss_bytes();
  ASSERT_GT(before, 0u);
  EXPECT_LE(before, rss_bytes() + 8 * kMiB);
  touch(48);
  EXPECT_GE(peak_rss_bytes(), before + 40 * kMiB);
}

}  // namespace
}  // namespace zorva::testkit
