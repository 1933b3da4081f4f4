#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::cli {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZORVA_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Resident pages that map no file: what a memory limit holds a process to.
std::uint64_t anonymous_resident() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Once a command has run, a passing buffer of a few MiB is given back when freed, each
// time: the C library would otherwise keep the second and later ones in its heap, where
// every admission that measures the process counts them as held.
TEST(FreedBlocks, ACommandGivesPassingBuffersBack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
  if (!testkit::in_own_process()) return;
  testkit::TempDir tmp("zorva-freed-blocks");
  const std::string out = (tmp.path() / "g.zorva").string();
  std::vector<std::string> args = {"zorva-graph", "generate", "--nodes", "10", "--edges", "20", "--out", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_EQ(entry(static_cast<int>(argv.size()), argv.data()), 0);
  constexpr std::size_t kBlock = std::size_t{24} << 20;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t before = anonymous_resident();
    auto* p = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(p, nullptr);
    std::memset(p, round + 1, kBlock);
    EXPECT_GE(anonymous_resident(), before + kBlock / 2);
    std::free(p);
    EXPECT_LT(anonymous_resident(), before + kBlock / 4) << "the freed block stayed resident";
  }
}

}  // namespace
}  // namespace zorva::cli
