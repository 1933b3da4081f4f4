#pragma once
// Node labels on the canvas: the budget of unforced labels, the shown text and the sparse
// view's size factor (where they go is the frame's label pass, zorva/workbench/views/label_pass.h).
#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::app::ui {

// floor(area / d) in [8, 1000], d = 40000 when the packet draws more than area/600 nodes.
std::uint32_t label_budget(double canvas_area, std::uint64_t packet_nodes);
// Texts under 33 characters whole; longer ones as their first 31 and "…".
std::string label_text(std::string_view text);
// The node size factor of a sparse view: clamp(sqrt(a·k²/n) / (6·base·s), 1, 3.5); 1 in
// overview mode or without a base size.
float sparse_factor(bool overview, float base_node_px, float ppp, double region_area, double packet_zoom,
                    std::uint64_t nodes_in_region);

}  // namespace zorva::app::ui
