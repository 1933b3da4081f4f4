#pragma once
// Small pieces other panels embed: an analysis result's "Color by" rows and provenance
// box, the category lens list and the layout algorithm list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zorva::analysis::result {
struct Meta;
struct ColumnMeta;
}

namespace zorva::app::ui {

// The colour source a result column's "Color by" hands over: the bare result name for its
// first column, "{result}/{column}" for the others.
std::string color_by_source(const analysis::result::Meta& meta, std::size_t position);
// The provenance box's four lines.
std::array<std::string, 4> provenance_lines(const analysis::result::Meta& meta);

void result_column_row(std::optional<std::string>& color_source, std::size_t position,
                       const analysis::result::Meta& meta, const analysis::result::ColumnMeta& column);
void result_provenance(const analysis::result::Meta& meta);

// "Berlin (12)", or "#7 (12)" for an index without a name.
std::string lens_entry_text(std::uint32_t index, std::uint64_t count, std::span<const std::string> names);
// The first 40 (index, count) pairs; clicking another entry makes it the lens category.
// True when it changed.
bool lens_category_list(std::span<const std::pair<std::uint32_t, std::uint64_t>> entries,
                        std::span<const std::string> names, std::optional<std::uint32_t>& lens_category);

// The four layout algorithms by index; clicking another one stores it. True when changed.
bool layout_algorithm_options(std::uint8_t& chosen);

}  // namespace zorva::app::ui
