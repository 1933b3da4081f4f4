#pragma once
// Render options as script commands: every option that changes what is drawn reaches the
// view as a line of the script language, applied here one parsed command at a time.
// Commands that only make sense in the interactive workbench are not errors: their
// canonical lines are collected in the view's `skipped` list.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/color.h"
#include "zorva/headless/view.h"
#include "zorva/render/spatial/index.h"
#include "zorva/script/command.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::headless {

// An opaque canvas colour.
using Background = color::Rgb;

// Applies one command to the view. `positions` (one per node) may be empty when no layout
// is loaded; `center` then fails with "no layout". On failure the changes of earlier
// commands stay.
HeadlessResult<> resolve_render_options(HeadlessView& view, const store::dataset::Dataset& dataset,
                                        std::span<const geometry::Position> positions,
                                        const script::ScriptCommand& command);
// The same for a command read from a script: a refusal is said under its line ("{file},
// line {n}: {command}", script::failure_at, over the reason), and the view notes the line
// as the one that set what the command set (ViewLines).
HeadlessResult<> resolve_render_options(HeadlessView& view, const store::dataset::Dataset& dataset,
                                        std::span<const geometry::Position> positions,
                                        const script::PlacedCommand& command);

// A script's text as its commands; a text that does not parse fails with "script: {error}".
HeadlessResult<std::vector<script::ScriptCommand>> parse_script_text(std::string_view text);
// A script file given to a render, read and parsed whole, each command placed at its line
// of the file, after the commands `before`; a failure is said under the file, a line that
// does not parse under the file and the line ("{path}, line {n}" over "script: at
// {offset}: {message}"). The text and the commands are admitted against the memory free
// before they are held: a refusal is the Admission error naming the file.
HeadlessResult<std::vector<script::PlacedCommand>> read_script(const std::filesystem::path& path,
                                                               std::vector<script::PlacedCommand> before = {});

// "dark"/"black", "light"/"white", or six hexadecimal digits after any number of '#';
// otherwise the message "expected dark, light or #rrggbb, not `{text}`".
Result<Background, std::string> parse_background(std::string_view text);
// OKLab lightness of the colour above 0.6.
bool is_light_background(const Background& color);

}  // namespace zorva::headless
