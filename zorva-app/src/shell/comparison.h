#pragma once
// The Version comparison window's view: the heading, the summary, the Rising and Falling
// lists whose node IDs select and frame their node, the Leiden contingency table and the
// statistics of both versions, and "Stop comparing".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::analysis::diff {
struct NodeChange;
struct CommunityComparison;
struct StatChange;
}
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

// "Δz +2.35".
std::string delta_z_text(double z);
// "in 3 → 7".
std::string in_degree_text(std::uint64_t before, std::uint64_t now);
// "Leiden communities across versions (NMI 0.812)".
std::string contingency_title(double nmi);
// The contingency grid's texts: the header, one row per earlier community, then "rest".
std::vector<std::vector<std::string>> contingency_cells(const analysis::diff::CommunityComparison& c);
// Name, earlier, now and change ("0.5000", "0.2500", "-0.2500").
std::array<std::string, 4> stat_cells(const analysis::diff::StatChange& s);
// Rows of a Rising or Falling grid (the first 15); a click on a node's ID writes `clicked`,
// which the view then selects and frames as a node table click does.
void degree_change_rows(std::span<const analysis::diff::NodeChange> list, const store::dataset::Dataset& dataset,
                        std::optional<std::uint32_t>& clicked);
void contingency_rows(const analysis::diff::CommunityComparison& c);
void stat_rows(std::span<const analysis::diff::StatChange> stats);
// The whole view; draws nothing without a dataset.
void version_comparison(workbench::state::WindowState& state);

}  // namespace zorva::app::ui
