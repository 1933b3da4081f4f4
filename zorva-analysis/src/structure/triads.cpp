#include "structure/triads.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/truss.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::triads {

namespace {

using Counts = std::array<std::uint64_t, 16>;

Counts add_counts(const tbb::enumerable_thread_specific<Counts>& parts) {
  Counts total{};
  for (const Counts& p : parts)
    for (std::size_t c = 0; c < 16; ++c) total[c] += p[c];
  return total;
}

// count[003] from the number of triples less the other classes, in class order.
void fill_null_triples(Census& census, double nv) {
  double others = 0.0;
  for (std::size_t c = 1; c < 16; ++c) others += census.count[c];
  census.count[0] = ((nv - 2) * ((nv - 1) * nv)) / 6 - others;
}

}  // namespace

bool TriadAdjacency::arc(std::uint32_t a, std::uint32_t b) const {
  // a's successors or b's predecessors, whichever list is shorter: hubs stay cheap.
  const auto out = arcs.out.row(a), in = arcs.in.row(b);
  return out.size() <= in.size() ? std::binary_search(out.begin(), out.end(), b)
                                 : std::binary_search(in.begin(), in.end(), a);
}

std::uint8_t TriadAdjacency::triad_class(std::uint32_t v, std::uint32_t u, std::uint32_t w) const {
  const unsigned code = 1u * arc(v, u) + 2u * arc(u, v) + 4u * arc(v, w) + 8u * arc(w, v) + 16u * arc(u, w) +
                        32u * arc(w, u);
  return static_cast<std::uint8_t>(CLASS_OF_CODE[code] - 1);
}

namespace {

// The class of (v, u, w) when the arcs between v and u are known (their code bits `vu`) and
// so is which of v and u w is linked to: no search for a pair that is not linked.
std::uint8_t classify(const TriadAdjacency& adj, std::uint32_t v, std::uint32_t u, std::uint32_t w, unsigned vu,
                      bool with_v, bool with_u) {
  unsigned code = vu;
  if (with_v) code += 4u * adj.arc(v, w) + 8u * adj.arc(w, v);
  if (with_u) code += 16u * adj.arc(u, w) + 32u * adj.arc(w, u);
  return static_cast<std::uint8_t>(CLASS_OF_CODE[code] - 1);
}

}  // namespace

TriadAdjacency build_adjacency(cores::DirectedViewCsr arcs) {
  TriadAdjacency adj;
  adj.arcs = std::move(arcs);
  const std::size_t n = adj.arcs.out.node_count();
  std::vector<std::vector<std::uint32_t>> lists = determinism::parallel_map<std::vector<std::uint32_t>>(
      n, [&](std::size_t v) { return adj.arcs.both_neighbours(static_cast<std::uint32_t>(v)); });
  adj.union_offsets.assign(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) adj.union_offsets[v + 1] = adj.union_offsets[v] + lists[v].size();
  adj.union_neighbours = cores::concat_lists(lists);
  return adj;
}

ViewCsr lists_to_csr(std::vector<std::vector<std::uint32_t>> lists) {
  ViewCsr csr;
  csr.offsets.assign(lists.size() + 1, 0);
  for (std::size_t v = 0; v < lists.size(); ++v) {
    lists[v].resize(cores::sort_unique(lists[v]));
    csr.offsets[v + 1] = csr.offsets[v] + lists[v].size();
  }
  csr.neighbours = cores::concat_lists(lists);
  return csr;
}

Census exact_census(const TriadAdjacency& adj, std::span<const std::uint8_t> flags) {
  std::uint64_t flagged = 0;
  for (std::uint8_t f : flags) flagged += f;
  const double nv = static_cast<double>(flagged);
  tbb::enumerable_thread_specific<Counts> parts(Counts{});
  // Split by pair rather than by node: the triples of a hub are counted at its own pairs,
  // and a split by node would leave them all to one worker.
  const std::uint64_t pairs = adj.union_neighbours.size();
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, pairs, 512), [&](const tbb::blocked_range<std::uint64_t>& r) {
    Counts& counts = parts.local();
    auto v = static_cast<std::uint32_t>(
        std::upper_bound(adj.union_offsets.begin(), adj.union_offsets.end(), r.begin()) - adj.union_offsets.begin() - 1);
    for (std::uint64_t p = r.begin(); p != r.end(); ++p) {
      while (p >= adj.union_offsets[v + 1]) ++v;
      const std::uint32_t u = adj.union_neighbours[p];
      {
        if (!flags[v] || u <= v || !flags[u]) continue;
        const auto nvl = adj.both(v);
        const auto nul = adj.both(u);
        // S = N(v) ∪ N(u) - {u, v}, walked as a merge of the two sorted lists; the third
        // nodes of S are classified, the others only counted.
        const bool vu_arc = adj.arc(v, u), uv_arc = adj.arc(u, v);
        const unsigned vu = 1u * vu_arc + 2u * uv_arc;
        std::uint64_t s_size = 0;
        std::size_t i = 0, j = 0;
        while (i < nvl.size() || j < nul.size()) {
          std::uint32_t w;
          bool in_nv = true, in_nu = true;
          if (j == nul.size() || (i < nvl.size() && nvl[i] < nul[j])) {
            w = nvl[i++];
            in_nu = false;
          } else if (i == nvl.size() || nul[j] < nvl[i]) {
            w = nul[j++];
            in_nv = false;
          } else {
            w = nvl[i++];
            ++j;
          }
          if (w == u || w == v || !flags[w]) continue;
          ++s_size;
          if (w > u || (v < w && w < u && !in_nv)) ++counts[classify(adj, v, u, w, vu, in_nv, in_nu)];
        }
        counts[vu_arc && uv_arc ? 2 : 1] += flagged - s_size - 2;
      }
    }
  });
  const Counts total = add_counts(parts);
  Census census;
  for (std::size_t c = 1; c < 16; ++c) census.count[c] = static_cast<double>(total[c]);
  fill_null_triples(census, nv);
  return census;
}

std::uint64_t exact_work(const TriadAdjacency& adj, std::span<const std::uint8_t> flags, std::uint64_t stop) {
  std::uint64_t work = 0;
  for (std::uint32_t v = 0; v < flags.size(); ++v) {
    if (!flags[v]) continue;
    const std::uint64_t dv = adj.both(v).size();
    for (const std::uint32_t u : adj.both(v)) {
      if (u <= v || !flags[u]) continue;
      const std::uint64_t pair = dv + adj.both(u).size();
      work = pair > ~std::uint64_t{0} - work ? ~std::uint64_t{0} : work + pair;
      if (work > stop) return work;
    }
  }
  return work;
}

Census replica_census(const null::SimpleEdges& edges, std::span<const std::uint8_t> flags, std::uint64_t seed,
                      std::uint32_t r) {
  null::SimpleEdges copy = edges;
  null::randomise(copy, 10 * copy.pairs.size(), null::replica_seed(seed, r));
  std::vector<std::vector<std::uint32_t>> succ(copy.node_count), pred(copy.node_count);
  for (const auto& [a, b] : copy.pairs) {
    succ[a].push_back(b);
    pred[b].push_back(a);
    if (!copy.directed) {
      succ[b].push_back(a);
      pred[a].push_back(b);
    }
  }
  cores::DirectedViewCsr arcs{lists_to_csr(std::move(succ)), lists_to_csr(std::move(pred))};
  return exact_census(build_adjacency(std::move(arcs)), flags);
}

namespace {

// Wedges per triad of each class: 3 for the classes with three linked pairs.
constexpr double wedges_per_triad(std::size_t c) { return c == 8 || c == 9 || c >= 11 ? 3.0 : 1.0; }

struct WedgeSampler {
  const TriadAdjacency& adj;
  std::vector<std::uint64_t> prefix;  // W
  std::uint64_t seed;

  std::uint64_t total() const { return prefix.back(); }
  // The class of sampled wedge i (its own stream, from the seed and i).
  std::uint8_t sample_wedge(std::uint64_t i) const {
    rng::Xoshiro256 gen(rng::mix_seed(seed, i));
    const std::uint64_t r1 = gen.next(), r2 = gen.next(), r3 = gen.next();
    const std::uint64_t p = rng::range_draw(r1, total());
    const auto c = static_cast<std::uint32_t>(std::upper_bound(prefix.begin(), prefix.end(), p) - prefix.begin() - 1);
    const auto nc = adj.both(c);
    const std::uint64_t h = rng::range_draw(r2, nc.size());
    std::uint64_t h2 = rng::range_draw(r3, nc.size() - 1);
    if (h2 >= h) ++h2;
    return adj.triad_class(c, nc[h], nc[h2]);
  }
};

}  // namespace

Census sampled_census(const TriadAdjacency& adj, const view::SymmetricAdjacency& sym,
                      std::span<const std::uint8_t> flags, std::uint64_t samples, std::uint64_t seed) {
  const std::size_t n = flags.size();
  WedgeSampler sampler{adj, std::vector<std::uint64_t>(n + 1, 0), seed};
  std::uint64_t flagged = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint64_t d = adj.both(static_cast<std::uint32_t>(v)).size();
    sampler.prefix[v + 1] = sampler.prefix[v] + (d < 2 ? 0 : d * (d - 1) / 2);
    flagged += flags[v];
  }
  const double nv = static_cast<double>(flagged);
  Census census;
  if (sampler.total() > 0) {
    tbb::enumerable_thread_specific<Counts> parts(Counts{});
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, samples, 4096), [&](const tbb::blocked_range<std::uint64_t>& r) {
      Counts& counts = parts.local();
      for (std::uint64_t i = r.begin(); i != r.end(); ++i) ++counts[sampler.sample_wedge(i)];
    });
    const Counts counter = add_counts(parts);
    const auto wt = static_cast<double>(sampler.total());
    const auto s = static_cast<double>(samples);
    for (std::size_t c = 3; c < 16; ++c) {
      const double t = static_cast<double>(counter[c]) / s;
      census.count[c] = t * wt / wedges_per_triad(c);
      census.std_error[c] = std::sqrt((1 - t) * t / s) * wt / wedges_per_triad(c);
    }
  }
  // One-pair classes: the nodes linked to neither end of each pair, from its triangles.
  const truss::OrientedAdjacency oa = truss::orient_by_degree(sym, flags);
  const std::vector<std::uint32_t> support = truss::edge_supports(oa);
  auto one_pair_count = [&](std::uint64_t p) {
    const std::uint32_t u = oa.sources[p], v = oa.targets[p];
    const std::uint64_t x = flagged - adj.both(u).size() - adj.both(v).size() + support[p];
    return std::pair<std::uint64_t, bool>{x, adj.arc(u, v) && adj.arc(v, u)};
  };
  const auto sums = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, oa.size(), 16384), std::pair<std::uint64_t, std::uint64_t>{0, 0},
      [&](const tbb::blocked_range<std::uint64_t>& r, std::pair<std::uint64_t, std::uint64_t> acc) {
        for (std::uint64_t p = r.begin(); p != r.end(); ++p) {
          const auto [x, mutual] = one_pair_count(p);
          (mutual ? acc.second : acc.first) += x;
        }
        return acc;
      },
      [](auto a, auto b) { return std::pair<std::uint64_t, std::uint64_t>{a.first + b.first, a.second + b.second}; });
  census.count[1] = static_cast<double>(sums.first);
  census.count[2] = static_cast<double>(sums.second);
  fill_null_triples(census, nv);
  double var = 0.0;
  for (std::size_t c = 3; c < 16; ++c) var += census.std_error[c] * census.std_error[c];
  census.std_error[0] = std::sqrt(var);
  return census;
}

std::vector<double> type_samples(std::span<const Census> censuses, std::size_t k) {
  if (k > 15) view::internal_error("triad type above 15");
  std::vector<double> out;
  for (const Census& c : censuses) out.push_back(c.count[k]);
  return out;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("exact-limit", ParamKind::Integer, json::Value(2000000), "largest edge count counted exactly")
          .count(~std::uint64_t{0}),
      ParamSpec::make("samples", ParamKind::Integer, json::Value(4000000), "wedges sampled above the limit")
          .count(~std::uint64_t{0}),
      ParamSpec::make("null", ParamKind::Integer, json::Value(0), "degree-preserving replicas for z-scores (exact mode)")
          .count(100000),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "sampling and null seed").count(~std::uint64_t{0}),
  };
}

namespace {

// The distinct successor and predecessor lists (8 B a node and 4 B a link each way; an
// undirected link is one each way) and their union (up to both), with the union's build
// beside them: a list per node (24 B) holding its entries again. The flags, 1 B a node.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t n = v.node_count(), links = v.edge_count() * (v.ds().directed() ? 1 : 2);
  const std::uint64_t lists = 2 * view_csr_bytes(n, links) + view_csr_bytes(n, 2 * links);
  return lists + n * 24 + 4 * 2 * links + n;
}

// A replica's copy of the simple links (8 B each), then either the swaps' edge set (a slot of
// 8 B for at most four a link) or its successor and predecessor lists, their CSR and union
// (56 B a node, 24 B an entry).
std::uint64_t replica_bytes(std::uint64_t n, std::uint64_t links, bool directed) {
  const std::uint64_t entries = links * (directed ? 1 : 2);
  return 8 * links + std::max(32 * links + 128, 56 * n + 24 * entries);
}

// Wedge sampling's prefix sums (8 B a node) beside the symmetric adjacency, its orientation
// and supports.
std::uint64_t sampling_bytes(const view::GraphView& v) {
  return view::symmetric_adjacency_bytes(v) + 8 * (v.node_count() + 1) + truss::oriented_bytes(v) +
         truss::supports_bytes(v);
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const bool directed = v.ds().directed();
  progress::set_stage(ctx.job, "distinct neighbours");
  cores::DirectedViewCsr arcs;
  arcs.out = cores::view_csr(v, true);
  arcs.in = cores::view_csr(v, false);
  if (!directed) {
    // Each link in both directions, as the randomised replicas hold it, so that observed and
    // replica censuses count the same kind of graph.
    std::vector<std::vector<std::uint32_t>> both = determinism::parallel_map<std::vector<std::uint32_t>>(
        n, [&](std::size_t x) { return arcs.both_neighbours(static_cast<std::uint32_t>(x)); });
    arcs.out = lists_to_csr(std::move(both));
    arcs.in = arcs.out;
  }
  const TriadAdjacency adj = build_adjacency(std::move(arcs));
  const std::vector<std::uint8_t> flags = view::node_flags(v, 0, n);
  const std::uint64_t m = adj.arcs.out.neighbours.size();
  const std::uint64_t limit = params::get(ctx.params, "exact-limit");
  const std::uint64_t seed = params::get(ctx.params, "seed");
  // The exact census merges two neighbour lists per linked pair: a hub makes that cost its
  // degree at each of its pairs, so the work decides as well as the edge count.
  const std::uint64_t work_limit = limit > ~std::uint64_t{0} / kWorkPerEdge ? ~std::uint64_t{0} : limit * kWorkPerEdge;
  const bool too_many_edges = m > limit;
  const std::uint64_t work = too_many_edges ? 0 : exact_work(adj, flags, work_limit);
  const bool exact = !too_many_edges && work <= work_limit;
  progress::set_stage(ctx.job, exact ? "exact census" : "wedge sampling");
  Census census;
  if (exact) {
    census = exact_census(adj, flags);
  } else {
    const std::uint64_t samples = params::get(ctx.params, "samples");
    if (samples == 0)
      return fail(DatasetError::validation("`samples` must be at least 1 for the sampled census"));
    auto sampling = budget::MemoryBudget::admit(ctx.budget, sampling_bytes(v), "wedge sampling");
    if (!sampling) return fail(std::move(sampling.error()));
    census = sampled_census(adj, view::symmetric_adjacency(v), flags, samples, seed);
  }
  const auto replicas = static_cast<std::uint32_t>(params::get(ctx.params, "null"));
  std::array<std::optional<result::NullSummary>, 16> slots;
  if (replicas > 0) {
    if (too_many_edges)
      return fail(DatasetError::validation("null z-scores need the exact census: scope the view below `exact-limit` edges"));
    if (!exact) {
      const std::uint64_t all = exact_work(adj, flags, ~std::uint64_t{0});
      return fail(DatasetError::validation(fmt::format(
          "null z-scores need the exact census: the view's hubs make it merge {} neighbour entries, more than {} per "
          "edge of `exact-limit`; scope the view to leave them out or set `exact-limit` to at least {}",
          all, kWorkPerEdge, all / kWorkPerEdge + (all % kWorkPerEdge != 0))));
    }
    // The observed links, and the replicas that run at once with every census kept.
    const std::uint64_t links = v.edge_count();
    constexpr std::uint64_t kGrain = determinism::kMapGrain;
    const std::uint64_t at_once = std::min<std::uint64_t>((replicas + kGrain - 1) / kGrain, registry::run_threads());
    auto held = budget::MemoryBudget::admit(
        ctx.budget, 8 * links + at_once * replica_bytes(n, links, directed) + replicas * sizeof(Census),
        "triad null replicas");
    if (!held) return fail(std::move(held.error()));
    const null::SimpleEdges edges = null::simple_edges(v);
    const std::vector<Census> reps = determinism::parallel_map<Census>(
        replicas, [&](std::size_t r) { return replica_census(edges, flags, seed, static_cast<std::uint32_t>(r)); });
    for (std::size_t c = 0; c < 16; ++c)
      slots[c] = null::summarise("degree-preserving swaps", census.count[c], type_samples(reps, c));
  }
  auto res = result::AnalysisResult::make(
      "triads",
      exact ? "Batagelj–Mrvar exact census" : "wedge-sampled census (connected classes), exact one-pair classes",
      "directed edges (distinct, loop-free)");
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t c = 0; c < 16; ++c) {
    res.set_null_stat(fmt::format("t{}", CLASS_NAMES[c]), census.count[c], slots[c]);
    rows.push_back({json::Value(std::string(CLASS_NAMES[c])), result::number_cell(std::round(census.count[c])),
                    result::number_cell(census.std_error[c]),
                    slots[c] ? result::number_cell(slots[c]->z) : json::Value()});
  }
  res.set_stat("exact", exact ? 1.0 : 0.0);
  res.add_table(result::Table{"census", {"class", "count", "std_error", "null_z"}, std::move(rows)});
  return res;
}

constinit const registry::AnalysisInterface kInterface{
    .name = "triads",
    .title = "Triad census",
    .description =
        "Counts of the 16 directed triad classes: exact up to `exact-limit` edges (fewer where hubs make it costly), else wedge sampling with standard errors; `null=R` adds z-scores against R degree-preserving replicas (exact mode). Use --scope to restrict to a core",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::triads
