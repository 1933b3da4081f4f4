#pragma once
// The inputs of the job kinds the window state starts: each a self-contained record the
// starter fills and the body owns. Shared parts (the dataset, the positions, the scene,
// filter results and node sets) are read-only handles; everything else is a copy, so the
// window can change while the job runs.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/analysis/run.h"
#include "zorva/analysis/view.h"
#include "zorva/base/geometry.h"
#include "zorva/core/budget.h"
#include "zorva/layout/driver/params.h"
#include "zorva/render/style/style.h"
#include "zorva/workbench/jobs/arguments.h"
#include "zorva/workbench/jobs/channel.h"
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/jobs/layout_order.h"
#include "zorva/workbench/jobs/messages.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::workbench::jobs {

using analysis::view::BitSet;

// "layout: {}": computes a layout, stores it as a slot and indexes it.
struct ComputeLayoutInput {
  layout::LayoutParams params;
  DatasetHandle dataset;
  std::uint64_t positions_version = 0;
  std::uint64_t layout_generation = 0;
  std::shared_ptr<const gpu::GpuContext> gpu;      // none: the CPU solvers
  std::shared_ptr<std::atomic<bool>> interacting;  // the user is moving the view: GPU solves pause
  std::shared_ptr<LayoutOrder> order = {};               // none: every save activates its slot
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "load layout": reads a stored slot's positions and indexes them.
struct LoadLayoutInput {
  std::string slot;
  DatasetHandle dataset;
  std::uint64_t positions_version = 0;
  std::uint64_t layout_generation = 0;
  std::shared_ptr<LayoutOrder> order = {};
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// An analysis run, labelled with its result name or else its analysis name.
struct AnalysisInput {
  analysis::registry::RunRequest request;
  DatasetHandle dataset;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "filter": the display filter, the edge view and the comparison's baseline evaluated.
struct FilterInput {
  DatasetHandle dataset;
  std::vector<render::style::Predicate> predicates;
  render::style::EdgeView edges;
  std::optional<BitSet> baseline;  // the version comparison's kept edges
  std::uint64_t generation = 0;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "style": the style's columns resolved over the positions.
struct StyleInput {
  PositionsHandle positions;
  std::uint64_t generation = 0;
  render::style::Style style;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "search": the query looked for in the text properties (label field first).
struct SearchInput {
  DatasetHandle dataset;
  std::optional<std::string> label_field;
  std::vector<std::pair<std::size_t, std::string>> columns;  // position in the node table, name
  std::string query;
  // Each column's hits go out on it as soon as the column is searched; without one they
  // all come back as the job's result.
  Sender<JobMessage> sender = {};
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "meta-node edges": edges counted between the first 64 meta-nodes.
struct MetaNodeEdgesInput {
  DatasetHandle dataset;
  std::vector<std::shared_ptr<const BitSet>> members;
  std::uint64_t generation = 0;
};

// "aggregate edges": the exact group edge counts of one depth stored in the positions'
// shared cache.
struct AggregateEdgesInput {
  PositionsHandle positions;
  SelectionHandle selection;
  std::uint8_t depth = 0;
  budget::SharedBudget budget = {};
};

// "community meta-graph".
struct MetaGraphInput {
  std::string key;
  DatasetHandle dataset;
  PositionsHandle positions;
  std::shared_ptr<const std::vector<std::uint32_t>> codes;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "community regions".
struct RegionsInput {
  std::string key;
  PositionsHandle positions;
  SceneHandle scene;
  std::shared_ptr<const std::vector<std::uint32_t>> codes;
  geometry::Rect rect;
  std::uint64_t cols = 0, rows = 0;
};

// "arrangement".
struct ArrangementInput {
  std::string key;
  DatasetHandle dataset;
  std::optional<std::vector<std::uint32_t>> nodes;  // none: the largest communities
  std::shared_ptr<const render::community::MetaGraph> meta_graph;
  std::shared_ptr<const std::vector<std::uint32_t>> codes;
  SceneHandle scene;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "community profile": a group code, or a node whose group is meant.
struct ProfileInput {
  std::string field;
  std::variant<std::uint32_t, ProfileNode> target;
  DatasetHandle dataset;
  PositionsHandle positions;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "communities over time".
struct TracksInput {
  DatasetHandle dataset;
  std::uint64_t generation = 0;  // of the stored `temporal` result it reads
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "sankey": edges between the values of a categorical property and the communities.
struct FlowsInput {
  std::string attribute;
  std::string key;
  DatasetHandle dataset;
  GroupingHandle grouping;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "community matrix": one community's members drawn as an adjacency picture.
struct MatrixInput {
  DatasetHandle dataset;
  GroupingHandle grouping;
  std::uint32_t code = 0;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "find similar".
struct SimilarInput {
  std::string dataset_id;
  std::shared_ptr<const void> cached_index;  // the index of an earlier search on this dataset
  DatasetHandle dataset;
  std::shared_ptr<const std::vector<std::uint32_t>> codes;
  std::uint32_t node = 0;
  std::uint32_t count = 20;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "suggest links".
struct SuggestInput {
  DatasetHandle dataset;
  std::uint32_t node = 0;
  std::uint32_t count = 20;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "shortest path".
struct PathInput {
  DatasetHandle dataset;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "chart": one column (histogram) or x then y (scatterplot).
struct ChartInput {
  DatasetHandle dataset;
  std::vector<ChartColumn> columns;
  SelectionHandle filter;
  std::shared_ptr<const BitSet> node_set;
  std::string key;
  ChartKind kind = ChartKind::Histogram;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "save marks": the marks stored as a result whose column gives each node's highest mark.
struct SaveMarksInput {
  std::vector<render::style::Mark> marks;
  DatasetHandle dataset;
  std::string name;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "compare versions".
struct CompareInput {
  DatasetHandle dataset;
  std::string path;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

// "export graph".
struct ExportGraphInput {
  std::vector<std::uint32_t> nodes;
  std::optional<std::vector<std::uint32_t>> edges;  // none: the edges among the nodes
  DatasetHandle dataset;
  SelectionHandle filter;
  PositionsHandle positions;
  SceneHandle scene;
  render::style::Style style;
  std::vector<std::string> results;
  std::string provenance;
  CheckedOutput out;
  bool graphml = false;
  budget::SharedBudget budget;  // none: the memory available once the results are loaded
};

// "export subgraph".
struct ExportSubgraphInput {
  CheckedOutput folder;
  std::vector<std::uint32_t> nodes;
  std::optional<std::vector<std::uint32_t>> edges;
  bool truncated = false;
  DatasetHandle dataset;
  SelectionHandle filter;
  std::string dataset_name;
  std::string scope;
  budget::SharedBudget budget;  // none: the memory available when the job starts
};

// "export positions".
struct ExportPositionsInput {
  CheckedOutput out;
  DatasetHandle dataset;
  budget::SharedBudget budget = {};  // none: the memory available when the job starts
};

}  // namespace zorva::workbench::jobs
