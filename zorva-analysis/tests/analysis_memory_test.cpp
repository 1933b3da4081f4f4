// What each analysis asks its budget for against what it holds, for every registered
// analysis: a run that asks too little is killed under a memory limit instead of refused,
// and one that asks far too much is refused where it would have fitted.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/selector.h"
#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::analysis::registry {
namespace {

using testkit::TempDir;
namespace fs = std::filesystem;

// Eight edges a node, directed, with every role an analysis may need, a categorical property
// for the parameters that need one and one of many groups; the same graph on every run.
testkit::TestGraph memory_fixture(std::uint32_t n) {
  testkit::TestGraph g;
  g.n = n;
  g.directed = true;
  g.types = g.weights = g.times = true;
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  std::vector<std::optional<std::string>> team(n), cell(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      testkit::TestEdge e;
      e.s = i;
      // A ring keeps the graph in one piece; the rest land anywhere.
      e.t = k == 0 ? (i + 1) % n : next() % n;
      e.type = k % 2 == 0 ? "a" : "b";
      e.w = 1.0 + (next() % 5);
      e.start = std::int64_t{next() % 300} * 86'400'000'000;
      g.edges.push_back(e);
    }
    team[i] = fmt::format("team {}", next() % 20);
    cell[i] = fmt::format("cell {}", i % 150);
  }
  g.node_props.push_back(testkit::text_prop("team", store::schema::PropType::Kind::Categorical, team));
  g.node_props.push_back(testkit::text_prop("cell", store::schema::PropType::Kind::Categorical, cell));
  return g;
}

// What a run with defaults lacks, given from the fixture by the parameter's kind.
std::vector<std::pair<std::string, std::string>> needed_params(const AnalysisInterface& a) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ParamSpec& spec : a.params()) {
    if (!spec.needs_value) continue;
    out.emplace_back(spec.name, spec.kind == ParamKind::NodeIds ? "3,17" : "team");
  }
  return out;
}

// Parameters that make a run hold more than its defaults do, each measured as a run of its own
// (mixing: a table of 151 x 151 rows, written after the run).
const std::vector<std::pair<std::string_view, std::vector<std::pair<std::string, std::string>>>> kVariants = {
    {"triads", {{"null", "8"}}},
    {"mixing", {{"groups", "cell"}, {"top", "10000"}}},
};

// Every registered analysis runs at two sizes on a fixed number of threads, with its defaults and
// with each variant above. The heap it holds during the run, above the view it is given, is within
// what it asked for (its admission and whatever it admitted on top while it ran), and what it asked
// for is at most twice that.
TEST(Registry, EveryAnalysisAsksWhatItHolds) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is watched only in the sanitizer build";
  // What a run holds beyond its arrays, whatever the graph's size (its result's metadata,
  // names, small tables).
  constexpr std::uint64_t kFloor = 256 * 1024;
  // One: a loaded machine may leave any further slot idle, and what per-thread scratch is
  // alive would follow the load rather than the code.
  constexpr int kThreads = 1;
  tbb::task_arena arena(kThreads);
  std::size_t measured = 0;
  for (const std::uint32_t n : {5000u, 40000u}) {
    TempDir dir;
    auto ds = testkit::build_graph(dir / "g", memory_fixture(n));
    ASSERT_TRUE(ds);
    for (const AnalysisInterface* a : all()) {
      if (!a->available()) continue;
      const std::string where = fmt::format("{} at {} nodes", a->name, n);
      // What it builds on is stored first, outside what is measured.
      for (std::string_view before : a->prerequisites) {
        const AnalysisInterface* p = find_analysis(before);
        ASSERT_NE(p, nullptr) << where;
        RunRequest request = RunRequest::make(before);
        request.params = needed_params(*p);
        auto job = progress::JobHandle::make("t");
        auto ran = arena.execute([&] { return prepare_run(ds, request, job, {}); });
        ASSERT_TRUE(ran) << where << ": " << ran.error().text();
      }
      std::vector<std::vector<std::pair<std::string, std::string>>> runs{needed_params(*a)};
      for (const auto& [name, extra] : kVariants) {
        if (name != a->name) continue;
        runs.push_back(needed_params(*a));
        runs.back().insert(runs.back().end(), extra.begin(), extra.end());
      }
      for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& given = runs[r];
        std::string run = where;
        for (const auto& [k, value] : given) run += fmt::format(" {}={}", k, value);
        auto params = check_params(*a, given);
        ASSERT_TRUE(params) << run << ": " << params.error().text();
        auto v = view::from_edge_selector(ds, {});
        ASSERT_TRUE(v) << run << ": " << v.error().text();
        auto job = progress::JobHandle::make("t");
        auto budget = budget::MemoryBudget::make(std::uint64_t{1} << 36, [] { return std::uint64_t{0}; });
        std::uint64_t held = 0;
        const bool ok = arena.execute([&] {
          const testkit::HeapPeak peak;
          auto ran = execute(ds, *a, *params, *v, {}, std::nullopt, job, budget);
          held = peak.bytes();
          EXPECT_TRUE(ran) << run << ": " << ran.error().text();
          return static_cast<bool>(ran);
        });
        if (!ok) continue;
        ++measured;
        EXPECT_EQ(budget->reserved(), 0u) << run;
        const std::uint64_t ask = budget->peak();
        RecordProperty(fmt::format("{}_{}_{}", a->name, n, r), fmt::format("held {} asked {}", held, ask));
        EXPECT_LE(held, ask + kFloor) << run << " holds " << held << " B but asks " << ask << " B";
        EXPECT_LE(ask, 2 * held + kFloor) << run << " asks " << ask << " B but holds " << held << " B";
      }
    }
  }
  EXPECT_GT(measured, 60u);
}

// A run whose table outgrows what it admitted: 20,000 rows of labels and numbers.
DatasetResult<result::AnalysisResult> big_table_run(const RunContext&) {
  auto r = result::AnalysisResult::make("tabled", "t", "t");
  result::Table t{"rows", {"from", "to", "count"}, {}};
  for (std::uint32_t i = 0; i < 20000; ++i)
    t.rows.push_back({json::Value(fmt::format("group {:>20}", i)), json::Value("elsewhere"), json::Value(i * 0.37)});
  r.add_table(std::move(t));
  return r;
}
std::uint64_t no_working_bytes(const RunContext&) { return 1; }

// A result's tables outlive the run's own reservations and their text is made whole to be
// written: both are admitted once the run returns, and writing holds no more than that.
TEST(Registry, AResultsTablesAreAdmittedUntilTheyAreWritten) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "g", testkit::plain(10, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  const AnalysisInterface tabled{.name = "tabled", .title = "Tabled", .run_fn = &big_table_run,
                                 .working_bytes_fn = &no_working_bytes};
  auto v = view::from_edge_selector(ds, {});
  ASSERT_TRUE(v) << v.error().text();
  auto params = check_params(tabled, {});
  ASSERT_TRUE(params) << params.error().text();
  const auto job = progress::JobHandle::make("t");
  const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 36, [] { return std::uint64_t{0}; });
  std::uint64_t held = 0;
  {
    const testkit::HeapPeak peak;
    auto ran = execute(ds, tabled, *params, *v, {}, std::nullopt, job, roomy);
    held = peak.bytes();
    ASSERT_TRUE(ran) << ran.error().text();
  }
  EXPECT_EQ(roomy->reserved(), 0u);
  const std::uint64_t text = fs::file_size(ds->path / "derived" / "analysis" / "tabled" / "tables.json");
  EXPECT_GE(roomy->peak(), text + 20000 * 3 * sizeof(json::Value));
  if (testkit::HeapPeak::available()) {
    EXPECT_LE(held, roomy->peak() + 256 * 1024);
  }

  const auto tight = budget::MemoryBudget::make(roomy->peak() - 1, [] { return std::uint64_t{0}; });
  auto refused = execute(ds, tabled, *params, *v, {}, std::string("refused"), job, tight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("admission refused: the result's tables needs ")) << refused.error().text();
  EXPECT_EQ(tight->reserved(), 0u);
  EXPECT_FALSE(fs::exists(ds->path / "derived" / "analysis" / "refused"));
}

}  // namespace
}  // namespace zorva::analysis::registry
