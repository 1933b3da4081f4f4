/*
 * Estimates betweenness by drawing random pairs of nodes, picking one shortest path per pair and
 * counting how often each node lies inside such a path. run reads the parameters and calls
 * kadabra, which bounds the vertex diameter, derives a sample limit from it, flattens the view
 * into a PathGraph and then draws samples in parallel batches. After a batch the counters give an
 * error bound per node, and the loop ends once the worst is below epsilon. Threads share the
 * counters and the read-only graph, while each has its own PathScratch, which a sample must hand
 * back with its touched entries reset.
 */
#include "centrality/betweenness.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/base/format.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::betweenness {

std::vector<std::vector<json::Value>> top_rows(std::span<const std::pair<std::uint32_t, double>> sorted,
                                               std::size_t limit, const store::dataset::Dataset& ds) {
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t i = 0; i < std::min(limit, sorted.size()); ++i)
    rows.push_back({json::Value(store::ids::node_id_text(ds, sorted[i].first)), result::number_cell(sorted[i].second)});
  return rows;
}

// Index i of scores stands for node first + i. Zero scores are dropped, so the result may be
// empty.
std::vector<std::pair<std::uint32_t, double>> positive_scores(std::span<const double> scores, std::uint32_t first) {
  std::vector<std::pair<std::uint32_t, double>> out;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > 0) out.emplace_back(first + static_cast<std::uint32_t>(i), scores[i]);
  return out;
}

void drop_endpoints(std::vector<std::uint32_t>& path, std::uint32_t s, std::uint32_t t) {
  std::erase_if(path, [&](std::uint32_t v) { return v == s || v == t; });
}

// Nothing is deduplicated: a neighbour that the edge lists give twice appears twice and counts as
// two paths in the search. An undirected view joins both lists, whatever forward says.
std::vector<std::uint32_t> neighbours(const view::GraphView& view, std::uint32_t node, bool forward) {
  std::vector<std::uint32_t> out;
  const bool directed = view.ds().directed();
  if (!directed || forward)
    for (auto [w, e] : view::out_edges(view, node)) out.push_back(w);
  if (!directed || !forward)
    for (auto [w, e] : view::in_edges(view, node)) out.push_back(w);
  return out;
}

// An undirected graph has its rows in fwd alone, since path_graph leaves bwd and its offsets
// empty; reading them here would run out of bounds.
std::span<const std::uint32_t> PathGraph::row(std::uint32_t v, bool forward) const {
  const bool f = forward || !directed;
  const auto& off = f ? fwd_offsets : bwd_offsets;
  return std::span<const std::uint32_t>(f ? fwd : bwd).subspan(off[v], off[v + 1] - off[v]);
}

namespace {

// Rows are gathered in parallel, sized by a serial running sum, then copied in parallel to ranges
// that don't overlap. Row sizes 2, 0, 3 give offsets 0, 2, 2, 5, so an empty row is two equal
// offsets.
void build_rows(const view::GraphView& view, bool forward, std::vector<std::uint64_t>& offsets,
                std::vector<std::uint32_t>& list) {
  const std::size_t n = view.node_count();
  const std::vector<std::vector<std::uint32_t>> rows = determinism::parallel_map<std::vector<std::uint32_t>>(
      n, [&](std::size_t v) { return neighbours(view, static_cast<std::uint32_t>(v), forward); });
  offsets.assign(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) offsets[v + 1] = offsets[v] + rows[v].size();
  list.resize(offsets[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v)
      std::copy(rows[v].begin(), rows[v].end(), list.begin() + static_cast<std::ptrdiff_t>(offsets[v]));
  });
}

// The node chosen from candidates by their weights: the first after which u × total is used
// up, the last when rounding leaves some over.
template <class Weights>
std::size_t weighted_pick(std::size_t count, Weights&& weight, double total, rng::Xoshiro256& gen) {
  // Weights 1 and 3 with total 4 and a draw of 0.5 start at 2; the first leaves 1, the second -2,
  // so index 1 is picked. count must be at least 1, or the fallback count - 1 wraps round.
  double target = total * gen.uniform();
  for (std::size_t i = 0; i < count; ++i) {
    target -= weight(i);
    if (target <= 0) return i;
  }
  return count - 1;
}

}  // namespace

PathGraph path_graph(const view::GraphView& view) {
  PathGraph g;
  g.directed = view.ds().directed();
  build_rows(view, true, g.fwd_offsets, g.fwd);
  if (g.directed) build_rows(view, false, g.bwd_offsets, g.bwd);
  return g;
}

// The neighbours of w one step nearer the root of this side's search, each with its path count.
// The contains test must come first, because an entry of the other side holds a distance from the
// other root.
std::vector<std::pair<std::uint32_t, double>> predecessors(std::uint32_t w, std::span<const std::uint32_t> nbrs,
                                                           const SideMap& map) {
  std::vector<std::pair<std::uint32_t, double>> out;
  const std::uint32_t d = map.distance(w);
  for (std::uint32_t v : nbrs)
    if (map.contains(v) && map.distance(v) + 1 == d) out.emplace_back(v, map.paths(v));
  return out;
}

// Draws one shortest path from start back to the root of its search. Each step takes a predecessor
// in proportion to its path count, which makes all the shortest paths equally likely: if c has 3
// paths, 1 through a and 2 through b, a is taken one time in three. The result holds start but not
// the root, and is empty when start is the root.
std::vector<std::uint32_t> walk_back(const PathGraph& graph, const SideMap& map, std::uint32_t start, bool forward,
                                     rng::Xoshiro256& gen) {
  std::vector<std::uint32_t> out;
  std::uint32_t c = start;
  while (map.distance(c) > 0) {
    out.push_back(c);
    // Predecessors lie against the search direction, hence !forward: a node reached along
    // out-edges is left along its in-edges.
    const auto cands = predecessors(c, graph.row(c, !forward), map);
    // The rows of the two directions disagree only where a file was cut under the run
    // (whose result is refused): the walk ends there.
    if (cands.empty()) break;
    const std::size_t pick =
        weighted_pick(cands.size(), [&](std::size_t i) { return cands[i].second; }, map.paths(c), gen);
    c = cands[pick].first;
  }
  return out;
}

// Grows one breadth-first search from s and one from t until they meet, then draws one of the
// shortest paths evenly. Gives nullopt when t can't be reached, and an empty list when s and t are
// adjacent, as the endpoints are left out. s and t must differ, since a node has one entry and
// belongs to one side, and every entry must have side None on arrival.
std::optional<std::vector<std::uint32_t>> sample_path(const PathGraph& graph, std::uint32_t s, std::uint32_t t,
                                                      rng::Xoshiro256& gen, PathScratch& scratch) {
  auto& entry = scratch.entry;
  auto& touched = scratch.touched;
  auto& next = scratch.next;
  auto* frontier = scratch.frontier;
  using Side = PathScratch::Side;
  auto insert = [&](std::uint32_t v, Side which, std::uint32_t d, double p) {
    entry[v] = {p, d, which};
    touched.push_back(v);
  };
  touched.clear();
  insert(s, Side::Forward, 0, 1.0);
  insert(t, Side::Backward, 0, 1.0);
  // assign also throws away the frontier that the last sample left in the scratch.
  frontier[0].assign(1, s);
  frontier[1].assign(1, t);
  std::uint32_t level[2] = {0, 0};
  // The degree sums of the frontiers, kept as they are replaced.
  std::uint64_t cost[2] = {graph.row(s, true).size(), graph.row(t, false).size()};
  // An edge joining the two searches, x on the forward side and y on the backward side, with the
  // number of shortest paths that run through it.
  struct Meeting {
    std::uint32_t x, y;
    double weight;
  };
  std::vector<Meeting> meet;
  std::uint32_t best = view::kNone;
  bool found = false;
  while (!frontier[0].empty() && !frontier[1].empty()) {
    // The side with fewer edges to scan goes next, which keeps the search away from large hubs for
    // as long as possible. Ties go to the forward side.
    const int x = cost[0] <= cost[1] ? 0 : 1;
    const bool forward = x == 0;
    const Side own = forward ? Side::Forward : Side::Backward, other = forward ? Side::Backward : Side::Forward;
    const std::uint32_t L = level[x] + 1;
    next.clear();
    std::uint64_t next_cost = 0;
    for (std::uint32_t u : frontier[x]) {
      const double pu = entry[u].paths;
      for (std::uint32_t w : graph.row(u, forward)) {
        PathScratch::Entry& e = entry[w];
        if (e.side == other) {
          // The distance from the other root to w, plus the level of u, plus the edge between
          // them. For s-a-t the forward side takes a at distance 1, then the backward side expands
          // t and finds a: 1 + 1 = 2.
          const std::uint32_t P = e.distance + L;
          if (P < best) meet.clear();
          if (P <= best) {
            // Any path to u may be followed by any path from w, so the counts multiply. The ends
            // are swapped on a backward step to keep x on the forward side.
            meet.push_back(forward ? Meeting{u, w, pu * e.paths} : Meeting{w, u, pu * e.paths});
            best = P;
          }
        } else if (e.side == own) {
          // Another edge into the layer being built adds its paths: if a and b each have one path
          // and both lead to c, c ends with 2. Nodes of earlier layers, and u itself through a
          // loop, have a smaller distance and are passed over.
          if (e.distance == L) e.paths += pu;
        } else {
          insert(w, own, L, pu);
          next.push_back(w);
          next_cost += graph.row(w, forward).size();
        }
      }
    }
    // Tested after the whole layer, not at the first meeting: later frontier nodes may add further
    // shortest paths, and leaving those out would skew the draw.
    if (!meet.empty()) {
      found = true;
      break;
    }
    std::swap(frontier[x], next);
    cost[x] = next_cost;
    level[x] = L;
  }
  std::optional<std::vector<std::uint32_t>> result;
  if (found) {
    double total = 0.0;
    for (const Meeting& m : meet) total += m.weight;
    // First the joining edge is drawn by its share of the paths, then each half by walk_back, so
    // the whole path is drawn evenly among all the shortest ones.
    const Meeting& m = meet[weighted_pick(meet.size(), [&](std::size_t i) { return meet[i].weight; }, total, gen)];
    std::vector<std::uint32_t> path = walk_back(graph, SideMap{&scratch, Side::Forward}, m.x, true, gen);
    const std::vector<std::uint32_t> back = walk_back(graph, SideMap{&scratch, Side::Backward}, m.y, false, gen);
    // The nodes are not in path order: the first half runs from x towards s, the second from y
    // towards t. No node occurs twice, as each belongs to one side, so a sample adds at most 1 to
    // a counter.
    path.insert(path.end(), back.begin(), back.end());
    drop_endpoints(path, s, t);
    result = std::move(path);
  }
  // Resets just the entries this sample used, so the cost follows the search and not the node
  // count. It must come after walk_back, which reads them, and on the path without a meeting too.
  for (std::uint32_t v : touched) entry[v].side = Side::None;
  touched.clear();
  return result;
}

// The larger of the lower and upper deviation for a node hit c times in tau samples. tau must be
// above 0 and delta_v below 1, since L is a divisor. A node with no hits still has a bound: with c
// = 0 and tau = omega, b is 4/3 and the upper side is 8/3 × L / tau.
double error_bound(std::uint64_t c, std::uint64_t tau, double omega, double delta_v) {
  const double tu = static_cast<double>(tau);
  const double x = static_cast<double>(c) / tu, L = std::log(1.0 / delta_v);
  const double a = 1.0 / 3.0 - omega / tu, b = 1.0 / 3.0 + omega / tu;
  const double lower = (L / tu) * (a + std::sqrt(a * a + 2.0 * x * omega / L));
  const double upper = (L / tu) * (b + std::sqrt(b * b + 2.0 * x * omega / L));
  return std::fmax(lower, upper);
}

// Sample i seeds its own generator from seed and i, and the counters take integer additions, so
// the totals don't depend on which thread runs which sample.
void sample(const PathGraph& graph, std::span<const std::uint32_t> nodes, std::uint64_t seed, std::uint64_t i,
            std::span<std::uint64_t> counters, PathScratch& scratch) {
  rng::Xoshiro256 gen(rng::mix_seed(seed, i));
  const std::uint64_t k = nodes.size();
  const std::uint64_t a = gen.below(k);
  std::uint64_t b = gen.below(k - 1);
  // Shifts the second draw past the first, so that the pair is distinct and even over the rest:
  // with k = 5 and a = 2, draws 0, 1, 2, 3 become 0, 1, 3, 4. Needs at least two nodes.
  if (b >= a) ++b;
  const auto path = sample_path(graph, nodes[a], nodes[b], gen, scratch);
  // Relaxed order is enough, because kadabra reads the counters after the parallel loop has
  // joined. A pair without a path still counts as a sample.
  if (path)
    for (std::uint32_t v : *path) std::atomic_ref<std::uint64_t>(counters[v]).fetch_add(1, std::memory_order_relaxed);
}

// An upper bound on the number of nodes on a shortest path. It searches from a node of highest
// degree, ignoring direction, to find its greatest distance e; nodes must not be empty.
std::uint32_t vertex_diameter_bound(const view::GraphView& view, std::span<const std::uint32_t> nodes) {
  std::uint32_t hub = nodes.front();
  std::uint64_t top = 0;
  for (std::uint32_t v : nodes) {
    const std::uint64_t d = view::out_degree(view, v) + view::in_degree(view, v);
    if (d >= top) {
      top = d;
      hub = v;
    }
  }
  std::vector<std::uint32_t> dist(view.node_count(), view::kNone);
  std::vector<std::uint32_t> queue{hub};
  dist[hub] = 0;
  std::uint32_t e = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t u = queue[head];
    auto reach = [&](std::uint32_t w) {
      if (dist[w] != view::kNone) return;
      dist[w] = dist[u] + 1;
      e = std::max(e, dist[w]);
      queue.push_back(w);
    };
    for (auto [w, id] : view::out_edges(view, u)) reach(w);
    for (auto [w, id] : view::in_edges(view, u)) reach(w);
  }
  // Any two nodes reached are joined through the hub by at most 2e edges, hence 2e + 1 nodes. A
  // star has e = 1 at its centre and a bound of 3.
  const std::uint64_t around_hub = 2 * std::uint64_t{e} + 1;
  std::uint64_t vd = around_hub;
  // 2e + 1 bounds the shortest paths of the hub's component of an undirected view only: a
  // directed shortest path can wind through its weak component, and other components have
  // their own diameters. There the component's node count is the bound.
  if (view.ds().directed() || queue.size() < nodes.size()) {
    const auto comps = components::weak(view, nullptr);
    if (comps) {
      const std::uint32_t hub_comp = comps->component[hub];
      // A directed view starts from 0 and takes the largest component, the hub's included. An
      // undirected one keeps the hub's tighter bound and compares the sizes of the other
      // components with it.
      vd = view.ds().directed() ? 0 : around_hub;
      for (std::size_t c = 0; c < comps->sizes.size(); ++c)
        if (view.ds().directed() || c != hub_comp) vd = std::max(vd, comps->sizes[c]);
    } else {
      vd = nodes.size();
    }
  }
  // At least 3, because kadabra takes the logarithm of this value less 2.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(vd, 3), view::kNone));
}

namespace {

// Negative values and NaN give 0. Values from 2^64 up give the largest integer, as converting them
// would be undefined behaviour.
std::uint64_t saturating_ceil(double w) {
  if (!(w > 0)) return 0;
  const double c = std::ceil(w);
  return c >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(c);
}

// The stopping rule is tested once per batch, so the sample count is a multiple of this or the
// cap, whatever the number of threads.
constexpr std::uint64_t kSampleBatch = 1024;

}  // namespace

DatasetResult<KadabraOutput> kadabra(const view::GraphView& view, double epsilon, double delta, std::uint64_t seed,
                                     std::uint64_t max_samples, const std::atomic<bool>* cancel,
                                     const BatchProgress& progress) {
  const std::size_t n = view.node_count();
  KadabraOutput out;
  const std::vector<std::uint32_t> nodes = view::nodes_in_view(view, 0, static_cast<std::uint32_t>(n));
  const std::uint64_t k = nodes.size();
  // Without a pair to draw there is nothing to estimate: all scores are 0 and exact.
  if (k < 2) {
    out.scores.assign(n, 0.0);
    out.bound_met = true;
    return out;
  }
  out.vertex_diameter = vertex_diameter_bound(view, nodes);
  const double vd2 = static_cast<double>(out.vertex_diameter - 2);
  // The sample count at which the bound is taken as met regardless of the counters. With a
  // diameter bound of 3, epsilon 0.005 and delta 0.1 it is (0 + 1 + 2.996) × 0.5 / 0.000025, about
  // 79,915.
  out.omega = (std::floor(std::log2(vd2)) + 1.0 + std::log(2.0 / delta)) * 0.5 / (epsilon * epsilon);
  const std::uint64_t cap = std::min(max_samples, saturating_ceil(out.omega));
  // The failure probability is shared out over the two sides of the bound for each of the k nodes.
  const double delta_v = delta / (2.0 * static_cast<double>(k));
  // A cap of 0 skips both the graph and the loop, leaving tau at 0 and every score at 0.
  const PathGraph graph = cap > 0 ? path_graph(view) : PathGraph{};
  std::vector<std::uint64_t> counters(n, 0);
  tbb::enumerable_thread_specific<PathScratch> scratch([&] { return PathScratch(n); });
  std::uint64_t done = 0, tau = 0;
  bool met = false;
  while (done < cap) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    const std::uint64_t batch = std::min(cap - done, kSampleBatch);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(done, done + batch, 4),
                      [&](const tbb::blocked_range<std::uint64_t>& r) {
                        PathScratch& s = scratch.local();
                        for (std::uint64_t i = r.begin(); i != r.end(); ++i) sample(graph, nodes, seed, i, counters, s);
                      });
    tau = done + batch;
    const double worst = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, 4096), 0.0,
        [&](const tbb::blocked_range<std::size_t>& r, double m) {
          for (std::size_t v = r.begin(); v != r.end(); ++v) m = std::fmax(m, error_bound(counters[v], tau, out.omega, delta_v));
          return m;
        },
        [](double a, double b) { return std::fmax(a, b); });
    if (progress) progress(tau, worst);
    if (epsilon > worst) {
      met = true;
      break;
    }
    done = tau;
  }
  out.samples = tau;
  out.scores.resize(n);
  const double denom = static_cast<double>(std::max<std::uint64_t>(tau, 1));
  for (std::size_t v = 0; v < n; ++v) out.scores[v] = static_cast<double>(counters[v]) / denom;
  // False when max_samples ended the run before omega with the worst bound still not below
  // epsilon; the scores are returned all the same.
  out.bound_met = met || static_cast<double>(tau) >= out.omega;
  return out;
}

// run and kadabra's call read these values back by name, so a name must change in both places.
std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      // Scores are shares in [0, 1]: a bound of 1 or more says nothing, 0 is never met.
      ParamSpec::make("epsilon", ParamKind::Number, json::Value(0.005), "absolute error bound")
          .within(0.0, 1.0, true, true),
      ParamSpec::make("delta", ParamKind::Number, json::Value(0.1), "failure probability").within(0.0, 1.0, true, true),
      ParamSpec::make("max-samples", ParamKind::Integer, json::Value(2000000), "stop here even if the bound is not met")
          .at_least(0.0),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "sampling seed"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  progress::set_stage(ctx.job, "sample shortest paths", std::nullopt, "samples");
  const progress::JobHandle& job = ctx.job;
  auto out = kadabra(v, params::get_number(ctx.params, "epsilon"), params::get_number(ctx.params, "delta"),
                     params::get(ctx.params, "seed"), params::get(ctx.params, "max-samples"), job.flag(),
                     [&job](std::uint64_t tau, double worst) {
                       progress::set_stage(job, std::to_string(tau) + " samples, worst bound " + format::fixed(worst, 4),
                                           std::nullopt, "");
                     });
  if (!out) return fail(out.error());
  auto res = result::AnalysisResult::make("betweenness", "KADABRA adaptive sampling (balanced bidirectional BFS)",
                                          v.ds().directed() ? "directed shortest paths" : "undirected shortest paths");
  // Must be taken before add_column below, which moves the scores away.
  auto top = positive_scores(out->scores);
  // Ties by node ID: no order of the file moves a row.
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(v.ds());
  std::sort(top.begin(), top.end(), [&](const auto& a, const auto& b) {
    return determinism::ranks_before(a.second, rank[a.first], b.second, rank[b.first]);
  });
  res.set_stat("samples", static_cast<double>(out->samples));
  res.set_stat("omega", out->omega);
  res.set_stat("epsilon", params::get_number(ctx.params, "epsilon"));
  res.set_stat("delta", params::get_number(ctx.params, "delta"));
  res.set_stat("vertex_diameter_bound", out->vertex_diameter);
  res.set_stat("bound_met", out->bound_met ? 1.0 : 0.0);
  res.add_column("betweenness", result::EntityKind::Node, result::Numeric{},
                 "share of shortest paths between random pairs passing through the node (estimate, ±ε)",
                 std::move(out->scores));
  res.add_table(result::Table{"top", {"node", "betweenness"}, top_rows(top, 100, v.ds())});
  return res;
}

// The view's nodes and the most of: the diameter bound's search; building the path graph (a
// list a node grown by doubling, beside the lists built before); sampling over it (the
// counters, and a scratch a thread: an entry a node and four node lists grown by doubling);
// the top list and the scores after.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const store::dataset::Dataset& ds = ctx.view.ds();
  const std::uint64_t n = ds.node_count(), m = ds.edge_count();
  // An undirected edge is listed at both its ends. With n = 10 and m = 20 that is 40 entries, so
  // one_way is 88 + 160 = 248 bytes and build 240 + 320 + 248 = 808.
  const std::uint64_t rows = ds.directed() ? m : 2 * m;
  const std::uint64_t one_way = 8 * (n + 1) + 4 * rows;
  const std::uint64_t held = ds.directed() ? 2 * one_way : one_way;
  const std::uint64_t build = (ds.directed() ? one_way : 0) + 24 * n + 2 * 4 * rows + one_way;
  const std::uint64_t scratch = sizeof(PathScratch::Entry) * n + 4 * 2 * 4 * n;
  const std::uint64_t sampling = held + 8 * n + registry::run_threads() * scratch;
  const std::uint64_t after = 2 * 16 * n + 4 * n + 8 * n;
  // The phases follow one another, so the largest counts and not their sum; the node list is added
  // because it lasts through them.
  return 4 * n + std::max({4 * n + 2 * 4 * n, build, sampling, after});
}

constinit const registry::AnalysisInterface kInterface{
    .name = "betweenness",
    .title = "Betweenness (KADABRA)",
    .description =
        "Normalised betweenness estimated by adaptive shortest-path sampling: every node within ε of its true value with probability 1 − δ. Directed graphs follow edge direction. Restrict with --scope (e.g. the core) on very large graphs",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::betweenness
