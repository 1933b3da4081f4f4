#pragma once
// Two text helpers of the window: modifier-key glyphs in help and hover texts turned into
// this platform's key names, and the column text a range predicate uses for a chart axis.
#include <optional>
#include <string>
#include <string_view>

namespace zorva::app::ui {

// None when the text holds no modifier glyph (⌃ ⌘ ⌥ ⇧): show it as it is. Otherwise each
// run of glyphs becomes "Ctrl", "Alt" and "Shift" joined by "+" (always in that order),
// with a "+" before the key that follows ("⇧⌘Z" is "Ctrl+Shift+Z").
std::optional<std::string> platform_shortcut_text(std::string_view text);

}  // namespace zorva::app::ui

namespace zorva::app::style {

// A colour or size source as a predicate's field: the bare property name,
// "analysis:{reference}", "indeg" or "outdeg"; no source keeps the text.
std::string source_wire_text(std::string_view source);

}  // namespace zorva::app::style
