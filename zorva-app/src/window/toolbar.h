#pragma once
// The canvas toolbar: zoom in, zoom out, fit, the lasso tool and the edge and label switches.
#include <optional>

namespace zorva::app::ui {

struct ToolbarRequest {
  std::optional<double> zoom;
  bool fit = false;
  bool lasso_tool = false;  // starts with the remembered value
  bool edges_on = false, labels_on = false;
  bool toggle_edges = false, toggle_labels = false;
};

// Adds the six buttons top to bottom into the current area.
void canvas_toolbar(ToolbarRequest& request);

}  // namespace zorva::app::ui
