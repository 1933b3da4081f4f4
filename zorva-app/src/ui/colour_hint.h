#pragma once
// The hint under the categorical and class colour settings, and the button that takes all
// picked colours back.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/render/style/style.h"
#include "zorva/script/command.h"

namespace zorva::app::ui {

std::string color_hint_caption(std::string_view noun);
// "Reset 1 picked colour", "Reset 2 picked colours".
std::string color_reset_label(std::uint64_t picked);
// One "auto" command per picked entry, in the map's order, appended to `commands`.
void append_color_resets(const std::map<std::string, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands);
void append_color_resets(const std::map<std::uint32_t, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands);

// The grey hint, and while colours are picked the quiet button that resets them all: its
// click appends the reset commands to `commands` (the controls panel applies them).
void category_colour_hint(std::string_view noun, const std::map<std::string, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands);
void category_colour_hint(std::string_view noun, const std::map<std::uint32_t, render::style::Rgb>& picked,
                          std::vector<script::ScriptCommand>& commands);

}  // namespace zorva::app::ui
