#include "structure/densest.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <queue>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::densest {

std::vector<std::vector<json::Value>> pass_rows(std::span<const double> densities) {
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t k = 0; k < densities.size(); ++k)
    rows.push_back({json::Value(static_cast<std::uint64_t>(k + 1)), result::number_cell(densities[k])});
  return rows;
}

std::vector<std::vector<json::Value>> frontier_rows(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<std::vector<json::Value>> rows;
  for (auto [x, y] : pairs) rows.push_back({json::Value(x), json::Value(y)});
  return rows;
}

std::uint64_t view_degree(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v) {
  if (!in_view[v]) return 0;
  std::uint64_t d = 0;
  for (std::uint32_t w : adj.row(v)) d += in_view[w];
  return d;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> heap_entries(std::span<const std::uint8_t> alive,
                                                                  std::span<const std::uint64_t> load,
                                                                  std::span<const std::uint64_t> degree) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  for (std::uint32_t v = 0; v < alive.size(); ++v)
    if (alive[v]) out.emplace_back(load[v] + degree[v], v);
  return out;
}

std::vector<std::uint8_t> initial_sources(std::vector<std::uint8_t> flags, std::size_t n) {
  flags.resize(std::min(n, flags.size()));
  return flags;
}

DatasetResult<Greedy> greedy_plus_plus(const view::SymmetricAdjacency& adj, const view::GraphView& view,
                                       std::uint64_t passes, const std::atomic<bool>* cancel,
                                       const std::function<void(std::uint64_t)>& on_pass) {
  const auto n = static_cast<std::uint32_t>(adj.node_count());
  const std::vector<std::uint8_t> in_view = view::node_flags(view, 0, n);
  const std::vector<std::uint64_t> degree = determinism::parallel_map<std::uint64_t>(
      n, [&](std::size_t v) { return view_degree(adj, in_view, static_cast<std::uint32_t>(v)); });
  std::uint64_t sum = 0, n0 = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    sum += degree[v];
    n0 += in_view[v];
  }
  const std::uint64_t e0 = sum / 2;
  std::vector<std::uint64_t> load(n, 0);
  Greedy g;
  g.best.assign(n, 0);
  std::uint64_t max_degree = 0;
  for (std::uint64_t d : degree) max_degree = std::max(max_degree, d);
  const std::uint64_t rounds = std::max<std::uint64_t>(passes, 1);
  // Keys stay below (passes + 1) * max degree; when that fits 32 bits an entry is packed
  // into one word, key high and node low, whose order is the (key, node) order.
  const bool packed = max_degree == 0 || rounds < (std::uint64_t{1} << 32) / (max_degree + 1) - 1;
  for (std::uint64_t pass = 0; pass < rounds; ++pass) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    // One word per node, its current key load + remaining degree, or `dead` once peeled: the
    // neighbour loop then touches one array instead of three.
    constexpr std::uint64_t dead = ~std::uint64_t{0};
    std::vector<std::uint64_t> key_of(n);
    for (std::uint32_t v = 0; v < n; ++v) key_of[v] = in_view[v] ? load[v] + degree[v] : dead;
    std::uint64_t e = e0, nodes = n0;
    double k = n0 ? static_cast<double>(e0) / static_cast<double>(n0) : 0.0;
    std::size_t j = 0;
    std::uint64_t pass_edges = n0 ? e0 : 0;
    std::vector<std::uint32_t> order;
    order.reserve(n0);
    // Removes v unless the entry is stale, then reports each neighbour's new key.
    auto take = [&](std::uint64_t key, std::uint32_t v, auto&& push) {
      if (key_of[v] != key) return;
      key_of[v] = dead;
      const std::uint64_t left = key - load[v];
      load[v] = key;
      order.push_back(v);
      --nodes;
      e -= left;
      for (std::uint32_t w : adj.row(v))
        if (key_of[w] != dead) push(--key_of[w], w);
      if (nodes > 0) {
        const double d = static_cast<double>(e) / static_cast<double>(nodes);
        if (d > k) {
          k = d;
          j = order.size();
          pass_edges = e;
        }
      }
    };
    std::uint64_t base = ~std::uint64_t{0}, top = 0;
    for (std::uint32_t v = 0; v < n; ++v)
      if (key_of[v] != dead) {
        base = std::min(base, load[v]);
        top = std::max(top, key_of[v]);
      }
    // A key drops by one per lost neighbour and never below the node's load, so every key of
    // the pass lies in [base, top]. When that range is not much larger than the graph, keys
    // index buckets. A bucket pops its smallest node first, which keeps the (key, node) order
    // of a single heap: the nodes placed at the start sit in ascending order and are read by a
    // cursor; nodes reaching the current key go through a small min-heap. Nodes reaching a
    // higher key wait unordered until the peeling gets there: most of them (hubs losing one
    // neighbour after another) have moved on by then and are dropped without heap work.
    if (n0 > 0 && top - base <= n0 + 2 * e0) {
      struct Bucket {
        std::vector<std::uint32_t> sorted, arrived, waiting;
        std::size_t next = 0;
      };
      std::vector<Bucket> buckets(top - base + 1);
      for (std::uint32_t v = 0; v < n; ++v)
        if (key_of[v] != dead) buckets[key_of[v] - base].sorted.push_back(v);
      std::uint64_t at = 0;
      auto push = [&](std::uint64_t key, std::uint32_t w) {
        Bucket& b = buckets[key - base];
        if (key - base > at) {
          b.waiting.push_back(w);
          return;
        }
        b.arrived.push_back(w);
        std::push_heap(b.arrived.begin(), b.arrived.end(), std::greater<>{});
        at = key - base;
      };
      // Moves the waiting nodes still at the bucket's key into its order: a large batch is
      // merged into the sorted rest, a small one goes through the heap.
      std::vector<std::uint32_t> merged;
      auto settle = [&](Bucket& b, std::uint64_t key) {
        auto& w = b.waiting;
        w.erase(std::remove_if(w.begin(), w.end(), [&](std::uint32_t v) { return key_of[v] != key; }), w.end());
        const std::size_t rest = b.sorted.size() - b.next;
        if (w.size() * 8 >= rest) {
          std::sort(w.begin(), w.end());
          merged.resize(rest + w.size());
          std::merge(b.sorted.begin() + static_cast<std::ptrdiff_t>(b.next), b.sorted.end(), w.begin(), w.end(),
                     merged.begin());
          b.sorted.swap(merged);
          b.next = 0;
        } else {
          for (std::uint32_t v : w) {
            b.arrived.push_back(v);
            std::push_heap(b.arrived.begin(), b.arrived.end(), std::greater<>{});
          }
        }
        w.clear();
      };
      while (at < buckets.size()) {
        Bucket& b = buckets[at];
        if (!b.waiting.empty()) settle(b, base + at);
        const bool has_sorted = b.next < b.sorted.size();
        if (!has_sorted && b.arrived.empty()) {
          ++at;
          continue;
        }
        std::uint32_t v;
        if (has_sorted && (b.arrived.empty() || b.sorted[b.next] < b.arrived.front())) {
          v = b.sorted[b.next++];
        } else {
          std::pop_heap(b.arrived.begin(), b.arrived.end(), std::greater<>{});
          v = b.arrived.back();
          b.arrived.pop_back();
        }
        take(base + at, v, push);
      }
    } else if (packed) {
      std::vector<std::uint64_t> entries;
      entries.reserve(n0);
      for (auto [key, v] : heap_entries(in_view, load, degree)) entries.push_back(key << 32 | v);
      std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap(std::greater<>{},
                                                                                          std::move(entries));
      auto push = [&](std::uint64_t key, std::uint32_t w) { heap.push(key << 32 | w); };
      while (!heap.empty()) {
        const std::uint64_t top = heap.top();
        heap.pop();
        take(top >> 32, static_cast<std::uint32_t>(top), push);
      }
    } else {
      using Entry = std::pair<std::uint64_t, std::uint32_t>;
      std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>{},
                                                                          heap_entries(in_view, load, degree));
      auto push = [&](std::uint64_t key, std::uint32_t w) { heap.emplace(key, w); };
      while (!heap.empty()) {
        const auto [key, v] = heap.top();
        heap.pop();
        take(key, v, push);
      }
    }
    g.pass_densities.push_back(k);
    if (k > g.best_density) {
      std::fill(g.best.begin(), g.best.end(), 0);
      for (std::size_t i = j; i < order.size(); ++i) g.best[order[i]] = 1;
      g.best_density = k;
      g.best_edges = pass_edges;
    }
    if (on_pass) on_pass(pass + 1);
  }
  return g;
}

namespace {

// The [x,y]-core inside the sides (s0, t0); any pair of sides holding the core gives it.
SidesXY peel_xy(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> s0, std::span<const std::uint8_t> t0,
                std::uint32_t x, std::uint32_t y) {
  const std::size_t n = s0.size();
  SidesXY r{std::vector<std::uint8_t>(s0.begin(), s0.end()), std::vector<std::uint8_t>(t0.begin(), t0.end())};
  std::vector<std::uint32_t> out = pair.count_flagged_out(r.t), in = pair.count_flagged_in(r.s);
  // The core does not depend on the peeling order, so the peeling runs in parallel rounds.
  // A node leaves a side when its count drops from the bound to below it, which happens once
  // and for one thread only; nodes outside the side or already below the bound never cross it.
  auto seeds = [&](std::vector<std::uint8_t>& side, const std::vector<std::uint32_t>& count, std::uint32_t bound) {
    return determinism::ordered_collect<std::uint32_t>(n, [&](std::size_t lo, std::size_t hi, auto& o) {
      for (std::size_t v = lo; v < hi; ++v)
        if (side[v] && count[v] < bound) {
          side[v] = 0;
          o.push_back(static_cast<std::uint32_t>(v));
        }
    });
  };
  auto peel = [&](const std::vector<std::uint32_t>& gone, const ViewCsr& rows, std::vector<std::uint32_t>& count,
                  std::span<const std::uint8_t> first, std::vector<std::uint8_t>& side, std::uint32_t bound) {
    return determinism::ordered_collect<std::uint32_t>(gone.size(), [&](std::size_t lo, std::size_t hi, auto& o) {
      for (std::size_t i = lo; i < hi; ++i)
        for (std::uint32_t w : rows.row(gone[i]))
          if (bound > 0 && first[w] && std::atomic_ref<std::uint32_t>(count[w]).fetch_sub(1, std::memory_order_relaxed) == bound) {
            side[w] = 0;
            o.push_back(w);
          }
    });
  };
  std::vector<std::uint32_t> gone_s = seeds(r.s, out, x), gone_t = seeds(r.t, in, y);
  while (!gone_s.empty() || !gone_t.empty()) {
    // S leavers lower the in-counts of T, T leavers the out-counts of S: disjoint arrays.
    std::vector<std::uint32_t> next_t = peel(gone_s, pair.out, in, t0, r.t, y);
    std::vector<std::uint32_t> next_s = peel(gone_t, pair.in, out, s0, r.s, x);
    gone_s = std::move(next_s);
    gone_t = std::move(next_t);
  }
  return r;
}

}  // namespace

SidesXY xy_core(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> start, std::uint32_t x,
                std::uint32_t y) {
  return peel_xy(pair, start, start, x, y);
}

namespace {

std::uint64_t max_degree(const ViewCsr& csr) {
  std::uint64_t m = 0;
  for (std::uint32_t v = 0; v < csr.node_count(); ++v) m = std::max(m, csr.degree(v));
  return m;
}

bool any(const std::vector<std::uint8_t>& f) { return std::find(f.begin(), f.end(), 1) != f.end(); }

}  // namespace

DatasetResult<XYSearch> xy_core_search(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> start,
                                       const std::atomic<bool>* cancel) {
  const std::uint64_t max_out = max_degree(pair.out), max_in = max_degree(pair.in);
  XYSearch r;
  bool chosen = false;
  // Cores are nested: the core for (x, y) lies inside the one for (x', y') when x' <= x and
  // y' <= y. Each peel therefore starts from the smallest core known to hold the answer.
  SidesXY base{std::vector<std::uint8_t>(start.begin(), start.end()), std::vector<std::uint8_t>(start.begin(), start.end())};
  for (std::uint64_t x = 1; x <= max_out; x *= 2) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    // A core for x lies inside the core for x / 2, so y cannot exceed the last largest y.
    std::uint64_t hi = r.frontier.empty() ? max_in : r.frontier.back().second;
    if (hi == 0) break;
    SidesXY low = peel_xy(pair, base.s, base.t, static_cast<std::uint32_t>(x), 1);
    if (!any(low.s)) break;
    std::uint64_t lo = 1;
    SidesXY at = low;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo + 1) / 2;
      SidesXY c = peel_xy(pair, at.s, at.t, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(mid));
      if (any(c.s)) {
        lo = mid;
        at = std::move(c);
      } else {
        hi = mid - 1;
      }
    }
    base = std::move(low);
    r.frontier.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(lo));
    if (!chosen || x * lo > static_cast<std::uint64_t>(r.x) * r.y) {
      chosen = true;
      r.x = static_cast<std::uint32_t>(x);
      r.y = static_cast<std::uint32_t>(lo);
      r.sides = std::move(at);
    }
  }
  if (!chosen) r.sides = xy_core(pair, start, r.x, r.y);
  std::uint64_t s_size = 0, t_size = 0;
  for (std::uint32_t u = 0; u < start.size(); ++u) {
    s_size += r.sides.s[u];
    t_size += r.sides.t[u];
    if (r.sides.s[u])
      for (std::uint32_t w : pair.out.row(u)) r.directed_edges += r.sides.t[w];
  }
  r.directed_density = static_cast<double>(r.directed_edges) /
                       std::max(std::sqrt(static_cast<double>(s_size) * static_cast<double>(t_size)), 1.0);
  return r;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("passes", ParamKind::Integer, json::Value(4), "Greedy++ peeling passes (1 = Charikar's greedy)")
          .within(1, 4294967295.0),
      ParamSpec::make("directed", ParamKind::Flag, json::Value(true), "also the directed [x,y]-core (directed graphs)"),
  };
}

namespace {

std::uint64_t count_set(const std::vector<std::uint8_t>& f) {
  return static_cast<std::uint64_t>(std::count(f.begin(), f.end(), std::uint8_t{1}));
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const auto it = ctx.params.find("passes");
  // Zero passes would silently run one; a map built without the declaration's checks is refused.
  if (it == ctx.params.end() || !it->second.is_u64() || it->second.as_u64() == 0)
    return fail(DatasetError::validation("`passes` must be an integer of at least 1"));
  const std::uint64_t passes = it->second.as_u64();
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "Greedy++ peeling", passes, "passes");
  auto greedy = greedy_plus_plus(adj, v, passes, ctx.job.flag(),
                                 [&](std::uint64_t done) { progress::set_processed(ctx.job, done); });
  if (!greedy) return fail(greedy.error());

  using result::EntityKind;
  auto res = result::AnalysisResult::make("densest", "Greedy++ (iterated peeling with loads); directed [x,y]-core",
                                          "symmetric projection; directed edges for the [x,y]-core");
  const std::uint64_t members = count_set(greedy->best);
  res.add_column("densest", EntityKind::Node, result::Mask{}, "member of the densest subgraph found (undirected)",
                 std::move(greedy->best));
  res.set_stat("density", greedy->best_density);
  res.set_stat("nodes", static_cast<double>(members));
  res.set_stat("edges", static_cast<double>(greedy->best_edges));
  res.add_table(result::Table{"passes", {"pass", "density"}, pass_rows(greedy->pass_densities)});

  if (v.ds().directed() && params::get_flag(ctx.params, "directed")) {
    progress::set_stage(ctx.job, "[x,y]-core search", std::nullopt, "");
    const cores::DirectedViewCsr pair = cores::directed_view_csr(v);
    auto xy = xy_core_search(pair, initial_sources(view::node_flags(v, 0, n), n), ctx.job.flag());
    if (!xy) return fail(xy.error());
    const std::uint64_t s_size = count_set(xy->sides.s), t_size = count_set(xy->sides.t);
    res.add_column("sources", EntityKind::Node, result::Mask{}, "in S of the [x,y]-core with the largest x·y",
                   std::move(xy->sides.s));
    res.add_column("targets", EntityKind::Node, result::Mask{}, "in T of the [x,y]-core with the largest x·y",
                   std::move(xy->sides.t));
    res.set_stat("directed_density", xy->directed_density);
    res.set_stat("x", xy->x);
    res.set_stat("y", xy->y);
    res.set_stat("sources", static_cast<double>(s_size));
    res.set_stat("targets", static_cast<double>(t_size));
    res.set_stat("directed_edges", static_cast<double>(xy->directed_edges));
    res.add_table(result::Table{"xy_frontier", {"x", "max_y"}, frontier_rows(xy->frontier)});
  }
  return res;
}

namespace {

// The largest distinct-neighbour count of the stored projection: a masked view's are no
// larger.
std::uint64_t max_stored_degree(const view::Dataset& ds) {
  const std::span<const std::uint64_t> offsets = ds.sym_projection.offsets.values();
  std::uint64_t most = 0;
  for (std::size_t v = 1; v < offsets.size(); ++v)
    if (offsets[v] > offsets[v - 1]) most = std::max(most, offsets[v] - offsets[v - 1]);
  return most;
}

// The adjacency, and either a pass of the peeling or the [x,y]-core search beside it.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t n = v.node_count(), entries = view::symmetric_entries(v), m = v.edge_count();
  // A pass: flags, degrees, loads, the best set, keys and the peeling order a node, and its
  // queue: keys lie within (passes + 1) times the largest degree (and within n + 2 e by the
  // bucket test), one bucket of three lists each, or a heap; the nodes placed and the keys
  // pushed (one a lost neighbour) are entries, capacities up to twice.
  const std::uint64_t passes = std::max<std::uint64_t>(params::get(ctx.params, "passes"), 1);
  const std::uint64_t range = std::min(n + entries, (passes + 1) * (max_stored_degree(v.ds()) + 1)) + 1;
  const std::uint64_t pushed = n + entries;
  const std::uint64_t queue =
      std::max(range * (3 * sizeof(std::vector<std::uint32_t>) + 8) + pushed * 2 * 4, pushed * 2 * 8);
  const std::uint64_t peeling = n * (1 + 8 + 8 + 1 + 8 + 4) + queue;
  // The search: both directions' lists, the second's with its build, and per node the sides
  // and their copies, the counts and the peeled lists.
  std::uint64_t search = 0;
  if (v.ds().directed() && params::get_flag(ctx.params, "directed"))
    search = view_csr_bytes(n, m) + view_csr_build_bytes(n, m) + n * (6 * 1 + 2 * 4 + 4 * 4);
  return view::symmetric_adjacency_bytes(v) + n + std::max(peeling, search);
}

}  // namespace

constinit const registry::AnalysisInterface kInterface{
    .name = "densest",
    .title = "Densest subgraph",
    .description =
        "Greedy++ densest subgraph of the symmetric projection (|E|/|V|), and for directed graphs the [x,y]-core with the largest x·y (sources S, targets T; |E(S,T)|/√(|S||T|), a 2-approximation)",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::densest
