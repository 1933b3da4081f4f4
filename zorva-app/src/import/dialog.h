#pragma once
// The import dialog's content, drawn once a frame inside the "Import graph" window: the
// single graph file with its preview, the node and edge tables with their column roles,
// types and policies, the output bundle, the message line, the Import button (which starts
// the "import" job and closes the window) and the last import's summary.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {
struct WindowUi;
}
namespace zorva::workbench::render_tab {
struct PickRequest;
}

namespace zorva::app::import_dialog {

struct State;
struct TableChoices;
enum class Pick : std::uint8_t;

// The dialog's content; clears `ui.import_open` once an import has started.
void draw(workbench::state::WindowState& s, ui::WindowUi& ui);

// A drop-down whose closed text is the option at `index`; picking one sets it. True when
// the index changed.
bool option_combo(std::string_view id, std::span<const std::string_view> options, std::uint8_t& index);
// A drop-down over the column names, "—" standing for none (offered first when allowed).
bool column_combo(std::string_view id, std::span<const std::string> names, std::string& name, bool none_allowed);
// The seven type words as selectable rows inside an open drop-down; true when one was picked.
bool column_type_choices(std::string& type);
// What the desktop's chooser is asked for each of the dialog's file buttons: a graph file
// or a table to read (filtered by their extensions), or where to save the bundle.
workbench::render_tab::PickRequest pick_request(Pick kind);
// The table section: roles, directed box, null tokens, property lists and policies.
void table_section(State& d, ui::WindowUi& ui);

}  // namespace zorva::app::import_dialog
