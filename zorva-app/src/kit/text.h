#pragma once
// Titles from names stored in lower case ("viridis" → "Viridis"), and the bound on what the
// window shows of any one text.
#include <cstddef>
#include <string>
#include <string_view>

#include "zorva/workbench/shown.h"

namespace zorva::app::text {

// The window's bound on a shown text, set where its label reader reads to it.
inline constexpr std::size_t kShownChars = workbench::kShownChars;
inline constexpr std::size_t kShownBytes = workbench::kShownBytes;
// What the window shows of any text, the rule every route of text to the screen goes
// through: `text` itself when it holds at most kShownChars characters and no NUL, else its
// first kShownChars and "…" and each NUL shown as U+FFFD (readable), kept in `room`. Reads
// no further than that.
std::string_view shown(std::string_view text, std::string& room);
// The text with each NUL as U+FFFD: a text the toolkit takes as a C string ends at a NUL,
// which would hide the rest of a label or a stored value.
std::string readable(std::string_view text);
// The C string the toolkit takes as the label of a widget showing `text`, told from its
// neighbours by `key` too when one is given: `text` as shown shows it, whole. The toolkit
// hides what follows "##" in a label (and takes what follows "###" as its identity), so a
// word joiner (U+2060, drawn as nothing) follows each "#" that another "#", or the key,
// would follow.
std::string toolkit_label(std::string_view text, std::string_view key = {});

// The text with its first character replaced by its full Unicode upper-case mapping (ß
// gives SS); the rest is kept as it is. Text that is not UTF-8 at its start is returned as is.
std::string capitalize_first(std::string_view text);

}  // namespace zorva::app::text
