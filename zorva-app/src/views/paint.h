#pragma once
// Drawing helpers of the view windows: premultiplied colours, text at a size, and the
// chart axes, titles and value chips.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/render/style/color.h"
#include "zorva/workbench/views/charts.h"
#include "zorva/workbench/views/flows.h"

namespace zorva::app::views {

// A premultiplied RGBA colour as the painter blends it (straight alpha).
ImU32 pm(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
inline ImU32 pm(const std::array<std::uint8_t, 4>& c) { return pm(c[0], c[1], c[2], c[3]); }
// A packed colour (red in the lowest byte).
inline ImU32 pm(std::uint32_t packed) { return pm(render::style::unpack_bytes(packed)); }
inline ImU32 grey(std::uint8_t v) { return pm(v, v, v, v); }
inline constexpr std::array<std::uint8_t, 4> kText{237, 237, 237, 255};
inline constexpr std::array<std::uint8_t, 4> kCaption{127, 127, 127, 255};

ImVec2 text_size(float size, std::string_view text);
void text_at(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text);
// The kit's 11-point grey label (wrapped, or on one line); whether it is hovered.
bool caption(std::string_view text, bool wrap = false);

using geometry::Rect;
void draw_x_axis(ImDrawList* dl, const Rect& plot, const std::vector<workbench::charts::AxisTick>& ticks);
void draw_y_axis(ImDrawList* dl, const Rect& plot, const std::vector<workbench::charts::AxisTick>& ticks);
void axis_titles(ImDrawList* dl, const Rect& plot, std::string_view horizontal, std::string_view vertical);
// Where a chip sits on x: its left edge there, centred, or its right edge there.
enum class ChipAlign : std::uint8_t { Left, Centre, Right };
// A value in a chip at (x, y); vertically centred on y, else its top there.
void value_chip(ImDrawList* dl, float x, float y, ChipAlign align, bool v_centre, std::string_view text);
// One flow band as a filled mesh (two triangles per step) in one colour.
void paint_ribbon(ImDrawList* dl, const workbench::flows::Band& band, ImU32 color);
// The width of the widest label at 11 points, at least 14, plus 10; 24 without labels.
float label_margin(const std::vector<workbench::charts::AxisTick>& ticks);

}  // namespace zorva::app::views
