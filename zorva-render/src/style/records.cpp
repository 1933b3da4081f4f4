/*
 * Compares and prints style records, and repairs the numbers in a Style or Camera in place. The
 * sanitize overloads replace non-finite numbers by defaults or fixed values and clamp sizes and
 * fractions to their ranges. They report nothing to the caller, so a repaired value looks like one
 * that was set.
 */
#include <algorithm>
#include <cmath>

#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"

namespace zorva::render::style {

// Without ids this returns one shared empty list, so the reference is valid in both cases. With
// ids it refers to that list and must not outlive it.
const std::vector<std::string>& NodeList::items() const {
  static const std::vector<std::string> kEmpty;
  return ids ? *ids : kEmpty;
}

// Equal ids settle it at once. Otherwise the contents decide, so a list without ids equals one
// whose ids are empty.
bool operator==(const NodeList& a, const NodeList& b) {
  if (a.ids == b.ids) return true;
  return a.items() == b.items();
}

std::string debug_fmt(const NodeList& v, bool pretty) { return json::debug_text(v.items(), pretty); }

std::string debug_fmt(const ColorMap& v, bool pretty) {
  using json::debug_text;
  // Fields are listed by hand and printed in this order; a new member shows up only once it is
  // added here.
  format::DebugStruct s("ColorMap", pretty);
  s.field("source", debug_text(v.source, pretty))
      .field("scale", debug_text(v.scale, pretty))
      .field("palette", debug_text(v.palette, pretty))
      .field("domain", debug_text(v.domain, pretty))
      .field("categorical", debug_text(v.categorical, pretty))
      .field("group_rule", debug_text(v.group_rule, pretty))
      .field("top_k", debug_text(v.top_k, pretty))
      .field("view", debug_text(v.view, pretty))
      .field("cvd_sim", debug_text(v.cvd_sim, pretty))
      .field("classes", debug_text(v.classes, pretty))
      .field("category_colors", debug_text(v.category_colors, pretty))
      .field("class_colors", debug_text(v.class_colors, pretty));
  return s.finish();
}

std::string debug_fmt(const LegendCategory& v, bool pretty) {
  using json::debug_text;
  return format::DebugTuple("", pretty)
      .field(debug_text(v.name, pretty))
      .field(debug_text(v.color, pretty))
      .field(debug_text(v.count, pretty))
      .finish();
}

namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Sizes stay above 0: the smallest size a command can leave is clamped up to this.
constexpr float kMinSizePx = 0.1f;

// NaN and infinities take the fallback, while finite values are raised to the minimum: -3 becomes
// 0.1.
float size_px(float v, float fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::max(v, kMinSizePx);
}

// The finite check comes first because std::clamp would let a NaN through.
float unit(float v, float fallback) { return std::clamp(finite_or(v, fallback), 0.0f, 1.0f); }

// Finite channels outside 0..1 are left as they are.
void sanitize_rgb(Rgb& c) {
  for (float& x : c) x = finite_or(x, 0.0f);
}

}  // namespace

void sanitize(Style& s) {
  // A default-constructed style supplies the fallbacks, so they follow the defaults declared in
  // the type.
  const Style d;
  ColorMap& cm = s.color;
  // One bad bound drops the whole domain, since the other bound alone defines no range.
  if (cm.domain && !(std::isfinite((*cm.domain)[0]) && std::isfinite((*cm.domain)[1]))) cm.domain.reset();
  if (cm.classes) {
    auto& b = cm.classes->breaks;
    b.erase(std::remove_if(b.begin(), b.end(), [](double x) { return !std::isfinite(x); }), b.end());
  }
  for (auto& [name, c] : cm.category_colors) sanitize_rgb(c);
  for (auto& [k, c] : cm.class_colors) sanitize_rgb(c);
  s.size.min_px = size_px(s.size.min_px, d.size.min_px);
  s.size.max_px = size_px(s.size.max_px, d.size.max_px);
  s.base_node_px = size_px(s.base_node_px, d.base_node_px);
  s.edge_px = size_px(s.edge_px, d.edge_px);
  s.edge_alpha = unit(s.edge_alpha, d.edge_alpha);
  sanitize_rgb(s.node_color);
  if (s.edge_color) sanitize_rgb(*s.edge_color);
  for (Mark& m : s.marks) {
    if (m.color) sanitize_rgb(*m.color);
    // A non-finite multiplier becomes 1, and a finite one such as 25 is cut to 10.
    m.size = std::clamp(finite_or(m.size, 1.0f), 0.1f, 10.0f);
  }
  s.dim_unmarked = unit(s.dim_unmarked, 0.0f);
}

// The centre is reset as a pair even if one coordinate is bad. A zero, negative or non-finite zoom
// becomes 1.
void sanitize(Camera& c) {
  if (!std::isfinite(c.center[0]) || !std::isfinite(c.center[1])) c.center = {0.0, 0.0};
  if (!std::isfinite(c.zoom) || !(c.zoom > 0.0)) c.zoom = 1.0;
}

}  // namespace zorva::render::style
