#include "zorva/render/spatial/aggregate.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <limits>
#include <numeric>

#include "zorva/base/rng.h"

namespace zorva::render::spatial {

namespace {

constexpr std::uint64_t kRejected = std::numeric_limits<std::uint64_t>::max();  // no cell pair packs to this
constexpr std::uint64_t kU32Max = 4294967295u;

std::uint32_t saturate(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kU32Max)); }
std::uint64_t pack(std::uint32_t from, std::uint32_t to) { return (std::uint64_t{from} << 32) | to; }

// The cell reached from the root along `key` while the depth stays below `depth`.
std::uint32_t descend(const SpatialIndex& index, std::uint32_t key, int depth) {
  std::uint32_t cell = 0;
  for (;;) {
    const SpatialCell& c = index.cells[cell];
    if (c.depth >= depth) return cell;
    const std::uint32_t child = c.children[quadrant_digit(key, c.depth)];
    if (child == kNoCell) return cell;
    cell = child;
  }
}

// The cell of the cut at `depth` per node. An edge's pair is (cut[source], cut[target]):
// the same cells edge_cell_pair walks to, without a walk per edge.
std::vector<std::uint32_t> cut_cells(const SpatialIndex& index, std::uint8_t depth) {
  std::vector<std::uint32_t> cut(index.order.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, index.cells.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t ci = r.begin(); ci != r.end(); ++ci) {
                        const SpatialCell& c = index.cells[ci];
                        if (c.depth != depth && !(c.depth < depth && c.is_leaf())) continue;
                        for (std::uint32_t i = c.node_start; i < c.node_end; ++i)
                          cut[index.order[i]] = static_cast<std::uint32_t>(ci);
                      }
                    });
  return cut;
}

// cell_ancestor of every cell at `depth`, in one pass over the pre-order: the ancestor of a
// deeper cell is the last cell at most `depth` deep before it.
std::vector<std::uint32_t> ancestors_at(const SpatialIndex& index, std::uint8_t depth) {
  std::vector<std::uint32_t> up(index.cells.size());
  std::uint32_t current = 0;
  for (std::size_t c = 0; c < index.cells.size(); ++c) {
    if (index.cells[c].depth <= depth) current = static_cast<std::uint32_t>(c);
    up[c] = current;
  }
  return up;
}

// The sorted cell-pair keys of the accepted edges.
std::vector<std::uint64_t> sorted_pair_keys(const SpatialIndex& index, std::uint8_t depth,
                                            std::span<const std::uint32_t> sources,
                                            std::span<const std::uint32_t> targets, const EdgePredicate& counted) {
  const std::size_t m = sources.size();
  const std::vector<std::uint32_t> cut = cut_cells(index, depth);
  std::vector<std::uint64_t> keys(m);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t e = r.begin(); e != r.end(); ++e) {
      const auto edge = static_cast<std::uint32_t>(e);
      if (counted && !counted(edge)) {
        keys[e] = kRejected;
        continue;
      }
      keys[e] = pack(cut[sources[e]], cut[targets[e]]);
    }
  });
  keys.erase(std::remove(keys.begin(), keys.end(), kRejected), keys.end());
  // Plain integers: any sort gives the one order, and the pool's sorts the millions of keys
  // in parallel.
  tbb::parallel_sort(keys.begin(), keys.end());
  return keys;
}

// Length of the run of keys equal to keys[i]. Runs are short: a scan touches only the
// next cache lines, where a binary search over the rest jumps across the whole array.
std::size_t run_length(const std::vector<std::uint64_t>& keys, std::size_t i) {
  std::size_t j = i + 1;
  while (j < keys.size() && keys[j] == keys[i]) ++j;
  return j - i;
}

void sort_pairs(AggregatedEdges& agg) {
  // Sorted as small self-contained records on the pool, and the two to three million pairs
  // of a deep cut sort in parallel. Equal hashes mean equal pairs (the hash is a bijection
  // of the packed pair), so the key decides only in theory and is looked up then.
  struct Ranked {
    std::uint64_t hash;
    std::uint32_t count, at;
  };
  const std::size_t n = agg.pairs.size();
  std::vector<Ranked> ranked(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const CellPair& p = agg.pairs[i];
      ranked[i] = {pair_tie_hash(p.from, p.to), p.count, static_cast<std::uint32_t>(i)};
    }
  });
  const std::vector<CellPair>& old = agg.pairs;
  tbb::parallel_sort(ranked.begin(), ranked.end(), [&old](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.hash != b.hash) return a.hash < b.hash;
    return pack(old[a.at].from, old[a.at].to) < pack(old[b.at].from, old[b.at].to);
  });
  std::vector<CellPair> pairs(n);
  std::optional<std::vector<SplitCount>> split;
  if (agg.split) split.emplace(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      pairs[i] = agg.pairs[ranked[i].at];
      if (split) (*split)[i] = (*agg.split)[ranked[i].at];
    }
  });
  agg.pairs = std::move(pairs);
  if (agg.split) agg.split = std::move(split);
}

void add_count(AggregatedEdges& agg, std::uint64_t key, std::uint64_t n) {
  const auto from = static_cast<std::uint32_t>(key >> 32), to = static_cast<std::uint32_t>(key);
  if (from == to) {
    agg.internal[from] += n;
    agg.internal_total += n;
  } else {
    agg.pairs.push_back({from, to, saturate(n)});
    agg.cross_total += n;
  }
}

}  // namespace

std::uint64_t pair_tie_hash(std::uint32_t from, std::uint32_t to) { return rng::mix_seed(0xa66, pack(from, to)); }

std::uint32_t cell_ancestor(const SpatialIndex& index, std::uint32_t cell, std::uint8_t depth) {
  const int e = index.cells[cell].depth;
  if (depth >= e) return cell;
  // The cell's code, aligned as a full key, leads the walk.
  const std::uint32_t key = e == 0 ? 0u : index.cells[cell].code << (32 - 2 * e);
  return descend(index, key, depth);
}

std::pair<std::uint32_t, std::uint32_t> edge_cell_pair(const SpatialIndex& index, std::uint8_t depth,
                                                       std::span<const std::uint32_t> sources,
                                                       std::span<const std::uint32_t> targets, std::uint32_t e) {
  const SpatialCell& c = index.cells[index.edge_cell[e]];
  const std::uint32_t ka = index.keys[sources[e]];
  if (c.depth >= depth || c.is_leaf()) {
    const std::uint32_t w = descend(index, ka, std::min<int>(c.depth, depth));
    return {w, w};
  }
  return {descend(index, ka, depth), descend(index, index.keys[targets[e]], depth)};
}

AggregatedEdges aggregate_edges(const SpatialIndex& index, std::uint8_t depth, std::span<const std::uint32_t> sources,
                                std::span<const std::uint32_t> targets, const EdgePredicate& counted) {
  AggregatedEdges agg;
  agg.depth = depth;
  const std::vector<std::uint64_t> keys = sorted_pair_keys(index, depth, sources, targets, counted);
  for (std::size_t i = 0; i < keys.size();) {
    const std::size_t n = run_length(keys, i);
    add_count(agg, keys[i], n);
    i += n;
  }
  sort_pairs(agg);
  return agg;
}

AggregatedEdges aggregate_edges_split(const SpatialIndex& index, std::uint8_t depth,
                                      std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                      const EdgePredicate& baseline, const EdgePredicate& current) {
  AggregatedEdges agg;
  agg.depth = depth;
  const std::vector<std::uint64_t> kb = sorted_pair_keys(index, depth, sources, targets, baseline);
  const std::vector<std::uint64_t> kc = sorted_pair_keys(index, depth, sources, targets, current);
  std::vector<SplitCount> split;
  std::size_t i = 0, j = 0;
  while (i < kb.size() || j < kc.size()) {
    const std::uint64_t key = j == kc.size() || (i < kb.size() && kb[i] < kc[j]) ? kb[i] : kc[j];
    const std::size_t b = i < kb.size() && kb[i] == key ? run_length(kb, i) : 0;
    const std::size_t w = j < kc.size() && kc[j] == key ? run_length(kc, j) : 0;
    i += b;
    j += w;
    const std::size_t before = agg.pairs.size();
    add_count(agg, key, std::max(b, w));
    if (agg.pairs.size() != before) split.push_back({saturate(b), saturate(w)});
  }
  if (!agg.pairs.empty()) agg.split = std::move(split);
  sort_pairs(agg);
  return agg;
}

AggregatedEdges coarsen_aggregate(const AggregatedEdges& base, const SpatialIndex& index, std::uint8_t depth) {
  struct Record {
    std::uint64_t key, count, baseline, current;
  };
  const bool has_split = base.split.has_value();
  const std::vector<std::uint32_t> up = ancestors_at(index, depth);
  std::vector<Record> records(base.pairs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const CellPair& p = base.pairs[i];
                        records[i] = {pack(up[p.from], up[p.to]),
                                      p.count, has_split ? (*base.split)[i].baseline : 0,
                                      has_split ? (*base.split)[i].current : 0};
                      }
                    });
  tbb::parallel_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });

  AggregatedEdges agg;
  agg.depth = depth;
  std::vector<SplitCount> split;
  for (std::size_t i = 0; i < records.size();) {
    Record sum{records[i].key, 0, 0, 0};
    for (; i < records.size() && records[i].key == sum.key; ++i) {
      sum.count += records[i].count;
      sum.baseline += records[i].baseline;
      sum.current += records[i].current;
    }
    const std::size_t before = agg.pairs.size();
    add_count(agg, sum.key, has_split ? std::max(sum.baseline, sum.current) : sum.count);
    if (has_split && agg.pairs.size() != before) split.push_back({saturate(sum.baseline), saturate(sum.current)});
  }
  if (has_split && !agg.pairs.empty()) agg.split = std::move(split);
  sort_pairs(agg);
  for (const auto& [cell, n] : base.internal) agg.internal[up[cell]] += n;
  agg.internal_total += base.internal_total;
  return agg;
}

}  // namespace zorva::render::spatial
