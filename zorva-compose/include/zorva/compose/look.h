#pragma once
// The look of a composition: what is drawn and how it is lit. Lengths are reference pixels
// (pixels of a frame 1080 pixels high); the renderer scales them to the output.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/base/json.h"

namespace zorva::compose {

// Numbers of a composition are finite: a number beyond the type's range is refused where it
// stands, so that whatever is read can be written and read again.
template <class T>
struct FiniteNumber {
  template <class De>
  static bool read(De& de, T& out) {
    if (!json::Codec<T>::read(de, out)) return false;
    return std::isfinite(out) || de.fail_here(json::Error::syntax(json::ErrorCode::NumberOutOfRange, 0, 0));
  }
  static void write(json::Writer& w, T v) { json::Codec<T>::write(w, v); }
};
using FiniteF32 = FiniteNumber<float>;
using FiniteF64 = FiniteNumber<double>;

struct FiniteRgb {
  template <class De>
  static bool read(De& de, std::array<float, 3>& out) {
    json::Expected exp = json::Expected::counted(json::Expected::Form::ArrayOfLength, 3);
    return de.read_seq(exp, [&](auto& seq) {
      for (std::size_t i = 0; i < 3; ++i) {
        json::Next n = seq.next([&](auto& d) { return FiniteF32::read(d, out[i]); });
        if (n == json::Next::Fail) return false;
        if (n == json::Next::End) return seq.fail(json::Error::invalid_length(i, exp));
      }
      return true;
    });
  }
  static void write(json::Writer& w, const std::array<float, 3>& v) {
    w.begin_array();
    for (float e : v) w.number(e);
    w.end_array();
  }
};

struct Look {
  std::string preset = "soft-glow";
  std::array<float, 3> background{0.0f, 0.0f, 0.0f};  // sRGB components
  bool nodes = true;
  float node_scale = 1.0f;
  float node_shading = 0.6f;
  float node_glow = 0.5f;
  float zoom_scaling = 0.0f;
  bool edges = true;
  float edge_width = 0.9f;
  float edge_opacity = 0.25f;
  float curvature = 0.15f;
  float gradient = 1.0f;
  float edge_glow = 0.1f;
  float glow_radius = 24.0f;
  float bloom = 0.5f;
  float exposure = 0.0f;  // stops
  float twinkle = 0.0f;
  float twinkle_rate = 0.15f;
  float pulses = 0.0f;
  float pulse_speed = 120.0f;
  float pulse_spacing = 360.0f;
  float pulse_share = 0.25f;

  friend bool operator==(const Look&, const Look&) = default;
};

constexpr auto describe(json::Tag<Look>) {
  using R = Look;
  using F = FiniteF32;
  return json::record<R>(
      "Look", json::field("preset", &R::preset, "name of the preset last applied").with_default(),
      json::field<FiniteRgb>("background", &R::background, "background colour, sRGB").with_default(),
      json::field("nodes", &R::nodes, "nodes are drawn").with_default(),
      json::field<F>("node_scale", &R::node_scale, "multiplier of the style's node sizes").with_default(),
      json::field<F>("node_shading", &R::node_shading, "0 flat discs, 1 shaded spheres").with_default(),
      json::field<F>("node_glow", &R::node_glow, "halo of light around nodes").with_default(),
      json::field<F>("zoom_scaling", &R::zoom_scaling, "how node size follows the zoom").with_default(),
      json::field("edges", &R::edges, "edges are drawn").with_default(),
      json::field<F>("edge_width", &R::edge_width, "edge stroke width, reference pixels").with_default(),
      json::field<F>("edge_opacity", &R::edge_opacity, "edge opacity").with_default(),
      json::field<F>("curvature", &R::curvature, "signed bend of edges").with_default(),
      json::field<F>("gradient", &R::gradient, "0 source colour, 1 source to target").with_default(),
      json::field<F>("edge_glow", &R::edge_glow, "light emitted by edges").with_default(),
      json::field<F>("glow_radius", &R::glow_radius, "bloom radius, reference pixels").with_default(),
      json::field<F>("bloom", &R::bloom, "strength of the bloom").with_default(),
      json::field<F>("exposure", &R::exposure, "exposure in stops").with_default(),
      json::field<F>("twinkle", &R::twinkle, "strength of node flares").with_default(),
      json::field<F>("twinkle_rate", &R::twinkle_rate, "flares per second of one node").with_default(),
      json::field<F>("pulses", &R::pulses, "brightness of pulses along edges").with_default(),
      json::field<F>("pulse_speed", &R::pulse_speed, "pulse speed, reference pixels per second").with_default(),
      json::field<F>("pulse_spacing", &R::pulse_spacing, "distance between pulses, reference pixels")
          .with_default(),
      json::field<F>("pulse_share", &R::pulse_share, "share of edges that carry pulses").with_default());
}

enum class LookPreset : std::uint8_t { Ink, SoftGlow, Luminous };

constexpr auto describe(json::Tag<LookPreset>) {
  return json::enumeration<LookPreset>("LookPreset", json::variant(LookPreset::Ink, "ink", "Ink"),
                                       json::variant(LookPreset::SoftGlow, "soft-glow", "SoftGlow"),
                                       json::variant(LookPreset::Luminous, "luminous", "Luminous"));
}

// The fourteen properties the sliders and the animation script set by value.
enum class AnimatedProperty : std::uint8_t {
  NodeScale,
  NodeShading,
  NodeGlow,
  EdgeWidth,
  EdgeAlpha,
  Curvature,
  Gradient,
  EdgeGlow,
  GlowRadius,
  Bloom,
  Exposure,
  Twinkle,
  Pulses,
  PulseSpeed,
};
inline constexpr std::size_t kAnimatedCount = 14;

namespace look {

struct PropertyInfo {
  std::string_view script_name;
  float Look::*field;
  float low, high;
};
const PropertyInfo& info(AnimatedProperty p);
// The property whose script name is `name`, byte for byte.
bool find_property(std::string_view name, AnimatedProperty& out);

void apply_preset(LookPreset preset, Look& look);
// Clamps to the property's range and stores it.
void set_animated(AnimatedProperty p, Look& look, float value);
float get_animated(AnimatedProperty p, const Look& look);

}  // namespace look

namespace style_spec {
// A look document (the `--look` file): keys in file order, a repeated key refused, every
// error with its line and column.
Result<Look, std::string> read_look(std::string_view text);
// What read_look holds at most beyond the text: a look's only growing part is its preset's
// name, so at most the bytes of the text's strings.
std::uint64_t look_parse_holds(std::string_view text);
}  // namespace style_spec

}  // namespace zorva::compose
