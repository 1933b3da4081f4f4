#pragma once
// The import dialog's content, drawn once a frame inside the "Import graph" window: the
// single graph file with its preview, the node and edge tables with their column roles,
// types and policies, the output bundle, the message line, the Import button (which starts
// the "import" job and closes the window) and the last import's summary.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {
struct WindowUi;
}
namespace zorva::workbench::import_dialog {
struct ColumnRow;
}
namespace zorva::workbench::render_tab {
struct PickRequest;
}

namespace zorva::app::import_dialog {

struct State;
struct TableChoices;
using ColumnRow = workbench::import_dialog::ColumnRow;
enum class Pick : std::uint8_t;

// The dialog's content; clears `ui.import_open` once an import has started.
void draw(workbench::state::WindowState& s, ui::WindowUi& ui);

// One entry of a drop-down: the value it sets and the word shown for it. A table of them
// in the order shown is the one place a position meets its value.
template <class E>
struct Option {
  E value;
  std::string_view word;
};
// A drop-down whose closed text is the word at `at`; picking another sets it. True when it
// changed.
bool word_combo(std::string_view id, std::span<const std::string_view> words, std::size_t& at);
// A drop-down over `options` whose closed text is the word of `value` (the first one's when
// it is not listed); picking one sets it. True when the value changed.
template <class E>
bool option_combo(std::string_view id, std::span<const Option<std::type_identity_t<E>>> options, E& value) {
  std::vector<std::string_view> words;
  std::size_t at = options.size();
  for (std::size_t i = 0; i < options.size(); ++i) {
    words.push_back(options[i].word);
    if (at == options.size() && options[i].value == value) at = i;
  }
  if (at == options.size()) at = 0;
  if (!word_combo(id, words, at)) return false;
  value = options[at].value;
  return true;
}
// A drop-down over the names of a table's columns, "—" standing for none (offered first
// when allowed).
bool column_combo(std::string_view id, const std::vector<ColumnRow>& rows, std::string& name, bool none_allowed);
// The seven type words as selectable rows inside an open drop-down; true when one was picked.
bool column_type_choices(std::string& type);
// What the desktop's chooser is asked for each of the dialog's file buttons: a graph file
// or a table to read (filtered by their extensions), or where to save the bundle.
workbench::render_tab::PickRequest pick_request(Pick kind);
// The table section: roles, directed box, null tokens, property lists and policies.
void table_section(State& d, ui::WindowUi& ui);

}  // namespace zorva::app::import_dialog
