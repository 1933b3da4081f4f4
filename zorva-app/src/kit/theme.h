#pragma once
// The workbench's typefaces and its dark style: the fallback fonts found on the system for
// glyphs the carried faces (headless/faces.h) lack, and the toolkit style values the panels
// are drawn with.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/look.h"
#include "kit/scroll.h"
#include "zorva/base/geometry.h"

struct ImDrawList;
struct ImGuiContext;
struct ImGuiStyle;

namespace zorva::app::theme {

// The floating windows' and panels' fill (premultiplied): the painter frosts what lies
// behind every fill in this tint (glass::fill below).
inline constexpr kit::Rgba kGlassTint{15, 15, 16, 189};

// A fallback font read from the system, for glyphs the carried faces lack.
struct Fallback {
  std::string name;  // "unicode-fallback", "arabic-fallback" or "symbol-fallback"
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// The wide-coverage candidates in the order they are tried; with `windir` set, the ones under
// C:\Windows are looked for in that folder instead.
std::vector<std::filesystem::path> wide_candidates(const char* windir);

// The fallbacks that read, in the order "unicode-fallback", "arabic-fallback",
// "symbol-fallback"; logs one warning when no wide-coverage font exists.
std::vector<Fallback> find_fallbacks(const char* windir);

// A line: its width in points and colour.
struct Stroke {
  float width = 0;
  kit::Rgba color;
  friend constexpr bool operator==(Stroke, Stroke) = default;
};

// How a widget is drawn in one state: the stroke around its frame (background stroke), the
// stroke of its text and marks (foreground stroke), the fill of frames, checkboxes and
// slider rails (fill) and the lighter fill of buttons and list rows (weak fill).
struct WidgetLook {
  Stroke background, foreground;
  kit::Rgba fill, weak_fill;
  float rounding = 3, expansion = 0;
};

enum class WidgetState : std::uint8_t { NonInteractive, Inactive, Hovered, Active, Open };
const WidgetLook& widget_look(WidgetState state);

// A soft shadow cast by a rectangle moved by `offset`, grown by `spread`, its edge faded over
// `blur` points.
struct Shadow {
  float offset_x = 0, offset_y = 0, blur = 0, spread = 0;
  kit::Rgba color;
};

struct Visuals {
  kit::Rgba window_fill = kGlassTint, panel_fill{13, 13, 14, 255};
  Stroke window_stroke{1, kit::veil(22)};
  float window_rounding = 4, menu_rounding = 4;
  kit::Rgba selection_fill = kit::veil(26);
  Stroke selection_stroke{1, kit::ink::bright};
  kit::Rgba hyperlink = kit::ink::bright, weak_text = kit::ink::caption;
  kit::Rgba text_edit_fill = kit::veil(11), faint_fill = kit::veil(5), extreme_fill{8, 8, 9, 255};
  kit::Rgba code_fill = kit::veil(15), warning{240, 154, 64, 255}, error{255, 143, 128, 255};
  Shadow window_shadow{0, 24, 56, 0, {0, 0, 0, 178}}, popup_shadow{0, 16, 40, 0, {0, 0, 0, 150}};
  Stroke text_cursor{1.5f, kit::ink::bright};
  float resize_corner = 10, disabled_opacity = 0.38f;
  // A scroll bar's handle at rest, under the pointer and dragged; its track is the extreme fill.
  std::array<kit::Rgba, 3> scroll_handle{kit::veil(36), kit::veil(77), kit::veil(128)};
};
const Visuals& visuals();

// Sizes in points.
struct Spacing {
  float item_x = 8, item_y = 6, button_padding_x = 9, button_padding_y = 3;
  float interact_width = 36, interact_height = 24;
  float window_margin = 12, menu_margin = 4, indent = 14;
  float slider_width = 140, slider_rail = 2, combo_width = 160, combo_height = 280, text_edit_width = 200;
  float icon_width = 14, icon_width_inner = 8, icon_spacing = 6;
  float tooltip_width = 320, menu_width = 240, menu_spacing = 2;
  // Floating over the content; their colours and the resize corner are the visuals'.
  kit::ScrollBars scroll_bars{.width = 6,
                              .dormant_width = 2,
                              .handle_min = 12,
                              .outer_margin = 2,
                              .inner_margin = 2,
                              .background_opacity{0.0f, 0.4f, 0.7f},
                              .handle_opacity{0.0f, 0.6f, 1.0f},
                              .background{},
                              .handle{},
                              .rounding = 3,
                              .resize_corner = 0};
};
const Spacing& spacing();

// The toolkit's dark style with the workbench's visuals and spacing. The toolkit's own scroll
// bars are next to nothing wide and invisible: install_scroll_bars draws the workbench's.
void install_style(ImGuiStyle& style);

// Which shadow a toolkit window of these flags casts: popups, menus and tooltips the popup
// shadow, other top-level windows with a background the window shadow; child windows and
// windows that paint their own background none.
const Shadow* shadow_for(int window_flags);

// Makes every frame of `ctx` draw the windows' and popups' shadows under them. Once per
// context; later calls do nothing.
void install_shadows(ImGuiContext& ctx);

// Makes every frame of `ctx` draw the floating scroll bars and the resize corners
// (kit::install_scroll_bars with the spacing's and the visuals' values).
void install_scroll_bars(ImGuiContext& ctx);

}  // namespace zorva::app::theme

// The frosted backdrop of the floating panels, as the panels ask for it; the painter draws it
// (painter/ui_painter.h).
namespace zorva::app::glass {

// The one way to ask for glass behind a rectangle: fill it with the glass tint, faded by
// `opacity`. The painter draws the blurred canvas under it with a top highlight, or an
// opaque fill where the window has no glass. Below an opacity of 32/189 it stays a plain fill.
void fill(ImDrawList& list, const geometry::Rect& rect, float rounding, float opacity = 1.0f);

// How strongly a fill of this straight toolkit colour is glass: its alpha over 189, when the
// colour is the glass tint faded to an alpha in [32, 189]; none for every other colour.
std::optional<float> strength(std::uint32_t color);

}  // namespace zorva::app::glass
