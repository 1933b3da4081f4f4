#pragma once
// Node labels: the texts of the style's label field for the nodes that may show one (the
// packet's nodes, the selection, the focus, the search hits, labelled marks in view),
// fetched off the user-interface thread and kept in the view's label cache.
#include <array>

#include "zorva/base/geometry.h"

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {

struct WindowState;

// Asks a label reader for the candidates not yet cached or pending (at most 4000); never
// reports an error (a reader's failure arrives as the notice "labels: {}").
void request_labels(WindowState& state);

// The world rectangle of the part of the canvas no panel covers: min x, min y, max x, max y.
geometry::Rect visible_world_rect(const window::ViewArea& state);

}  // namespace zorva::workbench::state
