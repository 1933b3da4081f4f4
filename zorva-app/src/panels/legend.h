#pragma once
// One entry row of the legend card: swatch (a colour picker when the entry's colour can be
// chosen), label, node count and share bar.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/kit.h"
#include "zorva/base/geometry.h"
#include "zorva/script/command.h"

namespace zorva::render::style {
struct Legend;
struct ColorMap;
}  // namespace zorva::render::style
namespace zorva::workbench::window {
struct ViewArea;
struct UiRequests;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

enum class LegendSwatch : std::uint8_t { Pickable = 0, PickableWithReset = 1, Plain = 2 };

std::pair<kit::Response, std::optional<kit::SwatchPick>> legend_entry_row(std::string_view label, kit::Rgba color,
                                                                          std::uint64_t count, float share,
                                                                          std::uint64_t id_salt, LegendSwatch mode);

// The data value at fraction t of a legend's colour ramp over `domain`, by its scale.
double legend_value_at(const render::style::Legend& legend, std::pair<double, double> domain, double t);

// The card's colour sections: the classes of a classified colouring (or the ramp and ticks
// of a continuous one), then the categories; picks append "class-color" and
// "category-color" script lines.
void legend_color_sections(const render::style::Legend& legend, const render::style::ColorMap& color_map,
                            std::span<const color::Rgb> ramp, float canvas_height, std::vector<script::ScriptCommand>& commands);

// The header's information text, one line each: the legend's notes, the population with
// its nulls, the overview rule when there is one, and what the overview's density shows.
std::string legend_info(const render::style::Legend& legend);
// The header's title (the legend's, capitalised, or "Marks" when no source colours the
// view) on one line of at most `room` points, cut with "…"; hovering shows the title whole.
void legend_title(const render::style::Legend& legend, bool colored, float room);

// The legend card's figures, which what places it beside the canvas toolbar reads too: its
// body's width where the canvas has room, its anchor's inset from the canvas's lower-left
// corner, its header row's height and its margin, open or collapsed.
inline constexpr float kLegendBodyWidth = 232.0f;
inline constexpr float kLegendInset = 12.0f;
inline constexpr float kLegendHeaderHeight = 24.0f;
constexpr kit::Margin legend_card_margin(bool open) { return {12.0f, 8.0f, 4.0f, open ? 10.0f : 4.0f}; }

// The legend card's body, `width` points wide (kLegendBodyWidth unless the canvas is narrower): the header (title, information and collapse
// buttons; `open` toggled by the latter, shown from the next frame), then while open the
// marks' rows (drawn by `marks`, the host's view over the whole window) and the colour
// sections. Picks are appended to `commands`.
void legend_card_body(const workbench::window::ViewArea& view, bool& open, const std::function<void()>& marks,
                      std::vector<script::ScriptCommand>& commands, float width = kLegendBodyWidth);
// Whether the card has anything to explain: a legend with a coloured mapping or a visible mark.
bool legend_card_wanted(const workbench::window::ViewArea& view);
// The card in the floating area "legend-card" anchored 12 points inside the canvas's
// lower-left corner (canvas: min x, min y, max x, max y in points), its body `width` wide
// and the card at most `max_height` tall (its rows scroll); its picks go to `out`.
void legend_card(const workbench::window::ViewArea& view, const geometry::Rect& canvas,
                 const std::function<void()>& marks, workbench::window::UiRequests& out, float width, float max_height);
// The card over the whole window, its picks then carried out (defined by the controls'
// host, window/controls_host.cpp, which sees the whole window).
void legend_card(workbench::state::WindowState& state, const geometry::Rect& canvas, float width, float max_height);

}  // namespace zorva::app::ui
