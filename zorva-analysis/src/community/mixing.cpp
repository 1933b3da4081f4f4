/*
 * Compares the links between groups of nodes with the number their degrees alone would lead one to
 * expect. run resolves the grouping, reserves memory for it, then tally reduces the view to whole
 * counts per ordered pair of groups, with their row sums, column sums and total. The coefficient,
 * the matrix and the group shares come from that one tally, so they agree on which links count.
 * local goes back to the view with the shares to score single nodes, and smoothed averages those
 * scores over neighbours, so it has to come after local. Nodes without a group carry kNone and are
 * skipped throughout.
 */
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "community/roles.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::mixing {

namespace {

using view::kNone;
// Marks a node whose score is undefined, which keeps it apart from 0.0, the score of random
// mixing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The widening has to come before the shift, since shifting a 32-bit value by 32 is undefined.
// Groups 2 and 3 give 2 * 2^32 + 3 = 8589934595. Sorting by key therefore orders by source group
// first, then by target.
std::uint64_t pair_key(std::uint32_t g, std::uint32_t h) { return (std::uint64_t{g} << 32) | h; }

}  // namespace

// Expects one code per node, because link ends index codes as well, and each code must be kNone or
// below groups, since the sums are indexed without a check. An undirected link between groups 0
// and 1 adds one to (0,1) and one to (1,0), so it brings 2 to m; an undirected loop adds 2 to its
// diagonal pair.
Tally tally(const view::GraphView& view, std::span<const std::uint32_t> codes, std::size_t groups) {
  const bool directed = view.ds().directed();
  tbb::combinable<std::unordered_map<std::uint64_t, std::uint64_t>> parts;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    // Each worker counts into its own map, so the increments need no lock.
    auto& e = parts.local();
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto u = static_cast<std::uint32_t>(i);
      if (codes[u] == kNone) continue;
      for (auto [w, edge] : view::out_edges(view, u)) {
        if (codes[w] == kNone) continue;
        ++e[pair_key(codes[u], codes[w])];
        if (!directed) ++e[pair_key(codes[w], codes[u])];
      }
    }
  });
  std::unordered_map<std::uint64_t, std::uint64_t> merged;
  parts.combine_each([&](const auto& e) {
    for (const auto& [key, c] : e) merged[key] += c;
  });
  // Whole counts: A, B and m follow from e exactly, whatever the merge order.
  Tally t;
  t.pairs.assign(merged.begin(), merged.end());
  // The hash map's order is arbitrary; sorting gives readers of pairs a fixed sequence.
  std::sort(t.pairs.begin(), t.pairs.end());
  t.a.assign(groups, 0.0);
  t.b.assign(groups, 0.0);
  // The upper half of the key is the source group and the lower half the target, so a holds row
  // sums and b column sums. The doubles stay exact up to 2^53 links.
  for (const auto& [key, c] : t.pairs) {
    t.a[key >> 32] += static_cast<double>(c);
    t.b[key & 0xffffffffu] += static_cast<double>(c);
    t.m += static_cast<double>(c);
  }
  return t;
}

// x is the observed share of links inside groups and y the share expected from the sums. Two
// groups with one undirected inner link each give m = 4 and a = b = {2, 2}, so x = 1, y = 8 / 16 =
// 0.5 and the result is 1. A single group holding every link has y = 1, where the division would
// be 0 / 0.
double assortativity(const Tally& t) {
  double own = 0.0, expected = 0.0;
  for (const auto& [key, c] : t.pairs)
    if ((key >> 32) == (key & 0xffffffffu)) own += static_cast<double>(c);
  for (std::size_t g = 0; g < t.a.size(); ++g) expected += t.a[g] * t.b[g];
  const double x = own / std::max(t.m, 1.0), y = expected / std::max(t.m * t.m, 1.0);
  return y < 1.0 ? (x - y) / (1.0 - y) : 0.0;
}

// Averages the leaving and entering shares, so a group's share is the same whichever way its links
// point. m is a whole number, so the lower bound of 1 only matters without links, where each share
// becomes 0.
std::vector<double> group_shares(std::size_t first, std::size_t last, std::span<const double> a,
                                 std::span<const double> b, double m) {
  std::vector<double> out;
  out.reserve(last - first);
  for (std::size_t g = first; g < last; ++g) out.push_back((a[g] + b[g]) / std::max(2.0 * m, 1.0));
  return out;
}

std::vector<std::string> mixing_labels(std::span<const std::string> names, std::span<const std::uint32_t> kept,
                                       bool rest) {
  std::vector<std::string> out;
  out.reserve(kept.size() + 1);
  for (std::uint32_t g : kept) out.push_back(names[g]);
  if (rest) out.emplace_back("other");
  return out;
}

// With 3 of 4 links inside the own group and a share of 0.5, the score is (0.75 - 0.5) / 0.5 =
// 0.5; with none inside it is -1. Neighbours are counted per link, so a pair linked in both
// directions counts twice.
std::vector<double> local(const view::GraphView& view, std::span<const std::uint32_t> codes,
                          std::span<const double> shares) {
  return determinism::parallel_map<double>(codes.size(), [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    if (codes[v] == kNone) return kNaN;
    double d = 0.0, k = 0.0;
    auto visit = [&](std::uint32_t w) {
      // Loops say nothing about the choice of neighbours and are left out here, although tally
      // counts them in the shares.
      if (w == v || codes[w] == kNone) return;
      d += 1.0;
      if (codes[w] == codes[v]) k += 1.0;
    };
    for (auto [w, e] : view::out_edges(view, v)) visit(w);
    for (auto [w, e] : view::in_edges(view, v)) visit(w);
    const double s = shares[codes[v]];
    // Without a counted neighbour k / d has no value, and a share of 1 leaves no room above chance
    // to divide by.
    if (d == 0.0 || s >= 1.0) return kNaN;
    return (k / d - s) / (1.0 - s);
  });
}

// Reads the unsmoothed values and writes a new vector, so the order in which nodes are handled
// can't change the result. Undefined neighbours drop out of both sum and count: 0.5 with
// neighbours 1.0 and NaN gives 1.5 / 2 = 0.75. An undefined node stays undefined even when its
// neighbours have scores.
std::vector<double> smoothed(const view::GraphView& view, std::span<const double> values) {
  return determinism::parallel_map<double>(values.size(), [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    if (std::isnan(values[v])) return kNaN;
    double sum = values[v], count = 1.0;
    auto add = [&](std::uint32_t w) {
      if (std::isnan(values[w])) return;
      sum += values[w];
      count += 1.0;
    };
    for (auto [w, e] : view::out_edges(view, v)) add(w);
    // A loop was met among the out-edges already.
    for (auto [w, e] : view::in_edges(view, v))
      if (w != v) add(w);
    return sum / count;
  });
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("groups", ParamKind::Text, json::Value("leiden"),
                      "a partition result or a categorical node property")
          .holding(&groups::resolve_bytes),
      ParamSpec::make("top", ParamKind::Integer, json::Value(std::uint64_t{50}),
                      "largest groups kept in the matrix (the rest are merged as `other`)")
          .count(kMaxTop),
  };
}

namespace {

// Per node its local and smoothed assortativity; the grouping is counted by its parameter.
std::uint64_t working_bytes(const registry::RunContext& ctx) { return ctx.view.node_count() * (8 + 8); }

// What the run sizes by its groups: per group its two sums, place in the order, slot and
// share; the pair counts (no more pairs than groups squared or links, in every worker's
// map, the merged one and the sorted list; a hash node and two buckets an entry); the
// matrix of the kept groups and `other`, its labels, and its table (a row of five cells per
// pair of slots, each naming two labels).
std::uint64_t group_bytes(const groups::NodeGroups& grouping, std::uint64_t top, const view::GraphView& v) {
  const std::uint64_t g = grouping.count();
  // One slot more than top when groups are left over: 80 groups with a top of 50 need 51 slots, 50
  // groups need 50.
  const std::uint64_t slots = std::min(top, g) + (top < g ? 1 : 0);
  const std::uint64_t links = v.edge_count() * (v.ds().directed() ? 1 : 2);
  const std::uint64_t workers = registry::run_threads();
  const std::uint64_t square = g > (std::uint64_t{1} << 32) ? ~std::uint64_t{0} : g * g;
  const std::uint64_t pairs = std::min(square, links);
  constexpr std::uint64_t kEntry = 24 + 2 * sizeof(void*);
  // The workers' maps together can't hold more entries than there are oriented links. With 8
  // workers, 10 groups and a million links, pairs is 100, so the maps take 800 + 100 entries.
  const std::uint64_t tallies = (std::min(workers * pairs, links) + pairs) * kEntry + pairs * 16;
  // An empty string's capacity is the room inside the object itself; only longer names need heap
  // storage. The longest name then stands for every label, which keeps the figure an upper bound.
  const std::size_t inline_room = std::string().capacity();
  std::uint64_t label = sizeof(std::string);
  for (const std::string& name : grouping.names)
    if (name.size() > inline_room) label = std::max<std::uint64_t>(label, sizeof(std::string) + name.size() + 1);
  const std::uint64_t table = slots * slots * (sizeof(std::vector<json::Value>) + 5 * sizeof(json::Value) + 2 * label);
  return g * (8 + 8 + 4 + 4 + 8) + tallies + slots * slots * 8 + slots * (16 + label) + table;
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t top = params::get(ctx.params, "top");
  // The matrix grows with the square of top: at the limit, 10001 * 10001 cells of 8 bytes already
  // take about 800 MB.
  if (top > kMaxTop)
    return fail(DatasetError::validation(fmt::format("`top` must be at most {}; got {}", kMaxTop, top)));
  auto grouping = groups::resolve(v.ds(), params::get_text(ctx.params, "groups"), {ctx.budget, "the groups"});
  if (!grouping) return fail(grouping.error());
  const std::vector<std::uint32_t>& codes = grouping->codes;
  const std::size_t g_count = grouping->count();
  // The estimate needs the group count and names, so it follows the resolve, but it must come
  // before tally starts to fill its maps.
  auto reservation = budget::MemoryBudget::admit(ctx.budget, group_bytes(*grouping, top, v), "mixing matrix");
  if (!reservation) return fail(reservation.error());

  const Tally t = tally(v, codes, g_count);
  const double r_coef = assortativity(t);

  std::vector<std::uint32_t> order(g_count);
  std::iota(order.begin(), order.end(), 0u);
  // Largest groups first, by links leaving plus entering. The arguments are swapped for descending
  // order, and the stable sort leaves equal groups in ascending id, so the choice of kept groups
  // is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return determinism::total_less(t.a[y] + t.b[y], t.a[x] + t.b[x]);
  });
  const std::size_t kept = std::min<std::uint64_t>(top, g_count);
  const bool rest = kept < g_count;
  const std::size_t slots = kept + (rest ? 1 : 0);
  // Groups start in the slot after the kept ones, which is `other`. With 4 groups, a top of 2 and
  // the order 3, 1, 0, 2, slot_of becomes {2, 1, 2, 0}. When nothing is left over, the loop below
  // overwrites every entry, so none points past the matrix.
  std::vector<std::uint32_t> slot_of(g_count, static_cast<std::uint32_t>(kept));
  for (std::size_t s = 0; s < kept; ++s) slot_of[order[s]] = static_cast<std::uint32_t>(s);
  std::vector<double> cells(slots * slots, 0.0), a_slot(slots, 0.0), b_slot(slots, 0.0);
  for (const auto& [key, c] : t.pairs)
    cells[slot_of[key >> 32] * slots + slot_of[key & 0xffffffffu]] += static_cast<double>(c);
  for (std::size_t g = 0; g < g_count; ++g) {
    a_slot[slot_of[g]] += t.a[g];
    b_slot[slot_of[g]] += t.b[g];
  }
  const std::vector<std::string> labels =
      mixing_labels(grouping->names, std::span<const std::uint32_t>(order).first(kept), rest);
  result::Table matrix{"matrix", {"from", "to", "observed", "expected", "ratio"}, {}};
  for (std::size_t i = 0; i < slots; ++i)
    for (std::size_t j = 0; j < slots; ++j) {
      const double observed = cells[i * slots + j];
      const double expected = a_slot[i] * b_slot[j] / std::max(t.m, 1.0);
      // An observed link puts at least 1 in both sums, so only cells with nothing observed and
      // nothing expected are dropped. A pair that could have links but has none keeps its row,
      // with ratio 0.
      if (!(expected > 0.0 || observed > 0.0)) continue;
      const double ratio = observed / expected;
      matrix.rows.push_back({json::Value(labels[i]), json::Value(labels[j]), result::number_cell(observed),
                             result::number_cell(expected),
                             expected > 0.0 && std::isfinite(ratio) ? json::Value(ratio) : json::Value()});
    }

  // Uses the sums of all groups, not the merged slots, so the node scores don't depend on top.
  const std::vector<double> shares = group_shares(0, g_count, t.a, t.b, t.m);
  std::vector<double> loc = local(v, codes, shares);
  // Has to run before loc is moved into its column below.
  std::vector<double> smooth = smoothed(v, loc);
  auto r = result::AnalysisResult::make("mixing", "observed / degree-corrected expected edge counts",
                                        v.ds().directed() ? "directed (source group × target group)"
                                                          : "undirected (both orientations)");
  r.set_stat("assortativity", r_coef);
  r.set_stat("groups", static_cast<double>(g_count));
  using result::EntityKind;
  r.add_column("local", EntityKind::Node, result::Numeric{},
               "own-group share of the node's links relative to chance (1 all inside, 0 as random, negative avoids "
               "its own group)",
               std::move(loc));
  r.add_column("local_smoothed", EntityKind::Node, result::Numeric{},
               "local assortativity averaged over the node and its neighbours", std::move(smooth));
  r.add_table(std::move(matrix));
  return r;
}

// constinit has the entry built at compile time, so code running during static initialisation can
// already read it.
constinit const registry::AnalysisInterface kInterface{
    .name = "mixing",
    .title = "Mixing and assortativity",
    .description =
        "Group × group edge counts against the degree-corrected expectation, Newman's assortativity, and local assortativity per node",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::mixing
