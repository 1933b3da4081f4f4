#pragma once
// The Layout tab's sections: the stored layouts to show and the settings of a new
// computation. The bodies only fill request cells; the tab acts on them after drawing.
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
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::panels {

// "Computed layouts": one row per slot; a click on a slot not shown asks for it.
void computed_layouts_body(const std::vector<layout::meta::LayoutMeta>& slots, const std::optional<std::string>& active,
                           const std::optional<std::string>& loading, std::optional<std::string>& slot_request);
// "Compute": the algorithm, its settings and the compute button.
void compute_body(const store::dataset::Dataset& dataset, const std::optional<std::string>& active,
                  layout::LayoutParams& params, bool& use_gpu, std::optional<layout::LayoutParams>& compute_request);

// The whole tab for the window's open dataset (nothing without one): both sections, then
// the slot request goes to the layout activation and the compute request to a layout job.
void layout_tab(workbench::state::WindowState& state);

// The algorithm's name as the panels show it.
const char* algorithm_display_name(std::uint8_t algorithm);

}  // namespace zorva::app::panels
