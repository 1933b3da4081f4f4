/*
 * Words the colour hint and turns a click on its button into script commands, one for each picked
 * entry. Both public overloads pass through one template, and the map's key type decides there
 * which kind of command is appended. Nothing here changes the picked colours themselves.
 */
#include "ui/colour_hint.h"

#include "kit/kit.h"

namespace zorva::app::ui {

std::string color_hint_caption(std::string_view noun) {
  return "Click a " + std::string(noun) + "'s swatch in the legend to give it a colour of its own.";
}

std::string color_reset_label(std::uint64_t picked) {
  return "Reset " + std::to_string(picked) + " picked colour" + (picked == 1 ? "" : "s");
}

void append_color_resets(const std::map<std::string, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  // Built apart from `commands`, so that a failure halfway through the map leaves the caller's
  // list as it was.
  std::vector<script::ScriptCommand> add;
  for (const auto& [name, color] : picked) add.emplace_back(script::cmd::CategoryColor{name, std::nullopt});
  commands.insert(commands.end(), add.begin(), add.end());
}

void append_color_resets(const std::map<std::uint32_t, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  std::vector<script::ScriptCommand> add;
  // The map counts classes from 0 and the command from 1: key 0 becomes class 1.
  for (const auto& [index, color] : picked) add.emplace_back(script::cmd::ClassColor{index + 1, std::nullopt});
  commands.insert(commands.end(), add.begin(), add.end());
}

namespace {

template <class Map>
void hint(std::string_view noun, const Map& picked, std::vector<script::ScriptCommand>& commands) {
  kit::caption(color_hint_caption(noun));
  // With nothing picked only the caption is drawn, so the label never has to speak of 0 colours.
  if (picked.empty()) return;
  kit::Button b;
  b.label = color_reset_label(picked.size());
  b.size = kit::ButtonSize::Compact;
  b.kind = kit::ButtonKind::Quiet;
  if (kit::button(b).clicked) append_color_resets(picked, commands);
}

}  // namespace

void category_colour_hint(std::string_view noun, const std::map<std::string, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  hint(noun, picked, commands);
}
void category_colour_hint(std::string_view noun, const std::map<std::uint32_t, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands) {
  hint(noun, picked, commands);
}

}  // namespace zorva::app::ui
