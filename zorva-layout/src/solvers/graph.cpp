/*
 * Builds the solvers' graphs and supplies the passes they share. A graph comes either from a
 * checked CSR view or from a store topology, whose out and in rows are joined per node, filtered
 * to a component, sorted and packed into flat arrays. Parallel loops write only to slots fixed
 * beforehand by index or offset, so no locks are needed. Seeded helpers give start positions and a
 * visit order that depend on the seed and node index, not on thread timing.
 */
#include "zorva/layout/solvers/graph.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/rng.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::layout {

// Checks the structure before copying it, since later code indexes by offsets and targets without
// checks. Offsets {0, 2, 3} describe two nodes and need exactly three targets, each below 2.
// Weights may be empty, which means 1 per arc, and an empty mass gives each node 1.
DatasetResult<LayoutGraph> from_csr(const CsrView& csr, std::span<const float> mass) {
  // Has to come first: the node count is the size minus one and would wrap on an empty span.
  if (csr.offsets.empty()) {
    return fail(DatasetError::validation("layout graph offsets are empty; expected node count + 1 values"));
  }
  const std::size_t n = csr.offsets.size() - 1;
  if (csr.offsets[0] != 0) {
    return fail(DatasetError::validation(
        fmt::format("layout graph offsets start at {}; expected 0", csr.offsets[0])));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (csr.offsets[i + 1] < csr.offsets[i]) {
      return fail(DatasetError::validation(
          fmt::format("layout graph offsets decrease at node {}", i)));
    }
  }
  const std::uint64_t entries = csr.offsets[n];
  if (entries != csr.targets.size()) {
    return fail(DatasetError::validation(fmt::format(
        "layout graph offsets end at {} but {} targets are given", entries, csr.targets.size())));
  }
  if (!csr.weights.empty() && csr.weights.size() != entries) {
    return fail(DatasetError::validation(fmt::format(
        "{} layout graph weights for {} entries", csr.weights.size(), entries)));
  }
  if (!mass.empty() && mass.size() != n) {
    return fail(DatasetError::validation(
        fmt::format("{} layout graph masses for {} nodes", mass.size(), n)));
  }
  if (n > 0) {
    const auto bad = std::find_if(csr.targets.begin(), csr.targets.end(),
                                  [n](std::uint32_t t) { return t >= n; });
    if (bad != csr.targets.end()) {
      return fail(DatasetError::validation(fmt::format(
          "layout graph entry {} targets node {} of {} nodes", bad - csr.targets.begin(), *bad, n)));
    }
  } else if (!csr.targets.empty()) {
    return fail(DatasetError::validation("layout graph without nodes has entries"));
  }
  LayoutGraph g;
  g.offsets.assign(csr.offsets.begin(), csr.offsets.end());
  g.targets.assign(csr.targets.begin(), csr.targets.end());
  g.weights.assign(csr.weights.begin(), csr.weights.end());
  if (mass.empty()) {
    g.mass.assign(n, 1.0f);
  } else {
    g.mass.assign(mass.begin(), mass.end());
  }
  return g;
}

// An empty span counts as finite. Once a bad coordinate turns ok false, the rest of that block is
// skipped.
bool all_finite(std::span<const Position> positions) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, positions.size(), 16384), true,
      [&](const tbb::blocked_range<std::size_t>& r, bool ok) {
        for (std::size_t i = r.begin(); ok && i != r.end(); ++i)
          ok = std::isfinite(positions[i][0]) && std::isfinite(positions[i][1]);
        return ok;
      },
      [](bool a, bool b) { return a && b; });
}

}  // namespace zorva::layout

namespace zorva::layout::graph {

LayoutGraph from_rows(std::vector<Row> rows, std::vector<float> mass) {
  LayoutGraph g;
  const std::size_t n = rows.size();
  g.offsets.assign(n + 1, 0);
  // Row sizes 2, 0 and 3 give offsets 0, 2, 2, 5; a block's slice then runs from the offset of its
  // first row to that of its end.
  for (std::size_t i = 0; i < n; ++i) g.offsets[i + 1] = g.offsets[i] + rows[i].size();
  const std::uint64_t e = g.offsets[n];
  g.targets.assign(e, 0);
  g.weights.assign(e, 0.0f);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const std::uint64_t a = g.offsets[r.begin()];
                      const std::uint64_t b = g.offsets[r.end()];
                      split_pairs(std::span<const Row>(rows).subspan(r.begin(), r.size()),
                                  std::span(g.targets).subspan(a, b - a),
                                  std::span(g.weights).subspan(a, b - a));
                    });
  g.mass = std::move(mass);
  return g;
}

void split_pairs(std::span<const Row> rows, std::span<std::uint32_t> first,
                 std::span<float> second) {
  std::size_t k = 0;
  for (const Row& row : rows) {
    for (const auto& [t, w] : row) {
      first[k] = t;
      second[k] = w;
      ++k;
    }
  }
}

// Compares the total length first, so on a mismatch it returns false with out untouched.
bool copy_rows(std::span<const std::vector<std::uint32_t>> rows, std::span<std::uint32_t> out) {
  std::size_t total = 0;
  for (const auto& row : rows) total += row.size();
  if (total != out.size()) return false;
  std::size_t k = 0;
  for (const auto& row : rows) {
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(k));
    k += row.size();
  }
  return true;
}

// Packs each arc as source in the high half and target in the low half: node 2 to node 5 becomes
// 0x200000005.
std::vector<std::uint64_t> entry_pairs(const LayoutGraph& g) {
  const std::size_t n = g.node_count();
  std::vector<std::uint64_t> pairs(g.entry_count());
  // Each row writes its own slice, so the result is in row order without a join.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const std::uint64_t hi = static_cast<std::uint64_t>(i) << 32;
                        for (std::uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
                          pairs[e] = hi | g.targets[e];
                        }
                      }
                    });
  return pairs;
}

float strength(const LayoutGraph& g, std::size_t i) {
  const std::uint64_t a = g.offsets[i];
  const std::uint64_t b = g.offsets[i + 1];
  if (g.weights.empty()) return static_cast<float>(b - a);
  float s = 0.0f;
  for (std::uint64_t e = a; e < b; ++e) s += g.weights[e];
  return s;
}

std::vector<float> strengths(const LayoutGraph& g) {
  const std::size_t n = g.node_count();
  // A stored strength wins over a recount. Contracted graphs rely on this, because theirs includes
  // arcs inside aggregates that are absent from the rows.
  if (g.strength.size() == n) return g.strength;
  std::vector<float> s(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) s[i] = strength(g, i);
                    });
  return s;
}

// The low 32 bits pick the angle and the high 32 bits the distance. The square root spreads points
// evenly by area: a high half of 0x40000000 is 0.25 and lands at half the radius, within which a
// quarter of the disc lies.
Position disc_point(std::uint64_t z, float radius) {
  constexpr float kInv32 = 0x1p-32f;
  const float angle = static_cast<float>(static_cast<std::uint32_t>(z)) * kInv32 * 6.2831855f;
  const float r = std::sqrt(static_cast<float>(static_cast<std::uint32_t>(z >> 32)) * kInv32);
  return {std::cos(angle) * r * radius, std::sin(angle) * r * radius};
}

// Points for indices a up to but not including b. Each depends on the seed, its index and the
// radius alone, so a range computed in pieces matches one computed whole.
std::vector<Position> random_disc(std::uint64_t seed, float radius, std::uint64_t a,
                                  std::uint64_t b) {
  std::vector<Position> out;
  if (b <= a) return out;
  out.resize(b - a);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(a, b, 4096),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      for (std::uint64_t v = r.begin(); v != r.end(); ++v) {
                        out[v - a] = disc_point(rng::mix_seed(seed, v), radius);
                      }
                    });
  return out;
}

// The radius follows count, not the range asked for: length 2 and count 10 give radius 10 for any
// a and b.
std::vector<Position> random_disc_spread(std::uint64_t seed, float length, std::uint64_t count,
                                         std::uint64_t a, std::uint64_t b) {
  return random_disc(seed, 0.5f * length * static_cast<float>(count), a, b);
}

// Sorts nodes by degree, lowest first, with a seeded key among equals. Degrees are capped at 64,
// so nodes of degree 70 and 500 tie and the seed decides. Each listed node needs its own offset
// and the one after it.
void visit_order(std::span<std::uint32_t> nodes, std::span<const std::uint64_t> offsets,
                 std::uint64_t seed) {
  auto key = [&](std::uint32_t v) {
    const std::uint64_t deg = std::min<std::uint64_t>(offsets[v + 1] - offsets[v], 64);
    return std::pair<std::uint64_t, std::uint64_t>(deg, rng::mix_seed(seed, v));
  };
  tbb::parallel_sort(nodes.begin(), nodes.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

// Leaves one entry per target in ascending order, adding up the weights of duplicates: (3, 1), (1,
// 2), (3, 4) becomes (1, 2), (3, 5). Short rows use insertion sort.
void sort_row(Row& row) {
  const auto by_target = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (row.size() <= 20) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      auto x = row[i];
      std::size_t j = i;
      for (; j > 0 && row[j - 1].first > x.first; --j) row[j] = row[j - 1];
      row[j] = x;
    }
  } else {
    std::sort(row.begin(), row.end(), by_target);
  }
  // The write index w never passes the read index i, so merging in place overwrites no unread
  // entry.
  std::size_t w = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (w > 0 && row[w - 1].first == row[i].first) {
      row[w - 1].second += row[i].second;
    } else {
      row[w++] = row[i];
    }
  }
  row.resize(w);
}

namespace {

// Entry in a local table for a node outside the component; such neighbours are left out of the
// rows.
constexpr std::uint32_t kOutside = 0xFFFFFFFFu;

std::uint32_t to_local(std::span<const std::uint32_t> local, std::uint32_t t) {
  // An empty table means local and global indices are the same.
  return local.empty() ? t : local[t];
}

// Every solver's rows come from here: the rows and their node and edge indices are kept
// within their arrays and counts, since a file cut or rewritten under the map may read zeros
// or any value after the open checked it.
template <class F>
void each_neighbour(const Topology& topo, std::uint32_t g, F&& visit) {
  const std::uint64_t n = topo.out_offsets.size() - 1, m = topo.out_edges.size();
  const auto side = [&](std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours,
                        std::span<const std::uint32_t> edges) {
    // The shorter of the two arrays limits the row, as every position is read from both.
    const store::csr::RowBounds row = store::csr::row_bounds(offsets, g, std::min(neighbours.size(), edges.size()));
    for (std::uint64_t e = row.first; e < row.last; ++e) {
      visit(store::csr::index_below(neighbours[e], n), store::csr::index_below(edges[e], m));
    }
  };
  // Visiting both directions makes the rows undirected. A self-loop can turn up in both, so
  // callers skip t == g.
  side(topo.out_offsets, topo.out_neighbours, topo.out_edges);
  side(topo.in_offsets, topo.in_neighbours, topo.in_edges);
}

// Builds one row per member in parallel (pieces of at least 256 nodes).
template <class F>
std::vector<Row> member_rows(std::size_t n, F&& row_of) {
  // Sized before the loop so that tasks fill separate elements; row_of runs on several threads at
  // once.
  std::vector<Row> rows(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t a = r.begin(); a != r.end(); ++a) rows[a] = row_of(a);
  });
  return rows;
}

}  // namespace

// Edges a to b of weight 2 and b to a of weight 3 become one entry of weight 5. Weights are looked
// up by edge index, not by position in the row; without them each edge counts 1.
Row weighted_row(const Topology& topo, std::uint32_t g, std::span<const std::uint32_t> local,
                 std::span<const double> weights) {
  Row row;
  each_neighbour(topo, g, [&](std::uint32_t t, std::uint32_t edge) {
    if (t == g) return;
    float w = 1.0f;
    if (!weights.empty()) {
      const double v = weights[edge];
      // Written as a negated test so that NaN is skipped too, along with zero, negative and
      // infinite weights.
      if (!(v > 0.0 && std::isfinite(v))) return;
      w = static_cast<float>(v);
    }
    const std::uint32_t l = to_local(local, t);
    if (l == kOutside) return;
    row.emplace_back(l, w);
  });
  sort_row(row);
  return row;
}

// Empty members selects the whole topology, with each node keeping its index. Otherwise row a
// belongs to members[a], and local has to map that node back to a, or targets and rows disagree.
LayoutGraph from_component(const Topology& topo, std::span<const std::uint32_t> members,
                           std::span<const std::uint32_t> local, std::span<const double> weights) {
  const std::size_t n = members.empty() ? topo.out_offsets.size() - 1 : members.size();
  auto rows = member_rows(n, [&](std::size_t a) {
    const auto g = members.empty() ? static_cast<std::uint32_t>(a) : members[a];
    return weighted_row(topo, g, local, weights);
  });
  return from_rows(std::move(rows), std::vector<float>(n, 1.0f));
}

// Sums raw row lengths, so self-loops and parallel edges count here although the row builders drop
// or merge them.
std::uint64_t incident_ends(const Topology& topo, std::span<const std::uint32_t> members) {
  std::uint64_t ends = 0;
  for (const std::uint32_t g : members) {
    // Widening before the + 1 keeps the largest 32-bit index from wrapping to 0; a member beyond
    // the offsets adds nothing.
    if (std::size_t{g} + 1 < topo.out_offsets.size()) ends += topo.out_offsets[g + 1] - topo.out_offsets[g];
    if (std::size_t{g} + 1 < topo.in_offsets.size()) ends += topo.in_offsets[g + 1] - topo.in_offsets[g];
  }
  return ends;
}

// Repeated neighbours collapse instead of adding up: edges a to b and b to a give one arc that
// counts 1, where from_component without weights gives 2. Here empty members yields a graph
// without nodes, not the whole topology.
LayoutGraph project_unweighted(const Topology& topo, std::span<const std::uint32_t> members,
                               std::span<const std::uint32_t> local) {
  const std::size_t n = members.size();
  std::vector<std::vector<std::uint32_t>> lists(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t a = r.begin(); a != r.end(); ++a) {
      const std::uint32_t g = members[a];
      auto& list = lists[a];
      each_neighbour(topo, g, [&](std::uint32_t t, std::uint32_t) {
        if (t == g) return;
        const std::uint32_t l = to_local(local, t);
        if (l != kOutside) list.push_back(l);
      });
      // std::unique removes only adjacent duplicates, hence the sort first.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  });
  LayoutGraph out;
  out.offsets.assign(n + 1, 0);
  for (std::size_t a = 0; a < n; ++a) out.offsets[a + 1] = out.offsets[a] + lists[a].size();
  out.targets.assign(out.offsets[n], 0);
  // The result can be ignored, since targets was sized from these same lists.
  copy_rows(lists, out.targets);
  out.mass.assign(n, 1.0f);
  return out;
}

}  // namespace zorva::layout::graph

namespace zorva::layout {

graph::Topology topology_of(const store::dataset::Dataset& ds) {
  // Filled by position, out before in for each kind of array. Both directions share element types,
  // so the order must follow the fields of Topology.
  return graph::Topology{ds.out_index.offsets.values(),    ds.in_index.offsets.values(),
                         ds.out_index.neighbours.values(), ds.in_index.neighbours.values(),
                         ds.out_index.edge_indices.values(), ds.in_index.edge_indices.values()};
}

}  // namespace zorva::layout
