#pragma once
// Scroll bars that float over the content instead of taking width from it, and the resize
// corner of windows the user sizes: drawn and driven by the kit for every toolkit window, as
// the toolkit's own bars are zero wide and its own grip is switched off.
#include <array>
#include <cstdint>

#include "kit/look.h"

struct ImGuiContext;

namespace zorva::app::kit {

// How a bar looks as the pointer comes near it: dormant while the pointer is off its
// window, active while on the window, interacting while on the bar or dragging its handle.
enum class BarState : std::uint8_t { Dormant, Active, Interacting };

// Sizes in points; the opacities are per BarState.
struct ScrollBars {
  float width = 0, dormant_width = 0, handle_min = 0;
  // Outer: between the bar and the window's edge; inner: on the content side, still the bar's.
  float outer_margin = 0, inner_margin = 0;
  std::array<float, 3> background_opacity{}, handle_opacity{};
  Rgba background;
  // The handle at rest, under the pointer and dragged.
  std::array<Rgba, 3> handle{};
  float rounding = 0;
  // The square at the bottom right of a window that resize_corner() marks.
  float resize_corner = 0;
};

// Makes every frame of `ctx` draw and drive the floating bars and the resize corners. Once per
// context: a later call only replaces the look.
void install_scroll_bars(ImGuiContext& ctx, const ScrollBars& look);

// How far the current window's content runs, at its right end, under the lane of its
// vertical bar (0 while it shows none): what a widget that ends at the right edge leaves
// free, so that the bar never covers the end of a right-aligned value.
float bar_lane();

// Gives the current window the resize corner (call between its Begin and End, every frame;
// the window itself passes NoResize, so the toolkit's grip stays off). Its size constraints
// still apply. Does nothing where the bars are not installed.
void resize_corner();

}  // namespace zorva::app::kit
