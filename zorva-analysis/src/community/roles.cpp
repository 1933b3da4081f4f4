/*
 * Gives each node a role from two measures: how strongly it is linked into its own group, and how
 * evenly its links spread over groups. run resolves the grouping, participation counts links per
 * neighbouring group, within_z standardises the own-group counts, and role_of turns the two
 * numbers into a code. The counts must be complete for all nodes before within_z runs, since it
 * compares a node with its whole group. Undefined values travel as NaN and end as role 255.
 * Directed graphs repeat the measures per direction, and an optional attribute gets a
 * participation of its own.
 */
#include "community/roles.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <unordered_map>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis::roles {

namespace {

using view::kNone;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Link counts per neighbouring group, in the order the groups were first met, reused
// from node to node without giving back its storage.
class GroupCounts {
 public:
  void clear() {
    index_.clear();
    counts_.clear();
  }
  void add(std::uint32_t g) {
    // The vector's size before the push is the index the new entry will have, so the map and the
    // vector have to grow together.
    const auto [it, fresh] = index_.try_emplace(g, counts_.size());
    if (fresh)
      counts_.push_back({g, 1.0});
    else
      counts_[it->second].second += 1.0;
  }
  double count(std::uint32_t g) const {
    const auto it = index_.find(g);
    return it == index_.end() ? 0.0 : counts_[it->second].second;
  }
  // Handing out the vector rather than the map gives a summation order set by the links, not by
  // hashing, so rounding repeats from run to run.
  const std::vector<std::pair<std::uint32_t, double>>& counts() const { return counts_; }

 private:
  std::unordered_map<std::uint32_t, std::size_t> index_;
  std::vector<std::pair<std::uint32_t, double>> counts_;
};

// The word ends up in column names, the text in their descriptions.
struct Variant {
  Direction dir;
  const char* word;
  const char* text;
};
constexpr Variant kVariants[] = {{Direction::In, "in", "incoming links: draws from many groups"},
                                 {Direction::Out, "out", "outgoing links: feeds many groups"}};

}  // namespace

// Two links to one group and one to each of two others give P = 1 - (0.25 + 0.0625 + 0.0625) =
// 0.625. With Both, out-links and in-links are each visited, so a pair linked both ways counts
// twice. A node without a group gets k = 0 but still has a P if it has grouped neighbours.
Participation participation(const view::GraphView& view, std::span<const std::uint32_t> codes, Direction dir) {
  const std::size_t n = codes.size();
  Participation out{std::vector<double>(n, 0.0), std::vector<double>(n, kNaN)};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    // One counter per block of nodes keeps the workers apart; each writes only its own nodes'
    // entries in out.
    GroupCounts counts;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto v = static_cast<std::uint32_t>(i);
      counts.clear();
      double d = 0.0;
      auto visit = [&](std::uint32_t u) {
        if (u == v || codes[u] == kNone) return;
        counts.add(codes[u]);
        d += 1.0;
      };
      if (dir != Direction::In)
        for (auto [u, e] : view::out_edges(view, v)) visit(u);
      if (dir != Direction::Out)
        for (auto [u, e] : view::in_edges(view, v)) visit(u);
      out.k[i] = codes[i] == kNone ? 0.0 : counts.count(codes[i]);
      if (d > 0.0) {
        double sq = 0.0;
        for (const auto& [g, c] : counts.counts()) sq += (c / d) * (c / d);
        out.p[i] = 1.0 - sq;
      }
    }
  });
  return out;
}

// Gathers count, sum and sum of squares per group in one sequential pass, then scores the nodes in
// parallel from sums that no longer change. Counts of 1, 2 and 3 have mean 2 and variance 14 / 3 -
// 4 = 0.667, so z is about -1.22, 0 and 1.22.
std::vector<double> within_z(std::span<const std::uint32_t> codes, std::span<const double> k, std::size_t groups) {
  std::vector<double> s1(groups, 0.0), s2(groups, 0.0), count(groups, 0.0);
  for (std::size_t v = 0; v < codes.size(); ++v) {
    if (codes[v] == kNone) continue;
    s1[codes[v]] += k[v];
    s2[codes[v]] += k[v] * k[v];
    count[codes[v]] += 1.0;
  }
  std::vector<double> z(codes.size(), kNaN);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      if (codes[v] == kNone) continue;
      const std::uint32_t g = codes[v];
      // The node itself was counted in its group, so the divisor is at least 1.
      const double mean = s1[g] / count[g];
      // Rounding can push the difference slightly below zero, which would make the square root
      // NaN.
      const double var = std::max(s2[g] / count[g] - mean * mean, 0.0);
      z[v] = var > 0.0 ? (k[v] - mean) / std::sqrt(var) : 0.0;
    }
  });
  return z;
}

// The NaN test has to come first: comparisons with NaN are false, so an undefined node would
// otherwise fall through to the hub codes. Upper bounds on P belong to the lower role, while z =
// 2.5 already counts as a hub: (1.0, 0.62) gives 1, and (2.5, 0.5) gives 5.
std::uint8_t role_of(double z, double p) {
  if (std::isnan(z) || std::isnan(p)) return 255;
  if (z < 2.5) return p <= 0.05 ? 0 : p <= 0.62 ? 1 : p <= 0.80 ? 2 : 3;
  return p <= 0.30 ? 4 : p <= 0.75 ? 5 : 6;
}

// The position of a name is the code role_of returns, so the two must change together. The code
// 255 has no name here.
const std::vector<std::string>& role_names() {
  static const std::vector<std::string> names{"R1 ultra-peripheral", "R2 peripheral",      "R3 non-hub connector",
                                              "R4 non-hub kinless",  "R5 provincial hub", "R6 connector hub",
                                              "R7 kinless hub"};
  return names;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("partition", ParamKind::Text, json::Value("leiden"),
                      "the groups: a partition result or a categorical node property")
          .holding(&groups::resolve_bytes),
      ParamSpec::make("attribute", ParamKind::Text, json::Value(""),
                      "optional categorical node property (or partition) for attribute participation")
          .holding(&groups::resolve_bytes),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const bool directed = v.ds().directed();
  auto grouping = groups::resolve(v.ds(), params::get_text(ctx.params, "partition"), {ctx.budget, "the partition"});
  if (!grouping) return fail(grouping.error());
  const std::string attribute = params::get_text(ctx.params, "attribute");
  // Stays empty when the parameter is empty text, and the attribute column is then left out.
  std::optional<groups::NodeGroups> attr;
  if (!attribute.empty()) {
    auto a = groups::resolve(v.ds(), attribute, {ctx.budget, "the attribute"});
    if (!a) return fail(a.error());
    attr = std::move(*a);
  }
  const std::vector<std::uint32_t>& codes = grouping->codes;

  Participation both = participation(v, codes, Direction::Both);
  std::vector<double> z = within_z(codes, both.k, grouping->count());
  std::vector<std::uint8_t> role(codes.size());
  std::uint64_t tally[7] = {};
  // Reads z and both.p before they are moved into their columns. Nodes with code 255 are kept out
  // of the tally, which has only seven places.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    role[i] = role_of(z[i], both.p[i]);
    if (role[i] < 7) ++tally[role[i]];
  }

  auto r = result::AnalysisResult::make("roles", "Guimerà–Amaral (2005) z–P roles",
                                        directed ? "both directions; in/out variants separately" : "undirected");
  using result::EntityKind;
  r.add_column("role", EntityKind::Node, result::Categorical{role_names()},
               "role from within-group degree z and participation (both directions)", std::move(role));
  r.add_column("z", EntityKind::Node, result::Numeric{},
               "within-group degree z-score (links into the own group, standardised)", std::move(z));
  r.add_column("participation", EntityKind::Node, result::Numeric{},
               "1 − Σ (share of links to each group)²: 0 when all links stay in one group", std::move(both.p));
  if (directed)
    for (const Variant& var : kVariants) {
      // Built anew for each direction and dropped after its columns are added, so only one
      // direction's k is held at a time.
      Participation one = participation(v, codes, var.dir);
      r.add_column(fmt::format("z_{}", var.word), EntityKind::Node, result::Numeric{},
                   fmt::format("within-group degree z over {}", var.text), within_z(codes, one.k, grouping->count()));
      r.add_column(fmt::format("participation_{}", var.word), EntityKind::Node, result::Numeric{},
                   fmt::format("participation over {}", var.text), std::move(one.p));
    }
  // The codes here are the attribute's, so a neighbour without an attribute value is skipped even
  // if it has a group in the partition. The k computed alongside is discarded.
  if (attr)
    r.add_column("attribute_participation", EntityKind::Node, result::Numeric{},
                 fmt::format("participation over the `{}` values of neighbours", attribute),
                 participation(v, attr->codes, Direction::Both).p);
  for (int i = 0; i < 7; ++i) r.set_stat(fmt::format("R{}", i + 1), static_cast<double>(tally[i]));
  return r;
}

namespace {

// Per node the degree and participation of both directions, z and the role; for a directed
// graph each direction's degree, z and participation; with an attribute its degree and
// participation. The z-scores' three sums a group, and a grouping has no more groups than
// nodes. The groupings themselves are counted by their parameters.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  // For a directed graph, z and participation of both directions stay in the result, hence 4 * 8,
  // while a single 8 covers the k that is replaced between directions. Without an attribute that
  // makes 65 bytes a node, against 25 for an undirected graph, before the group sums.
  const std::uint64_t per_node = 8 + 8 + 8 + 1 + (v.ds().directed() ? 8 + 4 * 8 : 0) +
                                 (params::get_text(ctx.params, "attribute").empty() ? 0 : 8 + 8);
  return v.node_count() * (per_node + 3 * 8);
}

}  // namespace

// Initialised at compile time, so reading it doesn't depend on the order in which other globals
// are set up.
constinit const registry::AnalysisInterface kInterface{
    .name = "roles",
    .title = "Participation roles",
    .description =
        "Guimerà–Amaral roles from within-group degree z and participation coefficient (in, out and both), and participation over a categorical attribute",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::roles
