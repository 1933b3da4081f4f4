/*
 * Splits a view's nodes into modules that shorten the two-level map equation. run numbers the
 * view's nodes from 0, flow_arcs lists their links, and flow_graph computes the stationary flow
 * with teleportation. search moves nodes between modules and collapses each module into one node
 * of a smaller graph, repeating until no move helps, one module is left or time runs out. Each
 * level uses the same graph type, and a map from the first nodes to the current ones is composed
 * after each collapse. run then stores the modules, statistics and a table.
 */
#include "community/infomap.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/column.h"
#include "community/nmi.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::infomap {

namespace {

using Clock = std::chrono::steady_clock;
using view::kNone;

// Offsets from per-row counts: offsets[i+1] - offsets[i] = counts[i].
std::vector<std::uint64_t> offsets_of(std::span<const std::uint64_t> counts) {
  // Counts {2, 0, 3} give offsets {0, 2, 2, 5}; an empty row repeats its offset, and the last
  // entry is the total.
  std::vector<std::uint64_t> off(counts.size() + 1, 0);
  for (std::size_t i = 0; i < counts.size(); ++i) off[i + 1] = off[i] + counts[i];
  return off;
}

// In lists from out lists: sources ascending, because the out lists are read in order.
void build_in_links(InfomapFlowGraph& g) {
  // A counting sort by target: count the links per target, turn the counts into offsets, then
  // place each link.
  const std::size_t n = g.node_count();
  std::vector<std::uint64_t> count(n, 0);
  for (const Link& l : g.out) ++count[l.node];
  g.in_offsets = offsets_of(count);
  g.in.assign(g.out.size(), Link{});
  // A separate copy serves as the fill positions, since in_offsets must keep the row starts.
  std::vector<std::uint64_t> pos(g.in_offsets.begin(), g.in_offsets.end() - 1);
  for (std::size_t j = 0; j < n; ++j)
    for (const Link& l : g.out_links(j)) g.in[pos[l.node]++] = Link{static_cast<std::uint32_t>(j), l.flow};
}

// What the search keeps per module.
struct ModuleRecord {
  double flow = 0.0;
  // The flow that leaves the members by teleportation, before the share that lands inside the
  // module is taken off.
  double teleport = 0.0;
  // Counts nodes of the first graph, also at later levels, so that it can be divided by the total.
  std::uint64_t size = 0;
  // Flow along links from members to nodes outside the module.
  double link_exit = 0.0;
};

// The running sums Q, E and W of the map equation.
struct Sums {
  double q = 0.0, e = 0.0, w = 0.0;
};

// Scores a partition from three sums over its modules, so a move is evaluated from the two modules
// it changes and the rest need no visit.
class MapEquation {
 public:
  MapEquation(double h, std::uint64_t total) : h_(h), total_(static_cast<double>(total)) {}
  double exit(const ModuleRecord& r) const {
    // A teleport lands on any of the total nodes with equal chance, so the part leaving is 1 -
    // size / total. With 10 nodes, size 4, teleport 0.05 and link_exit 0.1 the exit flow is 0.6 ×
    // 0.05 + 0.1 = 0.13.
    return (1.0 - static_cast<double>(r.size) / total_) * r.teleport + r.link_exit;
  }
  void add(Sums& s, const ModuleRecord& r) const {
    const double q = exit(r);
    s.q += q;
    s.e += plogp(q);
    s.w += plogp(q + r.flow);
  }
  // The sums with `before` replaced by `after` for two modules.
  Sums replaced(const Sums& s, const ModuleRecord& a, const ModuleRecord& b, const ModuleRecord& a2,
                const ModuleRecord& b2) const {
    // The two modules must differ, as each one's old terms are subtracted once. The cost doesn't
    // depend on the number of modules.
    const double qa = exit(a), qb = exit(b), qa2 = exit(a2), qb2 = exit(b2);
    Sums r;
    r.q = s.q - qa - qb + qa2 + qb2;
    r.e = s.e - plogp(qa) - plogp(qb) + plogp(qa2) + plogp(qb2);
    r.w = s.w - plogp(qa + a.flow) - plogp(qb + b.flow) + plogp(qa2 + a2.flow) + plogp(qb2 + b2.flow);
    return r;
  }
  // The exit total enters through plogp here and not in add, because plogp of a sum is not the sum
  // of the plogp values.
  double codelength(const Sums& s) const { return plogp(s.q) - 2.0 * s.e - h_ + s.w; }

 private:
  // The sum of plogp over the first graph's node flows. It stays the same at every level, because
  // merging nodes must not change what the single nodes cost.
  double h_;
  // Kept as a double so that size / total_ is not an integer division.
  double total_;
};

// One module per level-node group given by `ids` (dense, 0..k-1): summed flows, teleport
// flows and sizes, and between-module links summed per pair, each out list by target.
InfomapFlowGraph aggregate(const InfomapFlowGraph& g, std::span<const std::uint32_t> ids, std::uint32_t k) {
  InfomapFlowGraph a;
  // Carries over the first graph's node count, not k; the teleport share in MapEquation is
  // measured against it.
  a.total_nodes = g.total_nodes;
  a.node_flow.assign(k, 0.0);
  a.teleport_flow.assign(k, 0.0);
  a.node_size.assign(k, 0);
  const std::size_t n = g.node_count();
  std::vector<std::uint64_t> count(k, 0);
  for (std::size_t i = 0; i < n; ++i) {
    a.node_flow[ids[i]] += g.node_flow[i];
    a.teleport_flow[ids[i]] += g.teleport_flow[i];
    a.node_size[ids[i]] += g.node_size[i];
    for (const Link& l : g.out_links(i))
      if (ids[l.node] != ids[i]) ++count[ids[i]];
  }
  std::vector<std::uint64_t> off = offsets_of(count);
  // The surviving links are first grouped by source module in one flat array, then sorted and
  // merged group by group.
  std::vector<Link> raw(off.back());
  std::vector<std::uint64_t> pos(off.begin(), off.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    for (const Link& l : g.out_links(i))
      if (ids[l.node] != ids[i]) raw[pos[ids[i]]++] = Link{ids[l.node], l.flow};
  // Summing after a stable sort keeps the member order of the additions.
  a.out_offsets.assign(1, 0);
  for (std::uint32_t m = 0; m < k; ++m) {
    auto first = raw.begin() + static_cast<std::ptrdiff_t>(off[m]), last = raw.begin() + static_cast<std::ptrdiff_t>(off[m + 1]);
    std::stable_sort(first, last, [](const Link& x, const Link& y) { return x.node < y.node; });
    for (auto it = first; it != last; ++it) {
      // The size test asks whether this module already has a link. Without it, module 1's first
      // link to 2 would be added to module 0's last link to 2.
      if (a.out.size() > a.out_offsets.back() && a.out.back().node == it->node)
        a.out.back().flow += it->flow;
      else
        a.out.push_back(*it);
    }
    a.out_offsets.push_back(a.out.size());
  }
  build_in_links(a);
  return a;
}

}  // namespace

// The limit at 0 is 0, whereas log2(0) is -inf. Small negative values left by rounding in the
// running sums also give 0 instead of NaN. Example: plogp(0.5) = -0.5.
double plogp(double x) { return x > 0.0 ? x * std::log2(x) : 0.0; }

// Appends the arcs leaving u, numbered by `local`, and skips neighbours without a local id. An
// undirected edge is seen from both ends, so it yields one arc each way.
void flow_arcs(std::uint32_t u, const view::GraphView& view, std::span<const std::uint32_t> local,
               std::vector<FlowArc>& out) {
  if (!view::contains_node(view, u)) return;
  const auto& ds = view.ds();
  const float* weights = ds.weight ? ds.weight->values().data() : nullptr;
  auto weight = [&](std::uint32_t e) {
    if (!weights) return 1.0;
    const double w = weights[e];
    // A NaN, infinite, zero or negative weight counts as 1, so the edge stays in the graph rather
    // than vanishing.
    return std::isfinite(w) && w > 0.0 ? w : 1.0;
  };
  for (auto [v, e] : view::out_edges(view, u))
    if (local[v] != kNone) out.push_back(FlowArc{local[u], local[v], weight(e)});
  if (!ds.directed())
    for (auto [v, e] : view::in_edges(view, u))
      if (local[v] != kNone) out.push_back(FlowArc{local[u], local[v], weight(e)});
}

// Runs a power iteration over the normalised link weights and then replaces those weights by the
// flow each link carries. tau is the share of a node's flow that jumps to a uniformly chosen node.
DatasetResult<InfomapFlowGraph> flow_graph(std::uint32_t n, std::span<const FlowArc> arcs, double tau,
                                           const std::atomic<bool>* cancel) {
  InfomapFlowGraph g;
  g.total_nodes = n;
  // Loops are dropped here. The count and the fill both use this test; if they differed, the
  // offsets would not match the links written.
  auto kept = [](const FlowArc& a) { return a.source != a.target && a.weight > 0.0; };
  std::vector<std::uint64_t> count(n, 0);
  for (const FlowArc& a : arcs)
    if (kept(a)) ++count[a.source];
  g.out_offsets = offsets_of(count);
  g.out.resize(g.out_offsets.back());
  std::vector<std::uint64_t> pos(g.out_offsets.begin(), g.out_offsets.end() - 1);
  std::vector<double> strength(n, 0.0);
  for (const FlowArc& a : arcs)
    if (kept(a)) {
      g.out[pos[a.source]++] = Link{a.target, a.weight};
      strength[a.source] += a.weight;
    }

  const double nd = static_cast<double>(n);
  std::vector<double> p(n, 1.0 / nd), next(n);
  // Stops after 200 rounds even without convergence and goes on with the last iterate.
  for (int iter = 0; iter < 200 && n > 0; ++iter) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    // Nodes without outgoing strength would lose their flow in each round; it is collected and
    // spread evenly instead.
    double dangling = 0.0;
    for (std::uint32_t j = 0; j < n; ++j)
      if (strength[j] == 0.0) dangling += p[j];
    // Linked nodes give the share tau and dangling ones everything. With n = 4, tau = 0.15 and
    // dangling = 0.2 each node starts from (0.8 × 0.15 + 0.2) / 4 = 0.08.
    std::fill(next.begin(), next.end(), ((1.0 - dangling) * tau + dangling) / nd);
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!(strength[j] > 0.0)) continue;
      // At this point the links still hold raw weights, so dividing by the strength gives each
      // link its share.
      for (const Link& l : g.out_links(j)) next[l.node] += p[j] * (1.0 - tau) / strength[j] * l.flow;
    }
    double change = 0.0;
    for (std::uint32_t j = 0; j < n; ++j) change += std::abs(next[j] - p[j]);
    p.swap(next);
    if (change < 1e-12) break;
  }
  // Turns weights into flows, which must wait until the iteration has finished reading the
  // weights. With p = 0.2, tau = 0.15 and weight 3 of strength 4 the link carries 0.2 × 0.85 ×
  // 0.75 = 0.1275.
  for (std::uint32_t j = 0; j < n; ++j)
    if (strength[j] > 0.0)
      for (std::uint64_t k = g.out_offsets[j]; k < g.out_offsets[j + 1]; ++k)
        g.out[k].flow = p[j] * (1.0 - tau) * g.out[k].flow / strength[j];
  g.teleport_flow.resize(n);
  // A dangling node follows no link, so its whole flow leaves by teleportation.
  for (std::uint32_t j = 0; j < n; ++j) g.teleport_flow[j] = strength[j] > 0.0 ? tau * p[j] : p[j];
  g.node_flow = std::move(p);
  g.node_size.assign(n, 1);
  // Comes last because the in lists copy the link flows.
  build_in_links(g);
  return g;
}

// Covers the half-open range [first, last), and last must not be below first. The out flow needs
// no test for loops, since flow_graph and aggregate leave none.
std::vector<NodeRecord> node_records(const InfomapFlowGraph& g, std::size_t first, std::size_t last) {
  std::vector<NodeRecord> out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    double o = 0.0;
    for (const Link& l : g.out_links(i)) o += l.flow;
    out.push_back(NodeRecord{g.node_flow[i], g.teleport_flow[i], g.node_size[i], o});
  }
  return out;
}

std::vector<std::uint32_t> dense_ids(std::span<const std::uint32_t> ids) {
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  std::vector<std::uint32_t> out;
  out.reserve(ids.size());
  // Ids are numbered by first appearance: {7, 3, 7, 9} becomes {0, 1, 0, 2}. try_emplace leaves a
  // known id alone, so only a new one takes the current map size.
  for (std::uint32_t x : ids) out.push_back(seen.try_emplace(x, static_cast<std::uint32_t>(seen.size())).first->second);
  return out;
}

std::vector<std::uint32_t> compose(std::span<const std::uint32_t> indices, std::span<const std::uint32_t> table) {
  std::vector<std::uint32_t> out;
  out.reserve(indices.size());
  // Entries are not checked: each index must be below the table's size.
  for (std::uint32_t x : indices) out.push_back(table[x]);
  return out;
}

// An empty result means no time limit. It is returned when adding the seconds would run past what
// the clock can represent, where the sum would overflow.
std::optional<Clock::time_point> deadline_after(Clock::time_point now, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Greedy search by levels. In each level every node starts alone, moves to the neighbouring module
// that shortens the code most, and passes repeat until one makes no move. Cancelling returns an
// error, while running out of time keeps the partition found so far.
DatasetResult<InfomapOutcome> search(const InfomapFlowGraph& g, std::uint64_t budget_seconds,
                                     const std::atomic<bool>* cancel) {
  const auto deadline = deadline_after(Clock::now(), budget_seconds);
  auto past = [&] { return deadline && Clock::now() >= *deadline; };

  const std::size_t n = g.node_count();
  double h = 0.0;
  for (double f : g.node_flow) h += plogp(f);
  const MapEquation eq(h, g.total_nodes);
  InfomapOutcome out;
  // With all nodes in one module nothing exits, so only the node term remains: the entropy of the
  // node flows.
  out.one_module_codelength = 0.0 - h;
  double l_prev = out.one_module_codelength, found = l_prev;

  // Maps each first-graph node to its node in the current level; it starts as the identity.
  std::vector<std::uint32_t> top(n);
  std::iota(top.begin(), top.end(), 0u);
  InfomapFlowGraph owned;
  const InfomapFlowGraph* cur = &g;
  bool stopped = false;
  for (;;) {
    const std::size_t nl = cur->node_count();
    std::vector<std::uint32_t> module(nl);
    std::iota(module.begin(), module.end(), 0u);
    std::vector<ModuleRecord> rec(nl);
    Sums sums;
    {
      const std::vector<NodeRecord> nodes = node_records(*cur, 0, nl);
      for (std::size_t i = 0; i < nl; ++i) {
        // Each node is its own module at first, so its whole out flow is also the module's exit
        // flow.
        rec[i] = ModuleRecord{nodes[i].flow, nodes[i].teleport, nodes[i].size, nodes[i].out_flow};
        eq.add(sums, rec[i]);
      }
    }
    // Flow from the current node to each module and back. An entry is valid only while its `met`
    // flag is set; otherwise it may hold an earlier node's value.
    std::vector<double> to(nl, 0.0), from(nl, 0.0);
    std::vector<std::uint8_t> met(nl, 0);
    std::vector<std::uint32_t> touched;
    bool moved = false;
    for (int pass = 0; pass < 50 && !stopped; ++pass) {
      std::uint64_t moves = 0;
      for (std::size_t a = 0; a < nl; ++a) {
        if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
        // Checked per node, so that one long pass can't overrun the budget by much. `stopped` also
        // ends the loop over passes.
        if (past()) {
          stopped = true;
          break;
        }
        // Only modules linked to the node are collected as candidates, which keeps the cost in
        // line with its degree rather than the number of modules.
        touched.clear();
        double o = 0.0;
        auto meet = [&](std::uint32_t m) {
          if (!met[m]) {
            met[m] = 1;
            to[m] = from[m] = 0.0;
            touched.push_back(m);
          }
        };
        for (const Link& l : cur->out_links(a))
          if (l.node != a) {
            meet(module[l.node]);
            to[module[l.node]] += l.flow;
            o += l.flow;
          }
        for (const Link& l : cur->in_links(a))
          if (l.node != a) {
            meet(module[l.node]);
            from[module[l.node]] += l.flow;
          }
        const std::uint32_t own = module[a];
        // A node without links inside its own module never met it, so the arrays may be stale
        // there and 0 is used.
        const double a_out = met[own] ? to[own] : 0.0, a_in = met[own] ? from[own] : 0.0;
        const ModuleRecord& ra = rec[own];
        // When the node leaves, its links to other modules stop counting for this one, and links
        // from the remaining members to it start to. With link_exit 0.30, o 0.20, a_out 0.05 and
        // a_in 0.04 the result is 0.30 - 0.15 + 0.04 = 0.19.
        const ModuleRecord ra2{ra.flow - cur->node_flow[a], ra.teleport - cur->teleport_flow[a],
                               ra.size - cur->node_size[a], ra.link_exit - (o - a_out) + a_in};
        const double l_now = eq.codelength(sums);
        double best = 0.0;
        std::uint32_t best_m = kNone;
        ModuleRecord best_rec;
        Sums best_sums;
        for (std::uint32_t m : touched) {
          if (m == own) continue;
          const ModuleRecord& rb = rec[m];
          // The joining node brings its out flow, but links between it and the module become
          // internal in both directions. With link_exit 0.25, o 0.20, to 0.10 and from 0.06 the
          // result is 0.29.
          const ModuleRecord rb2{rb.flow + cur->node_flow[a], rb.teleport + cur->teleport_flow[a],
                                 rb.size + cur->node_size[a], rb.link_exit + o - to[m] - from[m]};
          const Sums s2 = eq.replaced(sums, ra, rb, ra2, rb2);
          const double delta = eq.codelength(s2) - l_now;
          // A move must gain more than 1e-12, so rounding noise can't send nodes back and forth.
          // Among near-equal gains the module met first stays the choice.
          if (delta < best - 1e-12) {
            best = delta;
            best_m = m;
            best_rec = rb2;
            best_sums = s2;
          }
        }
        // Clears just the flags that were set; resetting the whole array would cost one step per
        // module for every node.
        for (std::uint32_t m : touched) met[m] = 0;
        if (best_m != kNone) {
          // ra refers to this record, so it may be overwritten only after all candidates have been
          // compared. The records, the sums and the assignment change together and must stay in
          // step.
          rec[own] = ra2;
          rec[best_m] = best_rec;
          sums = best_sums;
          module[a] = best_m;
          ++moves;
          moved = true;
        }
      }
      if (moves == 0) break;
    }
    if (!moved) {
      found = l_prev;
      break;
    }
    const double l = eq.codelength(sums);
    const std::vector<std::uint32_t> ids = dense_ids(module);
    const std::uint32_t k = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end()) + 1;
    // Built in full before it is moved into `owned`, because from the second level on `cur` points
    // at `owned`.
    InfomapFlowGraph next = aggregate(*cur, ids, k);
    // Must use the same dense ids as the aggregate, so that an entry of `top` names a node of the
    // new graph.
    top = compose(top, ids);
    ++out.levels;
    owned = std::move(next);
    cur = &owned;
    // A single remaining module has no neighbour left to join, so another level could change
    // nothing.
    if (past() || k == 1) {
      found = l;
      break;
    }
    l_prev = l;
  }

  // Modules by decreasing first-level flow, ties by id (the first appearance).
  const std::size_t modules = cur->node_count();
  std::vector<double> flow(modules, 0.0);
  // Flows are added again from the first graph in node order, rather than taken from the
  // aggregate's repeated sums.
  for (std::size_t v = 0; v < n; ++v) flow[top[v]] += g.node_flow[v];
  std::vector<std::uint32_t> order(modules);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    // The arguments are swapped for decreasing order, and the stable sort keeps equal flows in id
    // order.
    return determinism::total_less(flow[y], flow[x]);
  });
  std::vector<std::uint32_t> rank(modules);
  // Inverts the order. Flows {0.2, 0.5, 0.3} give order {1, 2, 0} and rank {2, 0, 1}, so the
  // module with flow 0.5 becomes number 0.
  for (std::uint32_t r = 0; r < modules; ++r) rank[order[r]] = r;
  out.membership = compose(top, rank);
  out.codelength = std::isnan(out.one_module_codelength) ? found : std::min(found, out.one_module_codelength);
  out.budget_hit = past();
  return out;
}

std::vector<std::vector<json::Value>> module_rows(std::size_t limit, std::span<const double> flows,
                                                  std::span<const std::uint32_t> membership) {
  // Since modules are numbered by decreasing flow, the first rows are also the largest.
  const std::size_t m = std::min(limit, flows.size());
  // One counting pass instead of a scan per module; the counts are the same.
  std::vector<std::uint64_t> members(m, 0);
  for (std::uint32_t c : membership)
    if (c < m) ++members[c];
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t j = 0; j < m; ++j)
    rows.push_back({json::Value(static_cast<std::uint64_t>(j)), json::Value(members[j]), result::number_cell(flows[j])});
  return rows;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  // run reads these values by name, so a renamed entry must be renamed there too.
  return {
      ParamSpec::make("teleport", ParamKind::Number, json::Value(0.15), "teleportation probability τ")
          .within(0.0, 1.0),
      ParamSpec::make("max-nodes", ParamKind::Integer, json::Value(std::uint64_t{3000000}),
                      "refuse larger views (scope to a core)")
          .count(),
      ParamSpec::make("budget", ParamKind::Integer, json::Value(std::uint64_t{600}), "time budget in seconds")
          .at_least(0.0),
  };
}

namespace {

// The search's peak: the flow graph and an aggregate of it (no larger; a link each way an
// arc, 16 B each, and per node two offsets, flow, teleport flow and size), the aggregate's
// raw links, and per node the modules, both record tables, the exit and entry sums, the
// flags, the touched list (grown by doubling), the dense ids with their map and the
// composed codes, and the aggregate's counts, offsets and fill positions.
std::uint64_t search_bytes(std::uint64_t nodes, std::uint64_t arcs) {
  using Wide = unsigned __int128;
  // 128-bit arithmetic keeps the products from wrapping. The five 8-byte values per node are the
  // two offsets, the flow, the teleport flow and the size.
  const Wide graph = Wide{arcs} * 2 * sizeof(Link) + Wide{nodes} * 5 * 8;
  const std::uint64_t per_node = 4 + 4 + sizeof(ModuleRecord) + sizeof(NodeRecord) + 2 * 8 + 1 + 2 * 4 + 4 + 40 + 4 + 3 * 8;
  const Wide bytes = 2 * graph + Wide{arcs} * sizeof(Link) + Wide{nodes} * per_node;
  // Saturates, so an estimate beyond 64 bits appears as the largest request instead of a small
  // one.
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const store::dataset::Dataset& ds = v.ds();
  const auto n = static_cast<std::uint32_t>(ds.node_count());
  const std::vector<std::uint32_t> nodes = view::nodes_in_view(v, 0, n);
  const std::uint64_t nv = nodes.size();
  const std::uint64_t max_nodes = params::get(ctx.params, "max-nodes");
  // Checked before memory is reserved or any arc is collected, so an oversized view is refused
  // early.
  if (nv > max_nodes)
    return fail(DatasetError::validation(fmt::format(
        "Infomap is capped at {} nodes and this view has {}; scope it, e.g. --scope decompose/core", max_nodes, nv)));
  // Stays in scope until run returns, and so covers both the flow graph and the search.
  auto reservation = budget::MemoryBudget::admit(ctx.budget, search_bytes(nv, ds.edge_count()), "Infomap flow graph");
  if (!reservation) return fail(reservation.error());

  // Inverse of `nodes`: dataset index to position in the view, kNone outside it. flow_arcs relies
  // on it to leave out neighbours beyond the view.
  std::vector<std::uint32_t> local(n, kNone);
  for (std::uint32_t i = 0; i < nv; ++i) local[nodes[i]] = i;
  progress::set_stage(ctx.job, "flow graph (PageRank)", std::nullopt, "");
  // The lambda limits the arc list's lifetime: it is freed once the graph is built, before the
  // search allocates its own arrays.
  auto graph = [&] {
    const std::vector<FlowArc> arcs = determinism::ordered_collect<FlowArc>(
        nv, [&](std::size_t lo, std::size_t hi, std::vector<FlowArc>& out) {
          for (std::size_t i = lo; i < hi; ++i) flow_arcs(nodes[i], v, local, out);
        });
    return flow_graph(static_cast<std::uint32_t>(nv), arcs, params::get_number(ctx.params, "teleport"),
                      ctx.job.flag());
  }();
  if (!graph) return fail(graph.error());
  progress::set_stage(ctx.job, "map equation search", std::nullopt, "");
  auto found = search(*graph, params::get(ctx.params, "budget"), ctx.job.flag());
  if (!found) return fail(found.error());

  // Spreads the result back over all dataset nodes; those outside the view keep kNone.
  std::vector<std::uint32_t> column(n, kNone);
  std::uint32_t modules = 0;
  for (std::uint32_t i = 0; i < nv; ++i) {
    column[nodes[i]] = found->membership[i];
    // Codes start at 0, so the count is the largest plus 1, and 0 for an empty view.
    modules = std::max(modules, found->membership[i] + 1);
  }
  std::vector<double> flows(modules, 0.0);
  for (std::uint32_t i = 0; i < nv; ++i) flows[found->membership[i]] += graph->node_flow[i];

  auto r = result::AnalysisResult::make("infomap", "two-level map equation, recorded teleportation, Louvain-style search",
                                        "directed flow");
  // A missing `leiden` result is no error and only leaves out the comparison, whereas one that
  // fails to open ends the run.
  auto leiden = result::map_column_if_stored(ds, "leiden", std::nullopt);
  if (!leiden) return fail(std::move(leiden.error()));
  if (*leiden)
    if (auto codes = column::to_u32_codes((*leiden)->data)) r.set_stat("nmi_leiden", community::nmi(column, *codes));
  r.add_column("module", result::EntityKind::Node, result::Partition{modules, 0},
               "Infomap module (by decreasing flow); -1 outside the view", column);
  r.set_stat("codelength_bits", found->codelength);
  r.set_stat("one_module_bits", found->one_module_codelength);
  // The share of the one-module length that is saved: 3 bits against 4 give 0.25. The floor avoids
  // dividing by zero when the one-module length is 0, as with a single node.
  r.set_stat("savings", 1.0 - found->codelength / std::max(found->one_module_codelength, 1e-300));
  r.set_stat("modules", static_cast<double>(modules));
  r.set_stat("levels", static_cast<double>(found->levels));
  r.set_stat("budget_hit", found->budget_hit ? 1.0 : 0.0);
  r.add_table(result::Table{"modules", {"module", "nodes", "flow"}, module_rows(50, flows, column)});
  return r;
}

namespace {

// Beside the flow graph the run admits: the view's nodes, their local ids and the module
// column (4 B a node each), the flow arcs collected in parts and joined (16 B each, the
// parts grown by doubling), and with a stored `leiden` its codes and the comparison.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const store::dataset::Dataset& ds = ctx.view.ds();
  const std::uint64_t n = ds.node_count();
  // flow_arcs emits an undirected edge from both ends, hence two arcs for each.
  const std::uint64_t arcs = ds.edge_count() * (ds.directed() ? 1 : 2);
  const std::uint64_t leiden = groups::codes_bytes(ds, "leiden");
  // The factor 3 on the arcs is one joined list plus parts of up to twice its size. The comparison
  // counts only if a stored `leiden` column exists.
  return n * 3 * 4 + arcs * 3 * sizeof(FlowArc) + (leiden > 0 ? leiden + community::nmi_bytes(n) : 0);
}

}  // namespace

// Ties the functions above to the analysis name, which is also the name run gives its result. The
// entry is initialised at compile time, so it doesn't depend on the order in which other globals
// are set up.
constinit const registry::AnalysisInterface kInterface{
    .name = "infomap",
    .title = "Infomap (map equation)",
    .description =
        "Modules of directed flow by the two-level map equation with teleportation, comparable with Leiden; capped at `max-nodes` (use --scope decompose/core on large graphs) and a time budget",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::infomap
