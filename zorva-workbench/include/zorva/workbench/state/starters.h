#pragma once
// The job starters: the only places that start background work on a window's behalf.
// Each checks that a dataset is open, takes its own shared references to what the job
// reads, updates the bookkeeping that later lets the tick decide whether a result still
// applies (request numbers, keys in flight, busy flags), and starts the job with the
// hand-back that clears that bookkeeping should the job fail or be cancelled. No starter
// waits for a job or cancels one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorva/analysis/run.h"
#include "zorva/base/geometry.h"
#include "zorva/base/result.h"
#include "zorva/layout/driver/params.h"
#include "zorva/workbench/jobs/arguments.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::render::filter {
struct WindowSelection;
}

namespace zorva::workbench::state {

struct WindowState;

// Starts the job "open dataset"; the result arrives through the tick.
void open_dataset(WindowState& state, jobs::OpenRequest request);

// The window's next request number (never one handed out before, whatever dataset is open).
std::uint64_t next_request(WindowState& state);

// Drops the loaded result of that label, records `analyze` and starts the analysis.
void start_analysis_job(WindowState& state, analysis::registry::RunRequest request);
// Raises the layout generation and the positions version, asks for the camera to be fitted,
// records `compute` and starts "layout: {title}".
void start_layout_job(WindowState& state, layout::LayoutParams params);
// Shows a stored slot: from the positions cache when it holds the slot as stored (no job),
// else with the job "load layout".
void start_load_layout(WindowState& state, const std::string& slot, bool fit_on_arrival);
// Makes the slot the active one and loads it; "activate layout: {}" when it cannot be made
// active (nothing changes then).
Result<void, std::string> activate_layout(WindowState& state, const std::string& slot);
// Copies the display filter and edge view into the applied ones and starts "filter", or
// with nothing to filter drops the filter result (reporting that every node shows again
// when a filter result stood).
void start_filter_job(WindowState& state);
// Posts the status line of a filter outcome: what `selection` shows and keeps, or with
// none (nothing restricted) every node.
void report_filter(WindowState& state, const render::filter::WindowSelection* selection);
// Starts "style" over the current positions.
void start_style_job(WindowState& state);
// Counts edges between the first 64 meta-nodes ("meta-node edges"), with at least two.
void start_group_edges_job(WindowState& state);
// The community meta-graph and the region grid, when wanted and not in hand or in flight.
void start_layer_jobs(WindowState& state);
void start_arrangement_job(WindowState& state);
// `target`: a group code, or a node whose group is meant.
void start_profile_job(WindowState& state, std::string field, std::variant<std::uint32_t, jobs::ProfileNode> target);
void start_community_tracking_job(WindowState& state);
void start_find_similar(WindowState& state, std::uint32_t node, std::uint32_t count);
void start_suggest_links(WindowState& state, std::uint32_t node, std::uint32_t count);
// "node `{}` not found" when the target ID is not a node.
void start_path_job(WindowState& state, std::uint32_t from, const std::string& target_id);
// The member matrix of one community of the view's colouring: the Communities window
// turns to "Inside one" and shows it building.
void start_member_matrix(WindowState& state, std::uint32_t code);
// The edge flows between a categorical property and the communities, under `key`.
void start_sankey_job(WindowState& state, std::string attribute, std::string key);
// kind 0 histogram (one column), 1 scatterplot (x then y).
void start_chart_job(WindowState& state, jobs::ChartKind kind, std::vector<jobs::ChartColumn> columns);
// Whether the stored embedding "fastrp" has its index.
bool has_embedding_index(const window::ViewArea& state);

// The label of a layout job: "layout: {title}".
std::string layout_label(layout::meta::AlgorithmId algorithm);
// The request key of a chart: "{dataset id}|{col:flag,...}|{filter generation}|{node set serial}".
std::string chart_key(const window::ViewArea& state, const std::vector<jobs::ChartColumn>& columns);
// The visible world rectangle of the whole canvas: min x, min y, max x, max y.
geometry::Rect canvas_world_rect(const window::ViewArea& state);

}  // namespace zorva::workbench::state
