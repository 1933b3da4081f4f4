#pragma once
// Palette tables: 256 RGBA colours per palette (entry i stands for i / 255), from six
// control points per ramp or the 32-colour categorical table, and the fixed colours used
// beside them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorva/render/style/color.h"
#include "zorva/render/style/style.h"

namespace zorva::render::style {

inline constexpr std::size_t kPaletteSize = 256;
inline constexpr std::size_t kCategoricalColors = 32;

// Entry 32 of the categorical table: the grey of the categories grouped as the rest.
inline constexpr Rgba kRestGrey{byte_unit(118), byte_unit(114), byte_unit(108), 1.0f};
// An aggregated cell or value with nothing to show.
inline constexpr Rgba kNoValueColor{0.36f, 0.37f, 0.41f, 0.6f};
// Every entry of the table of a view without a colour source.
inline constexpr Rgba kUnmappedGrey{kDefaultGrey, kDefaultGrey, kDefaultGrey, 1.0f};
// A node without a value, on the canvas side.
inline constexpr Rgba kMissingNodeColor{0.55f, 0.55f, 0.58f, 0.8f};

// Entries [first, first + out.size()) of the palette's table, in order.
void palette_entries(Palette p, std::size_t first, std::span<Rgba> out);
// All 256 entries.
std::vector<Rgba> palette_table(Palette p);
// 256 copies of kUnmappedGrey.
std::vector<Rgba> unmapped_table();

// The entry for a position t: its unit_byte, so negative and NaN give 0 and the cap is 255
// (the shader rounds the same float product half up, equal for t >= 0).
inline std::size_t table_index(float t) { return unit_byte(t); }

// The entry of class i of n: 128 when n < 2, else i / (n - 1) * 255 rounded, capped at 255.
std::size_t class_entry(std::size_t i, std::size_t n);

// One packed colour per value (pack_rgba of color.h): the table entry at table_index of a
// present value, kNoValueColor for an absent one.
std::vector<std::uint32_t> pack_value_colors(std::span<const Rgba> table, std::span<const std::optional<float>> values);

}  // namespace zorva::render::style
