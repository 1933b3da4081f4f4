#pragma once
// The bottom panel under the canvas: the node table (every node, or the search's matches)
// and the Timeline tab, and the search field that fills the matches. The table reads its
// rows through a cache, so a frame reads no property shard for a row it has shown before.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/pane_memory.h"
#include "zorva/core/budget.h"

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::app::ui {
struct WindowUi;
}

namespace zorva::app::inspect {

inline constexpr std::size_t kTableColumns = 5;  // property columns shown at most
inline constexpr std::size_t kCellBytes = 40;

// The names of the first five node property columns, in declared order.
std::vector<std::string> table_columns(const store::dataset::Dataset& dataset);
// A property text as a cell shows it: longer than 40 bytes, cut back to a character
// boundary at or before byte 40 and ended with "…"; a NUL shown as U+FFFD (text::readable).
std::string cell_text(std::string_view text);
// "{} matches in {columns}", or "{} rows" of the dataset without matches.
std::string table_caption(std::uint64_t nodes, std::size_t matches, std::span<const std::string> matched_columns);

// The headers before the property columns: "row", "id", "out", "in"; of an undirected
// dataset "row", "id", "degree".
std::span<const std::string_view> fixed_headers(bool directed);
// Header i of the table: the fixed headers, then the property columns.
std::string_view header_text(std::span<const std::string> columns, std::size_t i, bool directed);
// The header line: the fixed headers and the column names.
void node_table_header(std::span<const std::string> columns, bool directed);
// The rows [first, end): the node is results[r] with results shown,
// else r. A click on any cell of a row reports its node. Each column's width in `widths`
// grows to the widest cell drawn.
void node_table_rows(std::uint64_t first, std::uint64_t end, std::span<const std::string> columns,
                     bool results_shown, const std::shared_ptr<const store::dataset::Dataset>& dataset,
                     std::optional<std::uint32_t> selected, std::span<const std::uint32_t> results,
                     RowCache& cache, std::optional<std::uint32_t>& clicked, std::vector<float>& widths,
                     const budget::SharedBudget& memory = {});

// The bottom panel's body: the tabs ("Search results" or "Nodes", and "Timeline" while
// the dataset has a time histogram), the frame and the selected tab.
void bottom_panel_body(workbench::state::WindowState& state, ui::WindowUi& ui, RowCache& cache);


// The state dump's lines of these panes: what the inspector heads, the table's rows and
// tab, the time window, and where node 0 is drawn.
std::vector<std::pair<std::string, std::string>> dump_lines(const workbench::window::ViewArea& state,
                                                            const ui::WindowUi& ui);

}  // namespace zorva::app::inspect
