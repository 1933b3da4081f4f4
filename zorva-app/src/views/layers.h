#pragma once
// What the view paints over the graph on the canvas: the region and meta-graph layers of a
// categorical colouring, the meta-node overlay and the suggested links. The canvas calls
// paint_canvas_layers once per frame, after the graph and before its own overlays.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/base/geometry.h"

struct ImDrawList;
namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::workbench::labels {
class LabelPass;
}

namespace zorva::app::ui {
struct CanvasLayerMemory;
}

namespace zorva::app::views {

// Both layers, the meta-nodes, then the suggested links, into `dl` clipped to `rect` (x0, y0,
// x1, y1 in points). Their labels go into the frame's `labels` first: the meta-nodes' whatever
// they meet, the regions' and communities' where they meet none before them.
void paint_canvas_layers(workbench::state::WindowState& state, ui::CanvasLayerMemory& memory, ImDrawList& dl,
                         const geometry::Rect& rect, float ppp, workbench::labels::LabelPass& labels);
// The same with a pass of their own.
void paint_canvas_layers(workbench::state::WindowState& state, ui::CanvasLayerMemory& memory, ImDrawList& dl,
                         const geometry::Rect& rect, float ppp);

namespace layer {

// Regions (with its composite variant) or, once communities are small on screen, the
// meta-graph. Starts the jobs that keep their data current.
void paint(workbench::state::WindowState& state, ui::CanvasLayerMemory& memory, ImDrawList& dl,
           const geometry::Rect& rect, float ppp, workbench::labels::LabelPass& labels);
// Every meta-node as a ring with its name and size, joined by their edge counts. Its labels
// are claimed in `labels` by claim_meta_node_labels, before anything else is placed.
void paint_meta_nodes(const workbench::window::ViewArea& state, ImDrawList& dl, const geometry::Rect& rect,
                      float ppp);
void claim_meta_node_labels(const workbench::window::ViewArea& state, const geometry::Rect& rect, float ppp,
                            workbench::labels::LabelPass& labels);

// Whether the meta-graph replaces the members at the current zoom.
bool meta_graph_shown(const workbench::window::ViewArea& state);
// A pair's net direction is drawn once one way outweighs the other by more than a quarter.
bool net_arrow(std::uint64_t forward, std::uint64_t backward);
// A meta-node pair's label: "{} → · ← {}" with both directions' counts, or the one count of an
// undirected pair (whose table holds it both ways).
std::string pair_text(std::uint64_t forward, std::uint64_t backward, bool directed);

}  // namespace layer
}  // namespace zorva::app::views
