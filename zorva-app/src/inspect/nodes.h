#pragma once
// A node as the inspector and the node table show it: its name, and the camera that
// flies to it when it is picked from a list.
#include <array>
#include <cstdint>
#include <string>

#include "zorva/base/geometry.h"

namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::inspect {

// The node ID text, with " — {label}" once the label cache holds a non-empty label.
std::string node_display_name(const workbench::window::ViewArea& state, std::uint32_t node);
// The node's degrees in a line: "out {} · in {}", or "degree {}" on an undirected dataset.
std::string degree_text(const store::dataset::Dataset& dataset, std::uint32_t node);
// The zoom that shows a node picked from a list: never lower than `zoom`, else the canvas
// width in physical pixels over max(0.002 × the layout's larger side, 30).
double framing_zoom(double zoom, float canvas_width, const geometry::Rect& bounds);
// Selects the node as a canvas click does and flies the camera to it, zooming in (never
// out) by `framing_zoom`. Row clicks, group members and the comparison lists use it.
void show_node(workbench::state::WindowState& state, std::uint32_t node);

}  // namespace zorva::app::inspect
