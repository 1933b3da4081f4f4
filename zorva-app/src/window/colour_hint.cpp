/*
 * Words the legend's colour hint and reset label, and turns a map of picked colours into script
 * commands that name an entry but carry no colour, appended after those already in the list.
 */
#include "window/colour_hint.h"

namespace zorva::app::ui {

std::string colour_hint_caption(std::string_view noun) {
  return "Click a " + std::string(noun) + "'s swatch in the legend to give it a colour of its own.";
}

// A count of 1 gives "Reset 1 picked colour"; 0 and 2 take the plural.
std::string colour_reset_label(std::uint64_t picked) {
  return "Reset " + std::to_string(picked) + " picked colour" + (picked == 1 ? "" : "s");
}

void append_colour_resets(const std::map<std::string, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  std::vector<script::ScriptCommand> add;
  for (const auto& [name, colour] : picked) add.emplace_back(script::cmd::CategoryColor{name, std::nullopt});
  commands.insert(commands.end(), add.begin(), add.end());
}

void append_colour_resets(const std::map<std::uint32_t, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  std::vector<script::ScriptCommand> add;
  // The command's number is the map's index plus one: index 0 becomes 1.
  for (const auto& [index, colour] : picked) add.emplace_back(script::cmd::ClassColor{index + 1, std::nullopt});
  commands.insert(commands.end(), add.begin(), add.end());
}

}  // namespace zorva::app::ui
