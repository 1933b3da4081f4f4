/*
 * Ties each animated property to its Look field, script name and range through one constant table,
 * which the name lookup, the clamped write and the read all go through. A Look can also be filled
 * from a preset's row or parsed from JSON text. Nothing here keeps state between calls.
 */
#include "zorva/compose/look.h"

#include <algorithm>
#include <array>

#include "zorva/base/json/held.h"

namespace zorva::compose {
namespace look {
namespace {

// Row i belongs to the AnimatedProperty of value i: info() indexes by it and find_property() casts
// the index back, so reordering rows without the enum would make a name drive another field.
constexpr std::array<PropertyInfo, kAnimatedCount> kProperties{{
    {"node-scale", &Look::node_scale, 0.0f, 20.0f},
    {"node-shading", &Look::node_shading, 0.0f, 1.0f},
    {"node-glow", &Look::node_glow, 0.0f, 8.0f},
    {"edge-width", &Look::edge_width, 0.05f, 20.0f},
    {"edge-alpha", &Look::edge_opacity, 0.0f, 1.0f},
    {"curvature", &Look::curvature, -1.0f, 1.0f},
    {"gradient", &Look::gradient, 0.0f, 1.0f},
    {"edge-glow", &Look::edge_glow, 0.0f, 8.0f},
    {"glow-radius", &Look::glow_radius, 1.0f, 400.0f},
    {"bloom", &Look::bloom, 0.0f, 8.0f},
    {"exposure", &Look::exposure, -6.0f, 6.0f},
    {"twinkle", &Look::twinkle, 0.0f, 8.0f},
    {"pulses", &Look::pulses, 0.0f, 8.0f},
    {"pulse-speed", &Look::pulse_speed, 0.0f, 5000.0f},
}};

struct PresetRow {
  float node_shading, node_glow, edge_width, edge_opacity, curvature, edge_glow, glow_radius, bloom;
};
constexpr std::array<PresetRow, 3> kPresets{{
    {0.3f, 0.0f, 0.7f, 0.3f, 0.12f, 0.0f, 24.0f, 0.0f},
    {0.6f, 0.5f, 0.9f, 0.25f, 0.15f, 0.1f, 24.0f, 0.5f},
    {0.8f, 0.9f, 1.1f, 0.35f, 0.2f, 0.6f, 36.0f, 1.0f},
}};

}  // namespace

const PropertyInfo& info(AnimatedProperty p) { return kProperties[static_cast<std::size_t>(p)]; }

// Names match exactly; on a miss out keeps its old value.
bool find_property(std::string_view name, AnimatedProperty& out) {
  for (std::size_t i = 0; i < kProperties.size(); ++i) {
    if (kProperties[i].script_name == name) {
      out = static_cast<AnimatedProperty>(i);
      return true;
    }
  }
  return false;
}

// Overwrites every field listed in kProperties except node_scale and pulse_speed, so single
// settings have to be made after the preset to survive.
void apply_preset(LookPreset preset, Look& look) {
  look.preset = std::string(json::text_of(preset));
  const PresetRow& r = kPresets[static_cast<std::size_t>(preset)];
  look.node_shading = r.node_shading;
  look.node_glow = r.node_glow;
  look.edge_width = r.edge_width;
  look.edge_opacity = r.edge_opacity;
  look.curvature = r.curvature;
  look.edge_glow = r.edge_glow;
  look.glow_radius = r.glow_radius;
  look.bloom = r.bloom;
  look.gradient = 1.0f;
  look.exposure = 0.0f;
  look.twinkle = 0.0f;
  look.pulses = 0.0f;
}

// Out-of-range values are clamped, not refused: a curvature of 3 is stored as 1, and NaN as -1.
void set_animated(AnimatedProperty p, Look& look, float value) {
  const PropertyInfo& i = info(p);
  // NaN stays out: it would pass both comparisons.
  float v = std::isnan(value) ? i.low : std::min(std::max(value, i.low), i.high);
  look.*(i.field) = v;
}

float get_animated(AnimatedProperty p, const Look& look) { return look.*(info(p).field); }

}  // namespace look

namespace style_spec {

Result<Look, std::string> read_look(std::string_view text) {
  auto r = json::from_text<Look>(text);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

// Only strings are charged here; scalars, keys and containers add nothing to the bound.
std::uint64_t look_parse_holds(std::string_view text) {
  return json::held_bound(text, {.scalar = 0, .string = json::kStringHeap, .key = 0, .container = 0});
}

}  // namespace style_spec
}  // namespace zorva::compose
