// A layout reads properties (edge weights, the leaves' order, the categories a drawing
// groups by) from shards another writer may have given another form (compressed, in
// several batches, off their alignment, view strings): what that read copies out of the
// file is admitted in the run's budget while it lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/layout/driver/fringe.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/tree.h"

namespace zorva::layout {
namespace {

namespace fs = std::filesystem;
using K = store::schema::PropType::Kind;
using store::props::PropValue;

template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(LayoutMemory, ForeignPropertyColumnsAreAdmittedWhileRead) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  // A path of n/2 nodes, every one with a leaf: leaves to strip, weights on every edge.
  constexpr std::uint32_t n = 20000, half = n / 2;
  testkit::TestGraph g;
  g.n = n;
  g.directed = false;
  g.weights = true;
  for (std::uint32_t i = 0; i + 1 < half; ++i) g.edges.push_back({i, i + 1, {}, 1.0 + (i % 7)});
  for (std::uint32_t i = half; i < n; ++i) g.edges.push_back({i - half, i, {}, 0.5 + (i % 3)});
  std::vector<PropValue> ranks;
  std::vector<std::optional<std::string>> kinds;
  for (std::uint32_t i = 0; i < n; ++i) {
    ranks.push_back(i % 101 == 0 ? PropValue::null() : PropValue::f64(static_cast<double>((i * 7919u) % n)));
    kinds.push_back("kind " + std::to_string(i % 12));
  }
  g.node_props.push_back({"rank", store::schema::PropType::of(K::F64), std::move(ranks)});
  g.node_props.push_back(testkit::text_prop("kind", K::Categorical, kinds));
  testkit::TempDir dir;
  const fs::path plain = dir / "plain.zorva";
  ASSERT_TRUE(testkit::build_graph(plain, g));
  // Weights of many edges between few nodes, so that a copy of their column outweighs the
  // run's tables of every node.
  constexpr std::uint32_t wn = 2000;
  testkit::TestGraph wg;
  wg.n = wn;
  wg.directed = false;
  wg.weights = true;
  for (std::uint32_t j = 1; j <= 30; ++j)
    for (std::uint32_t i = 0; i < wn; ++i) wg.edges.push_back({i, (i * 31 + j * 17) % wn, {}, 0.25 * j + (i % 5)});
  const fs::path plain_weights = dir / "weights.zorva";
  ASSERT_TRUE(testkit::build_graph(plain_weights, wg));
  std::vector<Position> start;
  for (std::uint32_t i = 0; i < n; ++i) start.push_back({static_cast<float>(i % 150), static_cast<float>(i / 150)});

  using Run = std::function<DatasetResult<std::vector<std::uint8_t>>(const store::dataset::Dataset&,
                                                                     const budget::SharedBudget&)>;
  struct Case {
    std::string name;
    std::string label;  // what a refusal of the copy is named after
    std::string field;  // the node property it reads
    Run run;
  };
  const std::vector<Case> cases{
      {"the leaves' order", "the leaf order", "rank",
       [](const store::dataset::Dataset& ds, const budget::SharedBudget& memory)
           -> DatasetResult<std::vector<std::uint8_t>> {
         FringeParams p;
         p.strip_leaves = true;
         p.leaf_order = "rank";
         auto plan = fringe::strip(ds, p, memory);
         if (!plan) return fail(std::move(plan.error()));
         auto out = bytes_of(*plan->leaf_values);
         const auto anchors = bytes_of(plan->leaf_anchor);
         out.insert(out.end(), anchors.begin(), anchors.end());
         return out;
       }},
      {"category regions", "the layout's categories", "kind",
       [&](const store::dataset::Dataset& ds, const budget::SharedBudget& memory)
           -> DatasetResult<std::vector<std::uint8_t>> {
         std::vector<Position> moved = start;
         auto placed = category_regions(ds, moved, CategoryAnchor{"kind", 0.5f}, memory);
         if (!placed) return fail(std::move(placed.error()));
         return bytes_of(moved);
       }},
  };
  const auto open = testkit::open_graph;
  struct Plain {
    std::vector<std::uint8_t> result;
    std::uint64_t held = 0;
  };
  std::vector<Plain> plains;
  for (const Case& c : cases) {
    const auto ds = open(plain);
    ASSERT_TRUE(ds);
    const testkit::HeapPeak heap;
    auto got = c.run(*ds, {});
    const std::uint64_t held = heap.bytes();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    plains.push_back({std::move(*got), held});
  }
  LayoutParams weighted = LayoutParams::for_algorithm(meta::AlgorithmId::Multilevel);
  weighted.weight_field = "w";
  const auto plain_run = run(*open(plain_weights), weighted, LayoutRunContext{});
  ASSERT_TRUE(plain_run) << plain_run.error().text();

  // The readers' metadata and each batch's arrays, which are not admitted.
  constexpr std::uint64_t slack = std::uint64_t{16} << 10;
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const fs::path bundle = testkit::foreign_copy(plain, form);
    const fs::path weights = testkit::foreign_copy(plain_weights, form);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(cases[k].name);
      const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
      std::uint64_t held = 0;
      std::uint64_t copy = 0;  // what reading the column alone copies in this form
      {
        const auto ds = open(bundle);
        ASSERT_TRUE(ds);
        const auto& fields = ds->node_props.fields;
        const auto f = std::find_if(fields.begin(), fields.end(), [&](const auto& d) { return d.name == cases[k].field; });
        ASSERT_NE(f, fields.end());
        const auto probe = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
        ASSERT_TRUE(store::props::numeric_values(ds->node_props, static_cast<std::size_t>(f - fields.begin()),
                                                 {probe, "the column"}));
        copy = probe->peak();
      }
      {
        const auto ds = open(bundle);
        ASSERT_TRUE(ds);
        const testkit::HeapPeak heap;
        auto got = cases[k].run(*ds, roomy);
        held = heap.bytes();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(*got == plains[k].result) << "the result differs from the plain bundle's";
      }
      EXPECT_LE(held, roomy->peak() + plains[k].held + slack)
          << "admitted " << roomy->peak() << ", the plain read held " << plains[k].held;
      EXPECT_EQ(roomy->reserved(), 0u) << "reserved after the copies are gone";
      EXPECT_GE(roomy->peak(), copy) << "the column's copy was not admitted";
      // A copy of the file's metadata alone is smaller than what the row admits beside it, so
      // its refusal is another admission's; a column's copy is refused by its own name when
      // the budget is half of it short of the row's peak.
      if (copy < (std::uint64_t{4} << 10)) continue;
      const auto tight = budget::MemoryBudget::make(roomy->peak() - copy / 2, [] { return std::uint64_t{0}; });
      {
        const auto ds = open(bundle);
        ASSERT_TRUE(ds);
        auto refused = cases[k].run(*ds, tight);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
        EXPECT_NE(refused.error().text().find(cases[k].label + " needs"), std::string::npos) << refused.error().text();
      }
      EXPECT_EQ(tight->reserved(), 0u);
    }

    // The weights are read inside the run, after its node tables are admitted (about 100
    // bytes a node) and before its solvers admit theirs: a budget of 128 bytes a node and
    // half the column's doubles holds the tables but not a copy of the column.
    const auto ds = open(weights);
    ASSERT_TRUE(ds);
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
    LayoutRunContext ctx;
    ctx.budget = roomy;
    auto laid = run(*ds, weighted, ctx);
    ASSERT_TRUE(laid) << laid.error().text();
    EXPECT_TRUE(laid->positions == plain_run->positions) << "the drawing differs from the plain bundle's";
    EXPECT_EQ(roomy->reserved(), 0u);
    const bool copies_numbers = form.codec != testkit::IpcForm::Codec::None || form.misaligned;
    if (!copies_numbers) continue;
    const std::uint64_t column = std::uint64_t{8} * wg.edges.size();
    ctx.budget = budget::MemoryBudget::make(std::uint64_t{wn} * 128 + column / 2, [] { return std::uint64_t{0}; });
    auto refused = run(*ds, weighted, ctx);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("the layout's edge weights needs"), std::string::npos)
        << refused.error().text();
    EXPECT_EQ(ctx.budget->reserved(), 0u);
  }
}

}  // namespace
}  // namespace zorva::layout
