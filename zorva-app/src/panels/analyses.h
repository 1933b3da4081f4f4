#pragma once
// The Statistics tab's "Analyses" (run any registered analysis with its defaults) and
// "Results" (one collapsible card per stored result).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::analysis::result {
struct Meta;
}
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::window {
struct JobsArea;
}

namespace zorva::app::panels {

// Names of the analyses running in the window (their jobs are labelled by result name).
std::vector<std::string> pending_results(const workbench::window::JobsArea& jobs);

void analyses_body(const store::dataset::Dataset& dataset, const std::vector<analysis::result::Meta>& results,
                   const std::vector<std::string>& pending, std::optional<std::string>& run_request);
// "completed", or the status's debug form in lower case.
std::string status_text(const analysis::result::Meta& result);
// One nested section per result; `card` draws a result's card (the main window's).
void results_body(const std::vector<analysis::result::Meta>& results,
                  const std::function<void(const analysis::result::Meta&)>& card);

}  // namespace zorva::app::panels
