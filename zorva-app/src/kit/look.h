#pragma once
// The kit's look: colours (bytes with red, green and blue premultiplied by alpha), their
// conversion to the toolkit's straight-alpha colours, and the pure geometry of each widget,
// kept apart from the drawing so that sizes and colours can be checked without a frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::app::kit {

// A colour whose red, green and blue are premultiplied by alpha: {11, 11, 11, 11} is white
// at an opacity of 11/255.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend constexpr bool operator==(Rgba, Rgba) = default;
};

// White at an opacity of v/255 (premultiplied, so every byte is v).
constexpr Rgba veil(std::uint8_t v) { return {v, v, v, v}; }

namespace ink {
inline constexpr Rgba bright{237, 237, 237, 255};
inline constexpr Rgba dim{158, 158, 158, 255};
inline constexpr Rgba caption{127, 127, 127, 255};
inline constexpr Rgba dark{0, 0, 0, 255};
inline constexpr Rgba white{255, 255, 255, 255};
}  // namespace ink

// The toolkit's 32-bit colour (straight alpha, red in the low byte) of `c`, its alpha
// multiplied by `opacity` (the area's opacity).
std::uint32_t straight(Rgba c, float opacity = 1.0f);

// The kit colour of a toolkit colour (straight alpha): red, green and blue each multiplied
// by its alpha and rounded to the nearest byte.
Rgba from_straight(std::uint32_t color);

// Each byte blended alone: off × (1 − t) + on × t + 0.5, clamped and truncated.
Rgba blend(Rgba off, Rgba on, float t);

// An opaque colour from float channels, each the colour module's unit_byte.
Rgba from_unit(float r, float g, float b);

// 1 + (u − 1)³: fast at first, settling at the end.
float ease_out_cubic(float u);

// --- Buttons ---------------------------------------------------------------------------

enum class ButtonSize : std::uint8_t { Regular, Compact };
enum class ButtonKind : std::uint8_t { Primary, Secondary, Quiet };

struct ButtonMetrics {
  float text = 12, height = 24, icon = 11, icon_advance = 16, padding = 18;
};
ButtonMetrics button_metrics(ButtonSize size);
// Width of a button that does not fill its area: label plus icon advance plus padding.
float button_width(ButtonSize size, float label_width, bool has_icon);

struct ButtonLook {
  Rgba fill, outline, ink;  // alpha 0: not painted
};
ButtonLook button_look(ButtonKind kind, bool hovered, bool pressed);

// --- Switches, choices, tracks ---------------------------------------------------------

struct ToggleLook {
  Rgba track, knob;
  float knob_x;  // from the rectangle's left edge
};
// The switch's colours and knob position for the eased progress t (0 off, 1 on) in a
// rectangle `width` wide.
ToggleLook toggle_look(float t, bool hovered, float width = 24);

struct Span {
  float from = 0, to = 0;
  friend constexpr bool operator==(Span, Span) = default;
};
// Segments of a segmented row `row_width` wide (inner 2-px inset, 2-px gaps).
std::vector<Span> segment_spans(float row_width, std::size_t options);
// Width of a segmented row: the available width, but 40 px per option at least.
float segmented_width(float available, std::size_t options);

// The fraction of the track the pointer at `x` stands for, and back.
float track_fraction(float pointer_x, float left, float right);
double track_value(double minimum, double maximum, float fraction);
std::uint32_t track_value_u32(std::uint32_t minimum, std::uint32_t maximum, float fraction);
float fill_fraction(double value, double minimum, double maximum);

// Tabs of a tab bar `bar_width` wide (4-px ends, 2-px gaps), from the bar's left edge.
std::vector<Span> tab_spans(float bar_width, std::size_t tabs);
// The badge text of a tab: the digit for 1 to 9, "9+" above; empty for none or zero.
const char* tab_badge_text(std::uint64_t count, char (&buffer)[4]);

// --- Indicators ------------------------------------------------------------------------

// The indeterminate progress bar's segment at input time t, as fractions of the width.
Span indeterminate_segment(double t);
// The spinner's arc: 17 points on the circle of radius r about the origin at time t.
std::array<std::array<float, 2>, 17> spinner_arc(double t, float r);
// The arc's points for i in [first, last] (none when last < first), in 32-bit arithmetic:
// a = ((i * 0.0625) * pi) * 1.2 + start, the point centre + radius * (cos a, sin a).
std::vector<std::array<float, 2>> spinner_arc_points(std::int32_t first, std::int32_t last, float start,
                                                     std::array<float, 2> centre, float radius);

// --- Cards -----------------------------------------------------------------------------

// A soft drop shadow as layers of rounded rectangles, outermost first: each layer's
// outset from the card's edge (negative: inset) and its alpha, so that together they reach
// `alpha` in the middle and fade over `blur` pixels across the card's edge.
struct ShadowLayer {
  float outset = 0;
  std::uint8_t alpha = 0;
};
std::vector<ShadowLayer> shadow_layers(std::uint8_t alpha, float blur, std::size_t layers = 8);

// --- Swatches and ramps ----------------------------------------------------------------

struct SwatchLook {
  Rgba outline;
  bool slash;  // the empty chip's slash, in veil(90)
};
SwatchLook swatch_look(bool has_color, bool highlighted);

// The list entry each of the ramp's 65 columns takes, for a list of n colours (n ≥ 1).
std::size_t ramp_entry(std::size_t column, std::size_t n);
inline constexpr std::size_t kRampColumns = 65;

}  // namespace zorva::app::kit
