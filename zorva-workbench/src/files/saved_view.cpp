/*
 * Turns a saved view into JSON text and back, refusing any view that would not survive the trip.
 * Writing checks the numbers first, then serialises a copy, parses that text again and compares
 * the two. The caller gets either the text or a message, and no file is touched here. The file
 * name check at the end stands apart from this.
 */
#include "zorva/workbench/files/saved_view.h"

#include <cmath>

namespace zorva::workbench::files {

namespace {

bool finite(double v) { return std::isfinite(v); }

template <class A>
bool all_finite(const A& values) {
  for (const auto v : values)
    if (!finite(v)) return false;
  return true;
}

// JSON has no form for NaN or infinity. The fields are listed by hand, so a new float in the style
// needs its own check here; absent optional values pass.
bool style_finite(const render::style::Style& s) {
  const auto& c = s.color;
  if (c.domain && !all_finite(*c.domain)) return false;
  if (c.classes && !all_finite(c.classes->breaks)) return false;
  for (const auto& [name, rgb] : c.category_colors)
    if (!all_finite(rgb)) return false;
  for (const auto& [n, rgb] : c.class_colors)
    if (!all_finite(rgb)) return false;
  if (!finite(s.size.min_px) || !finite(s.size.max_px)) return false;
  if (!finite(s.base_node_px) || !finite(s.edge_px) || !finite(s.edge_alpha) || !finite(s.dim_unmarked)) return false;
  if (!all_finite(s.node_color) || (s.edge_color && !all_finite(*s.edge_color))) return false;
  for (const auto& m : s.marks)
    if (!finite(m.size) || (m.color && !all_finite(*m.color))) return false;
  return true;
}

}  // namespace

Result<SavedView, json::Error> SavedView::from_json(std::string_view text) { return json::from_text<SavedView>(text); }

Result<std::string, std::string> saved_view_json(const SavedView& view) {
  const bool camera_ok = !view.camera || (all_finite(view.camera->center) && finite(view.camera->zoom));
  if (!camera_ok || !style_finite(view.style))
    return fail(std::string("the view holds a number that is not finite; nothing was written"));
  SavedView written = view;
  written.style.color.view.reset();  // a run-time value, never stored
  std::string text = json::to_pretty(written);
  // What is written must read back as the view; anything else is not saved.
  auto back = SavedView::from_json(text);
  if (!back) return fail("the view would not read back: " + back.error().text());
  // Compared with the copy, not with the argument, whose run-time value was cleared and would
  // otherwise count as a difference.
  if (!(*back == written)) return fail(std::string("the view would not read back as it is"));
  return text;
}

// Refuses both slashes and the colon on every platform: run.1 passes, a/b and C:x do not.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace zorva::workbench::files
