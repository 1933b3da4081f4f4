#pragma once
// The inspector's detail sections for a node (degrees, properties, result values) and an
// edge (its endpoints and properties).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/pane_memory.h"
#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"
#include "zorva/script/command.h"

namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::workbench::window {
struct LoadedResult;
struct ViewArea;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

// The text of a null value.
inline constexpr const char* kNullText = "∅ null";

// The properties come through `shown` (read again only for another dataset, table or row),
// and only the rows in view are laid out.
void node_properties_section(const std::shared_ptr<const store::dataset::Dataset>& dataset,
                             const std::vector<workbench::window::LoadedResult>& results, std::uint32_t node,
                             inspect::PropertyRows& shown, const budget::SharedBudget& memory = {});
// "Source" and "Target" rows named by `name_of`, or for an undirected edge "One end" and
// "Other end" (in ID order); a click asks to inspect that node.
void edge_endpoints_section(std::uint32_t source, std::uint32_t target, bool directed,
                            const std::function<std::string(std::uint32_t)>& name_of,
                            std::optional<std::uint32_t>& inspect_request);
void edge_properties_section(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::uint32_t edge,
                             inspect::PropertyRows& shown, const budget::SharedBudget& memory = {});
// Fills `shown` with the properties of `row` of the node or edge table, unless it holds them.
// What reading a shard in a foreign form copies is admitted in `memory` (the window's
// narrowed budget), else in the memory free at the read.
void read_properties(inspect::PropertyRows& shown, const std::shared_ptr<const store::dataset::Dataset>& dataset,
                     bool edges, std::uint64_t row, const budget::SharedBudget& memory = {});

struct NeighbourItem {
  std::uint32_t node = 0;
  std::uint32_t edge = 0;
  bool outgoing = true;
};
struct NeighbourPage {
  std::vector<NeighbourItem> items;
  std::uint64_t total = 0;
  std::uint64_t start = 0;
};
inline constexpr std::uint64_t kNeighbourPage = 25;

// "{first}–{last} of {total}".
std::string neighbours_caption(const NeighbourPage& page);
// The direction choice of a directed dataset (outgoing or incoming; a change restarts at the
// first page), the page's rows (a click asks to inspect that neighbour) and the pager.
void neighbours_section(bool directed, analysis::view::NeighbourDirection& direction, std::uint64_t& page_start,
                        const NeighbourPage& page, const std::function<std::string(std::uint32_t)>& name_of,
                        const std::function<std::string(std::uint32_t)>& edge_id_of,
                        std::optional<std::uint32_t>& inspect_request);
void neighbours_pager(std::uint64_t& page_start, std::uint64_t total);

// What the "Group" section shows of an overview group.
struct GroupFacts {
  std::uint64_t members = 0;
  std::optional<std::uint64_t> shown_by_filter;  // with a display filter
  std::uint8_t depth = 0;
  struct Edges {
    std::uint64_t internal = 0, to_others = 0, from_others = 0;
    // Of a directed dataset; an undirected one's two sides are one count of edges to other
    // groups.
    bool directed = true;
  };
  std::optional<Edges> edges;                    // while exact group edge counts are cached
  std::optional<double> dominant_share;          // with a grouped colouring (NaN past its list)
};
void group_section(const GroupFacts& facts);
// The 12 highest-degree members (a click asks to inspect one) and "Zoom into group"
// (a click asks for the zoom that fills 0.9 of the viewport's shorter side).
void group_members_section(std::span<const std::uint32_t> members,
                           const std::function<std::string(std::uint32_t)>& name_of,
                           std::optional<std::uint32_t>& inspect_request, bool& zoom_request);
double group_zoom(float viewport_width, float viewport_height, float side);
// The zoom after inspecting a member: at least the zoom at which max(0.002 × extent, 30)
// layout units span the viewport's width; never zooms out.
double member_zoom(double current, float viewport_width, double extent);

// What a click in the Explore section asks for.
struct ExploreRequest {
  enum class Kind : std::uint8_t { Flow, Hops, Interest, Path } kind = Kind::Flow;
  std::string flow_direction;  // "forward" or "reverse"
  script::Direction direction = script::Direction::Out;
  std::uint32_t hops = 1;
  std::string path_target;
};
// Flow (personalised PageRank), neighbourhood, degree-of-interest and shortest-path rows
// for the inspected node; `path_answer` is the caption of the last path from this node.
void explore_section(bool directed, std::string& path_target, const std::optional<std::string>& path_answer,
                     std::optional<ExploreRequest>& request);
// Carries a request out on the window for the inspected node.
void run_explore(workbench::state::WindowState& state, std::uint32_t node, const ExploreRequest& request);
// The caption of the window's last path when it started at `node`.
std::optional<std::string> path_answer(const workbench::window::ViewArea& state, std::uint32_t node);

// The labels of a result's node columns: the result's name alone for a first column that
// is the only node column, else "{result}/{column}"; edge columns get none.
std::vector<std::optional<std::string>> result_column_labels(const std::string& result,
                                                             const std::vector<std::string>& column_names,
                                                             const std::vector<bool>& is_node);

}  // namespace zorva::app::ui
