#pragma once
// One entry row of the legend card: swatch (a colour picker when the entry's colour can be
// chosen), label, node count and share bar.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/kit.h"

namespace zorva::app::ui {

enum class LegendSwatch : std::uint8_t { Pickable = 0, PickableWithReset = 1, Plain = 2 };

std::pair<kit::Response, std::optional<kit::SwatchPick>> legend_entry_row(std::string_view label, kit::Rgba colour,
                                                                          std::uint64_t count, float share,
                                                                          std::uint64_t id_salt, LegendSwatch mode);

}  // namespace zorva::app::ui
