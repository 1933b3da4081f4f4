#pragma once
// Weak and strong components of a view, numbered from 0 by decreasing size (equal sizes by
// the smaller representative node), and the `wcc` and `scc` analyses built on them.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::components {

// The component of every dataset node (view::kNone outside the view) and the size of every
// component; component 0 is the largest.
struct Components {
  std::vector<std::uint32_t> component;
  std::vector<std::uint64_t> sizes;
};

// Weak components (direction ignored) by a lock-free parallel union-find over the edges.
DatasetResult<Components> weak(const view::GraphView& view, const std::atomic<bool>* cancel);

// Strong components by an iterative Tarjan search on a directed dataset; the weak ones on an
// undirected dataset.
DatasetResult<Components> strong(const view::GraphView& view, const std::atomic<bool>* cancel);

// The most weak() holds at once for n dataset nodes: the union-find, the representatives,
// the relabelling's counts, first places, labels (grown by doubling) and numbers, and the
// result, counted for as many components as nodes.
constexpr std::uint64_t weak_bytes(std::uint64_t n) { return 48 * n; }
// The most strong() holds at once: Tarjan's four arrays, its node stack and frame stack
// (each grown by doubling, so up to three times its depth while it moves) as deep as the
// node count, or the relabelling after it.
constexpr std::uint64_t strong_bytes(std::uint64_t n) { return (4 + 4 + 4 + 1 + 3 * 4 + 3 * 24) * n; }
// What a Components keeps: a component a node and a size a component.
constexpr std::uint64_t components_bytes(std::uint64_t n) { return 12 * n; }

// One direction of an adjacency: row v is [offsets[v], offsets[v+1]) of neighbours and edges.
struct Rows {
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint32_t> neighbours;
  std::span<const std::uint32_t> edges;
};

// The Tarjan search itself over out-rows: the representative of every node (the node at
// which the search entered its component), kNone for nodes outside `masks` (null = every
// node and edge). Uses no recursion.
DatasetResult<std::vector<std::uint32_t>> tarjan(Rows out, const view::GraphView* masks,
                                                 const std::atomic<bool>* cancel);

// Numbers the components given by one representative per node (kNone = no component):
// largest first, equal sizes by their first member in `place` (each node's place in ID
// order), so no order of the file moves a number.
Components relabel_by_size(std::span<const std::uint32_t> representative, std::span<const std::uint32_t> place);

// The label values, ascending, whose size is not 0.
std::vector<std::uint32_t> nonempty_labels(std::span<const std::uint64_t> label_sizes);
// The labels by size, largest first, equal sizes by the smaller `first` (per label).
void label_order(std::vector<std::uint32_t>& labels, std::span<const std::uint64_t> label_sizes,
                 std::span<const std::uint32_t> first);
// The size of each label in the given order.
std::vector<std::uint64_t> sizes_in_order(std::span<const std::uint32_t> labels,
                                          std::span<const std::uint64_t> label_sizes);

// The result of `wcc` or `scc`.
result::AnalysisResult build_result(std::string_view analysis, std::string_view algorithm,
                                    std::string_view direction, Components comps);

DatasetResult<result::AnalysisResult> run_wcc(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kWcc;
DatasetResult<result::AnalysisResult> run_scc(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kScc;

}  // namespace zorva::analysis::components
