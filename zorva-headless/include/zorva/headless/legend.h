#pragma once
// The legend as an ordered list of rows (a title, colour swatches with labels, one colour
// ramp with its end labels, notes), flattened from the scene's Legend record. The raster
// legend paints it into PNG images, the SVG legend appends it to documents, and the share
// bundle serialises it.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorva/render/style/legend.h"

namespace zorva::headless::legend {

using render::style::Rgba;

struct Title {
  std::string text;
  friend bool operator==(const Title&, const Title&) = default;
};
struct Swatch {
  std::string label;
  Rgba color{0, 0, 0, 1};
  friend bool operator==(const Swatch&, const Swatch&) = default;
};
struct Ramp {
  std::vector<Rgba> stops;  // low to high
  std::string low;
  std::string high;
  friend bool operator==(const Ramp&, const Ramp&) = default;
};
struct Note {
  std::string text;
  friend bool operator==(const Note&, const Note&) = default;
};
using LegendRow = std::variant<Title, Swatch, Ramp, Note>;

// The rows of a legend: its title, then the coded categories (at most `max_categories`,
// at most 10 for a partition; 0 counts as 1) with a "… N more in colour" note and the
// uncoded ones, or the classes from the last to the first, or the ramp over the domain;
// then the no-value note and the legend's notes. `ramp` (low to high) may be empty.
std::vector<LegendRow> legend_rows(const render::style::Legend& legend, std::span<const Rgba> ramp,
                                   std::uint64_t max_categories);

// A scale value: "0" for zero; 1.23e5 style (two decimals, ties to even) for magnitudes of
// at least 100000 or below 0.001; else four decimals with trailing zeros and point removed.
std::string format_number(double x);
// Decimal digits with "," between groups of three: 1,234,567.
std::string format_count(std::uint64_t n);

// The size factor of a drawn legend: min(width, height) / 1200 within 0.6..4.
float size_factor(std::uint32_t width, std::uint32_t height);
// The most coded categories a legend of an image of this size lists: (0.7 × height − 6
// rows) / row within 4..32, truncated; a row is 18 × the size factor.
std::uint64_t max_categories(std::uint32_t width, std::uint32_t height);

}  // namespace zorva::headless::legend
