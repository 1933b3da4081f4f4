#pragma once
// The bound on what the window shows of any one text, which its readers read to.
#include <cstddef>

namespace zorva::workbench {

// No widget shows more of a text than this many characters (a line cuts it sooner, to its
// width): a text of any length costs a frame no more than one of this length.
inline constexpr std::size_t kShownChars = 1000;
// The bytes that many characters take at most: what is worth reading of a stored text, so
// a label is read and kept no longer than that.
inline constexpr std::size_t kShownBytes = kShownChars * 4;

}  // namespace zorva::workbench
