#pragma once
// Texts several windows share: a text cut by characters, name-value lines, percentages
// that never read "NaN%", the version comparison's cells, and the drop order of files by
// their names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::workbench {

namespace text {
// The first n characters (Unicode scalar values) of a text; never splits one.
std::string take_chars(std::string_view text, std::size_t n);
// 100 x part / whole with `decimals` decimals; "0" decimals when the whole is 0.
std::string percent(double part, double whole, int decimals);
}  // namespace text

namespace ui {
// "{name}: {value}" per pair.
std::vector<std::string> pair_lines(const std::vector<std::pair<std::string, std::string>>& pairs);
// The lines joined with " · ", or "none".
std::string pairs_text(const std::vector<std::pair<std::string, std::string>>& pairs);
}  // namespace ui

namespace import_dialog {
// False (first) when the file name, without ".gz"/".GZ", contains "node" in any case.
bool drop_order_key(const std::filesystem::path& path);
}  // namespace import_dialog

}  // namespace zorva::workbench

namespace zorva::analysis::diff {
struct RevisionDiff;
}

namespace zorva::workbench::ui {
// The version comparison's summary: a header row and the rows "nodes" and "edge pairs",
// four cells each, counts in plain digits and the share of added pairs among the current
// ones ("+{} ({:.1}%) / −{}", never dividing by zero).
std::array<std::array<std::string, 4>, 3> version_summary_cells(const analysis::diff::RevisionDiff& diff);
}  // namespace zorva::workbench::ui
