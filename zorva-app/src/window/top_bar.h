#pragma once
// The top bar's row (brand, dataset name, workspace switch, menus, the right-hand group of
// panel toggles, search box and dataset summary), the test that tells the window whether
// the pointer is over an empty part of the bar, and the brand glyph.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/kit.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

// True only with the window's own title bar, the pointer known, inside the bar, the bar's
// layer topmost under it and no widget rectangle within 2 px of it.
bool pointer_over_empty_bar(bool custom_title_bar, const std::optional<ImVec2>& pointer, const kit::Rect& bar,
                            bool bar_layer_on_top, std::span<const kit::Rect> widgets);

// "Hide Inspector" / "Show Inspector".
std::string toggle_help(bool visible, std::string_view label);
// "1 000 nodes  ·  0 edges  ·  undirected".
std::string dataset_summary(std::uint64_t nodes, std::uint64_t edges, bool directed);


// The Workbench/Render switch; a change goes through the Render workspace's own switch.
void workspace_switch(workbench::state::WindowState& state);
// The switch in its fixed 170 × 24 slot; the slot's rectangle is returned.
kit::Rect workspace_slot(workbench::state::WindowState& state);
// Inspector, Bottom panel and Controls, right to left; each flips its panel's flag.
void panel_toggles(WindowUi& ui);
// The right-hand group, laid out from `right` leftwards and kept to the right of `left` (the
// menus' end): the dataset's summary is left out where it does not fit, then the search
// field narrows. Appends the rectangles of its interactive parts.
void top_bar_centre(workbench::state::WindowState& state, WindowUi& ui, float right, std::vector<kit::Rect>& widgets,
                    float left = -std::numeric_limits<float>::infinity());
// The whole row, inside the top panel's bar; ends with the title-bar test.
void top_bar_content(workbench::state::WindowState& state, WindowUi& ui);

}  // namespace zorva::app::ui
