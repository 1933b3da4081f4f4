#pragma once
// Small bundles built in a test through the store's builder: an edge list with optional
// type, weight and time roles and node properties. Node i has the integer ID i unless the
// graph gives text IDs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/store/dataset.h"
#include "zorva/store/props.h"
#include "zorva/store/schema.h"
#include "zorva/store/semantics.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::testkit {

namespace fs = std::filesystem;

// A file replaced by `text`.
void write_text(const fs::path& p, const std::string& text);

struct TestEdge {
  std::uint32_t s = 0, t = 0;
  std::optional<std::string> type{};
  std::optional<double> w{};
  std::optional<std::int64_t> start{}, end{};  // microseconds
};

// A node property: one cell per node (texts of categorical cells must outlive the build).
struct TestNodeProp {
  std::string name;
  store::schema::PropType type;
  std::vector<store::props::PropValue> cells;
  std::shared_ptr<const std::vector<std::string>> texts{};  // what text cells borrow, when the property owns it
};

// A node property of one kind, one value per node (none: null), which owns its texts.
TestNodeProp text_prop(std::string name, store::schema::PropType::Kind kind,
                       const std::vector<std::optional<std::string>>& values);
// The categorical node property "label", one value per node (none: null).
TestNodeProp label_prop(const std::vector<std::optional<std::string>>& values);

struct TestGraph {
  std::uint32_t n = 0;
  bool directed = true;
  std::vector<TestEdge> edges;
  bool types = false;
  bool weights = false;
  bool times = false;
  bool end_times = false;
  store::semantics::WeightKind kind = store::semantics::WeightKind::Count;
  store::semantics::TimeSemantics semantics = store::semantics::TimeSemantics::Event;
  std::vector<TestNodeProp> node_props{};
  std::vector<std::string> text_ids{};  // when given, node i has this text ID instead of i
  std::optional<std::string> label_field{};  // the node field declared as the label
};

// The peer scripts' edge file: the node count, then "source target" per edge, followed
// by its weight (1 when it has none) when `weighted`.
fs::path write_peer_edges(const fs::path& file, const TestGraph& g, bool weighted = false);

// The peer scripts' per-node values (memberships, group codes), one a line.
fs::path write_peer_values(const fs::path& file, const std::vector<std::uint32_t>& values);

// A random multigraph with a parallel edge and a self-loop, the same on every run.
TestGraph random_multigraph(bool directed, std::uint32_t n, std::uint32_t m, unsigned seed);

// Builds `g` at dir/name and opens it; fails the test (and gives null) on any error.
store::dataset::DatasetHandle build_graph(const fs::path& dest, const TestGraph& g);
// Opens the bundle at `path`; fails the test (and gives null) when it cannot.
store::dataset::DatasetHandle open_graph(const fs::path& path);

// How a twin writes the same graph's edges: each edge's two ends as written, swapped, or a
// seeded half of them swapped; its rows as written or shuffled (seeded); and its nodes
// numbered as the original, or in the order the rewritten rows first name them, as an edge
// list's import numbers them.
enum class Ends : std::uint8_t { AsWritten, Swapped, HalfSwapped };
struct Rewriting {
  Ends ends = Ends::AsWritten;
  bool shuffled = false;
  bool renumbered = false;
};
struct Twin {
  TestGraph graph;
  std::vector<std::uint32_t> index_of;  // the twin's index of each node of the original
  // Per-node values of the original in the twin's node order.
  template <class T>
  std::vector<T> moved(const std::vector<T>& values) const {
    std::vector<T> out(values.size());
    for (std::size_t v = 0; v < values.size() && v < index_of.size(); ++v) out[index_of[v]] = values[v];
    return out;
  }
};
// The twin of `g`; IDs and node properties go with their nodes (a graph without text IDs
// gets its integer IDs as texts).
Twin rewritten(const TestGraph& g, Rewriting how, unsigned seed = 5);

// A plain graph from (source, target) pairs.
TestGraph plain(std::uint32_t n, bool directed, std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);

}  // namespace zorva::testkit
