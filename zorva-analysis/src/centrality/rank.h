#pragma once
// Kernels shared by the score analyses (HITS, personalised PageRank, Katz, PageRank,
// eigenvector): the change between two iterates, the neighbour sums an iteration pulls
// along the view's edges, the arcs a push follows, per-group normalisation and the table of
// the highest-scoring nodes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/store/csr.h"

namespace zorva::analysis::rank {

// Σ |a[i] − b[i]| over the shorter length, summed over fixed blocks added in block order,
// so that a comparison with a tolerance (and so the iteration count) never depends on the
// number of threads.
double l1_change(std::span<const double> a, std::span<const double> b);

// Completed when the iteration converged; otherwise not converged after `iterations` with
// the last change, or with +inf after none.
result::ResultStatus iteration_status(bool converged, std::uint32_t iterations, double last);

// ---- neighbour sums ------------------------------------------------------------------------

// Which edges of a node a neighbour sum walks, after its in-edges (always walked).
enum class OutEdges : std::uint8_t {
  None,        // in-edges only (directed walks)
  All,         // then every out-edge: a loop counts twice
  ExceptLoops  // then the out-edges to other nodes: a loop counts once
};

// Σ y[u] × w[e] over the in-edges (u, e) of v in the view in CSR order, then over its
// out-edges (v→u, e) as `out` says, from 0.0; w[e] = 1 without weights. A node outside the
// view sums to 0. An unmasked view reads the CSR rows directly.
inline double pull_sum(const view::GraphView& view, std::uint32_t v, OutEdges out, std::span<const double> y,
                       const double* w) {
  const auto& ds = view.ds();
  double sum = 0.0;
  if (view.unmasked()) {
    using store::csr::index_below;
    const std::uint64_t n = ds.node_count(), m = ds.edge_count();
    const store::csr::CsrRow in_row = ds.in_index.row(v);
    const auto in_n = in_row.nodes.raw();
    if (w) {
      const auto in_e = in_row.edges.raw();
      for (std::size_t i = 0; i < in_n.size(); ++i) sum += y[index_below(in_n[i], n)] * w[index_below(in_e[i], m)];
    } else {
      for (std::uint32_t u : in_n) sum += y[index_below(u, n)];
    }
    if (out == OutEdges::None) return sum;
    const store::csr::CsrRow out_row = ds.out_index.row(v);
    const auto out_n = out_row.nodes.raw(), out_e = out_row.edges.raw();
    const bool loops = out == OutEdges::All;
    for (std::size_t i = 0; i < out_n.size(); ++i) {
      const std::uint32_t u = index_below(out_n[i], n);
      if (!loops && u == v) continue;
      sum += w ? y[u] * w[index_below(out_e[i], m)] : y[u];
    }
    return sum;
  }
  for (auto [u, e] : view::in_edges(view, v)) sum += w ? y[u] * w[e] : y[u];
  if (out == OutEdges::None) return sum;
  for (auto [u, e] : view::out_edges(view, v)) {
    if (out == OutEdges::ExceptLoops && u == v) continue;
    sum += w ? y[u] * w[e] : y[u];
  }
  return sum;
}

// y = A x for the adjacency matrix A of the view, one task per node: the pull sum over the
// in-edges, and on an undirected dataset over the out-edges to other nodes, so that an
// undirected loop is the one entry A_vv = 1 (as networkx has it). Katz and eigenvector
// centrality both multiply by it.
void adjacency_product(const view::GraphView& view, std::span<const double> x, const double* w, std::span<double> out);

// (neighbour, weight) for each of one node's edges in the view, in adjacency order: the
// edge's weight, or 1.0 without weights. Appends to `out`.
void arcs_of(view::ViewEdges edges, const std::optional<std::vector<double>>& weights,
             std::vector<std::pair<std::uint32_t, double>>& out);

// ---- groups ----------------------------------------------------------------------------------

// Scales `values` in place so that the entries of each group (codes[i], below group_count)
// have Euclidean length 1; a group whose entries are all 0 stays 0, and an entry without a
// group (view::kNone) becomes 0. The sums of squares run in index order, so the outcome
// does not depend on the thread count.
void normalize_per_group(std::uint32_t group_count, std::span<const std::uint32_t> codes, std::span<double> values);

// ---- top tables ------------------------------------------------------------------------------

// The nodes whose score is greater than 0, ascending (NaN left out, +inf kept).
std::vector<std::uint32_t> positive_nodes(std::span<const double> scores);
// Rows [node index, node ID text, score (null when not finite)] for the nodes in order.
std::vector<std::vector<json::Value>> top_rows(std::span<const std::uint32_t> nodes, std::span<const double> scores,
                                               const store::dataset::Dataset& ds);
// What top_table holds over n nodes: the positive nodes in per-task parts grown by doubling
// and joined, and every node's place in ID order.
constexpr std::uint64_t top_table_bytes(std::uint64_t n) { return 2 * 4 * n + 4 * n + 4 * n; }
// The "node", "id", "score" table of the k highest positive scores, highest first, equal
// scores by node ID.
result::Table top_table(const store::dataset::Dataset& ds, std::string name, std::span<const double> scores,
                        std::size_t k);

}  // namespace zorva::analysis::rank
