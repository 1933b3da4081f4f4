// Compiled into every test program: a run in which cases were skipped and none failed ends
// with kSkipStatus, which CTest is told means "skipped", so a skip is never counted as a pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSkipStatus = 77;

class SkipStatus : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.skipped_test_count() == 0 || unit.failed_test_count() != 0 || unit.ad_hoc_test_result().Failed()) return;
    std::fprintf(stdout, "[ SKIPPED  ] %d of %d cases skipped: the run counts as skipped\n",
                 unit.skipped_test_count(), unit.test_to_run_count());
    std::fflush(stdout);
    std::exit(kSkipStatus);
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipStatus);
  return true;
}();

}  // namespace
