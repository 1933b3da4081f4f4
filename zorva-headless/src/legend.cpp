/*
 * Turns a style's legend into rows ready to draw, and derives the panel's scale and category limit
 * from the image size. legend_rows puts the title first, then one body (categories, else classes,
 * else a ramp), then the notes. Rows hold finished text, so counts and numbers are formatted here.
 */
#include "zorva/headless/legend.h"

#include <algorithm>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/utf8.h"

namespace zorva::headless::legend {

namespace {

std::string swatch_label(std::string_view label, std::uint64_t count) {
  return fmt::format("{}  {}", label, format_count(count));
}

// The scale words are ASCII ("log", "sqrt", ...); other bytes are kept.
std::string lower(std::string_view s) { return utf8::ascii_lower(s); }

// Categories with a colour code come first and are capped; those without one are all listed after
// them. A partition with 14 coded categories and a limit of 32 shows 10 and the note "… 4 more in
// colour".
void append_categories(std::vector<LegendRow>& rows, const render::style::Legend& lg, std::uint64_t max_categories) {
  std::vector<std::size_t> coded, uncoded;
  for (std::size_t i = 0; i < lg.categories.size(); ++i) {
    const bool has_code = i < lg.category_codes.size() && lg.category_codes[i].has_value();
    (has_code ? coded : uncoded).push_back(i);
  }
  std::uint64_t cap = max_categories;
  if (lg.partition) cap = std::min<std::uint64_t>(cap, 10);
  // At least one coded category is shown even for a limit of 0.
  if (cap == 0) cap = 1;
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(cap, coded.size()));
  for (std::size_t k = 0; k < shown; ++k) {
    const auto& c = lg.categories[coded[k]];
    rows.push_back(Swatch{swatch_label(c.name, c.count), c.color});
  }
  if (cap < coded.size()) rows.push_back(Note{fmt::format("\u2026 {} more in colour", coded.size() - shown)});
  for (const std::size_t i : uncoded) {
    const auto& c = lg.categories[i];
    rows.push_back(Swatch{swatch_label(c.name, c.count), c.color});
  }
}

}  // namespace

std::vector<LegendRow> legend_rows(const render::style::Legend& lg, std::span<const Rgba> ramp,
                                   std::uint64_t max_categories) {
  std::vector<LegendRow> rows;
  if (!lg.title.empty()) rows.push_back(Title{lg.title});
  if (!lg.categories.empty()) {
    append_categories(rows, lg, max_categories);
  } else if (!lg.classes.empty()) {
    // Walked backwards, so the last stored class is the top row.
    for (auto it = lg.classes.rbegin(); it != lg.classes.rend(); ++it)
      rows.push_back(Swatch{fmt::format("{} \u2013 {}  {}", format_number(it->lo), format_number(it->hi),
                                        format_count(it->count)),
                            it->color});
  } else if (lg.domain) {
    rows.push_back(Ramp{std::vector<Rgba>(ramp.begin(), ramp.end()), format_number(lg.domain->first),
                        fmt::format("{}  ({})", format_number(lg.domain->second), lower(lg.scale))});
  }
  if (lg.nulls > 0) rows.push_back(Note{fmt::format("{} without a value", format_count(lg.nulls))});
  for (const auto& n : lg.notes) rows.push_back(Note{n});
  return rows;
}

std::string format_number(double x) { return format::rounded(x, format::RoundedStyle::legend()); }

std::string format_count(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 gets one before the 2 and one
    // before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

float size_factor(std::uint32_t width, std::uint32_t height) {
  // The shorter side counts: 1200 pixels give 1, 600 give the floor of 0.6, and 4800 or more give
  // 4.
  return std::clamp(static_cast<float>(std::min(width, height)) / 1200.0f, 0.6f, 4.0f);
}

std::uint64_t max_categories(std::uint32_t width, std::uint32_t height) {
  const float row = 18.0f * size_factor(width, height);
  // Rows that fit in 70% of the height, less six. A 1200×300 image has rows of 10.8 pixels, so
  // (210 - 64.8) / 10.8 is 13.4, cut to 13; very low images still get 4.
  const float k = (0.7f * static_cast<float>(height) - 6.0f * row) / row;
  return static_cast<std::uint64_t>(std::clamp(k, 4.0f, 32.0f));
}

}  // namespace zorva::headless::legend
