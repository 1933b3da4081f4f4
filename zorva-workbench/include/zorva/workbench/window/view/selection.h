#pragma once
// What the open view singles out: the search and its hits, the selected item, the focus and
// the last shortest path, the node set built by set operations and the meta-nodes made from it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::workbench::window {

using analysis::view::BitSet;

// The node set built by the view's set operations.
struct NodeSet {
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::uint64_t serial = 0;  // the view's node-set counter when it was installed
};

// A named group drawn as one node, made from the node set.
struct MetaNode {
  std::string name;
  std::vector<SetOp> ops;
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::array<float, 2> centroid{0.0f, 0.0f};
  float spread = 0.0f;
};

// The nodes singled out around one node, with the definition that rebuilds them.
struct FocusState {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (node, hop distance or band)
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> ranked;  // the degree-of-interest ranking
  std::vector<std::uint64_t> hidden;  // per entry: neighbours left out (degree-of-interest focus)
  std::string description;
  Focus definition;
  std::optional<Direction> direction;  // of a neighbourhood focus
  bool truncated = false;
};

struct PathResult {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::vector<std::uint32_t>> nodes;  // none: no path
  std::vector<std::uint32_t> edges;
  std::optional<std::uint64_t> budget_visited = {};  // the visit budget ended the search after so many nodes
};

struct ViewSelection {
  std::string search_text;
  std::string search_query;
  std::vector<std::uint32_t> search_hits;
  std::vector<std::string> search_matches;
  std::optional<Selection> selection;
  std::uint64_t neighbour_page = 0;
  std::optional<FocusState> focus;
  std::optional<PathResult> last_path;
  std::optional<NodeSet> node_set;
  std::uint64_t node_set_counter = 0;
  std::vector<SetOp> set_ops;
  // The running counts of node-set members in the positions' own order, and the positions
  // version they were counted for.
  std::shared_ptr<const std::vector<std::uint32_t>> prefix_counts;
  std::uint64_t prefix_counts_version = 0;
  std::uint64_t prefix_counts_serial = 0;
  std::vector<MetaNode> groups;
  std::uint64_t meta_edges_generation = 0;
  std::shared_ptr<const jobs::MetaEdgeCounts> meta_edges;
};

}  // namespace zorva::workbench::window
