#pragma once
// The Layout tab's sections: the stored layouts to show and the settings of a new
// computation. The bodies only fill request cells; the tab hands them on as requests.
#include <optional>
#include <string>
#include <vector>

namespace zorva::layout {
struct LayoutParams;
namespace meta {
struct LayoutMeta;
}
}  // namespace zorva::layout
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::window {
struct ViewArea;
struct JobsArea;
struct UiRequests;
}

namespace zorva::app::panels {

// "Computed layouts": one row per slot; a click on a slot not shown asks for it.
void computed_layouts_body(const std::vector<layout::meta::LayoutMeta>& slots, const std::optional<std::string>& active,
                           const std::optional<std::string>& loading, std::optional<std::string>& slot_request);
// "Compute": the algorithm, its settings and the compute button.
void compute_body(const store::dataset::Dataset& dataset, const std::optional<std::string>& active,
                  layout::LayoutParams& params, bool& use_gpu, std::optional<layout::LayoutParams>& compute_request);

// The whole tab for the window's open dataset (nothing without one): both sections, then
// a clicked slot becomes the request to show it and a compute click the layout to compute.
// The panel's own settings (algorithm, parameters, the GPU switch) are edited in place.
void layout_tab(workbench::window::ViewArea& view, workbench::window::JobsArea& jobs,
                workbench::window::UiRequests& out);

// The algorithm's name as the panels show it.
const char* algorithm_display_name(std::uint8_t algorithm);

}  // namespace zorva::app::panels
