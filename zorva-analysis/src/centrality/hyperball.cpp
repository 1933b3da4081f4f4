/*
 * Measures how many nodes lie within each distance of a node and derives reach, harmonic
 * centrality and distance statistics from that. run picks one of two paths: exact_balls does a
 * breadth-first search per node in the view, while grow_balls keeps a small counter per node and
 * merges neighbours' counters round by round. Both paths end in a BallColumns whose nf holds, at
 * index t, the pairs within t hops, self-pairs included, so nf_stats and distance_rows serve
 * either one. Memory for a path is admitted once it is chosen, before its large arrays are
 * allocated.
 */
#include "centrality/hyperball.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"

namespace zorva::analysis::hyperball {

using centrality::BallProfile;
using centrality::SearchScratch;

namespace {
// Cancellation is checked and progress reported between batches, so a larger batch means a slower
// reaction to a cancelled job.
constexpr std::size_t kExactBatch = 8192;
}

// profiles[i] belongs to sources[i], whatever order the threads work in. Each thread reuses one
// scratch and adds to its own counts over all its searches, so the searches share no mutable
// state.
DatasetResult<ExactBalls> exact_balls(const ViewCsr& adj, std::span<const std::uint32_t> sources, std::uint64_t hops,
                                      const progress::JobHandle& job) {
  struct Local {
    SearchScratch scratch;
    std::vector<std::uint64_t> counts;
  };
  tbb::enumerable_thread_specific<Local> local([&] { return Local{SearchScratch(adj.node_count()), {}}; });
  ExactBalls out;
  out.profiles.resize(sources.size());
  for (std::size_t lo = 0; lo < sources.size(); lo += kExactBatch) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    const std::size_t hi = std::min(sources.size(), lo + kExactBatch);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(lo, hi, 16), [&](const tbb::blocked_range<std::size_t>& r) {
      Local& l = local.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        out.profiles[i] = centrality::ball_bfs(adj, sources[i], hops, l.scratch, l.counts);
    });
    progress::set_processed(job, hi);
  }
  // Integer sums: the same whichever thread searched which source.
  for (const Local& l : local) {
    // Threads may have met different largest distances, so their count vectors differ in length;
    // the result grows to the longest one.
    if (out.counts.size() < l.counts.size()) out.counts.resize(l.counts.size(), 0);
    for (std::size_t d = 0; d < l.counts.size(); ++d) out.counts[d] += l.counts[d];
  }
  return out;
}

// HyperLogLog estimate of the number of distinct nodes hashed into the counter. The counter must
// not be empty, since its size and the sum built from it are used as divisors.
double estimate(std::span<const std::uint8_t> counter) {
  const std::size_t m = counter.size();
  double s = 0.0;
  std::size_t zeros = 0;
  for (std::uint8_t r : counter) {
    // A register holding r adds 2^-r, so an untouched register adds 1 and a register of 3 adds
    // 0.125; a smaller sum means a larger estimate.
    s += std::ldexp(1.0, -static_cast<int>(r));
    zeros += r == 0;
  }
  const double md = static_cast<double>(m);
  // Bias correction for the register count. Of the sizes run accepts, 128 and 256 take the
  // formula; 128 gives about 0.715.
  const double alpha = m == 16 ? 0.673 : m == 32 ? 0.697 : m == 64 ? 0.709 : 0.7213 / (1.0 + 1.079 / md);
  double e = alpha * md * md / s;
  // Small sets are counted from the share of empty registers, where the raw formula is far too
  // high. With 64 registers, an empty counter gives 64 × ln(64/64) = 0 instead of about 45, and
  // one filled register gives 64 × ln(64/63), about 1.01. The zeros test also avoids a division by
  // zero.
  if (e <= 2.5 * md && zeros > 0) e = md * std::log(md / static_cast<double>(zeros));
  return e;
}

RoundProgress round_progress(const progress::JobHandle& job) {
  // The returned function keeps a reference to job, so the job handle must outlive it.
  return [&job](std::uint64_t round, std::uint64_t grown) {
    progress::set_stage(job, "round " + std::to_string(round) + ": " + std::to_string(grown) + " counters grew",
                        std::nullopt, "");
  };
}

// Round t gives each node the union of its own counter and its neighbours' counters from round t -
// 1, which is the ball of radius t. m must be a power of two, because the hash is split with a
// mask and a shift; run checks this before calling. Cancellation returns an error and drops the
// partial balls.
DatasetResult<BallColumns> grow_balls(const view::GraphView& view, view::NeighbourDirection direction, std::uint64_t m,
                                      std::uint64_t hops, std::uint64_t seed, std::uint64_t max_rounds,
                                      const std::atomic<bool>* cancel, const RoundProgress& progress) {
  const std::size_t n = view.node_count();
  if (!view.ds().directed()) direction = view::NeighbourDirection::Both;
  // Union is a register-wise maximum, so only the set of neighbours matters, not their order
  // or repetition: the compact lists of the direction give the same counters as the edges.
  const ViewCsr adj = centrality::search_adjacency(view, direction);
  const int p = std::countr_zero(m);
  // All counters lie in one array, with node v owning the m bytes from v × m. Nodes outside the
  // view keep all-zero registers, which change nothing in a maximum.
  std::vector<std::uint8_t> current(n * m, 0), next;
  const std::vector<std::uint8_t> in_view = view::node_flags(view, 0, static_cast<std::uint32_t>(n));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      if (!in_view[v]) continue;
      const std::uint64_t x = rng::mix_seed(seed, v);
      // The low p bits of the hash choose the register and the remaining bits give its value. With
      // m = 64, low bits 000101 choose register 5, and a rest ending in 1000 has three trailing
      // zeros and stores 4.
      const std::uint64_t j = x & (m - 1);
      const std::uint64_t rest = x >> p;
      // A rest of zero has no set bit to find, so it is treated as 64 zeros and then capped at 64
      // - p, which is 58 for 64 registers.
      const int tz = rest == 0 ? 64 : std::countr_zero(rest);
      current[v * m + j] = static_cast<std::uint8_t>(std::min(tz + 1, 64 - p));
    }
  });
  next = current;
  auto counter = [&](const std::vector<std::uint8_t>& regs, std::size_t v) {
    return std::span<const std::uint8_t>(regs).subspan(v * m, m);
  };
  BallColumns out;
  std::vector<double> latest = determinism::parallel_map<double>(
      n, [&](std::size_t v) { return in_view[v] ? estimate(counter(current, v)) : 0.0; });
  double n0 = 0.0;
  // Added serially in node order, so rounding doesn't depend on how threads split the work.
  for (double e : latest) n0 += e;
  out.nf.push_back(n0);
  out.harmonic.assign(n, 0.0);
  // Round 0 is not visited by the loop, so a radius of 0 has to take its reach from the initial
  // counters here.
  out.reach_h = hops == 0 ? latest : std::vector<double>(n, 0.0);
  // All nodes count as grown at first, so the first round reads every neighbour. The flags are
  // bytes because threads write neighbouring entries at once, which packed bits would not allow.
  std::vector<std::uint8_t> grown(n, 1), grew(n, 0);
  std::vector<double> fresh(n, 0.0);
  std::uint64_t t = 1;
  for (;; ++t) {
    if (t - 1 >= max_rounds) break;
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t v = r.begin(); v != r.end(); ++v) {
        std::uint8_t* dst = next.data() + v * m;
        const std::uint8_t* own = current.data() + v * m;
        // next still holds registers from two rounds back after the swap, so each node's slice is
        // overwritten first, even for nodes outside the view.
        std::copy_n(own, m, dst);
        bool up = false;
        if (in_view[v]) {
          for (std::uint32_t u : adj.row(static_cast<std::uint32_t>(v))) {
            // A neighbour that did not grow last round has the same registers as the round before,
            // and those were already merged into v. Skipping it changes no result and saves most
            // of the work in late rounds.
            if (!grown[u]) continue;
            const std::uint8_t* src = current.data() + std::size_t{u} * m;
            for (std::size_t j = 0; j < m; ++j) dst[j] = std::max(dst[j], src[j]);
          }
          for (std::size_t j = 0; j < m; ++j) up |= dst[j] > own[j];
          // fresh is only written for nodes that grew; the serial pass below checks grew before
          // reading it, so older values in it do no harm.
          if (up) fresh[v] = estimate(std::span<const std::uint8_t>(dst, m));
        }
        grew[v] = up;
      }
    });
    std::uint64_t count = 0;
    const double step = static_cast<double>(t);
    for (std::size_t v = 0; v < n; ++v) {
      if (!grew[v]) continue;
      ++count;
      // The nodes first reached in round t are at distance t and add 1/t each: an estimate rising
      // from 3 to 7 in round 2 adds 4 / 2 = 2. Estimates can dip although registers only rise,
      // hence the floor at 0.
      out.harmonic[v] += std::max(fresh[v] - latest[v], 0.0) / step;
      latest[v] = fresh[v];
    }
    if (t == hops) out.reach_h = latest;
    double total = 0.0;
    for (double e : latest) total += e;
    out.nf.push_back(total);
    if (progress) progress(t, count);
    // Both swaps belong together: the next round must see the new registers along with the flags
    // saying which of them changed.
    std::swap(current, next);
    std::swap(grown, grew);
    // With no counter changed, further rounds would change nothing either. The increment makes t -
    // 1 below count this last round, just as it does when the loop stops at max_rounds.
    if (count == 0) {
      ++t;
      break;
    }
  }
  out.levels = t - 1;
  // Balls that stopped growing before round hops already have their final size, so the total reach
  // is also the reach within hops.
  if (out.levels < hops) out.reach_h = latest;
  out.reach = std::move(latest);
  return out;
}

std::vector<std::vector<json::Value>> distance_rows(std::span<const double> nf) {
  auto count = [](double x) {
    // A double can only be cast to a 64-bit unsigned integer when it is finite, not negative and
    // below 2^64; other values go to number_cell instead.
    const double r = std::round(x);
    return std::isfinite(r) && r >= 0 && r < 18446744073709551616.0 ? json::Value(static_cast<std::uint64_t>(r))
                                                                     : result::number_cell(r);
  };
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t t = 0; t < nf.size(); ++t) {
    // Row 0 shows the self-pairs and later rows the increase over the row before. nf of 4, 10, 14
    // gives 4, 6, 4; a dip between estimates shows as 0.
    const double at = t == 0 ? nf[0] : std::max(nf[t] - nf[t - 1], 0.0);
    rows.push_back({json::Value(static_cast<std::uint64_t>(t)), count(nf[t]), count(at)});
  }
  return rows;
}

// For nf of 4, 10, 14 there are 10 pairs of different nodes: the mean distance is (1 × 6 + 2 × 4)
// / 10 = 1.4. The effective diameter is where 90% of them, 9, is reached: 6 lie within one hop and
// 10 within two, so it is 1 + (9 - 6) / (10 - 6) = 1.75. An empty nf, or one without growth,
// leaves the distance fields at their defaults.
NfStats nf_stats(std::span<const double> nf) {
  NfStats s;
  if (nf.empty()) return s;
  const std::size_t T = nf.size() - 1;
  const double c = nf[T] - nf[0];
  s.connected_pairs = c;
  if (c > 0) {
    double sum = 0.0;
    for (std::size_t t = 1; t <= T; ++t) sum += static_cast<double>(t) * std::max(nf[t] - nf[t - 1], 0.0);
    s.mean_distance = sum / c;
    const double target = 0.9 * c;
    s.effective_diameter = static_cast<double>(T);
    for (std::size_t t = 0; t < T; ++t) {
      const double pt = nf[t] - nf[0], pn = nf[t + 1] - nf[0];
      if (pn >= target) {
        s.effective_diameter = pn > pt ? static_cast<double>(t) + (target - pt) / (pn - pt) : static_cast<double>(t + 1);
        break;
      }
    }
  }
  return s;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::choice("direction", {"in", "out", "both"},
                        "in: balls of nodes that reach v (harmonic centrality); out: what v reaches"),
      ParamSpec::choice("method", {"auto", "exact", "hyperball"},
                        "auto: exact while nodes × links stays below 1e10, else HyperBall"),
      ParamSpec::make("registers", ParamKind::Integer, json::Value(64),
                      "HyperBall: HyperLogLog registers per node (16–256, power of two)"),
      ParamSpec::make("hops", ParamKind::Integer, json::Value(2), "h for the h-hop reach column").count(),
      ParamSpec::make("max-rounds", ParamKind::Integer, json::Value(1000), "HyperBall: stop after this many hops")
          .count(),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "HyperBall: hash seed"),
  };
}

namespace {

// What the exact searches add to their lists: the sources, a profile a source, a scratch and
// the sums per distance (up to the node count, grown by doubling) a thread, and the columns
// merged from the profiles.
std::uint64_t exact_bytes(std::uint64_t n) {
  const std::uint64_t per_thread = centrality::search_scratch_bytes(n) + 2 * 8 * n;
  return 4 * n + sizeof(BallProfile) * n + registry::run_threads() * per_thread + 3 * 8 * n;
}

// Nodes that were not a source keep 0 in the columns. counts starts at distance 1, so nf begins
// with the sources themselves and adds up from there: 3 sources with counts 4 and 2 give 3, 7, 9
// and two levels.
BallColumns merge_profiles(const ExactBalls& balls, std::span<const std::uint32_t> sources, std::size_t n) {
  std::span<const BallProfile> profiles = balls.profiles;
  BallColumns c;
  c.reach.assign(n, 0.0);
  c.reach_h.assign(n, 0.0);
  c.harmonic.assign(n, 0.0);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const BallProfile& p = profiles[i];
    c.reach[sources[i]] = static_cast<double>(p.reach);
    c.reach_h[sources[i]] = static_cast<double>(p.reach_h);
    c.harmonic[sources[i]] = p.harmonic;
  }
  c.nf.push_back(static_cast<double>(sources.size()));
  for (std::uint64_t x : balls.counts) c.nf.push_back(c.nf.back() + static_cast<double>(x));
  c.levels = balls.counts.size();
  return c;
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t m = params::get(ctx.params, "registers");
  if (m < 16 || m > 256 || !std::has_single_bit(m))
    return fail(DatasetError::validation("`registers` must be a power of two from 16 to 256"));
  const std::uint64_t hops = params::get(ctx.params, "hops");
  const std::uint64_t max_rounds = params::get(ctx.params, "max-rounds");
  const std::uint64_t seed = params::get(ctx.params, "seed");
  const std::string dir = params::get_text(ctx.params, "direction");
  using view::NeighbourDirection;
  NeighbourDirection direction =
      dir == "both" ? NeighbourDirection::Both : (dir == "out" ? NeighbourDirection::Out : NeighbourDirection::In);
  if (!v.ds().directed()) direction = NeighbourDirection::Both;
  const std::string method = params::get_text(ctx.params, "method");
  const bool automatic = method != "exact" && method != "hyperball";

  const auto n = static_cast<std::uint32_t>(v.node_count());
  bool exact = false;
  double work = 0.0;
  BallColumns cols;
  if (method != "hyperball") {
    // The lists are needed even to choose the method, since the work depends on their link count.
    // They are released at the end of this block, before grow_balls builds its own.
    auto adj = centrality::search_adjacency(v, direction);
    const std::vector<std::uint32_t> sources = view::nodes_in_view(v, 0, n);
    const double k = static_cast<double>(sources.size());
    // One search costs at most about all links plus all nodes, and there are k searches: 1000
    // nodes with 9000 links give 1000 × 10000 = 1e7. An explicit exact ignores the limit.
    work = k * (static_cast<double>(adj.links()) + k);
    exact = method == "exact" || work <= centrality::kExactWorkLimit;
    if (exact) {
      // What building the lists held beyond them, counted in the run's own admission, is free
      // again by now.
      const std::uint64_t freed = centrality::search_adjacency_bytes(v, direction) - view_csr_bytes(n, adj.links());
      // The min keeps the unsigned subtraction from wrapping when more was freed than the searches
      // need. The admission is held in searches until the profiles are merged.
      auto searches =
          budget::MemoryBudget::admit(ctx.budget, exact_bytes(n) - std::min(freed, exact_bytes(n)), "exact searches");
      if (!searches) return fail(std::move(searches.error()));
      progress::set_stage(ctx.job, "breadth-first search from every node", sources.size(), "nodes");
      auto profiles = exact_balls(adj, sources, hops, ctx.job);
      if (!profiles) return fail(profiles.error());
      cols = merge_profiles(*profiles, sources, n);
    }
  }
  if (!exact) {
    // The 2 × m covers the current and next registers at one byte each; with 64 registers this
    // asks for 168 bytes a node.
    auto reservation = budget::MemoryBudget::admit(ctx.budget, std::uint64_t{n} * (2 * m + 40), "HyperBall counters");
    if (!reservation) return fail(reservation.error());
    progress::set_stage(ctx.job, "grow balls", std::nullopt, "rounds");
    auto grown = grow_balls(v, direction, m, hops, seed, max_rounds, ctx.job.flag(), round_progress(ctx.job));
    if (!grown) return fail(grown.error());
    cols = std::move(*grown);
  }

  using result::EntityKind;
  const char* direction_text = "balls through edges either way";
  switch (direction) {
    case NeighbourDirection::In: direction_text = "balls through incoming edges"; break;
    case NeighbourDirection::Out: direction_text = "balls through outgoing edges"; break;
    case NeighbourDirection::Both: break;
  }
  auto res = result::AnalysisResult::make(
      "hyperball", exact ? "exact breadth-first search from every node" : "HyperBall (HyperLogLog ball counters)",
      direction_text);
  const std::string suffix = exact ? "" : " (estimate)";
  res.add_column("harmonic", EntityKind::Node, result::Numeric{},
                 "harmonic centrality Σ 1/d over the nodes in the balls" + suffix, std::move(cols.harmonic));
  res.add_column("reach", EntityKind::Node, result::Numeric{}, "nodes within any distance, including the node" + suffix,
                 std::move(cols.reach));
  // The column name carries the radius, so hops = 2 produces reach_2.
  res.add_column("reach_" + std::to_string(hops), EntityKind::Node, result::Numeric{},
                 "nodes within h hops, including the node" + suffix, std::move(cols.reach_h));
  const NfStats s = nf_stats(cols.nf);
  res.set_stat("effective_diameter", s.effective_diameter);
  res.set_stat("mean_distance", s.mean_distance);
  res.set_stat("connected_pairs", s.connected_pairs);
  res.set_stat("exact", exact ? 1.0 : 0.0);
  // In the exact case levels is the largest distance found. For HyperBall it counts the rounds
  // run, including a last one without growth, so it is reported as rounds and not as a diameter.
  if (exact) {
    res.set_stat("diameter", static_cast<double>(cols.levels));
  } else {
    res.set_stat("rounds", static_cast<double>(cols.levels));
    // Depends on the register count alone: 64 registers give 1.04 / 8 = 0.13, and four times as
    // many halve it.
    res.set_stat("relative_error", 1.04 / std::sqrt(static_cast<double>(m)));
  }
  res.add_table(result::Table{"distance", {"hops", "pairs_within", "pairs_at"}, distance_rows(cols.nf)});
  res.meta.summary = json::Value::object({
      {"method", json::Value(exact ? "exact" : "hyperball")},
      {"why", json::Value(centrality::method_why(automatic, exact, work, method))},
  });
  return res;
}

// The lists the searches walk, built, and the view's flags (the exact searches and the HyperBall
// counters are admitted once the method is chosen).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::string dir = params::get_text(ctx.params, "direction");
  using view::NeighbourDirection;
  const NeighbourDirection direction =
      dir == "both" ? NeighbourDirection::Both : (dir == "out" ? NeighbourDirection::Out : NeighbourDirection::In);
  return centrality::search_adjacency_bytes(ctx.view, direction) + ctx.view.ds().node_count();
}

constinit const registry::AnalysisInterface kInterface{
    .name = "hyperball",
    .title = "Distances and harmonic centrality",
    .description =
        "Ball sizes per node: harmonic centrality, h-hop and total reach, the distance distribution and the effective diameter. Exact (a breadth-first search from every node) on small graphs; HyperBall estimates on large ones (per-node relative error about 1.04/√registers)",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::hyperball
