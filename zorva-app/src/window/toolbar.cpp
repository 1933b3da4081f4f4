/*
 * Draws a vertical strip of icon buttons and turns clicks into fields of the caller's request: a
 * zoom factor, a fit flag and the lasso, edge and label switches.
 */
#include "window/toolbar.h"

#include "kit/kit.h"

namespace zorva::app::ui {

void canvas_toolbar(ToolbarRequest& r) {
  const auto gap = [] { ImGui::Dummy(ImVec2(1.0f, 2.0f)); };
  // Each button noted by its help text, which is all it has for a label.
  const auto button = [](kit::IconKind icon, bool on, std::string_view help) {
    const kit::Response b = kit::icon_button(icon, on, help);
    kit::current().note(help, b.rect);
    return b;
  };
  if (button(kit::IconKind::Plus, false, "Zoom in  +").clicked) r.zoom = 1.4;
  gap();
  // 1/1.4, so zooming in and then out multiplies back to 1.
  if (button(kit::IconKind::Minus, false, "Zoom out  \u2212").clicked) r.zoom = 0.7142857142857143;
  gap();
  if (button(kit::IconKind::FrameCorners, false, "Fit the graph  F").clicked) r.fit = true;
  gap();
  ImGui::Separator();
  gap();
  // Flipped in place, while edges and labels only report that a toggle was asked for.
  if (button(kit::IconKind::Lasso, r.lasso_tool, "Lasso select (or Shift-drag)").clicked) r.lasso_tool = !r.lasso_tool;
  gap();
  if (button(kit::IconKind::Edges, r.edges_on, "Edges  E").clicked) r.toggle_edges = true;
  gap();
  if (button(kit::IconKind::Text, r.labels_on, "Labels  L").clicked) r.toggle_labels = true;
}

}  // namespace zorva::app::ui
