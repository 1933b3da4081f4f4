// Analysis status and statistics as the benchmark report carries them.
#include "reports/analysis.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::cli::report {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AnalysisReport, Status) {
  struct Case {
    ResultStatus status;
    const char* out;
  };
  // Keys come out in alphabetical order, whatever the order of the struct's members. JSON has no
  // number for infinity or NaN, so both residuals become null.
  const Case cases[] = {
      {Completed{}, R"({"state":"completed"})"},
      {NotConverged{1e-7, 100}, R"({"iterations":100,"residual":1e-7,"state":"not-converged"})"},
      {NotConverged{kInf, 3}, R"({"iterations":3,"residual":null,"state":"not-converged"})"},
      {NotConverged{kNaN, 3}, R"({"iterations":3,"residual":null,"state":"not-converged"})"},
      {Partial{"stopped at the time budget"}, R"({"reason":"stopped at the time budget","state":"partial"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact_json(result_status_json(c.status)), c.out);
}

TEST(AnalysisReport, StatisticsKeepInfinitiesAndOmitAMissingNullModel) {
  std::map<std::string, Stat> stats;
  // Added before `a` on purpose of order: std::map sorts by key, so the output still begins with
  // `a`.
  stats["b"] = Stat{kInf, std::nullopt};
  stats["a"] = Stat{0.5, NullSummary{"configuration", 20, kNaN, -kInf, 2.0}};
  stats["c"] = Stat{kNaN, std::nullopt};
  stats["d"] = Stat{-kInf, std::nullopt};
  // Here infinities survive as the strings "inf" and "-inf", and only NaN becomes null, unlike the
  // residual of a status. A statistic without a null model has no `null` key at all, so readers
  // must test for its presence.
  EXPECT_EQ(to_compact_json(stats_json(stats)),
            R"({"a":{"null":{"mean":null,"model":"configuration","replicas":20,"sd":"-inf","z":2.0},"value":0.5},)"
            R"("b":{"value":"inf"},"c":{"value":null},"d":{"value":"-inf"}})");
}

}  // namespace
}  // namespace zorva::cli::report
