#pragma once
// The marks widgets other windows host: the colour choice popup and its swatch, a mark
// row's editor, the "Mark…" menu and the marks of an inspected node.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorva/workbench/views/marks.h"

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::app::ui {
struct MarksMemory;
}

namespace zorva::app::views {

// The popup's content for one frame; `extra` adds its button ("Keep the mapped colour").
workbench::marks::Choice colour_choices(const std::optional<render::style::Rgb>& current, const char* extra);
void editor(const workbench::window::ViewArea& s, ui::MarksMemory& memory, std::size_t index,
            const render::style::Mark& mark, const render::style::LegendMark* entry, const std::vector<std::string>& names,
            bool target, workbench::marks::Commands& out);
void marks_body(const workbench::window::ViewArea& s, ui::MarksMemory& memory, workbench::marks::Commands& out);
// The Marks section and the legend's mark rows; what they ask for goes to `out`, for the
// caller that holds the whole window to apply.
void marks_section_body(const workbench::window::ViewArea& s, ui::MarksMemory& memory, workbench::marks::Commands& out);
void legend_mark_rows(const workbench::window::ViewArea& s, workbench::marks::Commands& out);
// The inspector's "Mark…" menu, for a node or (none) for the current target.
void mark_menu(const workbench::window::ViewArea& s, std::optional<std::uint32_t> node, workbench::marks::Commands& out);
// One line per mark holding the node, with which of them decides how it is drawn.
void node_marks(const workbench::window::ViewArea& s, std::uint32_t node);

}  // namespace zorva::app::views
