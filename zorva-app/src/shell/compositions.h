#pragma once
// The Render tab's composition controls: the picker's list, the action row, the delete
// question and the rename row. Each writes what the user asked for; the Render tab acts
// on it after drawing.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorva::app::ui {

// One entry per saved name; clicking another than `current` makes it the requested one.
void composition_options(std::span<const std::string> names, std::string_view current,
                         std::optional<std::string>& requested);
// "New", "Duplicate", "Rename", "Delete": the action words "new", "dup", "rename", "delete".
void composition_actions(std::optional<std::string>& action);
// While `asking`: "Delete “{name}”?", "Delete" ("delete-yes") and "Keep" (clears `asking`).
void delete_confirm_row(std::string_view current, std::optional<std::string>& action, bool& asking);
// The edited name; Enter in the field commits, "OK" commits, Escape cancels.
void rename_row(std::string& text, bool& commit, bool& cancel);

}  // namespace zorva::app::ui
