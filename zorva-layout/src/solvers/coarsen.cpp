/*
 * Turns a layout graph into a stack of smaller graphs. build_hierarchy loops: match_level groups
 * the nodes of the last level and returns a node-to-aggregate map, contract builds the next level
 * from it, and the loop ends at the target size, at the level limit or when a level hardly
 * shrinks. A running count of stored arcs decides when an inner level gives up its arcs.
 */
#include "solvers/coarsen.h"

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "zorva/base/rng.h"

namespace zorva::layout::coarsen {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

double mean_mass(const LayoutGraph& g) {
  double s = 0.0;
  for (const float m : g.mass) s += m;
  return s / static_cast<double>(std::max<std::size_t>(g.node_count(), 1));
}

float weight_at(const LayoutGraph& g, std::uint64_t e) { return g.weights.empty() ? 1.0f : g.weights[e]; }

// Total order of 32-bit floats (the heaviest arc of a leftover).
std::int32_t float_order(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, sizeof i);
  // Negative floats have descending bit patterns, so their lower 31 bits are flipped: -0.0 becomes
  // -1 and sorts just below +0.0, which is 0.
  return i < 0 ? static_cast<std::int32_t>(i ^ 0x7FFFFFFF) : i;
}

}  // namespace

Matching match_level(const LayoutGraph& g, std::uint64_t seed, bool aggressive) {
  const std::size_t n = g.node_count();
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  graph::visit_order(order, g.offsets, seed);
  // No pairing or absorption may exceed this mass. With a mean of 1 it is 8, or 64 when
  // aggressive; the floor of 4 applies when the mean is small.
  const float cap = static_cast<float>(std::max(4.0, mean_mass(g) * (aggressive ? 64.0 : 8.0)));

  std::vector<std::uint32_t> partner(n, kNone);
  std::vector<std::uint8_t> matched(n, 0);
  for (const std::uint32_t u : order) {
    if (matched[u]) continue;
    std::uint32_t best = kNone;
    float best_score = 0.0f;
    for (std::uint64_t e = g.row_begin(u); e < g.row_end(u); ++e) {
      const std::uint32_t v = g.targets[e];
      if (v == u || matched[v] || g.mass[u] + g.mass[v] > cap) continue;
      // Dividing by both masses favours light pairs: weight 2 between masses 1 and 4 scores 0.5
      // and loses to weight 1 between unit masses.
      const float score = weight_at(g, e) / (g.mass[u] * g.mass[v]);
      if (score > best_score || (score == best_score && best != kNone && v < best)) {
        if (score > 0.0f) {
          best = v;
          best_score = score;
        }
      }
    }
    if (best != kNone) {
      matched[u] = matched[best] = 1;
      partner[u] = best;
      partner[best] = u;
    }
  }

  std::vector<std::uint32_t> agg(n, kNone);
  std::vector<double> agg_mass;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (agg[v] != kNone) continue;
    const auto a = static_cast<std::uint32_t>(agg_mass.size());
    agg[v] = a;
    double m = g.mass[v];
    if (partner[v] != kNone) {
      agg[partner[v]] = a;
      m += g.mass[partner[v]];
    }
    agg_mass.push_back(m);
  }

  // Maps a hub to the aggregate of the last leftover that could not join it. When the hub's
  // aggregate is full, its next leaf can join that earlier leaf, so a star still shrinks.
  std::unordered_map<std::uint32_t, std::uint32_t> hub_agg;
  for (const std::uint32_t u : order) {
    if (matched[u]) continue;
    const std::uint64_t deg = g.row_end(u) - g.row_begin(u);
    if (deg == 0 || (!aggressive && deg >= 3)) continue;
    std::uint64_t he = g.row_begin(u);
    for (std::uint64_t e = he + 1; e < g.row_end(u); ++e) {
      const auto a = float_order(weight_at(g, e));
      const auto b = float_order(weight_at(g, he));
      if (a > b || (a == b && g.targets[e] < g.targets[he])) he = e;
    }
    const std::uint32_t h = g.targets[he];
    const double mu = g.mass[u];
    std::uint32_t target = kNone;
    if (agg[h] != agg[u] && agg_mass[agg[h]] + mu <= cap) {
      target = agg[h];
    } else if (auto it = hub_agg.find(h); it != hub_agg.end() && it->second != agg[u] &&
                                          agg_mass[it->second] + mu <= cap) {
      target = it->second;
    }
    if (target != kNone) {
      agg_mass[agg[u]] -= mu;
      agg_mass[target] += mu;
      agg[u] = target;
    } else {
      hub_agg[h] = agg[u];
    }
  }

  Matching out;
  out.map.assign(n, 0);
  // Absorption can leave an aggregate empty, so only those still in use get a number, without
  // gaps; contract sizes its arrays by that count.
  std::vector<std::uint32_t> renum(agg_mass.size(), kNone);
  for (std::uint32_t v = 0; v < n; ++v) {
    std::uint32_t& r = renum[agg[v]];
    if (r == kNone) r = out.coarse++;
    out.map[v] = r;
  }
  return out;
}

LayoutGraph contract(const LayoutGraph& g, const std::vector<std::uint32_t>& map, std::uint32_t coarse) {
  const std::size_t n = g.node_count();
  // Counting sort of nodes by aggregate: map {0, 1, 0} gives off {0, 2, 3} and members {0, 2, 1}.
  std::vector<std::uint32_t> off(coarse + 1, 0);
  for (std::size_t v = 0; v < n; ++v) ++off[map[v] + 1];
  for (std::uint32_t c = 0; c < coarse; ++c) off[c + 1] += off[c];
  std::vector<std::uint32_t> members(n);
  {
    std::vector<std::uint32_t> fill(off.begin(), off.end() - 1);
    for (std::uint32_t v = 0; v < n; ++v) members[fill[map[v]]++] = v;
  }
  const std::vector<float> fine_strength = graph::strengths(g);
  std::vector<graph::Row> rows(coarse);
  std::vector<float> mass(coarse), strength(coarse);
  tbb::parallel_for(std::uint32_t{0}, coarse, [&](std::uint32_t c) {
    graph::Row& row = rows[c];
    float m = 0.0f;
    float s = 0.0f;
    for (std::uint32_t k = off[c]; k < off[c + 1]; ++k) {
      const std::uint32_t v = members[k];
      m += g.mass[v];
      s += fine_strength[v];
      for (std::uint64_t e = g.row_begin(v); e < g.row_end(v); ++e) {
        const std::uint32_t t = map[g.targets[e]];
        if (t != c) row.emplace_back(t, weight_at(g, e));
      }
    }
    graph::sort_row(row);
    mass[c] = m;
    strength[c] = s;
  });
  LayoutGraph out = graph::from_rows(std::move(rows), std::move(mass));
  // The coarse rows cannot give this back, as they drop arcs inside an aggregate: two nodes joined
  // by weight 3 both ways, each with one outside arc of weight 1, have strength 8 but a merged row
  // of 2.
  out.strength = std::move(strength);
  return out;
}

Hierarchy build_hierarchy(LayoutGraph finest, const CoarsenParams& params, std::uint64_t seed) {
  Hierarchy h;
  const double budget = params.storage_factor * static_cast<double>(std::max<std::uint64_t>(finest.entry_count(), 1));
  double total = static_cast<double>(finest.entry_count());
  h.levels.push_back(std::move(finest));
  h.skip.push_back(0);
  h.stop = "reached coarsest size";
  for (;;) {
    const LayoutGraph& level = h.levels.back();
    const std::size_t n = level.node_count();
    if (n <= params.coarsest) break;
    if (h.levels.size() >= params.max_levels) {
      h.stop = "maximum level count";
      break;
    }
    const std::uint64_t step_seed = rng::mix_seed(seed, h.levels.size());
    Matching m = match_level(level, step_seed, false);
    const double keep = (1.0 - params.min_shrink) * static_cast<double>(n);
    bool aggressive = false;
    // With min_shrink 0.1 and 1000 nodes, 950 aggregates exceed the 900 allowed and trigger a
    // retry with the larger cap.
    if (static_cast<double>(m.coarse) > keep) {
      aggressive = true;
      Matching a = match_level(level, step_seed ^ 0xA66u, true);
      if (a.coarse < m.coarse) m = std::move(a);
    }
    const double ratio = static_cast<double>(m.coarse) / static_cast<double>(n);
    if (ratio > 1.0 - params.min_shrink) {
      h.stop = fmt::format("stalled: level would shrink only to {:.0f}% (structure resists aggregation)", ratio * 100.0);
      break;
    }
    LayoutGraph coarse = contract(level, m.map, m.coarse);
    const auto e = static_cast<double>(coarse.entry_count());
    const std::size_t last = h.levels.size() - 1;
    // The finest level keeps its arcs whatever the budget. With a factor of 2 and 1000, 700 and
    // 500 arcs, the third level would bring the total to 2200 of 2000, so the second level drops
    // its 700 and the total becomes 1500.
    if (last > 0 && total + e > budget) {
      LayoutGraph& l = h.levels[last];
      total = total - static_cast<double>(l.entry_count()) + e;
      // Masses and strengths stay for the prolongation; the level is no longer solved.
      l.strength = graph::strengths(l);
      l.offsets.clear();
      l.offsets.shrink_to_fit();
      l.targets = {};
      l.weights = {};
      h.skip[last] = 1;
      // The new step is not pushed yet, so back() is still the step that produced the level just
      // stripped.
      h.steps.back().retained = false;
    } else {
      total += e;
    }
    h.steps.push_back(CoarseningStep{coarse.node_count(), coarse.entry_count(), ratio, aggressive, true});
    h.maps.push_back(std::move(m.map));
    // May reallocate levels and leave the reference level dangling, so contract has to run before
    // it.
    h.levels.push_back(std::move(coarse));
    h.skip.push_back(0);
  }
  return h;
}

}  // namespace zorva::layout::coarsen
