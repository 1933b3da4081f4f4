#include "zorva/render/spatial/aggregate.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <limits>
#include <numeric>

#include "zorva/base/rng.h"
#include "zorva/store/csr.h"
#include "scratch.h"

namespace zorva::render::spatial {

namespace {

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

// The cell of the cut at `depth` per node. An edge's pair is (cut[source], cut[target]),
// the lower first for an undirected edge: the cells edge_cell_pair walks to, without a
// walk per edge.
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

// The accepted edges grouped by their cut cell pair: the target cells of the edges from
// cell c are to[start[c]..start[c + 1]), ascending. A counting sort by source cell in blocks
// of edges (each block its own write range per cell, so no shared counters), then each
// cell's targets sorted on their own: far fewer comparisons than one sort of packed keys.
struct Grouped {
  Scratch<std::uint32_t> to;
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> runs;    // per cell + 1: pairs with other cells, from runs[1]
  std::vector<std::uint32_t> inside;  // per cell: edges within it
};

Grouped group_pairs(const SpatialIndex& index, std::uint8_t depth, std::span<const std::uint32_t> sources,
                    std::span<const std::uint32_t> targets, const EdgePredicate& counted, PairOrder order) {
  const bool ordered = order == PairOrder::Directed;
  const std::size_t m = sources.size();
  const std::size_t cells = index.cells.size();
  const std::vector<std::uint32_t> cut = cut_cells(index, depth);
  Scratch<std::uint32_t> from(m);
  const std::size_t blocks = std::clamp<std::size_t>(m / 262144, 1, 16);
  auto block_range = [&](std::size_t b) { return std::pair{m * b / blocks, m * (b + 1) / blocks}; };
  std::vector<std::vector<std::uint32_t>> next(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const auto [first, last] = block_range(b);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t e = r.begin(); e != r.end(); ++e) {
        const bool left_out = counted && !counted(static_cast<std::uint32_t>(e));
        const std::uint32_t cs = left_out ? kNoCell : cut[store::csr::index_below(sources[e], cut.size())];
        from[e] = ordered || left_out ? cs : std::min(cs, cut[store::csr::index_below(targets[e], cut.size())]);
      }
    });
    std::vector<std::uint32_t>& counts = next[b];
    counts.assign(cells, 0);
    for (std::size_t e = first; e < last; ++e)
      if (from[e] != kNoCell) ++counts[from[e]];
  });
  Grouped g;
  g.start = block_positions(next, cells);
  g.to.resize(g.start[cells]);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::vector<std::uint32_t>& at = next[b];
    const auto [first, last] = block_range(b);
    for (std::size_t e = first; e < last; ++e) {
      if (e + 16 < last) __builtin_prefetch(&cut[targets[e + 16]]);
      if (from[e] == kNoCell) continue;
      const std::uint32_t ct = cut[store::csr::index_below(targets[e], cut.size())];
      // An unordered pair's other cell: the source's when the target's is the lower.
      g.to[at[from[e]]++] = ordered || ct != from[e] ? ct : cut[store::csr::index_below(sources[e], cut.size())];
    }
  });
  g.runs.assign(cells + 1, 0);
  g.inside.assign(cells, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      const auto first = g.to.begin() + g.start[c], last = g.to.begin() + g.start[c + 1];
      if (last - first > 65536)
        tbb::parallel_sort(first, last);
      else
        std::sort(first, last);
      // Runs of one target, counted while the cell's targets are at hand.
      std::uint32_t runs = 0;
      for (auto i = first; i != last;) {
        const auto j = std::find_if(i + 1, last, [v = *i](std::uint32_t t) { return t != v; });
        if (*i == c)
          g.inside[c] = static_cast<std::uint32_t>(j - i);
        else
          ++runs;
        i = j;
      }
      g.runs[c + 1] = runs;
    }
  });
  return g;
}

// The sorted cell-pair keys of the accepted edges.
std::vector<std::uint64_t> sorted_pair_keys(const SpatialIndex& index, std::uint8_t depth,
                                            std::span<const std::uint32_t> sources,
                                            std::span<const std::uint32_t> targets, const EdgePredicate& counted,
                                            PairOrder order) {
  const Grouped g = group_pairs(index, depth, sources, targets, counted, order);
  std::vector<std::uint64_t> keys(g.to.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, g.start.size() - 1, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c)
      for (std::uint32_t i = g.start[c]; i < g.start[c + 1]; ++i) keys[i] = pack(static_cast<std::uint32_t>(c), g.to[i]);
  });
  return keys;
}

// Length of the run of keys equal to keys[i]. Runs are short: a scan touches only the
// next cache lines, where a binary search over the rest jumps across the whole array.
std::size_t run_length(const std::vector<std::uint64_t>& keys, std::size_t i) {
  std::size_t j = i + 1;
  while (j < keys.size() && keys[j] == keys[i]) ++j;
  return j - i;
}

// A pair with its sort key: count descending, then the tie hash. Equal hashes mean equal
// pairs (the hash is a bijection of the packed pair), so the pair decides only in theory.
struct Ranked {
  std::uint64_t hash;
  std::uint32_t count, at, from, to;  // at: the pair's place before sorting
};
using RankedPairs = Scratch<Ranked>;

Ranked ranked_pair(std::uint32_t from, std::uint32_t to, std::uint32_t count, std::uint32_t at) {
  return {pair_tie_hash(from, to), count, at, from, to};
}

bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.count != b.count) return a.count > b.count;
  if (a.hash != b.hash) return a.hash < b.hash;
  return pack(a.from, a.to) < pack(b.from, b.to);
}

// Writes agg.pairs in rank order, and agg.split from `split` (by each pair's place before
// sorting) when given. A bucket sort ahead of the comparisons: each count below kSmall is a
// class of its own (higher counts first), the rare higher counts share the first class, and
// within a class of one count the hash's top bits (uniform) split it into buckets of about
// 32 records. Only the records of a bucket are then compared, on the pool.
void order_pairs(const RankedPairs& ranked, AggregatedEdges& agg, const std::vector<SplitCount>* split) {
  constexpr std::uint32_t kSmall = 4096;
  auto class_of = [](std::uint32_t count) { return count >= kSmall ? 0u : kSmall - count; };
  const std::size_t n = ranked.size();
  const std::size_t blocks = std::clamp<std::size_t>(n / 262144, 1, 16);
  auto block_range = [&](std::size_t b) { return std::pair{n * b / blocks, n * (b + 1) / blocks}; };
  std::vector<std::vector<std::uint32_t>> class_counts(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    class_counts[b].assign(kSmall + 1, 0);
    const auto [first, last] = block_range(b);
    for (std::size_t i = first; i < last; ++i) ++class_counts[b][class_of(ranked[i].count)];
  });
  std::vector<std::uint32_t> shift(kSmall + 1), base(kSmall + 1);
  std::uint32_t buckets = 0;
  for (std::uint32_t k = 0; k <= kSmall; ++k) {
    std::uint64_t size = 0;
    for (std::size_t b = 0; b < blocks; ++b) size += class_counts[b][k];
    const int bits = k == 0 ? 0 : std::min(20, static_cast<int>(std::bit_width(size / 32)));
    shift[k] = 64 - bits;
    base[k] = buckets;
    buckets += std::uint32_t{1} << bits;
  }
  auto bucket_of = [&](const Ranked& r) {
    const std::uint32_t k = class_of(r.count);
    return base[k] + (shift[k] == 64 ? 0u : static_cast<std::uint32_t>(r.hash >> shift[k]));
  };
  std::vector<std::vector<std::uint32_t>> next(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    next[b].assign(buckets, 0);
    const auto [first, last] = block_range(b);
    for (std::size_t i = first; i < last; ++i) ++next[b][bucket_of(ranked[i])];
  });
  const std::vector<std::uint32_t> bucket_start = block_positions(next, buckets);
  RankedPairs sorted(n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const auto [first, last] = block_range(b);
    for (std::size_t i = first; i < last; ++i) sorted[next[b][bucket_of(ranked[i])]++] = ranked[i];
  });
  next = {};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const auto first = sorted.begin() + bucket_start[k], last = sorted.begin() + bucket_start[k + 1];
      if (last - first > 65536)
        tbb::parallel_sort(first, last, ranks_before);
      else
        std::sort(first, last, ranks_before);
    }
  });
  reserve_on_huge_pages(agg.pairs, n);
  agg.pairs.resize(n);
  std::optional<std::vector<SplitCount>> out;
  if (split) out.emplace(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const Ranked& x = sorted[i];
      agg.pairs[i] = {x.from, x.to, x.count};
      if (out) (*out)[i] = (*split)[x.at];
    }
  });
  if (split) agg.split = std::move(out);
}

void sort_pairs(AggregatedEdges& agg) {
  const std::size_t n = agg.pairs.size();
  RankedPairs ranked(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const CellPair& p = agg.pairs[i];
      ranked[i] = ranked_pair(p.from, p.to, p.count, static_cast<std::uint32_t>(i));
    }
  });
  agg.pairs = {};
  const std::optional<std::vector<SplitCount>> split = std::move(agg.split);
  agg.split.reset();
  order_pairs(ranked, agg, split ? &*split : nullptr);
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
  const std::uint32_t ka = index.keys[store::csr::index_below(sources[e], index.keys.size())];
  if (c.depth >= depth || c.is_leaf()) {
    const std::uint32_t w = descend(index, ka, std::min<int>(c.depth, depth));
    return {w, w};
  }
  const std::uint32_t kb = index.keys[store::csr::index_below(targets[e], index.keys.size())];
  return {descend(index, ka, depth), descend(index, kb, depth)};
}

AggregatedEdges aggregate_edges(const SpatialIndex& index, std::uint8_t depth, std::span<const std::uint32_t> sources,
                                std::span<const std::uint32_t> targets, const EdgePredicate& counted, PairOrder order) {
  AggregatedEdges agg;
  agg.depth = depth;
  Grouped g = group_pairs(index, depth, sources, targets, counted, order);
  const std::size_t cells = g.start.size() - 1;
  // Each cell's pairs with other cells land after those of the cells before it, by (from,
  // to) ascending; internal counts are filed by ascending cell, as one pass over the sorted
  // keys would.
  std::vector<std::uint32_t>& pair_at = g.runs;
  for (std::size_t c = 0; c < cells; ++c) {
    pair_at[c + 1] += pair_at[c];
    if (g.inside[c] == 0) continue;
    agg.internal[static_cast<std::uint32_t>(c)] += g.inside[c];
    agg.internal_total += g.inside[c];
  }
  RankedPairs ranked(pair_at[cells]);
  agg.cross_total = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, cells, 256), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t total) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
          std::uint32_t out = pair_at[c];
          for (std::uint32_t i = g.start[c], end = g.start[c + 1]; i < end;) {
            std::uint32_t j = i + 1;
            while (j < end && g.to[j] == g.to[i]) ++j;
            if (g.to[i] != c) {
              ranked[out] = ranked_pair(static_cast<std::uint32_t>(c), g.to[i], j - i, out);
              ++out;
              total += j - i;
            }
            i = j;
          }
        }
        return total;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  g = {};
  order_pairs(ranked, agg, nullptr);
  return agg;
}

AggregatedEdges aggregate_edges_split(const SpatialIndex& index, std::uint8_t depth,
                                      std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                      const EdgePredicate& baseline, const EdgePredicate& current, PairOrder order) {
  AggregatedEdges agg;
  agg.depth = depth;
  const std::vector<std::uint64_t> kb = sorted_pair_keys(index, depth, sources, targets, baseline, order);
  const std::vector<std::uint64_t> kc = sorted_pair_keys(index, depth, sources, targets, current, order);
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
