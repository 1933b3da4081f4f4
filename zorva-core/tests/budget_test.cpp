#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::budget {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMax = ~0ull;

TEST(CheckedBytes, ProductsAndOverflow) {
  struct Case {
    std::uint64_t count, size;
    std::optional<std::uint64_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, kMax, 0, nullptr},
      {kMax, 0, 0, nullptr},
      {kMax, 1, kMax, nullptr},
      {1ull << 31, 8, 1ull << 34, nullptr},
      {1ull << 62, 4, std::nullopt, "limit exceeded: array: 4611686018427387904 x 4 overflows u64"},
      {kMax / 2 + 1, 2, std::nullopt,
       "limit exceeded: array: 9223372036854775808 x 2 overflows u64"},
  };
  for (const auto& c : cases) {
    auto r = checked_bytes(c.count, c.size, "array");
    if (c.bytes) {
      ASSERT_TRUE(r.has_value()) << c.count << " x " << c.size;
      EXPECT_EQ(*r, *c.bytes);
    } else {
      ASSERT_FALSE(r.has_value()) << c.count << " x " << c.size;
      EXPECT_EQ(r.error().kind(), DatasetError::Kind::Limit);
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(overflow_error("ids", 3, 5).text(), "limit exceeded: ids: 3 x 5 overflows u64");
}

TEST(MemoryBudget, DefaultLimitIs24GiB) {
  auto b = MemoryBudget::make_default();
  EXPECT_EQ(b->limit(), 25'769'803'776ull);
  EXPECT_EQ(b->reserved(), 0u);
  EXPECT_EQ(b->peak(), 0u);
}

TEST(MemoryBudget, ExactLimitAdmittedThenOneByteRefused) {
  auto b = MemoryBudget::make(5 * kGiB);
  auto full = MemoryBudget::admit(b, 5 * kGiB, "all");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(b->reserved(), 5 * kGiB);
  auto one = MemoryBudget::admit(b, 1, "one byte");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), DatasetError::Kind::Admission);
  EXPECT_EQ(one.error().text(),
            "admission refused: one byte needs 0.00 GiB; 5.00 of 5.00 GiB already reserved");
  EXPECT_EQ(b->reserved(), 5 * kGiB);
  // Zero bytes always fit.
  EXPECT_TRUE(MemoryBudget::admit(b, 0, "nothing").has_value());
}

TEST(MemoryBudget, NullBudgetAdmitsAnythingAsEmptyReservation) {
  for (const std::uint64_t bytes : {std::uint64_t{0}, 5 * kGiB, kMax}) {
    auto r = MemoryBudget::admit(nullptr, bytes, "unaccounted");
    ASSERT_TRUE(r.has_value()) << bytes;
    EXPECT_EQ(r->bytes(), 0u);
    EXPECT_EQ(r->budget(), nullptr);
  }
}

TEST(MemoryBudget, RefusalTextRoundsTiesToEven) {
  struct Case {
    std::uint64_t reserved, request;
    const char* text;
  };
  const Case cases[] = {
      {45 * kGiB / 2, 3 * kGiB,
       "admission refused: FastRP buffers needs 3.00 GiB; 22.50 of 24.00 GiB already reserved"},
      // 128 MiB is exactly 0.125 GiB: the tie goes to the even digit.
      {24 * kGiB, 128ull << 20,
       "admission refused: FastRP buffers needs 0.12 GiB; 24.00 of 24.00 GiB already reserved"},
      // 0.375 rounds up to the even 8; 0.005 GiB is not an exact tie in binary.
      {24 * kGiB - 1, 3 * kGiB / 8,
       "admission refused: FastRP buffers needs 0.38 GiB; 24.00 of 24.00 GiB already reserved"},
      {0, kMax,
       "admission refused: FastRP buffers needs 17179869184.00 GiB; 0.00 of 24.00 GiB already "
       "reserved"},
  };
  for (const auto& c : cases) {
    auto b = MemoryBudget::make_default();
    Reservation held;
    if (c.reserved) {
      auto r = MemoryBudget::admit(b, c.reserved, "setup");
      ASSERT_TRUE(r.has_value());
      held = std::move(*r);
    }
    auto r = MemoryBudget::admit(b, c.request, "FastRP buffers");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(b->reserved(), c.reserved);
  }
}

TEST(MemoryBudget, HugeRequestSaturatesInsteadOfWrapping) {
  auto b = MemoryBudget::make(kMax - 1);
  auto first = MemoryBudget::admit(b, 10, "a");
  ASSERT_TRUE(first.has_value());
  // 10 + (2^64 - 1) would wrap to 9 and slip under the limit.
  auto r = MemoryBudget::admit(b, kMax, "b");
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(b->reserved(), 10u);
}

TEST(MemoryBudget, DroppedReservationReturnsBytesAndPeakStays) {
  auto b = MemoryBudget::make(100);
  {
    auto a = MemoryBudget::admit(b, 60, "a");
    ASSERT_TRUE(a.has_value());
    auto c = MemoryBudget::admit(b, 30, "c");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(b->reserved(), 90u);
    EXPECT_EQ(b->peak(), 90u);
    EXPECT_FALSE(MemoryBudget::admit(b, 11, "d").has_value());
    EXPECT_EQ(b->peak(), 90u);  // a refusal does not raise the peak
    Reservation moved = std::move(*a);
    EXPECT_EQ(moved.bytes(), 60u);
    EXPECT_EQ(b->reserved(), 90u);  // moving does not release
  }
  EXPECT_EQ(b->reserved(), 0u);
  EXPECT_EQ(b->peak(), 90u);
  auto again = MemoryBudget::admit(b, 100, "again");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(b->peak(), 100u);
  // Move-assigning over a live reservation releases the old one first.
  Reservation r = std::move(*again);
  r = Reservation();
  EXPECT_EQ(b->reserved(), 0u);
}

TEST(MemoryBudget, ReservationKeepsBudgetAlive) {
  Reservation r;
  {
    auto b = MemoryBudget::make(10);
    auto a = MemoryBudget::admit(b, 4, "x");
    ASSERT_TRUE(a.has_value());
    r = std::move(*a);
  }
  ASSERT_TRUE(r.budget());
  EXPECT_EQ(r.budget()->reserved(), 4u);
}

TEST(MemoryBudget, ConcurrentAdmissionsNeverExceedLimit) {
  auto b = MemoryBudget::make(1000);
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  std::vector<Reservation> kept(64);
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      auto r = MemoryBudget::admit(b, 100, "slice");
      if (r) {
        ++admitted;
        kept[t] = std::move(*r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 10);
  EXPECT_EQ(b->reserved(), 1000u);
  kept.clear();
  EXPECT_EQ(b->reserved(), 0u);
}

TEST(FreeDiskBytes, WalksUpToExistingAncestor) {
  const auto base = std::filesystem::temp_directory_path();
  auto here = free_disk_bytes(base);
  ASSERT_TRUE(here.has_value());
  auto below = free_disk_bytes(base / "zorva-not-there-1" / "b" / "c");
  ASSERT_TRUE(below.has_value());
  // Same volume; other writers may change the figure a little between the calls.
  const auto diff = *here > *below ? *here - *below : *below - *here;
  EXPECT_LT(diff, 64ull << 20);
  EXPECT_FALSE(free_disk_bytes("no-such-relative-dir-x/y/z").has_value());
  EXPECT_FALSE(free_disk_bytes("").has_value());
}

TEST(Budget, MemoryAvailableFromMeminfo) {
  EXPECT_EQ(parse_mem_available("MemTotal:       16000000 kB\nMemFree:  1 kB\nMemAvailable:    8000000 kB\n"),
            8000000ull * 1024);
  EXPECT_EQ(parse_mem_available("MemAvailable: 12 kB"), 12288u);
  EXPECT_EQ(parse_mem_available("MemFree: 12 kB\n"), std::nullopt);
  EXPECT_EQ(parse_mem_available("MemAvailable: many kB\n"), std::nullopt);
  EXPECT_EQ(parse_mem_available("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
  // Linux always reports it; a budget made from it is not the fixed 24 GiB one by accident.
  ASSERT_TRUE(available_memory().has_value());
  EXPECT_GT(MemoryBudget::make_available()->limit(), 0u);
}

// One reservation that grows and shrinks: what the others hold counts, a refusal names
// the whole size asked for and changes nothing.
TEST(MemoryBudget, AReservationGrowsAndShrinksInPlace) {
  auto b = MemoryBudget::make(10 * kGiB);
  auto other = MemoryBudget::admit(b, 3 * kGiB, "other");
  ASSERT_TRUE(other.has_value());
  auto r = MemoryBudget::admit(b, 0, "import");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->grow_to(5 * kGiB, "import"));
  EXPECT_EQ(r->bytes(), 5 * kGiB);
  EXPECT_EQ(b->reserved(), 8 * kGiB);
  ASSERT_TRUE(r->grow_to(7 * kGiB, "import"));  // exactly the limit
  auto more = r->grow_to(7 * kGiB + 1, "the import of g.csv");
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().text(), "admission refused: the import of g.csv needs 7.00 GiB; 3.00 of 10.00 GiB already reserved");
  EXPECT_EQ(r->bytes(), 7 * kGiB);
  EXPECT_EQ(b->reserved(), 10 * kGiB);
  EXPECT_FALSE(r->grow_to(kMax, "import").has_value());  // saturates instead of wrapping
  ASSERT_TRUE(r->grow_to(1 * kGiB, "import"));
  EXPECT_EQ(b->reserved(), 4 * kGiB);
  EXPECT_EQ(b->peak(), 10 * kGiB);
  *r = Reservation();
  EXPECT_EQ(b->reserved(), 3 * kGiB);

  Reservation none;
  EXPECT_TRUE(none.grow_to(kMax, "nothing to account"));
  EXPECT_EQ(none.bytes(), 0u);
}

// A small /proc and cgroup tree: what the kernel shows a process in a cgroup v2 container,
// and on a machine whose memory controller is on cgroup v1.
class CgroupTree : public ::testing::Test {
 protected:
  void file(const std::string& rel, const std::string& text) {
    const auto p = dir_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    dir_.write(rel, text);
  }
  std::optional<std::uint64_t> headroom() const { return cgroup_headroom(dir_.path()); }
  testkit::TempDir dir_{"zorva-cgroup"};
};

TEST_F(CgroupTree, V2LimitsOfTheGroupAndItsParentsCount) {
  file("proc/self/cgroup", "0::/user.slice/app\n");
  file("proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n");
  file("sys/fs/cgroup/user.slice/memory.max", "max\n");
  file("sys/fs/cgroup/user.slice/memory.current", "9000000000\n");
  file("sys/fs/cgroup/user.slice/app/memory.max", "6442450944\n");
  file("sys/fs/cgroup/user.slice/app/memory.current", "1073741824\n");
  // Inactive file pages are dropped before the limit bites; active ones are not.
  file("sys/fs/cgroup/user.slice/app/memory.stat", "anon 268435456\nactive_file 1\ninactive_file 536870912\n");
  EXPECT_EQ(headroom(), 6 * kGiB - kGiB / 2);

  file("sys/fs/cgroup/user.slice/memory.max", "4294967296\n");
  file("sys/fs/cgroup/user.slice/memory.current", "3221225472\n");
  EXPECT_EQ(headroom(), kGiB);
  // Usage above the limit leaves nothing rather than wrapping.
  file("sys/fs/cgroup/user.slice/memory.current", "5368709120\n");
  EXPECT_EQ(headroom(), 0u);
}

TEST_F(CgroupTree, V1MemoryControllerBesideAnUnlimitedV2) {
  file("proc/self/cgroup", "9:name=systemd:/\n5:cpu,memory:/jobs/abc\n0::/\n");
  file("proc/self/mountinfo",
       "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
       "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw,relatime - cgroup cgroup rw,cpu,memory\n"
       "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
       "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n");
  const std::string group = "sys/fs/cgroup/cpu,memory/jobs/abc/";
  file(group + "memory.limit_in_bytes", "9223372036854771712\n");  // no limit
  file(group + "memory.usage_in_bytes", "1000\n");
  EXPECT_EQ(headroom(), std::nullopt);
  file("sys/fs/cgroup/cpu,memory/jobs/memory.limit_in_bytes", "2147483648\n");
  file("sys/fs/cgroup/cpu,memory/jobs/memory.usage_in_bytes", "1610612736\n");
  file("sys/fs/cgroup/cpu,memory/jobs/memory.stat", "cache 1\ninactive_file 9\ntotal_inactive_file 268435456\n");
  EXPECT_EQ(headroom(), kGiB * 3 / 4);
}

// Inside a container without its own cgroup namespace the mount's root is the group.
TEST_F(CgroupTree, MountRootAndMissingFiles) {
  file("proc/self/cgroup", "4:memory:/docker/f00d\n");
  file("proc/self/mountinfo", "50 40 0:44 /docker/f00d /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n");
  EXPECT_EQ(headroom(), std::nullopt);
  file("sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n");
  file("sys/fs/cgroup/memory/memory.usage_in_bytes", "536870912\n");
  EXPECT_EQ(headroom(), kGiB / 2);
  file("proc/self/cgroup", "4:memory:/elsewhere\n");  // not under the mount's root
  EXPECT_EQ(headroom(), std::nullopt);
  std::filesystem::remove(dir_.path() / "proc/self/mountinfo");
  EXPECT_EQ(headroom(), std::nullopt);
}

// /proc/self/status separates its figures with a tab.
TEST(Budget, ProcessFiguresFromStatus) {
  const char* status = "Name:\tzorva\nVmHWM:\t  204800 kB\nVmRSS:\t   102400 kB\nThreads:\t4\n";
  EXPECT_EQ(parse_kib_line(status, "VmHWM:"), 204800ull * 1024);
  EXPECT_EQ(parse_kib_line(status, "VmRSS:"), 102400ull * 1024);
  EXPECT_EQ(parse_kib_line(status, "Threads:"), std::nullopt);
  EXPECT_EQ(parse_kib_line(status, "VmSwap:"), std::nullopt);

  std::vector<char> block(48u << 20, 1);  // touched, so resident
  const ProcessMemory now = process_memory();
  EXPECT_GE(now.resident, block.size());
  EXPECT_GE(now.peak, now.resident);
  EXPECT_GT(total_memory(), now.peak);
}

// statm counts pages: size, resident, shared (file and shared memory), then more.
TEST(Budget, AnonymousMemoryIsTheResidentSetLessTheSharedPages) {
  EXPECT_EQ(parse_statm_anonymous("765 438 409 5 0 123 0\n", 4096), std::uint64_t{29} * 4096);
  EXPECT_EQ(parse_statm_anonymous("765 400 409 5 0 123 0", 4096), 0u);
  EXPECT_EQ(parse_statm_anonymous("765 438", 4096), std::nullopt);
  EXPECT_EQ(parse_statm_anonymous("765 x 409", 4096), std::nullopt);
  EXPECT_EQ(parse_statm_anonymous("1 99999999999999999 0", 4096), std::nullopt);
}

// What a budget's process spends is what it holds beyond what it held when the budget
// was made: a block it touches since counts, one it held before does not.
TEST(MemoryBudget, WhatTheProcessSpendsSinceItWasMadeCounts) {
  std::vector<char> before(32u << 20, 1);
  auto b = MemoryBudget::make(kGiB);
  const std::uint64_t at_start = b->spent();
  EXPECT_LT(at_start, before.size());
  std::vector<char> block(64u << 20, 1);
  // The kernel's per-processor counts of resident pages lag by up to a batch of pages on
  // each processor: well under 4 MiB.
  EXPECT_GE(b->spent(), at_start + block.size() - (4u << 20));
  std::uint64_t said = 5;
  auto told = MemoryBudget::make(kGiB, [&] { return said; });
  EXPECT_EQ(told->spent(), 5u);
  said = 7;
  EXPECT_EQ(told->spent(), 7u);
}

}  // namespace
}  // namespace zorva::budget
