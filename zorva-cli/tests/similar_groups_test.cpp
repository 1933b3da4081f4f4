// The group codes `similar` reads for its matches: what reading them holds is admitted
// before the column is copied out, and only the codes stay held.
#include "commands/similarity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/budget.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::cli {
namespace {

namespace result = analysis::result;

TEST(SimilarGroups, ReadingTheCodesIsAdmittedFirst) {
  constexpr std::uint32_t n = 5000;
  testkit::TempDir dir;
  auto ds = testkit::build_graph(dir.path() / "g.zorva", testkit::plain(n, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> expected(n);
  for (std::uint32_t i = 0; i < n; ++i) expected[i] = i % 7;
  struct Case {
    std::string name;
    analysis::column::ColumnData data;
    std::uint64_t width;
  };
  const std::vector<Case> cases = {
      {"narrow", std::vector<std::uint8_t>(expected.begin(), expected.end()), 1},
      {"plain", expected, 4},
      {"wide", std::vector<std::uint64_t>(expected.begin(), expected.end()), 8},
  };
  for (const Case& c : cases) {
    auto r = result::AnalysisResult::make(c.name, "algo", "any");
    r.meta.name = c.name;
    r.meta.dataset_id = ds->manifest.dataset_id;
    r.add_column("community", result::EntityKind::Node, result::Partition{7, 0}, "", c.data);
    ASSERT_TRUE(result::write(*ds, r));
    // The column copied out and its codes, at once.
    const std::uint64_t ask = n * (c.width + 4);
    for (const std::uint64_t limit : {ask - 1, ask}) {
      const auto memory = budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
      auto held = budget::MemoryBudget::admit(memory, 0, "test");
      ASSERT_TRUE(held);
      auto codes = group_codes(*ds, c.name, *held);
      if (limit < ask) {
        ASSERT_FALSE(codes) << c.name;
        EXPECT_NE(codes.error().text().find("reading the groups `" + c.name + "` of 5000 nodes needs"),
                  std::string::npos)
            << codes.error().text();
        EXPECT_EQ(memory->reserved(), 0u) << c.name;
        continue;
      }
      ASSERT_TRUE(codes) << c.name << ": " << codes.error().text();
      ASSERT_TRUE(*codes) << c.name;
      EXPECT_EQ(**codes, expected) << c.name;
      EXPECT_EQ(memory->peak(), ask) << c.name;
      EXPECT_EQ(held->bytes(), n * 4u) << c.name;  // only the codes stay
    }
  }
  // No such result: nothing read, nothing held, every match ungrouped.
  const auto memory = budget::MemoryBudget::make(1, [] { return std::uint64_t{0}; });
  auto held = budget::MemoryBudget::admit(memory, 0, "test");
  ASSERT_TRUE(held);
  auto none = group_codes(*ds, "leiden", *held);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(memory->peak(), 0u);
}

}  // namespace
}  // namespace zorva::cli
