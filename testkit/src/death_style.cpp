// Compiled into every test program: a death test's child is a fresh run of this program that
// goes straight to that test, never a fork of the running one. A fork keeps only the thread
// that made it, and every lock another thread held at that moment (the allocator's, the
// sanitizer's, a pool's) stays held for good in the child, which then hangs or misreads;
// threads earlier tests left are always there when a whole suite runs in one process.
#include <gtest/gtest.h>

namespace {

// Set up before any test runs, after the command line is read, and in the death test's child
// too (which hears no listener), where the style says to run the test rather than fork again.
class FreshDeathTests : public ::testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const bool kInstalled = [] {
  ::testing::AddGlobalTestEnvironment(new FreshDeathTests);
  return true;
}();

}  // namespace
