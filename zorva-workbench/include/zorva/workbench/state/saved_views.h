#pragma once
// Saving and loading views: the record built from the open view, written as
// "views/<name>.json" (or to a chosen file) through a temporary file renamed into place, and
// a loaded record checked against the bundle (dataset, input fingerprints) and applied.
// Outcomes reach the user as notices ("saved view `{}`", "save view: {}", "load view: {}",
// "view: {}").
#include <filesystem>
#include <string>
#include <string_view>

#include "zorva/workbench/files/saved_view.h"

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {

struct WindowState;

void save_view(WindowState& state, const std::string& name);
// The save dialog's file: named like a view when it lies in the bundle's "views" folder
// with the extension "json", else written where chosen (once the output check lets it)
// without a session record.
void save_view_as(WindowState& state, const std::filesystem::path& path);
// A view that names another layout makes it the bundle's active one and loads it; with
// `keep_active` (the view a bundle opens with) the layout is loaded and the bundle's
// pointer stays as it is: opening a bundle writes nothing into it.
void load_view(WindowState& state, const std::filesystem::path& path, bool keep_active = false);
// "loadview NAME": the file of that name in the bundle's "views" folder; a name that is not
// one plain file name is refused ("load view: {}").
void load_named_view(WindowState& state, const std::string& name, bool keep_active = false);

files::SavedView saved_view_from_state(const window::ViewArea& state);
// The first n bytes of a text, shortened to a character boundary.
std::string_view first_bytes(std::string_view text, std::size_t n);

}  // namespace zorva::workbench::state
