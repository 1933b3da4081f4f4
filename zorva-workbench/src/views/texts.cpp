#include "zorva/workbench/views/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/diff.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/import/sources.h"

namespace zorva::workbench {

namespace text {

std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < n && i < s.size(); ++taken) {
    const std::size_t len = utf8::sequence_at(s, i);
    i += len != 0 ? len : std::max<std::size_t>(utf8::invalid_at(s, i), 1);
  }
  return std::string(s.substr(0, i));
}

std::string percent(double part, double whole, int decimals) {
  const double p = whole > 0.0 && std::isfinite(part) ? part * 100.0 / whole : 0.0;
  return format::fixed(std::isfinite(p) ? p : 0.0, decimals);
}

}  // namespace text

namespace ui {

std::vector<std::string> pair_lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.push_back(fmt::format("{}: {}", name, value));
  return out;
}

std::string pairs_text(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return "none";
  return fmt::format("{}", fmt::join(pair_lines(pairs), " · "));
}

std::array<std::array<std::string, 4>, 3> version_summary_cells(const analysis::diff::RevisionDiff& d) {
  const double share = static_cast<double>(d.pairs_added) * 100.0 / static_cast<double>(std::max<std::uint64_t>(d.newer_pairs, 1));
  return {{{"", "earlier", "now", "change"},
           {"nodes", std::to_string(d.older_nodes), std::to_string(d.newer_nodes),
            fmt::format("+{} / \u2212{}", d.nodes_added, d.nodes_removed)},
           {"edge pairs", std::to_string(d.older_pairs), std::to_string(d.newer_pairs),
            fmt::format("+{} ({}%) / \u2212{}", d.pairs_added, format::fixed(share, 1), d.pairs_removed)}}};
}


}  // namespace ui

namespace import_dialog {

bool drop_order_key(const std::filesystem::path& path) {
  std::string name = import::sources::strip_gz(path);
  // No character outside ASCII lower-cases to one of "node", so ASCII folding decides
  // exactly as the full Unicode mapping would.
  return utf8::ascii_lower(name).find("node") == std::string::npos;
}

}  // namespace import_dialog

}  // namespace zorva::workbench
