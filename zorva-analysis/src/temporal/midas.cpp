#include "temporal/midas.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::temporal {

std::vector<TimedRecord> timed_records(const view::GraphView& view, std::span<const EdgeInterval> times) {
  const Dataset& d = view.ds();
  const std::uint32_t* src = d.src.values().data();
  const std::uint32_t* dst = d.dst.values().data();
  const std::uint64_t n = d.node_count();
  const bool directed = d.directed();
  // Ends and ties go by the nodes' IDs: no order of the file moves a score.
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(d);
  std::vector<TimedRecord> out =
      determinism::ordered_collect<TimedRecord>(times.size(), [&](std::size_t lo, std::size_t hi, auto& o) {
        for (std::size_t e = lo; e < hi; ++e) {
          const auto edge = static_cast<std::uint32_t>(e);
          if (!times[e].timed() || !view::contains_edge(view, edge)) continue;
          std::uint32_t s = store::csr::index_below(src[e], n), t = store::csr::index_below(dst[e], n);
          // An undirected edge is the same record whichever end its file wrote first.
          if (!directed && rank[t] < rank[s]) std::swap(s, t);
          o.push_back({s, t, times[e].start, edge});
        }
      });
  tbb::parallel_sort(out.begin(), out.end(), [&](const TimedRecord& a, const TimedRecord& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.source != b.source) return rank[a.source] < rank[b.source];
    if (a.target != b.target) return rank[a.target] < rank[b.target];
    return a.edge < b.edge;
  });
  return out;
}

namespace {

constexpr std::uint32_t kRowCells = 65536;

struct Sketch {
  std::vector<double> current = std::vector<double>(2 * kRowCells, 0.0);
  std::vector<double> total = std::vector<double>(2 * kRowCells, 0.0);
};

}  // namespace

std::uint32_t midas_cell(std::uint64_t key, std::uint64_t row_seed, int row) {
  const std::uint64_t z = rng::splitmix_step(key ^ row_seed);
  return static_cast<std::uint32_t>(z & 0xffff) + (row == 0 ? 0 : kRowCells);
}

std::vector<double> midas_r(std::span<const TimedRecord> records, std::uint64_t tick, double alpha, std::uint64_t seed,
                            bool directed) {
  std::vector<double> scores(records.size(), 0.0);
  if (records.empty()) return scores;
  std::array<Sketch, 3> sketches;
  const std::uint64_t seeds[2] = {seed, seed + 1};
  const std::int64_t first = records.front().start;
  std::uint64_t g = 0;
  struct Cells {
    Sketch* sketch;
    std::uint32_t c0, c1;
  };
  const auto add = [&](Sketch& s, std::uint64_t key) {
    const Cells c{&s, midas_cell(key, seeds[0], 0), midas_cell(key, seeds[1], 1)};
    s.current[c.c0] += 1;
    s.total[c.c0] += 1;
    s.current[c.c1] += 1;
    s.total[c.c1] += 1;
    return c;
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TimedRecord& r = records[i];
    // Records are in time order, so the tick never falls; the span from the first record
    // is below 2^64 - 1 and h fits.
    const std::uint64_t h = span_between(first, r.start) / tick + 1;
    if (h != g) {
      const double factor = std::pow(alpha, static_cast<double>(std::min<std::uint64_t>(h - g, 64)));
      for (Sketch& s : sketches)
        for (double& c : s.current) c *= factor;
      g = h;
    }
    const auto hd = static_cast<double>(h);
    double best = std::nan("");
    const auto score = [&](const Cells& c) {
      const double a = std::min(c.sketch->current[c.c0], c.sketch->current[c.c1]);
      const double t = std::min(c.sketch->total[c.c0], c.sketch->total[c.c1]);
      double v = 0.0;
      if (h >= 2) v = std::max(0.0, (a - t / hd) * (a - t / hd) * hd * hd / ((hd - 1) * t));
      if (!std::isnan(v) && (std::isnan(best) || v > best)) best = v;
    };
    const std::uint64_t source = std::uint64_t{r.source} * rng::kIndexMul, target = std::uint64_t{r.target} * rng::kIndexMul;
    score(add(sketches[0], (std::uint64_t{r.source} << 32 | r.target) * rng::kIndexMul));
    if (directed) {
      score(add(sketches[1], source));
      score(add(sketches[2], target));
    } else {
      // Both ends of an undirected edge count in one node sketch, alike: both are added
      // before either is read, so neither end comes first.
      const Cells a = add(sketches[1], source);
      const Cells b = r.source == r.target ? a : add(sketches[1], target);
      score(a);
      score(b);
    }
    scores[i] = best;
  }
  return scores;
}

std::vector<std::int64_t> start_times(std::span<const EdgeInterval> times) {
  return determinism::parallel_map<std::int64_t>(times.size(), [&](std::size_t e) { return times[e].start; });
}

namespace {

// Ordered pairs of one node: for each in-time, the out-times at or after it.
std::uint64_t ordered_pairs(std::vector<std::int64_t>& in, std::vector<std::int64_t>& out) {
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  std::uint64_t ordered = 0;
  std::size_t j = 0;
  for (std::int64_t x : in) {
    while (j < out.size() && out[j] < x) ++j;
    ordered += out.size() - j;
  }
  return ordered;
}

}  // namespace

std::pair<double, double> ordered_two_paths(const Dataset& d, std::span<const std::int64_t> start) {
  const std::uint64_t n = d.node_count();
  const std::size_t chunk = determinism::kReduceChunk;
  const std::size_t blocks = (n + chunk - 1) / chunk;
  // Whole numbers: the block sums add up to the same total in any order.
  std::vector<std::uint64_t> ordered(blocks, 0), total(blocks, 0);
  const bool directed = d.directed();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<std::int64_t> in, out;
    for (std::size_t b = r.begin(); b != r.end(); ++b)
      for (std::size_t v = b * chunk; v < std::min<std::size_t>(n, (b + 1) * chunk); ++v) {
        in.clear();
        out.clear();
        for (std::uint32_t e : d.in_index.row_edges(static_cast<std::uint32_t>(v)))
          if (const std::int64_t t = start[store::csr::index_below(e, start.size())]; t != kNoTime) in.push_back(t);
        for (std::uint32_t e : d.out_index.row_edges(static_cast<std::uint32_t>(v)))
          if (const std::int64_t t = start[store::csr::index_below(e, start.size())]; t != kNoTime) out.push_back(t);
        if (!directed) {
          // An undirected edge arrives and leaves by either end: a path takes any two of the
          // node's edge ends, each end only once (a loop's two ends pair with each other).
          in.insert(in.end(), out.begin(), out.end());
          const std::uint64_t k = in.size();
          if (k < 2) continue;
          ordered[b] += ordered_pairs(in, in) - k;
          total[b] += k * (k - 1);
          continue;
        }
        if (in.empty() || out.empty()) continue;
        ordered[b] += ordered_pairs(in, out);
        total[b] += static_cast<std::uint64_t>(in.size()) * out.size();
      }
  });
  std::uint64_t o = 0, t = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    o += ordered[b];
    t += total[b];
  }
  return {static_cast<double>(o), static_cast<double>(t)};
}

std::vector<std::int64_t> shuffled(std::vector<std::int64_t> list, std::uint64_t seed) {
  rng::Xoshiro256 gen(seed);
  for (std::size_t i = list.size(); i-- > 1;) std::swap(list[i], list[gen.below(i + 1)]);
  return list;
}

}  // namespace zorva::analysis::temporal
