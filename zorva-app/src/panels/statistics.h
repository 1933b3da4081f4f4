#pragma once
// The Statistics tab's "Overview": the open dataset's size and shape from its manifest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorva::analysis::result {
struct Meta;
}
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::window {
struct ViewArea;
struct JobsArea;
struct UiRequests;
}

namespace zorva::app::panels {

struct OverviewFigures {
  double nodes = 0, edges = 0, degree_factor = 1, density = 0;
};
OverviewFigures overview_figures(const store::dataset::Dataset& dataset);

void overview_body(const store::dataset::Dataset& dataset, const OverviewFigures& figures);
// The card of a stored result inside its section (the main window's plot); it writes a
// column reference to colour by into the request.
using ResultCard = std::function<void(const analysis::result::Meta&, std::optional<std::string>& color_request)>;
// The tab for the open dataset (nothing without one): "Overview", "Analyses", and
// "Results" while results are stored; then a requested column becomes the command to
// colour by it and a requested run the analysis to run with its defaults.
void statistics_tab(const workbench::window::ViewArea& view, const workbench::window::JobsArea& jobs,
                    workbench::window::UiRequests& out, const ResultCard& card = {});

}  // namespace zorva::app::panels
