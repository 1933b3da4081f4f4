/*
 * Finds weak and strong components and numbers them from 0 by decreasing size. weak unites edge
 * endpoints in a union-find shared by parallel tasks; strong runs a sequential Tarjan search with
 * an explicit stack, or hands over to weak when the graph is undirected. Both give each node a
 * representative, or kNone outside the view, which relabel_by_size turns into the final numbers.
 * The run functions wrap those numbers as analysis results.
 */
#include "zorva/analysis/structure/components.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <vector>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::components {

namespace {

using view::kNone;

// Edges are handed to tasks in blocks of this size; 16 blocks span one kEdgeCheck.
constexpr std::size_t kEdgeBlock = 65536;
constexpr std::uint64_t kEdgeCheck = 1u << 20;
constexpr std::uint32_t kRootCheck = 65536;
// Steps of one search between two looks at the cancel flag.
constexpr std::uint64_t kStepCheck = 1u << 20;

// Union-find whose links always point from a larger index to a smaller one, so every root
// is the smallest index of its tree whatever order the links were made in.
class UnionFind {
 public:
  // Every node starts as its own parent, and so as a root.
  explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }

  // The root of x, halving the path on the way (a lost race only skips a shortcut).
  std::uint32_t find(std::uint32_t x) {
    for (;;) {
      std::uint32_t p = at(x).load(std::memory_order_acquire);
      if (p == x) return x;
      const std::uint32_t gp = at(p).load(std::memory_order_acquire);
      // In the chain 5 to 3 to 1, find(5) links 5 straight to 1 and continues from 1. The new link
      // still points to a smaller index. A failed exchange overwrites p, which is why the walk
      // goes on from gp.
      if (gp != p) at(x).compare_exchange_weak(p, gp, std::memory_order_acq_rel, std::memory_order_relaxed);
      x = gp;
    }
  }

  void unite(std::uint32_t a, std::uint32_t b) {
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return;
      // The larger root goes under the smaller, so links cannot form a cycle.
      if (a > b) std::swap(a, b);
      std::uint32_t expected = b;
      // The exchange succeeds only while b is still its own parent. If another thread has linked b
      // meanwhile, the loop finds both roots again, so no union is lost.
      if (at(b).compare_exchange_strong(expected, a, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    }
  }

 private:
  std::atomic_ref<std::uint32_t> at(std::uint32_t i) { return std::atomic_ref<std::uint32_t>(parent_[i]); }
  std::vector<std::uint32_t> parent_;
};

// A frame's row end is read once, when its node is discovered: offsets rewritten under the
// map meanwhile change no open frame, so the search's work stays within the row sizes it
// read (one walk of each), however long it runs.
struct Frame {
  // The node being walked, the next position to read in its row, and the position just past the
  // row's end. These take the place of a recursive call's locals, so a long path uses heap memory
  // and not the call stack.
  std::uint32_t node;
  std::uint64_t pos;
  std::uint64_t end;
};

// The search from `root`; false when the cancel flag was seen, which it looks at every
// kStepCheck steps, so that one search over a large graph ends soon after a cancel too.
template <bool Masked>
bool tarjan_search(Rows out, const view::GraphView* masks, std::uint32_t root, std::vector<std::uint32_t>& disc,
                   std::vector<std::uint32_t>& low, std::vector<std::uint8_t>& on_stack,
                   std::vector<std::uint32_t>& rep, std::vector<std::uint32_t>& nodes, std::vector<Frame>& frames,
                   std::uint32_t& counter, const std::atomic<bool>* cancel) {
  // One position indexes both arrays, so rows are bounded by the shorter of the two.
  const std::uint64_t len = std::min(out.neighbours.size(), out.edges.size());
  auto discover = [&](std::uint32_t v) {
    // disc is the order of discovery and low the smallest such number found reachable so far
    // within the open components; they start equal.
    disc[v] = low[v] = counter++;
    nodes.push_back(v);
    on_stack[v] = 1;
    const store::csr::RowBounds b = store::csr::row_bounds(out.offsets, v, len);
    frames.push_back({v, b.first, b.last});
  };
  discover(root);
  const std::uint64_t n = disc.size();
  for (std::uint64_t step = 1; !frames.empty(); ++step) {
    if (step % kStepCheck == 0 && zorva::progress::cancelled(cancel)) return false;
    Frame& f = frames.back();
    // The row is used up, so this node is finished. Its low value passes to the frame below, as a
    // recursive call would do on return.
    if (f.pos >= f.end) {
      const std::uint32_t done = f.node;
      frames.pop_back();
      if (!frames.empty()) {
        const std::uint32_t u = frames.back().node;
        low[u] = std::min(low[u], low[done]);
      }
      // A node whose low value never fell below its own number closes a component, made up of the
      // nodes from it to the top of the stack. In the cycle 0, 1, 2 the edge back to 0 lowers all
      // three to 0, so nothing closes until node 0 finishes and pops 2, 1 and 0 with
      // representative 0.
      if (low[done] == disc[done]) {
        std::uint32_t w;
        do {
          w = nodes.back();
          nodes.pop_back();
          on_stack[w] = 0;
          rep[w] = done;
        } while (w != done);
      }
      continue;
    }
    const std::uint32_t v = f.node;
    // The position advances before the edge is examined, so a skipped edge is not read again, and
    // the frame is already up to date when discover pushes another.
    const std::uint64_t p = f.pos++;
    if constexpr (Masked)
      if (!view::contains_edge(*masks, store::csr::index_below(out.edges[p], masks->edge_count()))) continue;
    const std::uint32_t w = store::csr::index_below(out.neighbours[p], n);
    if (disc[w] != kNone) {
      // A node off the stack belongs to a component that is already closed; counting it would
      // wrongly join the two.
      if (on_stack[w]) low[v] = std::min(low[v], disc[w]);
    } else {
      discover(w);  // invalidates f
    }
  }
  return true;
}

}  // namespace

std::vector<std::uint32_t> nonempty_labels(std::span<const std::uint64_t> label_sizes) {
  std::vector<std::uint32_t> out;
  for (std::size_t r = 0; r < label_sizes.size(); ++r)
    if (label_sizes[r] != 0) out.push_back(static_cast<std::uint32_t>(r));
  return out;
}

// Larger components come first, then the one with the smallest place among its members, then the
// smaller label. No two distinct labels compare equal, so the order is the same on every run
// although the parallel sort is not stable.
void label_order(std::vector<std::uint32_t>& labels, std::span<const std::uint64_t> label_sizes,
                 std::span<const std::uint32_t> first) {
  tbb::parallel_sort(labels.begin(), labels.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (label_sizes[a] != label_sizes[b]) return label_sizes[a] > label_sizes[b];
    return first[a] != first[b] ? first[a] < first[b] : a < b;
  });
}

std::vector<std::uint64_t> sizes_in_order(std::span<const std::uint32_t> labels,
                                          std::span<const std::uint64_t> label_sizes) {
  std::vector<std::uint64_t> out(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) out[i] = label_sizes[labels[i]];
  return out;
}

// Representatives 0, 0, 2, 2, 2 count two nodes for 0 and three for 2. Label 2 therefore becomes
// component 0 and label 0 component 1, giving 1, 1, 0, 0, 0 with sizes 3 and 2. Nodes with
// representative kNone are not counted and keep kNone.
Components relabel_by_size(std::span<const std::uint32_t> representative, std::span<const std::uint32_t> place) {
  const std::size_t n = representative.size();
  std::vector<std::uint64_t> count(n, 0);
  std::vector<std::uint32_t> first(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = representative[i];
    if (r == kNone) continue;
    ++count[r];
    // A node without a place leaves this value alone; components with no places at all tie here
    // and are ordered by label.
    if (i < place.size()) first[r] = std::min(first[r], place[i]);
  }
  std::vector<std::uint32_t> labels = nonempty_labels(count);
  label_order(labels, count, first);
  Components c;
  c.sizes = sizes_in_order(labels, count);
  // Indexed by representative, which is itself a node index, hence n entries.
  std::vector<std::uint32_t> number(n, kNone);
  for (std::size_t i = 0; i < labels.size(); ++i) number[labels[i]] = static_cast<std::uint32_t>(i);
  c.component = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t i) {
    const std::uint32_t r = representative[i];
    return r == kNone ? kNone : number[r];
  });
  return c;
}

DatasetResult<Components> weak(const view::GraphView& view, const std::atomic<bool>* cancel) {
  const store::dataset::Dataset& ds = view.ds();
  const std::size_t n = ds.node_count();
  const std::uint64_t m = ds.edge_count();
  const auto src = ds.src.values();
  const auto dst = ds.dst.values();
  const bool masked = !view.unmasked();
  UnionFind uf(n);
  // The first block to see the cancel sets this, and the others give up at their next block start.
  std::atomic<bool> stop{false};
  // Rounded up, so 65537 edges make two blocks and no edges make none.
  const std::size_t blocks = (m + kEdgeBlock - 1) / kEdgeBlock;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::uint64_t lo = b * kEdgeBlock, hi = std::min<std::uint64_t>(m, lo + kEdgeBlock);
      // Blocks divide 2^20, so a block holds a check point exactly when it starts on one.
      if (lo % kEdgeCheck == 0 && zorva::progress::cancelled(cancel)) {
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      for (std::uint64_t e = lo; e < hi; ++e) {
        if (masked && !view::contains_edge(view, static_cast<std::uint32_t>(e))) continue;
        uf.unite(store::csr::index_below(src[e], n), store::csr::index_below(dst[e], n));
      }
    }
  });
  // Some edges may not have been united by now, so the partial forest is dropped.
  if (stop.load()) return fail(DatasetError::cancelled());
  // All unions are done, so the roots are final, though find may still shorten paths in parallel.
  // A node with no edges in the view is its own root and forms a component of size 1.
  std::vector<std::uint32_t> rep = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    return view::contains_node(view, v) ? uf.find(v) : kNone;
  });
  return relabel_by_size(rep, store::dataset::id_ranks(ds));
}

DatasetResult<std::vector<std::uint32_t>> tarjan(Rows out, const view::GraphView* masks,
                                                 const std::atomic<bool>* cancel) {
  // The offsets hold one entry more than there are nodes.
  const std::size_t n = out.offsets.empty() ? 0 : out.offsets.size() - 1;
  std::vector<std::uint32_t> disc(n, kNone), low(n), rep(n, kNone), nodes;
  std::vector<std::uint8_t> on_stack(n, 0);
  std::vector<Frame> frames;
  std::uint32_t counter = 0;
  const bool masked = masks && !masks->unmasked();
  // Each search starts at a node that no earlier one discovered. The arrays and the counter carry
  // over between searches, so discovery numbers stay unique.
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::uint32_t>(i);
    if (r % kRootCheck == 0 && zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    if (disc[r] != kNone) continue;
    bool searched = true;
    if (masked) {
      if (!view::contains_node(*masks, r)) continue;
      searched = tarjan_search<true>(out, masks, r, disc, low, on_stack, rep, nodes, frames, counter, cancel);
    } else {
      searched = tarjan_search<false>(out, masks, r, disc, low, on_stack, rep, nodes, frames, counter, cancel);
    }
    if (!searched) return fail(DatasetError::cancelled());
  }
  return rep;
}

DatasetResult<Components> strong(const view::GraphView& view, const std::atomic<bool>* cancel) {
  const store::dataset::Dataset& ds = view.ds();
  // When every edge can be followed both ways, strong and weak components are the same.
  if (!ds.directed()) return weak(view, cancel);
  const auto& c = ds.out_index;
  auto rep = tarjan(Rows{c.offsets.values(), c.neighbours.values(), c.edge_indices.values()}, &view, cancel);
  if (!rep) return fail(rep.error());
  return relabel_by_size(*rep, store::dataset::id_ranks(ds));
}

result::AnalysisResult build_result(std::string_view analysis, std::string_view algorithm,
                                    std::string_view direction, Components comps) {
  const std::uint64_t k = comps.sizes.size();
  auto r = result::AnalysisResult::make(analysis, algorithm, direction)
               .with_stat("components", static_cast<double>(k))
               .with_stat("largest", k == 0 ? 0.0 : static_cast<double>(comps.sizes[0]));
  r.add_table(groups::size_table(comps.sizes));
  r.add_column("component", result::EntityKind::Node, result::Partition{k, 0},
               "component, numbered by decreasing size", std::move(comps.component));
  return r;
}

DatasetResult<result::AnalysisResult> run_wcc(const registry::RunContext& ctx) {
  auto c = weak(ctx.view, ctx.job.flag());
  if (!c) return fail(c.error());
  return build_result("wcc", "parallel-union-find", "weak (direction ignored)", std::move(*c));
}

DatasetResult<result::AnalysisResult> run_scc(const registry::RunContext& ctx) {
  auto c = strong(ctx.view, ctx.job.flag());
  if (!c) return fail(c.error());
  // The labels follow the branch taken inside strong, which uses the union-find for undirected
  // data.
  if (ctx.view.ds().directed()) return build_result("scc", "iterative-tarjan", "directed", std::move(*c));
  return build_result("scc", "parallel-union-find", "undirected (equals WCC)", std::move(*c));
}

// What the union-find and the relabelling hold at once.
std::uint64_t wcc_bytes(const registry::RunContext& ctx) { return weak_bytes(ctx.view.ds().node_count()); }
// What Tarjan's search or the relabelling after it holds (the weak components' when undirected).
std::uint64_t scc_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  // This makes the same choice as strong, so the estimate matches the algorithm that will run.
  return ctx.view.ds().directed() ? strong_bytes(n) : weak_bytes(n);
}

constinit const registry::AnalysisInterface kWcc{
    .name = "wcc",
    .title = "Weak components",
    .description =
        "Weakly connected components (direction ignored), by decreasing size",
    .standard = true,
    .run_fn = &run_wcc,
    .working_bytes_fn = &wcc_bytes,
};

constinit const registry::AnalysisInterface kScc{
    .name = "scc",
    .title = "Strong components",
    .description =
        "Strongly connected components, by decreasing size (weak components when undirected)",
    .standard = true,
    .run_fn = &run_scc,
    .working_bytes_fn = &scc_bytes,
};

}  // namespace zorva::analysis::components
