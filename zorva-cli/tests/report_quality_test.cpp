// The layout-quality records and the assembled report of layout-quality.
#include "reports/quality.h"

#include <gtest/gtest.h>

#include <limits>

#include "report_golden.h"

namespace zorva::cli::report {
namespace {

using testing::golden;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps the object's own order, so the comparisons below check the order as well as the set of
// keys.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> k;
  for (const auto& [name, _] : v.as_object()) k.push_back(name);
  return k;
}

TEST(QualityRecords, EachRecordPrintsItsKeysInByteOrder) {
  // The members are given as r, mean and evaluated, then the two skipped counts; the output sorts
  // them by name.
  EXPECT_EQ(to_compact_json(np_row_json({1, 0.5, 10, 2, 3})),
            R"({"evaluated":10,"mean":0.5,"r":1,"skipped_isolated":2,"skipped_over_cap":3})");
  EXPECT_EQ(to_compact_json(global_quality_json({100, 0.5, 0.25})),
            R"({"normalized_stress":0.25,"pairs":100,"spearman":0.5})");
  EXPECT_EQ(to_compact_json(trust_quality_json({10, 200, 0.9, kNaN})),
            R"({"continuity":null,"k":10,"sample":200,"trustworthiness":0.9})");
  // The radius is a float: 0.1f widened to double prints as 0.10000000149011612, so the long
  // number is expected.
  EXPECT_EQ(to_compact_json(leaf_quality_json({4, 0.25, 0.1f, 1.5, 3.0})),
            R"({"leaves":4,"occlusion":0.25,"radius":0.10000000149011612,"reach_median":1.5,"reach_p90":3.0})");
  QualityReport q;
  q.np = {{1, 0.5, 1, 0, 0}, {2, 0.25, 1, 0, 0}};
  q.edge_length_cv = kNaN;
  EXPECT_EQ(keys(quality_report_json(q)),
            (std::vector<std::string>{"edge_length_cv", "neighbourhood_cap", "np", "sample", "seconds", "seed"}));
}

TEST(QualityRecords, LayoutWithoutEdgesOrLeaves) {
  QualityReport q;
  q.edge_length_cv = kNaN;
  EXPECT_EQ(to_compact_json(*quality_report_json(q).find("edge_length_cv")), "null");
  // With no leaves the medians have no value and become null, while the occlusion stays the number
  // 0.0.
  EXPECT_EQ(to_compact_json(leaf_quality_json({0, 0.0, 0.25f, kNaN, kNaN})),
            R"({"leaves":0,"occlusion":0.0,"radius":0.25,"reach_median":null,"reach_p90":null})");
}

TEST(QualityRecords, AlgorithmTitles) {
  EXPECT_EQ(algorithm_title("multilevel"), "Multilevel force-directed");
  EXPECT_EQ(algorithm_title("snap-tfdp"), "SNAP-tFDP");
  EXPECT_EQ(algorithm_title("graph-ne"), "Graph neighbour embedding");
  EXPECT_EQ(algorithm_title("community-first"), "Community-first");
  EXPECT_EQ(algorithm_title("imported"), "Imported positions");
}

// Steps that record which metrics ran; a clock that moves by half a second per reading.
struct Fixture {
  // Each step adds its name when it runs, so this holds both which metrics ran and in what order.
  std::vector<std::string> ran;
  std::int64_t ticks = 0;
  // The infinite last member puts a time that is not finite into the report that is compared with
  // the golden file.
  QualityHead head{"ds-01", "graph-ne-1", "graph-ne", true, std::numeric_limits<double>::infinity()};

  MonotonicClock clock() {
    // The readings are 0 s, 0.5 s, 1 s and so on, so two consecutive readings are 0.5 s apart and
    // the measured times are the same on each run. The function captures `this`, so the fixture
    // must outlive it.
    return [this] { return std::chrono::nanoseconds(500'000'000LL * ticks++); };
  }
  // The steps also hold `this`, and they return fixed values, so no dataset or real metric is
  // needed.
  QualitySteps steps() {
    QualitySteps s;
    s.np = [this]() -> CommandResult<QualityReport> {
      ran.push_back("np");
      QualityReport q;
      // Both rows account for the whole sample of 3000: 2990 + 10 + 0, then 0 + 10 + 2990. The
      // second evaluated no node, so its mean is NaN.
      q.np = {{1, 0.625, 2990, 10, 0}, {2, kNaN, 0, 10, 2990}};
      q.sample = 3000;
      q.seed = 42;
      q.neighbourhood_cap = 5000;
      q.edge_length_cv = kNaN;
      q.seconds = 99.0;  // replaced by the measured time
      return q;
    };
    s.global = [this]() -> CommandResult<GlobalQuality> {
      ran.push_back("global");
      return GlobalQuality{19900, 0.75, 0.125};
    };
    s.trust = [this]() -> CommandResult<TrustQuality> {
      ran.push_back("trust");
      return TrustQuality{10, 2000, 0.875, 0.5};
    };
    s.leaves = [this]() -> CommandResult<LeafQuality> {
      ran.push_back("leaves");
      return LeafQuality{0, 0.0, 0.25f, kNaN, kNaN};
    };
    // The partition's name is handed back in the result, so the report shows which name reached
    // the step.
    s.silhouette = [this](const std::string& partition) -> CommandResult<SilhouetteQuality> {
      ran.push_back("silhouette");
      return SilhouetteQuality{partition, 0.3};
    };
    return s;
  }
};

TEST(LayoutQualityReport, AllMetricsAndAPartition) {
  Fixture f;
  // The list does not mention the silhouette; giving a partition is enough to have it run, after
  // the others.
  auto r = assemble_quality_report(f.head, *cli::parse_metrics("np,global,trust,leaves", true), std::string("leiden"),
                                   f.steps(), f.clock());
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(to_pretty_json(*r), golden("layout_quality.json"));
  EXPECT_EQ(f.ran, (std::vector<std::string>{"np", "global", "trust", "leaves", "silhouette"}));
}

TEST(LayoutQualityReport, OnlyTheChosenMetricsRun) {
  struct Case {
    const char* metrics;
    bool partition;
    std::vector<std::string> keys;
  };
  // The keys expected whatever metrics are chosen; each case adds its own through `with`, which
  // sorts the result to match the report's order.
  const std::vector<std::string> head = {"algorithm", "dataset_id", "layout", "layout_seconds"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> k = head;
    k.insert(k.end(), extra.begin(), extra.end());
    std::sort(k.begin(), k.end());
    return k;
  };
  // The second case adds a partition to `np` and gains the silhouette. The third asks for the
  // silhouette alone, so there is no `quality` key, which comes with np.
  const Case cases[] = {
      {"np", false, with({"quality", "stochastic"})},
      {"np", true, with({"quality", "silhouette", "stochastic"})},
      {"silhouette", true, with({"silhouette", "stochastic"})},
      {"leaves,np,trust", false, with({"leaves", "quality", "stochastic", "trust"})},
  };
  for (const auto& c : cases) {
    // A new fixture for each case starts the clock at zero again and empties the list of steps.
    Fixture f;
    auto r = assemble_quality_report(f.head, *cli::parse_metrics(c.metrics, c.partition),
                                     c.partition ? std::optional<std::string>("p") : std::nullopt, f.steps(), f.clock());
    ASSERT_TRUE(r);
    EXPECT_EQ(keys(*r), c.keys) << c.metrics;
  }
}

TEST(LayoutQualityReport, AFailingMetricEndsTheReport) {
  Fixture f;
  QualitySteps steps = f.steps();
  // This replacement does not record itself, so `trust` is missing from the list below although it
  // was called.
  steps.trust = []() -> CommandResult<TrustQuality> { return fail(error::from_static("sample too small")); };
  auto r = assemble_quality_report(f.head, *cli::parse_metrics("np,global,trust,leaves", true), std::nullopt, steps,
                                   f.clock());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sample too small");
  // `leaves` is absent because the first failure stops the sequence, and the caller gets the error
  // instead of a partial report.
  EXPECT_EQ(f.ran, (std::vector<std::string>{"np", "global"}));
}

}  // namespace
}  // namespace zorva::cli::report
