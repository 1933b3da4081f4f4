#pragma once
// An analysis result unfolded in the Statistics tab: its node columns with their colouring
// buttons, its statistics against their null model, the degree-distribution plots with
// their power-law fits, its summary values and its provenance.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::analysis::result {
struct Meta;
struct Stat;
struct Table;
}  // namespace zorva::analysis::result
namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::app::ui {

// A result's tables by result name, read once per run time of the result; a failed read is
// kept as no tables.
struct ResultTableCache {
  struct Entry {
    double wall_seconds = 0.0;
    std::shared_ptr<const std::vector<analysis::result::Table>> tables;
  };
  std::map<std::string, Entry, std::less<>> entries;
};
std::shared_ptr<const std::vector<analysis::result::Table>> result_tables(ResultTableCache& cache,
                                                                          const store::dataset::Dataset& dataset,
                                                                          const analysis::result::Meta& meta);

// "Mean_degree" → "Mean degree": underscores as spaces, the first character upper case.
std::string stat_label(std::string_view key);
// The value, with "(null {} ± {}, z {:.1}, {} replicas)" when a null model was run.
std::string stat_text(const analysis::result::Stat& stat);

// One fitted series of a degree distribution: its complementary cumulative points.
struct DistributionSeries {
  std::string title;
  std::vector<std::array<double, 2>> points;  // x ascending, both above zero
  double xmin = 1.0, alpha = 2.0;
  std::string verdict;
};
// The series of the "fits" table that have at least two usable points.
std::vector<DistributionSeries> distribution_series(const std::vector<analysis::result::Table>& tables);

// A plot's marks in a plotting area of width × height points, from its top-left corner.
struct PlotMarks {
  std::vector<std::array<float, 2>> dots;
  std::optional<std::array<float, 4>> fit;  // x0, y0, x1, y1
  std::string caption;
};
PlotMarks plot_marks(const DistributionSeries& series, float width, float height);

// Draws the details of `meta` into the current area; a pressed colouring button writes the
// column's colour source into `color_choice`.
void result_details(const store::dataset::Dataset& dataset, ResultTableCache& cache, const analysis::result::Meta& meta,
                    std::optional<std::string>& color_choice);

}  // namespace zorva::app::ui
