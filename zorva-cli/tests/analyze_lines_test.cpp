// The result line of `analyze`: status in its debug form and the statistics text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/analyze.h"

namespace zorva::cli {
namespace {

namespace res = analysis::result;

TEST(AnalyzeLines, StatusAndStatistics) {
  EXPECT_EQ(status_debug(res::Completed{}), "Completed");
  // The exponent carries no leading zero, unlike the "1e-06" style of shortest() in values.h.
  EXPECT_EQ(status_debug(res::NotConverged{1e-9, 100}), "NotConverged { residual: 1e-9, iterations: 100 }");
  // A whole residual keeps its ".0".
  EXPECT_EQ(status_debug(res::NotConverged{2.0, 3}), "NotConverged { residual: 2.0, iterations: 3 }");
  EXPECT_EQ(status_debug(res::NotConverged{std::numeric_limits<double>::infinity(), 3}),
            "NotConverged { residual: inf, iterations: 3 }");
  EXPECT_EQ(status_debug(res::Partial{"time \"budget\""}), "Partial { reason: \"time \\\"budget\\\"\" }");
  std::map<std::string, res::Stat> stats = {
      {"b", res::Stat{std::nan(""), std::nullopt}},
      {"a", res::Stat{0.123456, std::nullopt}},
      {"c", res::Stat{2.0, res::NullSummary{"m", 10, 1.0, 0.5, 2.25}}},
  };
  // The map sorts by key, so "a" leads although "b" is listed first. NaN reads as undefined, and
  // the exact tie 2.25 rounds to the even digit, 2.2.
  EXPECT_EQ(stats_text(stats), "a=0.1235  b=undefined  c=2.0000 (z 2.2)");
  res::Meta meta;
  meta.name = "degree";
  meta.wall_seconds = 1.234;
  // 3 << 29 bytes is 1.5 times 2^30, hence 1.50 GiB. Without statistics the line still ends in two
  // blanks.
  EXPECT_EQ(result_line(meta, 3ull << 29), "degree             1.23s  status=Completed  peak RSS 1.50 GiB  \n");
  meta.name = "leiden_stability";
  meta.stats = stats;
  // A name longer than its column is kept whole and pushes the rest right.
  EXPECT_EQ(result_line(meta, 0),
            "leiden_stability     1.23s  status=Completed  peak RSS 0.00 GiB  a=0.1235  b=undefined  c=2.0000 (z 2.2)\n");
}

}  // namespace
}  // namespace zorva::cli
