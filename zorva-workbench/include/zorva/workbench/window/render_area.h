#pragma once
// The Render workspace's area of a window: its compositions, panes and jobs.
#include "zorva/workbench/render_tab/tab.h"

namespace zorva::workbench::window {

struct RenderArea {
  render_tab::RenderTab render_tab;
};

}  // namespace zorva::workbench::window
