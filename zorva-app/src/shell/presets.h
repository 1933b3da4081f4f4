#pragma once
// The Questions window's list: one card per preset (built-in first, then the presets
// folders'), its parameter rows and "Ask", the folders' errors and the help line.
#include <cstddef>
#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace zorva::script::presets {
struct Preset;
struct LoadedPresets;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

// Typed parameter values by (card, preset id, parameter name): the card is its place in the
// list, so a user's preset with a built-in one's id keeps its own values. They last as long
// as the window.
using PresetValues = std::map<std::tuple<std::size_t, std::string, std::string>, std::string>;

// The values of card `card` in parameter order, each fetched or created empty; an empty node
// parameter takes the selected node's ID while one is selected.
std::vector<std::pair<std::string, std::string>> preset_card_values(std::size_t card, const script::presets::Preset& preset,
                                                                    PresetValues& values,
                                                                    const std::string* selected_id);

// The presets of every presets folder, in folder order, with the files' errors.
script::presets::LoadedPresets read_preset_folders();

// Draws the list, with the folders' presets as `folders` holds them (none: read now); a
// clicked "Ask" runs its filled-in script after the list is drawn.
void presets_list(workbench::state::WindowState& state, PresetValues& values,
                  const script::presets::LoadedPresets* folders = nullptr);

}  // namespace zorva::app::ui
