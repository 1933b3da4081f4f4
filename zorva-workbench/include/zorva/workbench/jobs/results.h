#pragma once
// The records that job results carry to the window. The window reads the fields named
// here (keys, nodes, counts); the view windows that draw a result read the rest, which the
// job bodies fill. Render-tab payloads are declared only: the Render workspace defines them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/analysis/embedding/nearest.h"
#include "zorva/import/diagnostics.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/workbench/files/release.h"

namespace zorva::analysis::diff {
struct RevisionDiff;
}

namespace zorva::workbench::jobs {

using files::Release;

// A bundle to open, and the one-byte flag its opener passes along (the import passes 1 for
// a bundle it has just written, every other opener 0).
struct OpenRequest {
  std::filesystem::path bundle;
  std::uint8_t flag = 0;
};

// The record of a layout that was stored as a slot (its name is meta.slot).
struct StoredLayout {
  layout::meta::LayoutMeta meta;
};

// What a finished import reports to the window.
struct ImportSummary {
  std::string name;  // the imported dataset's name
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  bool directed = true;
  std::uint64_t self_loops = 0;
  std::uint64_t repeated_edges = 0;
  double seconds = 0.0;
  std::optional<std::string> layout;  // the layout taken from the file, if any
  std::string format;                 // what was read: "edge list", "GraphML", "table set", ...
  std::vector<std::string> notes;     // the import's remarks, its summary line last
  std::map<std::string, std::uint64_t> counts;   // diagnostics by kind
  std::vector<import::ImportDiagnostic> samples;  // the first diagnostics, in the order met
};

// A group's name in texts and lists: "(none)" for the all-ones code, "#{code}" for a code
// of an analysis result or one without a name, else its name.
struct NamedCount {
  std::string name;
  std::uint64_t edges = 0;
};
struct OverRepresented {
  std::string property;
  std::string value;
  double here = 0.0;     // share of the members
  double overall = 0.0;  // share of all nodes
};
struct MeanPair {
  double here = 0.0;
  double overall = 0.0;
};
struct TimeSpan {
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
};
struct Extent {
  std::array<float, 2> min{};
  std::array<float, 2> max{};
};

// One group of a node grouping described: size, edges inside and across its boundary,
// neighbouring groups, over-represented values, best-connected members and sentences.
struct CommunityProfileResult {
  std::string field;  // the grouping source text
  std::uint32_t group = 0;
  std::string name;
  std::uint64_t members = 0;
  std::uint64_t nodes = 0;
  std::uint64_t internal_edges = 0;
  // Of a directed dataset; on an undirected one `edges_out` and `out_to` hold the boundary
  // edges and the groups they join, `edges_in` and `in_from` stay empty, and the densities
  // count unordered pairs.
  bool directed = true;
  std::uint64_t edges_out = 0;
  std::uint64_t edges_in = 0;
  double internal_density = 0.0;
  double graph_density = 0.0;
  double conductance = 0.0;
  std::vector<NamedCount> out_to;  // at most 8
  std::vector<NamedCount> in_from;
  std::vector<OverRepresented> over_represented;
  std::vector<std::uint32_t> top_members;  // at most 1000, by total degree
  std::optional<MeanPair> stability;
  std::optional<TimeSpan> time_span;
  std::optional<Extent> extent;
  std::vector<std::string> sentences;
};

struct SimilarRow {
  std::uint32_t node = 0;
  float similarity = 0.0f;
  std::uint32_t shared_neighbours = 0;
  analysis::similar::SameGroup same_community = analysis::similar::SameGroup::Unknown;
};
// The nearest nodes of one node, and the nearest-neighbour index the job used (an
// opaque handle, empty when the embedding has none), which the window hands to the next
// search on the same dataset.
struct SimilarResult {
  std::uint32_t node = 0;
  std::vector<SimilarRow> rows;
  std::uint64_t ties = 0;  // rows within 0.001 of the first, the first included
  bool approximate = false;
  std::string dataset_id;
  std::shared_ptr<const void> embedding;
};

struct LinkRow {
  std::uint32_t node = 0;
  double adamic_adar = 0.0;
  double resource_allocation = 0.0;
  std::uint32_t common = 0;
};
struct SuggestedResult {
  std::vector<LinkRow> rows;
  bool truncated = false;  // the work budget stopped the search
};

// Edge counts between the first k meta-nodes: counts[i * k + j] edges from i to j.
// k x k edge counts between meta-nodes, row = source; symmetric on an undirected dataset.
struct MetaEdgeCounts {
  std::uint32_t k = 0;
  std::vector<std::uint64_t> counts;
};

// The open dataset compared with an earlier version; the baseline edge set (the current
// edges whose endpoint pair existed before) takes part in the display filter.
struct ComparisonResult {
  std::string path;  // the earlier bundle
  std::vector<std::uint64_t> baseline_words;
  std::uint64_t baseline_bits = 0;
  std::shared_ptr<const analysis::diff::RevisionDiff> diff;
};

// Edges between the kept values of a categorical property (at most 8, then "other /
// none") and the largest communities (at most 12, then every other node), both ways.
struct FlowsResult {
  std::vector<std::string> value_names;             // nv + 1
  std::vector<std::uint32_t> communities;           // nc
  std::vector<std::uint64_t> value_to_community;    // (nv + 1) x (nc + 1): source value, target community
  std::vector<std::uint64_t> community_to_value;    // (nc + 1) x (nv + 1): source community, target value
  // Of a directed dataset; on an undirected one each table counts every edge from both of its
  // ends (twice in all), one table the other's transpose.
  bool directed = true;
};

// Communities tracked across the time slices of the temporal result.
struct TrackBar {
  std::uint32_t code = 0;  // 4294967295: every other community of the slice
  std::uint64_t members = 0;
};
struct TrackFlow {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t members = 0;
};
struct TracksResult {
  std::vector<std::vector<TrackBar>> bars;     // per slice, largest first
  std::vector<std::vector<TrackFlow>> flows;   // per pair of consecutive slices
  std::vector<std::vector<std::uint64_t>> tracks;  // per slice: each bar's track identity
  std::vector<std::string> labels;             // per row of the "slices" table
};

// The subgraph the arrangement window draws.
struct ArrangementEdge {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t weight = 0;
};
struct ArrangementResult {
  std::string label;
  std::vector<std::string> items;     // node IDs, or community names
  std::vector<std::uint32_t> colors; // RGBA8, red in the lowest byte
  std::vector<ArrangementEdge> edges;
  std::vector<std::uint32_t> nodes;   // empty in community scope
  bool truncated = false;
  // Of a directed dataset; an undirected one's edges run from the lower position to the
  // higher, one per pair of communities.
  bool directed = true;
};

// A community's members as an adjacency picture in reverse Cuthill-McKee order.
struct MatrixResult {
  std::uint32_t code = 0;
  std::vector<std::uint32_t> members;  // in matrix order
  std::vector<std::uint8_t> pixels;    // n x n RGBA8, row = sender, column = receiver; symmetric when undirected
  std::uint64_t edge_count = 0;
};

// One chart axis: its column text, the range in axis units (log10 of the value on a
// logarithmic axis) and whether every counted value was a whole number.
struct ChartAxis {
  std::string label;
  double lo = 0.0;
  double hi = 1.0;
  bool log = false;
  bool integer = false;
};
// A chart's binned counts with the request key they answer ("{columns}|{filter}|{set}"):
// a histogram over `edges` (one count fewer than edges) or a grid x grid scatterplot
// (row-major, row = y bin). Counts cover the nodes that pass the display filter.
struct ChartResult {
  std::string key;
  std::vector<ChartAxis> axes;  // the first column; the second one for a scatterplot
  std::vector<double> edges;
  std::uint32_t grid = 0;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> set_counts;  // the node set's share of each bin
  std::uint64_t node_count = 0;           // nodes considered
  std::uint64_t without_value = 0;        // considered nodes that could not be placed
  std::uint64_t in_set = 0;               // considered nodes in the node set
};

// Render workspace payloads, defined by the Render workspace.
struct RenderScene;
struct PreviewFrame;
struct RenderUpdate {
  float fraction = 0.0f;
  bool finished = false;
  std::string output;   // when finished: the output path
  std::string summary;  // when finished: the summary the notice shows
};

}  // namespace zorva::workbench::jobs
