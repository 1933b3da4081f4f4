#pragma once
// One entry row of the legend card: swatch (a colour picker when the entry's colour can be
// chosen), label, node count and share bar.
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/kit.h"

namespace zorva::render::style {
struct Legend;
struct ColorMap;
}  // namespace zorva::render::style

namespace zorva::app::ui {

enum class LegendSwatch : std::uint8_t { Pickable = 0, PickableWithReset = 1, Plain = 2 };

std::pair<kit::Response, std::optional<kit::SwatchPick>> legend_entry_row(std::string_view label, kit::Rgba colour,
                                                                          std::uint64_t count, float share,
                                                                          std::uint64_t id_salt, LegendSwatch mode);

// The data value at fraction t of a legend's colour ramp over `domain`, by its scale.
double legend_value_at(const render::style::Legend& legend, std::pair<double, double> domain, double t);

// The card's colour sections: the classes of a classified colouring (or the ramp and ticks
// of a continuous one), then the categories; picks append "class-color" and
// "category-color" script lines.
void legend_colour_sections(const render::style::Legend& legend, const render::style::ColorMap& colour_map,
                            std::span<const kit::Rgb> ramp, float canvas_height, std::vector<std::string>& commands);

}  // namespace zorva::app::ui
