/*
 * Turns widget state, sizes and times into the colours and positions that drawing code needs.
 * Nothing is stored between calls, so a result follows from the arguments alone, and the functions
 * can be called in any order. Colours stay premultiplied through the look functions and blend, and
 * straight converts them for the toolkit. Spans are measured from the left edge of their row or
 * bar, while track and progress results are fractions that the caller scales.
 */
#include "kit/look.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorva/render/style/color.h"

namespace zorva::app::kit {

std::uint32_t straight(Rgba c, float opacity) {
  const float a = static_cast<float>(c.a) * std::clamp(opacity, 0.0f, 1.0f);
  // Leaving here for a zero alpha also keeps the division in unpremultiply from dividing by zero.
  if (c.a == 0 || a <= 0.0f) return 0;
  // Divides by the colour's own alpha, not the one scaled by opacity, so opacity fades a colour
  // without shifting it: {11, 11, 11, 11} at opacity 0.5 becomes white with alpha 6.
  const auto unpremultiply = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(255.0f, std::round(static_cast<float>(v) * 255.0f / c.a)));
  };
  const auto alpha = static_cast<std::uint8_t>(std::min(255.0f, std::round(a)));
  return IM_COL32(unpremultiply(c.r), unpremultiply(c.g), unpremultiply(c.b), alpha);
}

Rgba from_straight(std::uint32_t color) {
  using render::style::premultiply;
  const auto [r, g, b, a] = render::style::unpack_bytes(color);
  return {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
}

Rgba blend(Rgba off, Rgba on, float t) {
  const auto one = [t](std::uint8_t a, std::uint8_t b) {
    // The added 0.5 makes the truncating cast round to the nearest byte: 31 to 237 at t = 0.5
    // gives 134.5, stored as 134.
    const float v = static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {one(off.r, on.r), one(off.g, on.g), one(off.b, on.b), one(off.a, on.a)};
}

Rgba from_unit(float r, float g, float b) {
  using render::style::unit_byte;
  return {unit_byte(r), unit_byte(g), unit_byte(b), 255};
}

float ease_out_cubic(float u) {
  const float v = std::clamp(u, 0.0f, 1.0f) - 1.0f;
  return 1.0f + v * v * v;
}

ButtonMetrics button_metrics(ButtonSize size) {
  if (size == ButtonSize::Compact) return {11, 20, 10, 15, 16};
  return {12, 24, 11, 16, 18};
}

float button_width(ButtonSize size, float label_width, bool has_icon) {
  const ButtonMetrics m = button_metrics(size);
  return label_width + (has_icon ? m.icon_advance : 0.0f) + m.padding;
}

ButtonLook button_look(ButtonKind kind, bool hovered, bool pressed) {
  switch (kind) {
    case ButtonKind::Primary:
      // Primary and Quiet ignore `pressed`; Secondary uses it for the fill alone, where it wins
      // over hover.
      return {hovered ? ink::white : ink::bright, {}, ink::dark};
    case ButtonKind::Secondary:
      return {pressed ? veil(23) : hovered ? veil(17) : veil(11), hovered ? veil(36) : veil(22), ink::bright};
    case ButtonKind::Quiet:
      break;
  }
  return {hovered ? veil(13) : Rgba{}, {}, hovered ? ink::bright : ink::dim};
}

ToggleLook toggle_look(float t, bool hovered, float width) {
  // Hover tints the off colour only, so its effect fades out as t nears 1. The knob's position
  // runs from 7 to width − 7: 7, 12 and 17 for t = 0, 0.5 and 1 at width 24.
  return {blend(hovered ? veil(41) : veil(31), ink::bright, t), blend({140, 140, 140, 255}, ink::dark, t),
          7.0f * (1.0f - t) + (width - 7.0f) * t};
}

float segmented_width(float available, std::size_t options) {
  return std::max(available, 40.0f * static_cast<float>(options));
}

std::vector<Span> segment_spans(float row_width, std::size_t options) {
  std::vector<Span> out;
  const float m = static_cast<float>(std::max<std::size_t>(options, 1));
  // What the insets and gaps leave is shared equally: 128 px with 3 options gives (128 − 4 − 4) /
  // 3 = 40, so the spans are 2–42, 44–84 and 86–126. Counting at least one option avoids dividing
  // by zero.
  const float w = (row_width - 4.0f - 2.0f * (m - 1.0f)) / m;
  for (std::size_t i = 0; i < options; ++i) {
    const float from = 2.0f + static_cast<float>(i) * (w + 2.0f);
    out.push_back({from, from + w});
  }
  return out;
}

float track_fraction(float pointer_x, float left, float right) {
  const float x0 = left + 5.0f, x1 = right - 5.0f;
  // The track is inset by 5 at both ends; one too short for that gives 0 instead of a division by
  // zero or a reversed range. From 0 to 110, a pointer at 30 gives 25 / 100 = 0.25.
  if (!(x1 > x0)) return 0.0f;
  return std::clamp((pointer_x - x0) / (x1 - x0), 0.0f, 1.0f);
}

double track_value(double minimum, double maximum, float fraction) {
  return minimum + (maximum - minimum) * static_cast<double>(fraction);
}

std::uint32_t track_value_u32(std::uint32_t minimum, std::uint32_t maximum, float fraction) {
  // Worked out in double, which holds each 32-bit integer exactly, then rounded: 0 to 10 at 0.26
  // gives 3.
  const double v = std::round(track_value(minimum, maximum, fraction));
  return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

float fill_fraction(double value, double minimum, double maximum) {
  if (!(maximum > minimum)) return 0.0f;
  return static_cast<float>(std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0));
}

std::vector<Span> tab_spans(float bar_width, std::size_t tabs) {
  std::vector<Span> out;
  const float n = static_cast<float>(std::max<std::size_t>(tabs, 1));
  // As in segment_spans, but with 4 px at the ends: 210 px and 3 tabs give a width of 66 and spans
  // 4–70, 72–138 and 140–206.
  const float w = (bar_width - 8.0f - 2.0f * (n - 1.0f)) / n;
  for (std::size_t k = 0; k < tabs; ++k) {
    const float from = 4.0f + static_cast<float>(k) * (w + 2.0f);
    out.push_back({from, from + w});
  }
  return out;
}

// The returned pointer is `buffer` itself, so the text lasts only as long as the caller's array.
const char* tab_badge_text(std::uint64_t count, char (&buffer)[4]) {
  buffer[0] = '\0';
  if (count == 0) return buffer;
  if (count >= 10) {
    buffer[0] = '9', buffer[1] = '+', buffer[2] = '\0';
  } else {
    buffer[0] = static_cast<char>('0' + count), buffer[1] = '\0';
  }
  return buffer;
}

Span indeterminate_segment(double t) {
  // One sweep takes 1.25 units of t. The segment's leading end runs from 0 to 1.3 with the tail
  // 0.3 behind, and clipping to 0..1 lets it grow in at the left and shrink out at the right: a
  // phase of 0.5 gives 0.35 to 0.65, and 0.9 gives 0.87 to 1.
  const double q = 0.8 * t;
  const double p = q - std::floor(q);
  const double e = 1.3 * p;
  return {static_cast<float>(std::max(e - 0.3, 0.0)), static_cast<float>(std::min(e, 1.0))};
}

std::vector<std::array<float, 2>> spinner_arc_points(std::int32_t first, std::int32_t last, float start,
                                                     std::array<float, 2> centre, float radius) {
  std::vector<std::array<float, 2>> out;
  // The 64-bit counter lets the loop end even when `last` is the largest 32-bit value.
  for (std::int64_t i = first; i <= last; ++i) {
    const float a = ((static_cast<float>(i) * 0.0625f) * 3.1415927f) * 1.2f + start;
    out.push_back({centre[0] + radius * std::cos(a), centre[1] + radius * std::sin(a)});
  }
  return out;
}

std::array<std::array<float, 2>, 17> spinner_arc(double t, float r) {
  std::array<std::array<float, 2>, 17> out{};
  // Indices 0 to 16 yield exactly the 17 points `out` holds; a wider range would make the copy
  // overrun it.
  const auto points = spinner_arc_points(0, 16, static_cast<float>(5.0 * t), {0.0f, 0.0f}, r);
  std::copy(points.begin(), points.end(), out.begin());
  return out;
}

std::vector<ShadowLayer> shadow_layers(std::uint8_t alpha, float blur, std::size_t layers) {
  std::vector<ShadowLayer> out;
  if (layers == 0 || alpha == 0) return out;
  // Stacked layers of alpha a cover 1 − (1 − a)^n: n layers reach the asked alpha inside.
  const double total = static_cast<double>(alpha) / 255.0;
  // For alpha 128 and 8 layers each layer needs about 0.083, which is byte 21. The lower limit of
  // 1 below keeps a faint shadow from rounding away to nothing.
  const double each = 1.0 - std::pow(1.0 - total, 1.0 / static_cast<double>(layers));
  const auto byte = static_cast<std::uint8_t>(std::clamp(std::round(each * 255.0), 1.0, 255.0));
  for (std::size_t k = 0; k < layers; ++k) {
    // Sampling at layer centres spreads the outsets evenly about the card's edge: a blur of 16
    // with 8 layers gives 7, 5, 3 and so on down to −7.
    const double at = (static_cast<double>(k) + 0.5) / static_cast<double>(layers);
    out.push_back({static_cast<float>(blur * (0.5 - at)), byte});
  }
  return out;
}

SwatchLook swatch_look(bool has_color, bool highlighted) {
  if (has_color) return {highlighted ? veil(90) : veil(30), false};
  return {highlighted ? veil(110) : veil(70), true};
}

std::size_t ramp_entry(std::size_t column, std::size_t n) {
  // Without this, n − 1 would wrap around for an empty list.
  if (n == 0) return 0;
  // Column 64 lands on the last entry. With 5 colours, column 32 takes entry 2, and column 8 falls
  // on 0.5, which rounds up to entry 1.
  const double pos = static_cast<double>(column) / 64.0 * static_cast<double>(n - 1);
  return std::min(static_cast<std::size_t>(std::round(pos)), n - 1);
}

}  // namespace zorva::app::kit
