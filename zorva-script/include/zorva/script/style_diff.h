#pragma once
// A change of style as the style-edit commands that reproduce it, for session recording:
// applied in order with render::style_edit::apply to the old style, they give the new one in
// node, edge, category and class colours, marks and dimming (when no two marks share a
// name). It lives beside the script language because its result is script commands.
#include <vector>

#include "zorva/render/style/style.h"
#include "zorva/script/command.h"

namespace zorva::script::style_diff {

// Empty when none of those fields differ.
std::vector<ScriptCommand> diff(const render::style::Style& old_style, const render::style::Style& new_style);

// The edit record of a style-edit command; none for the other commands.
std::optional<render::style_edit::Edit> as_edit(const ScriptCommand& command);

}  // namespace zorva::script::style_diff
