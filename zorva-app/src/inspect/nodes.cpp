/*
 * Builds the name and degree texts of a node and flies the camera to a node picked from a list.
 * The name joins the ID text with a label from the view's cache. The flight selects the node
 * first, then aims at its layout position, with the zoom going through framing_zoom to
 * ui::member_zoom. Without an open view the name is empty and the flight does nothing.
 */
#include "inspect/nodes.h"

#include <algorithm>
#include <cmath>

#include "inspect/sections.h"
#include "kit/text.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/labels.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::inspect {

namespace ws = workbench::state;

std::string degree_text(const store::dataset::Dataset& ds, std::uint32_t node) {
  using store::dataset::DegreeKind;
  if (!ds.directed()) return "degree " + std::to_string(store::dataset::degree(ds, DegreeKind::Total, node));
  return "out " + std::to_string(store::dataset::degree(ds, DegreeKind::Out, node)) + " · in " +
         std::to_string(store::dataset::degree(ds, DegreeKind::In, node));
}

std::string node_display_name(const workbench::window::ViewArea& s, std::uint32_t node) {
  if (!s.view) return {};
  std::string id = store::ids::node_id_text(*workbench::window::view_dataset(*s.view).dataset, node);
  const auto& labels = workbench::window::view_labels(*s.view).label_cache;
  const auto found = labels.find(node);
  // An entry can hold a null or empty label, and then the ID stands alone.
  if (found != labels.end() && found->second && !found->second->empty()) {
    std::string room;
    id.append(" — ").append(text::shown(*found->second, room));
  }
  return id;
}

double framing_zoom(double zoom, float canvas_width, const geometry::Rect& bounds) {
  const double w = static_cast<double>(bounds.max_x) - bounds.min_x, h = static_cast<double>(bounds.max_y) - bounds.min_y;
  // A NaN side gives way to the other one, as std::max would return its first argument whenever a
  // NaN is compared. If both are NaN, member_zoom gets a NaN extent and keeps the current zoom.
  const double extent = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
  return ui::member_zoom(zoom, canvas_width, extent);
}

void show_node(ws::WindowState& s, std::uint32_t node) {
  const workbench::window::ViewArea& va = ws::view_area(s);
  if (!va.view) return;
  ws::apply_or_notify(s, ws::select_node(s, node));
  const workbench::window::ViewLayout& layout = workbench::window::view_layout(*va.view);
  // The selection above stands even without a layout; just the camera move is skipped.
  if (!layout.positions) return;
  const auto& p = (*layout.positions->positions)[node];
  const double zoom = workbench::window::view_camera(*va.view).camera.zoom;
  const workbench::window::Camera framed{{p[0], p[1]}, framing_zoom(zoom, va.canvas_size[0], layout.positions->bounds)};
  ws::apply_or_notify(s, ws::look_at(s, framed));
}

}  // namespace zorva::app::inspect
