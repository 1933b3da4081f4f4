/*
 * Checks which folders under a directory count as slots and how slot names are ordered. The
 * listing test runs on a real directory tree, built afresh by the fixture and deleted afterwards;
 * the ordering test needs only strings.
 */
#include "zorva/layout/slots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace zorva::layout {
namespace {

namespace fs = std::filesystem;

class SlotsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("zorva-slots-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void slot(const std::string& name, bool meta = true) {
    fs::create_directories(dir_ / name);
    if (meta) std::ofstream(dir_ / name / "meta.json") << "{}";
  }
  fs::path dir_;
};

TEST_F(SlotsDir, OnlyFoldersWithMetadataAndVisibleUnicodeNames) {
  slot("multilevel");
  slot("graph-ne");
  slot(".staging");              // hidden
  slot("empty", false);          // no meta.json
  slot(std::string("bad\xff"));  // not valid UTF-8
  slot("caf\xc3\xa9");
  std::ofstream(dir_ / "active.json") << "{}";  // a file, not a slot
  auto names = slots::slot_names(dir_);
  // Sorted so that the comparison does not depend on the order in which the directory is read.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9", "graph-ne", "multilevel"}));
  EXPECT_TRUE(slots::slot_names(dir_ / "missing").empty());
}

TEST(SlotOrder, RanksThenBytes) {
  std::vector<std::string> names{"zeta", "snap-tfdp", "graph-ne", "multilevel", "alpha", "default",
                                 "community-first", "al", "Zeta"};
  slots::sort_slots(names);
  // Where bytes decide, "Zeta" precedes "al" because 'Z' is 0x5A and 'a' is 0x61, and "al"
  // precedes "alpha" as its prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "multilevel", "snap-tfdp", "graph-ne",
                                             "community-first", "Zeta", "al", "alpha", "zeta"}));
  EXPECT_EQ(slots::slot_rank("imported"), 4);
}

}  // namespace
}  // namespace zorva::layout
