/*
 * Tests whether statistics of a graph stand out against randomised graphs with the same degrees.
 * `run` reduces the view to a simple edge list, takes the degree lists once, chooses the
 * statistics, and measures them on the observed graph and on each replica. A replica is a private
 * copy of the edge list, rewired by `randomise` with an EdgeSet that rules out duplicate edges. As
 * the swaps leave all degrees unchanged, the observed lists serve the replicas too. Replicas run
 * in parallel with seeds drawn from their index, and `summarise` turns each statistic's samples
 * into a mean, a deviation and a z-score.
 */
#include "structure/null.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/adjacency.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/cores.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"

namespace zorva::analysis::null {

// ---- the simple edge list ----------------------------------------------------------------

std::vector<Pair> adjacency_arcs(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours,
                                 std::uint32_t first, std::uint32_t last) {
  // Expands rows [first, last) of a compressed adjacency into pairs, row by row; `offsets` needs
  // an entry at `last`. Offsets {0, 2, 3} with neighbours {1, 2, 0} and the range [0, 2) give
  // (0,1), (0,2), (1,0).
  std::vector<Pair> out;
  for (std::uint32_t u = first; u < last; ++u)
    for (std::uint64_t i = offsets[u]; i < offsets[u + 1]; ++i) out.emplace_back(u, neighbours[i]);
  return out;
}

// A directed graph keeps u→v and v→u as two pairs, while an undirected edge is listed once. The
// statistics below lean on this difference when they normalise.
SimpleEdges simple_edges(const view::GraphView& view) {
  SimpleEdges e;
  e.node_count = view.node_count();
  e.directed = view.ds().directed();
  if (e.directed) {
    const ViewCsr out = cores::view_csr(view, true);
    e.pairs = determinism::ordered_collect<Pair>(e.node_count, [&](std::size_t lo, std::size_t hi, auto& o) {
      auto part = adjacency_arcs(out.offsets, out.neighbours, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
      o.insert(o.end(), part.begin(), part.end());
    });
  } else {
    e.pairs = view::undirected_pairs(view::symmetric_adjacency(view));
  }
  return e;
}

// ---- the edge set ------------------------------------------------------------------------

namespace {

// Shifts and multiplications by odd constants can all be undone, so distinct keys keep distinct
// 64-bit hashes and collide only once `home` masks them. The shifts carry high bits down into the
// low ones, which are all that the mask keeps.
constexpr std::uint64_t fmix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

// The table has a power-of-two size, at least 16 and at least twice the number of pairs: 3 pairs
// get 16 slots, 10 pairs get 32. It never grows, so later inserts have to be matched by removals,
// as in `randomise`. Duplicate pairs collapse into one entry.
EdgeSet EdgeSet::build(std::span<const Pair> pairs) {
  EdgeSet s;
  s.slots_.assign(std::max<std::size_t>(16, std::bit_ceil(std::max<std::size_t>(2 * pairs.size(), 1))), kEmpty);
  for (const Pair& p : pairs) s.insert(key(p));
  return s;
}

// The mask equals a remainder only because the slot count is a power of two.
std::size_t EdgeSet::home(std::uint64_t key) const { return fmix64(key) & (slots_.size() - 1); }

// Linear probing from the home slot, wrapping at the end. An empty slot ends the search, so the
// table must keep at least one, and kEmpty cannot be stored as a key.
bool EdgeSet::contains(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
    if (slots_[i] == kEmpty) return false;
  }
}

void EdgeSet::insert(std::uint64_t key) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    // A key already present is left alone, so inserting twice and removing once leaves it absent.
    if (slots_[i] == key) return;
    if (slots_[i] == kEmpty) {
      slots_[i] = key;
      return;
    }
  }
}

// Closes the gap by moving later entries back instead of leaving a deletion mark. Lookups stop at
// the first empty slot, so a plain gap would hide entries that had probed past it. Long runs of
// swaps thus leave no marks to lengthen the probes.
bool EdgeSet::remove(std::uint64_t key) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = home(key);
  for (;; hole = (hole + 1) & mask) {
    if (slots_[hole] == kEmpty) return false;
    if (slots_[hole] == key) break;
  }
  for (std::size_t j = (hole + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
    // An entry stays when its home lies cyclically in (hole, j].
    const std::size_t h = home(slots_[j]);
    // With the hole at 3, an entry in slot 4 whose home is 3 moves back and the hole becomes 4; an
    // entry in slot 5 with home 5 then stays. The second form serves a wrapped run: with the hole
    // at 15 and j = 0, an entry with home 15 moves and one with home 0 stays.
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (!stays) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  // Cleared last, when the hole has reached the end of the run and nothing behind it needs the
  // slot.
  slots_[hole] = kEmpty;
  return true;
}

// ---- randomisation -----------------------------------------------------------------------

std::uint64_t randomise(SimpleEdges& edges, std::uint64_t attempts, std::uint64_t seed) {
  // Replaces edges a–b and x–y by a–y and x–b, so the four ends keep their degrees, out and in
  // separately when directed. `pairs` must be simple on entry and stays so, with its length
  // unchanged. The return value counts accepted swaps; rejected attempts still use up `attempts`.
  auto& pairs = edges.pairs;
  const std::uint64_t m = pairs.size();
  // A swap needs two edges, so a smaller list stays as it is.
  if (m < 2) return 0;
  EdgeSet set = EdgeSet::build(pairs);
  rng::Xoshiro256 gen(seed);
  // Undirected pairs are stored smaller end first, so that an edge has one key: 7–3 becomes (3,
  // 7). Directed pairs keep their order.
  auto ordered = [&](std::uint32_t a, std::uint32_t b) {
    return edges.directed ? Pair{a, b} : Pair{std::min(a, b), std::max(a, b)};
  };
  std::uint64_t swaps = 0;
  for (std::uint64_t t = 0; t < attempts; ++t) {
    // i is drawn before j, so a seed fixes the sequence of attempts.
    const std::uint64_t i = gen.below(m), j = gen.below(m);
    if (i == j) continue;
    const auto [a, b] = pairs[i];
    auto [x, y] = pairs[j];
    // An undirected edge has no first end, so a random bit picks one of the two possible
    // rewirings: 1–2 and 3–4 become 1–4 and 2–3, or with the flip 1–3 and 2–4. x and y are copies,
    // so the flip leaves the list untouched.
    if (!edges.directed && (gen.next() >> 63)) std::swap(x, y);
    // y == a or x == b would create a self-loop; y == b or x == a would only reproduce the same
    // two edges.
    if (y == b || x == a || y == a || x == b) continue;
    const Pair e1 = ordered(a, y), e2 = ordered(x, b);
    // Both new edges are looked up before anything changes, so a rejected attempt needs no
    // undoing.
    if (set.contains(EdgeSet::key(e1)) || set.contains(EdgeSet::key(e2))) continue;
    // Removing before inserting keeps the set within the size it was built for. The list and the
    // set change together; if they drifted apart, later lookups would judge a graph that no longer
    // exists.
    set.remove(EdgeSet::key(pairs[i]));
    set.remove(EdgeSet::key(pairs[j]));
    set.insert(EdgeSet::key(e1));
    set.insert(EdgeSet::key(e2));
    pairs[i] = e1;
    pairs[j] = e2;
    ++swaps;
  }
  return swaps;
}

// The seed depends on the replica's index and not on the thread that runs it, so scheduling cannot
// change a replica.
std::uint64_t replica_seed(std::uint64_t seed, std::uint32_t replica) { return rng::mix_seed(seed, replica); }

DegreeLists degree_lists(const SimpleEdges& edges) {
  DegreeLists d{std::vector<std::uint32_t>(edges.node_count, 0), std::vector<std::uint32_t>(edges.node_count, 0)};
  for (const auto& [u, v] : edges.pairs) {
    ++d.out[u];
    ++d.in[v];
  }
  // An undirected pair was counted once under each list, and the sum is the true degree. Pairs
  // (0,1) and (0,2) give out {2,0,0} and in {0,1,1}, then {2,1,1} for both.
  if (!edges.directed) {
    for (std::size_t i = 0; i < d.out.size(); ++i) d.out[i] += d.in[i];
    d.in = d.out;
  }
  return d;
}

// ---- statistics --------------------------------------------------------------------------

namespace {

// Pairs of [0, m) for which pred holds, counted in parallel (an integer, so exact).
template <class Pred>
std::uint64_t count_pairs(std::size_t m, Pred&& pred) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, m, 16384), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t c) {
        // Adds to the total passed in, since one body may be given several subranges in turn.
        for (std::size_t i = r.begin(); i != r.end(); ++i) c += pred(i) ? 1 : 0;
        return c;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

// The undirected lists both hold the full degree, so adding them would count it twice. The
// directed sum is widened to 64 bits first and cannot wrap.
std::uint64_t threshold_degree(const SimpleEdges& e, std::span<const std::uint32_t> out,
                               std::span<const std::uint32_t> in, std::size_t i) {
  return e.directed ? std::uint64_t{out[i]} + in[i] : out[i];
}

}  // namespace

// The share of arcs whose reverse is present. A mutual link counts through both its arcs: 0→1, 1→0
// and 1→2 give 2/3. Without arcs the divisor is 1 and the value 0.
double Reciprocity::value(const SimpleEdges& edges, std::span<const std::uint32_t>,
                          std::span<const std::uint32_t>) const {
  const EdgeSet set = EdgeSet::build(edges.pairs);
  const std::uint64_t c = count_pairs(edges.pairs.size(), [&](std::size_t i) {
    return set.contains(EdgeSet::key({edges.pairs[i].second, edges.pairs[i].first}));
  });
  return static_cast<double>(c) / static_cast<double>(std::max<std::size_t>(edges.pairs.size(), 1));
}

// Pearson correlation of the degrees at the two ends of an edge, built from running sums. An
// undirected edge is added in both orders, as neither end comes first. The path 0–1–2 has degrees
// 1, 2, 1, both means are 1.5, both variances 0.25 and the covariance −0.25, so the result is −1.
double DegreeAssortativity::value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
                                  std::span<const std::uint32_t> in) const {
  double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  auto add = [&](double x, double y) {
    s += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  };
  for (const auto& [u, v] : edges.pairs) {
    if (edges.directed) {
      add(out[u], in[v]);
    } else {
      add(out[u], out[v]);
      add(out[v], out[u]);
    }
  }
  const double mx = sx / s, my = sy / s;
  const double vx = sxx / s - mx * mx, vy = syy / s - my * my;
  // Equal degrees on one side leave no variance to divide by, and the value is 0. With no pairs
  // the means are 0/0, the NaN does not pass this test and is returned.
  if (vx <= 0 || vy <= 0) return 0.0;
  return (sxy / s - mx * my) / std::sqrt(vx * vy);
}

// `run` also compares these names to spot a threshold it has already added.
std::string rich_club_name(std::uint32_t k) { return fmt::format("rich_club_k{}", k); }

// Density among the nodes whose degree is strictly above k_. Four such nodes can have 12 arcs or 6
// undirected edges, so 3 undirected edges among them give 0.5. Fewer than two nodes have no
// possible edge, and the value is NaN.
double RichClub::value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
                       std::span<const std::uint32_t> in) const {
  std::uint64_t nk = 0;
  for (std::size_t i = 0; i < edges.node_count; ++i) nk += threshold_degree(edges, out, in, i) > k_;
  if (nk < 2) return std::nan("");
  const std::uint64_t ek = count_pairs(edges.pairs.size(), [&](std::size_t i) {
    return threshold_degree(edges, out, in, edges.pairs[i].first) > k_ &&
           threshold_degree(edges, out, in, edges.pairs[i].second) > k_;
  });
  const double possible = static_cast<double>(nk) * static_cast<double>(nk - 1);
  return static_cast<double>(ek) / (edges.directed ? possible : possible / 2);
}

// Slashes become underscores, so a partition `a/b` is reported as `modularity_a_b`.
std::string PartitionModularity::name() const {
  std::string p = partition_;
  std::replace(p.begin(), p.end(), '/', '_');
  return "modularity_" + p;
}

// Sums, over the groups, the share of edges inside minus the squared share of degree. Edges 0–1
// and 2–3 with codes {0,0,1,1} give 1/2 − (2/4)² = 0.25 per group, 0.5 in all. Directed edges
// count by out- plus in-degree, which also totals 2m.
double PartitionModularity::value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
                                  std::span<const std::uint32_t> in) const {
  constexpr std::uint32_t none = view::kNone;
  std::uint64_t groups = 0;
  bool any = false;
  for (std::size_t i = 0; i < edges.node_count; ++i)
    if (codes_[i] != none) {
      any = true;
      // The vectors are sized by the largest code, so codes should be small; `partition_codes`
      // holds them below the node count. A code in between that no node uses adds nothing.
      groups = std::max<std::uint64_t>(groups, std::uint64_t{codes_[i]} + 1);
    }
  if (!any) return -0.0;
  std::vector<double> inside(groups, 0.0), degree(groups, 0.0);
  for (const auto& [u, v] : edges.pairs)
    if (codes_[u] != none && codes_[u] == codes_[v]) inside[codes_[u]] += 1;
  for (std::size_t i = 0; i < edges.node_count; ++i)
    if (codes_[i] != none) degree[codes_[i]] += edges.directed ? double(out[i]) + double(in[i]) : double(out[i]);
  // Edges touching nodes without a group still count in m, though neither in `inside` nor, for
  // that end, in `degree`.
  const auto m = static_cast<double>(edges.pairs.size());
  double q = 0.0;
  for (std::uint64_t c = 0; c < groups; ++c) {
    const double share = degree[c] / (2 * m);
    q += inside[c] / m - share * share;
  }
  return q;
}

// Returns the number of triangles and of wedges, paths of two edges. The triangle 0, 1, 2 with
// node 3 attached to node 2 has degrees 2, 2, 3, 1, hence one triangle and 1 + 1 + 3 + 0 = 5
// wedges.
std::pair<std::uint64_t, double> count_triangles(std::span<const Pair> input, std::uint64_t n) {
  std::vector<Pair> pairs(input.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, input.size(), 16384), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      pairs[i] = {std::min(input[i].first, input[i].second), std::max(input[i].first, input[i].second)};
  });
  tbb::parallel_sort(pairs.begin(), pairs.end());
  // Mutual arcs became equal pairs when their ends were ordered, and merge here; the sort before
  // it brings them together.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<std::uint64_t> d(n, 0);
  for (const auto& [u, v] : pairs) {
    ++d[u];
    ++d[v];
  }
  // A strict total order by degree, then by index. Pointing edges upwards in it leaves no cycles,
  // so a triangle is found once, from its lowest node, and hubs keep short rows.
  auto lower = [&](std::uint32_t u, std::uint32_t v) { return d[u] < d[v] || (d[u] == d[v] && u < v); };
  for (auto& p : pairs)
    if (!lower(p.first, p.second)) std::swap(p.first, p.second);
  // Turning edges round broke the earlier order. The offsets need pairs grouped by source, and the
  // merge below needs ascending targets.
  tbb::parallel_sort(pairs.begin(), pairs.end());
  std::vector<std::uint64_t> offsets(n + 1, 0);
  // Counts go one place up, so that the running sum turns offsets[u] into the start of row u.
  for (const auto& p : pairs) ++offsets[p.first + 1];
  for (std::uint64_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::uint32_t> targets(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) targets[i] = pairs[i].second;
  const std::uint64_t t = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, n, 1024), std::uint64_t{0},
      [&](const tbb::blocked_range<std::uint64_t>& r, std::uint64_t c) {
        for (std::uint64_t u = r.begin(); u != r.end(); ++u)
          for (std::uint64_t p = offsets[u]; p < offsets[u + 1]; ++p) {
            const std::uint32_t w = targets[p];
            std::uint64_t i = offsets[u], j = offsets[w];
            while (i < offsets[u + 1] && j < offsets[w + 1]) {
              // A target shared by the rows of u and w is the third corner. In the example above,
              // row 0 holds {1, 2} and row 1 holds {2}, which meet at 2.
              if (targets[i] == targets[j]) {
                ++c;
                ++i;
                ++j;
              } else if (targets[i] < targets[j]) {
                ++i;
              } else {
                ++j;
              }
            }
          }
        return c;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  double w = 0.0;
  // The inner test keeps x − 1 from wrapping for an isolated node.
  for (std::uint64_t x : d) w += static_cast<double>(x * (x == 0 ? 0 : x - 1) / 2);
  return {t, w};
}

// A triangle contains three wedges, so the example with one triangle and five wedges gives 3/5 =
// 0.6. A graph without wedges gets 0.
double Transitivity::value(const SimpleEdges& edges, std::span<const std::uint32_t>,
                           std::span<const std::uint32_t>) const {
  const auto [t, w] = count_triangles(edges.pairs, edges.node_count);
  return w != 0 ? 3.0 * static_cast<double>(t) / w : 0.0;
}

// ---- measuring ---------------------------------------------------------------------------

std::vector<double> measure_all(const StatisticList& stats, const SimpleEdges& edges, const DegreeLists& degrees) {
  // The values follow the order of `stats`; the headers, the samples and the summaries all index
  // by that position.
  std::vector<double> values;
  for (const auto& s : stats) values.push_back(s->value(edges, degrees.out, degrees.in));
  return values;
}

std::vector<std::string> replica_header(const StatisticList& stats) {
  std::vector<std::string> h{"replica"};
  for (const auto& s : stats) h.push_back(s->name());
  return h;
}

// Cells line up with `replica_header`: the replica's index first, then a value per statistic.
std::vector<json::Value> replica_row(std::uint32_t replica, std::span<const double> values) {
  std::vector<json::Value> row{json::Value(replica)};
  for (double x : values) row.push_back(result::number_cell(x));
  return row;
}

std::vector<double> metric_samples(const std::vector<std::vector<double>>& replicas, std::size_t m) {
  std::vector<double> out;
  for (const auto& r : replicas) out.push_back(r[m]);
  return out;
}

// The deviation divides by n − 1: samples {1, 2, 3} with an observed 4 give mean 2, deviation 1
// and z = 2. Samples must not be read as a population, so a single one has deviation 0.
result::NullSummary summarise(std::string model, double observed, std::span<const double> samples) {
  const std::size_t n = samples.size();
  double sum = 0.0;
  for (double y : samples) sum += y;
  const double mean = sum / static_cast<double>(std::max<std::size_t>(n, 1));
  double variance = 0.0, sd = 0.0;
  if (n >= 2) {
    for (double y : samples) variance += (y - mean) * (y - mean);
    variance /= static_cast<double>(n - 1);
    sd = std::sqrt(variance);
  }
  double z;
  if (n >= 2 && variance > 0) {
    z = (observed - mean) / sd;
  } else {
    const double d = observed - mean;
    // Without spread the z-score becomes a verdict: 0 when the observed value matches the mean to
    // within 1e-12, otherwise an infinity with the sign of the difference. A NaN is passed on.
    z = std::isnan(d) ? d
        : std::abs(d) < 1e-12 ? 0.0
                              : (d > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
  }
  return result::NullSummary{std::move(model), static_cast<std::uint32_t>(n), mean, sd, z};
}

DatasetResult<std::vector<double>> replica(const SimpleEdges& observed, const DegreeLists& degrees,
                                           const StatisticList& stats, std::uint64_t attempts, std::uint64_t seed,
                                           std::uint32_t r, const std::atomic<bool>* cancel) {
  // Cancellation is the one failure this function reports, and `run` counts on that. The flag is
  // read before and after the swaps, not during them.
  if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
  SimpleEdges copy = observed;
  randomise(copy, attempts, replica_seed(seed, r));
  if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
  return measure_all(stats, copy, degrees);
}

// ---- the analysis ------------------------------------------------------------------------

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("replicas", ParamKind::Integer, json::Value(10), "randomised graphs").count(100000),
      ParamSpec::make("sweeps", ParamKind::Number, json::Value(2.0), "swap attempts per replica, in multiples of edges")
          .within(0, 1000),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "random seed").count(~std::uint64_t{0}),
      ParamSpec::make("partition", ParamKind::Text, json::Value(""),
                      "partition column (e.g. `louvain`) whose modularity to test")
          .holding(&groups::codes_bytes),
      ParamSpec::make("transitivity", ParamKind::Flag, json::Value(false),
                      "also test transitivity (triangle counting per replica; slower)"),
  };
}

namespace {

// The group codes of a stored partition, one per node, each below the node count.
DatasetResult<std::vector<std::uint32_t>> partition_codes(const view::GraphView& v, const std::string& text) {
  const auto [name, column] = result::split_column_ref(text);
  auto opened = result::map_column(v.ds(), name, column);
  if (!opened) return fail(opened.error());
  // A numeric column holds measurements rather than group codes, so it is refused before any
  // conversion.
  if (std::holds_alternative<result::Numeric>(opened->meta.kind))
    return fail(DatasetError::validation(fmt::format("`{}` is not a partition", text)));
  auto codes = column::to_u32_codes(opened->data);
  if (!codes) return fail(DatasetError::validation(fmt::format("`{}` is not a partition", text)));
  const std::uint64_t n = v.node_count();
  if (codes->size() != n)
    return fail(DatasetError::validation(
        fmt::format("`{}` holds {} values; a partition needs one per node ({})", text, codes->size(), n)));
  // Codes become vector indices in PartitionModularity, so a huge one would force a huge
  // allocation. kNone is let through as the mark for a node without a group.
  for (std::uint32_t c : *codes)
    if (c != view::kNone && c >= n)
      return fail(DatasetError::validation(
          fmt::format("`{}` holds the group code {}, at or above the node count {}", text, c, n)));
  return std::move(*codes);
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  progress::set_stage(ctx.job, "simple graph");
  const SimpleEdges edges = simple_edges(v);
  const std::uint64_t m = edges.pairs.size();
  const DegreeLists degrees = degree_lists(edges);

  StatisticList stats;
  if (edges.directed) stats.push_back(std::make_unique<Reciprocity>());
  stats.push_back(std::make_unique<DegreeAssortativity>());

  std::map<std::string, std::string> notes;
  {
    // Nodes outside the view are left out, as their zero degrees would pull the quantiles down.
    std::vector<std::uint32_t> collected;
    for (std::uint32_t i = 0; i < n; ++i)
      if (view::contains_node(v, i)) collected.push_back(static_cast<std::uint32_t>(threshold_degree(edges, degrees.out, degrees.in, i)));
    std::sort(collected.begin(), collected.end());
    const std::size_t big_n = collected.size();
    for (double q : {0.99, 0.999}) {
      // For 1000 nodes the 0.99 quantile is index 990, the tenth largest degree. The 0.999
      // quantile is index 999, the largest, so no node lies above it and a note replaces the
      // statistic.
      const auto i = static_cast<std::size_t>(q * static_cast<double>(big_n));
      if (i >= big_n) continue;
      const std::uint32_t k = collected[i];
      const std::string name = rich_club_name(k);
      // In small or regular graphs both quantiles can fall on one degree, which would otherwise be
      // tested twice.
      if (k == 0 || std::any_of(stats.begin(), stats.end(), [&](const auto& s) { return s->name() == name; }))
        continue;
      // Counts strictly above k, the same test that RichClub applies.
      const auto above = static_cast<std::uint64_t>(
          collected.end() - std::upper_bound(collected.begin(), collected.end(), k));
      if (above >= 2)
        stats.push_back(std::make_unique<RichClub>(k));
      else
        notes[name] = fmt::format("undefined: {} node(s) above degree {}; a density needs two", above, k);
    }
  }
  const std::string partition = params::get_text(ctx.params, "partition");
  if (!partition.empty()) {
    auto codes = partition_codes(v, partition);
    if (!codes) return fail(codes.error());
    stats.push_back(std::make_unique<PartitionModularity>(std::move(*codes), partition));
  }
  if (params::get_flag(ctx.params, "transitivity")) stats.push_back(std::make_unique<Transitivity>());

  const auto replicas = static_cast<std::uint32_t>(params::get(ctx.params, "replicas"));
  if (replicas == 0)
    return fail(DatasetError::validation("`replicas` must be at least 1: z-scores need randomised graphs"));

  const std::uint64_t threads = registry::run_threads();
  // The comparison guards the unsigned subtraction against wrapping when reservations exceed the
  // limit.
  const std::uint64_t free = ctx.budget->limit() > ctx.budget->reserved() ? ctx.budget->limit() - ctx.budget->reserved() : 0;
  const std::uint64_t per = 40 * m;
  std::uint64_t c = std::min<std::uint64_t>(replicas, threads);
  // Limits the concurrent replicas to what the free memory holds: a million edges cost 40 MB a
  // replica, so 100 MB free allows two. Taking the larger of `free` and `per` still leaves one
  // when memory is short, and the admission below then decides.
  c = (free == 0 && per == 0) ? 1 : std::min(c, std::max(free, per) / std::max<std::uint64_t>(per, 1));
  c = std::max<std::uint64_t>(c, 1);
  auto reservation = budget::MemoryBudget::admit(ctx.budget, per * c, "null-model replicas");
  if (!reservation) return fail(reservation.error());

  progress::set_stage(ctx.job, "randomise and measure", replicas, "replicas");
  const double sweeps = params::get_number(ctx.params, "sweeps");
  const std::uint64_t seed = params::get(ctx.params, "seed");
  const std::vector<double> observed = measure_all(stats, edges, degrees);
  const double product = sweeps * static_cast<double>(m);
  // The tests come before the cast because converting a double of 2^64 or more to 64 bits is
  // undefined. The first also catches NaN. Two sweeps over 500 edges make 1000 attempts; zero
  // sweeps leave the replicas equal to the observed graph.
  const std::uint64_t attempts = !(product > 0) ? 0
                                 : product >= 18446744073709551616.0 ? ~std::uint64_t{0}
                                                                     : static_cast<std::uint64_t>(product);

  // One slot per replica, each written by a single task, so no lock is needed and the order of
  // finishing does not show in the results.
  std::vector<std::vector<double>> values(replicas);
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> finished{0};
  // The pool has as many threads as replicas were reserved for; a wider one would exceed the
  // admitted memory.
  determinism::ThreadPool pool(static_cast<int>(c));
  pool.run([&] {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, replicas, 1), [&](const tbb::blocked_range<std::uint32_t>& r) {
      for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
        // The flag merely saves work, so relaxed order is enough.
        if (failed.load(std::memory_order_relaxed)) return;
        auto got = replica(edges, degrees, stats, attempts, seed, i, ctx.job.flag());
        if (!got) {
          failed.store(true);
          return;
        }
        values[i] = std::move(*got);
        progress::set_processed(ctx.job, finished.fetch_add(1) + 1);
      }
    });
  });
  // Returns before `values` is read, since skipped replicas left their slots empty.
  if (failed.load()) return fail(DatasetError::cancelled());

  auto res = result::AnalysisResult::make("null", "Maslov–Sneppen swaps, open-addressing edge set",
                                          edges.directed ? "directed (in/out-degrees preserved)"
                                                         : "undirected (degrees preserved)");
  std::vector<std::vector<json::Value>> rows;
  for (std::uint32_t i = 0; i < replicas; ++i) rows.push_back(replica_row(i, values[i]));
  res.add_table(result::Table{"replicas", replica_header(stats), std::move(rows)});
  const std::string model =
      edges.directed ? "directed degree-preserving double edge swaps" : "degree-preserving double edge swaps";
  for (std::size_t s = 0; s < stats.size(); ++s)
    res.set_null_stat(stats[s]->name(), observed[s], summarise(model, observed[s], metric_samples(values, s)));
  json::Value::Object summary;
  std::map<std::string, json::Value> keyed;
  // A rich-club density that could not be tested still appears, as a NaN statistic with its reason
  // in the summary.
  for (const auto& [key, note] : notes) {
    res.set_stat(key, std::nan(""));
    keyed.emplace(key, json::Value(note));
  }
  keyed.emplace("simple_edges", json::Value(m));
  // This number varies with threads and free memory; the statistics do not depend on it.
  keyed.emplace("concurrent_replicas", json::Value(c));
  keyed.emplace("dropped", json::Value("parallel edges and self-loops"));
  // Going through the map puts the summary's keys in sorted order.
  for (auto& [key, value] : keyed) summary.emplace_back(key, std::move(value));
  res.meta.summary = json::Value::object(std::move(summary));
  return res;
}

namespace {

// The simple edges (a pair an edge at most, collected in parts and joined: up to three
// times), built from the distinct successor lists with their build (a directed graph) or
// from the adjacency (an undirected one); the two degree lists and the collected threshold
// degrees (grown by pushing) a node. The replicas are admitted by the run, the partition by
// its parameter.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  // The view's edge count bounds the simple edges from above, as dropping loops and parallel edges
  // can only shrink the list.
  const std::uint64_t n = v.node_count(), m = v.edge_count();
  const std::uint64_t source = v.ds().directed() ? view_csr_build_bytes(n, m) : view::symmetric_adjacency_bytes(v);
  return source + 3 * sizeof(Pair) * m + n * (4 + 4 + 2 * 4);
}

}  // namespace

constinit const registry::AnalysisInterface kInterface{
    .name = "null",
    .title = "Null-model z-scores",
    .description =
        "Reciprocity, degree assortativity, rich-club density, modularity of a partition and (optionally) transitivity against degree-preserving randomised replicas",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::null
