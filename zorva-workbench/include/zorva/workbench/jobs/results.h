#pragma once
// The records that job results carry to the window. The window reads the fields named
// here (keys, nodes, counts); the view windows that draw a result read the rest, which the
// job bodies fill. Render-tab payloads are declared only: the Render workspace defines them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/layout/meta.h"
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
};

struct CommunityProfileResult {
  std::string field;
  std::uint32_t group = 0;
  std::uint64_t members = 0;
};

struct SimilarRow {
  std::uint32_t node = 0;
  float similarity = 0.0f;
  std::uint32_t shared_neighbours = 0;
  std::uint8_t same_community = 2;  // 1 same, 0 different, 2 no codes
};
// The nearest nodes of one node, and the embedding handles the job used, which the window
// caches for the next search on the same dataset.
struct SimilarResult {
  std::uint32_t node = 0;
  std::vector<SimilarRow> rows;
  float value = 0.0f;  // rows within 0.001 of the first
  bool approximate = false;
  std::string dataset_id;
  std::shared_ptr<const void> embedding;
  std::shared_ptr<const void> query;
};

struct LinkRow {
  std::uint32_t node = 0;
  double adamic_adar = 0.0;
  double resource_allocation = 0.0;
  std::uint32_t common = 0;
};
struct SuggestedResult {
  std::vector<LinkRow> rows;
  bool truncated = false;
};

// Edge counts between the first k meta-nodes: counts[i * k + j] edges from i to j.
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

struct FlowsResult {
  std::string key;
  std::uint64_t attribute_buckets = 0;
  std::uint64_t community_buckets = 0;
  std::vector<std::uint64_t> source_attribute;
  std::vector<std::uint64_t> source_community;
};

struct TracksResult {
  std::uint64_t slices = 0;
};

struct ArrangementResult {
  std::string key;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> edges;
};

struct MatrixResult {
  std::uint32_t community = 0;
  std::vector<std::uint32_t> order;
};

// A chart's binned counts with the request key they answer ("{columns}|{filter}|{set}").
struct ChartResult {
  std::string key;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> highlighted;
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
