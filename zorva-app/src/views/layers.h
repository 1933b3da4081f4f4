#pragma once
// What the view paints over the graph on the canvas: the region and meta-graph layers of a
// categorical colouring, the meta-node overlay and the suggested links. The canvas calls
// paint_canvas_layers once per frame, after the graph and before its own overlays.
#include <array>
#include <cstdint>
#include <vector>

struct ImDrawList;
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::views {

// Both layers, the meta-nodes, then the suggested links, into `dl` clipped to `rect` (x0, y0,
// x1, y1 in points).
void paint_canvas_layers(workbench::state::WindowState& state, ImDrawList& dl, const std::array<float, 4>& rect,
                         float ppp);

namespace layer {

// Regions (with its composite variant) or, once communities are small on screen, the
// meta-graph. Starts the jobs that keep their data current.
void paint(workbench::state::WindowState& state, ImDrawList& dl, const std::array<float, 4>& rect, float ppp);
// Every meta-node as a ring with its name and size, joined by their edge counts.
void paint_meta_nodes(const workbench::state::WindowState& state, ImDrawList& dl, const std::array<float, 4>& rect,
                      float ppp);

// Whether the meta-graph replaces the members at the current zoom.
bool meta_graph_shown(const workbench::state::WindowState& state);
// A pair's net direction is drawn once one way outweighs the other by more than a quarter.
bool net_arrow(std::uint64_t forward, std::uint64_t backward);
// Keeps a label box (x0, y0, x1, y1) that lies inside `canvas` and meets none placed so far
// (touching counts as meeting); true when it was kept.
using Box = std::array<float, 4>;
bool place_label(std::vector<Box>& placed, const Box& box, const Box& canvas);

}  // namespace layer
}  // namespace zorva::app::views
