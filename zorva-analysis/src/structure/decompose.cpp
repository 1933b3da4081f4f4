/*
 * Describes where each node sits between the core and the fringe of a view. run first derives
 * roles from the view's own edges, then builds one symmetric adjacency that the 2-core, the leaf
 * hubs and the connector groups all share. classify finds nodes with identical neighbour lists by
 * hashing the rows and then comparing the candidates in full. Ranks from id_ranks settle ties both
 * in the group numbers and in the hub table. Columns are added last, some of them by moving
 * arrays, so whatever is derived from those arrays is computed beforehand.
 */
#include "zorva/analysis/structure/decompose.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/hash.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::decompose {

namespace {

// Caps the leaf_hubs table; the leaves column still covers every node.
constexpr std::size_t kHubRows = 50;
constexpr std::size_t kSummaryGroups = 10;

template <class Edges>
bool links_elsewhere(Edges edges, std::uint32_t u) {
  // Stops at the first neighbour other than u, so a long row is seldom read to its end. A node
  // with nothing but self-loops gives false.
  while (auto e = edges.next())
    if (e->first != u) return true;
  return false;
}

// Lists compared entry by entry, a proper prefix first; equal lists by node index.
bool list_less(const view::SymmetricAdjacency& adj, std::uint32_t a, std::uint32_t b) {
  const auto la = adj.row(a), lb = adj.row(b);
  // One comparison cannot tell greater from equal, so the lists are compared both ways before the
  // index decides. This leaves no ties between different nodes, and equal lists end up next to
  // each other.
  if (std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end())) return true;
  if (std::lexicographical_compare(lb.begin(), lb.end(), la.begin(), la.end())) return false;
  return a < b;
}

bool same_list(const view::SymmetricAdjacency& adj, std::uint32_t a, std::uint32_t b) {
  return std::ranges::equal(adj.row(a), adj.row(b));
}

}  // namespace

std::uint8_t node_role(const view::GraphView& view, std::uint32_t u) {
  // A node outside the view gets the same value as one inside it without links.
  if (!view::contains_node(view, u)) return Isolated;
  const bool sends = links_elsewhere(view::out_edges(view, u), u);
  const bool receives = links_elsewhere(view::in_edges(view, u), u);
  // Yields 0 for neither, 1 for sending only, 2 for receiving only and 3 for both, the order in
  // which run lists the category labels.
  if (view.ds().directed()) return static_cast<std::uint8_t>(sends + 2 * receives);
  // Without directions a link counts both ways, so source and sink do not occur.
  return sends || receives ? Transit : Isolated;
}

// Repeatedly removes nodes with fewer than k remaining neighbours; the flags left at 1 mark the
// k-core. The order of removal does not change the result, so a plain stack will do. With k = 0
// every flag stays 1.
std::vector<std::uint8_t> core_flags(const view::SymmetricAdjacency& adj, std::uint32_t k) {
  const auto n = static_cast<std::uint32_t>(adj.node_count());
  std::vector<std::uint32_t> degree(n);
  std::vector<std::uint8_t> flag(n, 1);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t v = 0; v < n; ++v) {
    degree[v] = static_cast<std::uint32_t>(adj.degree(v));
    if (degree[v] < k) {
      flag[v] = 0;
      stack.push_back(v);
    }
  }
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    // The flag is tested before the degree is lowered, so a removed node is not counted down or
    // pushed again. For k = 2 the path 0-1-2 starts with 0 and 2 on the stack; popping 2 takes
    // node 1 from 2 to 1 and removes it too, while a triangle loses nothing.
    for (std::uint32_t w : adj.row(v))
      if (flag[w] && --degree[w] < k) {
        flag[w] = 0;
        stack.push_back(w);
      }
  }
  return flag;
}

std::optional<std::uint32_t> leaf_hub(const view::SymmetricAdjacency& adj, std::uint32_t v) {
  // Two nodes linked only to each other are both leaves, and each is the other's hub.
  if (adj.degree(v) != 1) return std::nullopt;
  return adj.row(v)[0];
}

ConnectorGroups classify(const view::SymmetricAdjacency& adj, std::uint64_t limit, std::span<const std::uint32_t> place) {
  const auto n = static_cast<std::uint32_t>(adj.node_count());
  ConnectorGroups out{std::vector<std::int32_t>(n, -1), {}};
  // Members need at least 2 neighbours, so a smaller limit admits none: every node keeps -1 and
  // there are no sizes.
  if (limit < 2) return out;
  using Keyed = std::pair<std::uint64_t, std::uint32_t>;
  std::vector<Keyed> keyed = determinism::ordered_collect<Keyed>(n, [&](std::size_t lo, std::size_t hi, auto& part) {
    for (auto v = static_cast<std::uint32_t>(lo); v < hi; ++v) {
      const std::uint64_t d = adj.degree(v);
      if (d < 2 || d > limit) continue;
      const auto row = adj.row(v);
      // The hash reads the row as raw bytes, which depend on the machine's byte order. The
      // assertion keeps equal rows at equal hash values across builds.
      static_assert(std::endian::native == std::endian::little);
      // Equal lists give equal hashes, so only nodes that share a hash need a full comparison
      // later.
      part.emplace_back(hash::xxh3_64(row.data(), row.size_bytes()), v);
    }
  });
  // Orders by hash, then by node index, which brings the candidates for one group together.
  tbb::parallel_sort(keyed.begin(), keyed.end());
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    if (j - i >= 2) {
      std::vector<std::uint32_t> run;
      for (std::size_t r = i; r < j; ++r) run.push_back(keyed[r].second);
      // Different lists can share a hash, so the run is sorted by content to split it. If 4, 7 and
      // 9 collide but only 4 and 9 have the same neighbours, those two become adjacent and form a
      // group, and 7 stays at -1.
      std::sort(run.begin(), run.end(), [&](std::uint32_t a, std::uint32_t b) { return list_less(adj, a, b); });
      for (std::size_t a = 0; a < run.size();) {
        std::size_t b = a + 1;
        while (b < run.size() && same_list(adj, run[a], run[b])) ++b;
        // A list that occurs once forms no group, just as a hash that occurs once is skipped
        // above.
        if (b - a >= 2) {
          groups.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(a), run.begin() + static_cast<std::ptrdiff_t>(b));
          std::sort(groups.back().begin(), groups.back().end());
        }
        a = b;
      }
    }
    i = j;
  }
  // The lowest place among the members represents the group. A node that place does not cover
  // counts with its own index, so an empty span also works.
  const auto first = [&](const std::vector<std::uint32_t>& g) {
    std::uint32_t f = 0xffffffffu;
    for (const std::uint32_t v : g) f = std::min(f, v < place.size() ? place[v] : v);
    return f;
  };
  // Larger groups come first, then the lower place, then the lower first member. Group numbers
  // therefore do not depend on hash values.
  std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    const std::uint32_t fa = first(a), fb = first(b);
    return fa != fb ? fa < fb : a.front() < b.front();
  });
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // The position after sorting is the group number, and sizes is filled in the same order, so
    // sizes[g] belongs to group g.
    for (std::uint32_t v : groups[g]) out.group[v] = static_cast<std::int32_t>(g);
    out.sizes.push_back(groups[g].size());
  }
  return out;
}

std::vector<std::uint32_t> hub_order(std::span<const std::uint32_t> leaves, std::size_t keep,
                                     std::span<const std::uint32_t> place) {
  std::vector<std::uint32_t> hubs;
  for (std::uint32_t v = 0; v < leaves.size(); ++v)
    if (leaves[v]) hubs.push_back(v);
  // Equal counts by place, so the kept hubs are the same on every run and for every order
  // the file named the nodes in.
  tbb::parallel_sort(hubs.begin(), hubs.end(), [&](std::uint32_t a, std::uint32_t b) {
    // With leaves {0, 3, 3, 5}, place {0, 2, 1, 3} and keep = 2, node 3 leads with 5 leaves, and
    // node 2 precedes node 1 because its place is lower; the result is {3, 2}. Unlike classify,
    // this needs a place for every hub.
    return leaves[a] != leaves[b] ? leaves[a] > leaves[b] : place[a] < place[b];
  });
  if (hubs.size() > keep) hubs.resize(keep);
  return hubs;
}

std::vector<std::vector<json::Value>> hub_rows(const store::dataset::Dataset& ds, std::span<const std::uint32_t> hubs,
                                               std::span<const std::uint32_t> leaves) {
  std::vector<std::vector<json::Value>> rows;
  for (std::uint32_t h : hubs)
    rows.push_back({json::Value(h), json::Value(store::ids::node_id_text(ds, h)), json::Value(leaves[h])});
  return rows;
}

std::vector<registry::ParamSpec> params() {
  // The limit is inclusive: with the default, a node with 64 neighbours can be grouped and one
  // with 65 cannot.
  return {registry::ParamSpec::make("connector_max_degree", registry::ParamKind::Integer, json::Value(64),
                                    "nodes with more neighbours are not grouped as connectors")
              .count()};
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const store::dataset::Dataset& ds = v.ds();
  const auto n = static_cast<std::uint32_t>(v.node_count());
  using determinism::parallel_map;

  progress::set_stage(ctx.job, "roles");
  std::vector<std::uint8_t> role =
      parallel_map<std::uint8_t>(n, [&](std::size_t u) { return node_role(v, static_cast<std::uint32_t>(u)); });
  if (ctx.job.cancelled()) return fail(DatasetError::cancelled());

  progress::set_stage(ctx.job, "symmetric projection");
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "2-core");
  std::vector<std::uint8_t> two_core = core_flags(adj, 2);
  if (ctx.job.cancelled()) return fail(DatasetError::cancelled());

  progress::set_stage(ctx.job, "leaves and connectors");
  std::vector<std::int64_t> hub = parallel_map<std::int64_t>(n, [&](std::size_t u) -> std::int64_t {
    const auto h = leaf_hub(adj, static_cast<std::uint32_t>(u));
    return h ? static_cast<std::int64_t>(*h) : -1;
  });
  // Counted in a serial loop, since many leaves can point to the same hub and would otherwise
  // write to one counter at once.
  std::vector<std::uint32_t> leaves(n, 0);
  std::uint64_t leaf_count = 0;
  for (std::int64_t h : hub)
    if (h >= 0) {
      ++leaves[static_cast<std::size_t>(h)];
      ++leaf_count;
    }
  // The declaration bounds the value; anything else a caller passes counts as 0.
  const std::uint64_t limit = params::get(ctx.params, "connector_max_degree");
  // Ranked once and used twice, for the group order and for the hub order below.
  const std::vector<std::uint32_t> place = store::dataset::id_ranks(ds);
  ConnectorGroups groups = classify(adj, limit, place);
  if (ctx.job.cancelled()) return fail(DatasetError::cancelled());

  std::uint64_t counts[4] = {0, 0, 0, 0};
  // The role is used directly as an index, so counts needs a slot for each of the four values.
  for (std::uint8_t r : role) ++counts[r];
  const std::uint64_t in_view = v.node_mask ? view::node_count(v.node_mask->words) : n;
  std::uint64_t core_size = 0;
  // Nodes outside the view are left out, in line with in_view, which counts only the nodes of the
  // mask when there is one.
  for (std::uint32_t u = 0; u < n; ++u) core_size += view::contains_node(v, u) && two_core[u];
  std::uint64_t connector_nodes = 0;
  for (std::uint64_t s : groups.sizes) connector_nodes += s;
  const std::vector<std::uint32_t> hubs = hub_order(leaves, kHubRows, place);

  using result::EntityKind;
  auto res = result::AnalysisResult::make("decompose", "roles + 2-core peeling + leaf/connector grouping",
                                          ds.directed() ? "directed roles; symmetric projection for cores and groups"
                                                        : "symmetric projection");
  // Has to be built before the role column is added, because that call moves role away.
  std::vector<std::uint8_t> core = parallel_map<std::uint8_t>(n, [&](std::size_t u) { return role[u] == Transit ? 1 : 0; });
  std::vector<std::uint32_t> group(n);
  for (std::uint32_t u = 0; u < n; ++u)
    group[u] = groups.group[u] < 0 ? 0xffffffffu : static_cast<std::uint32_t>(groups.group[u]);
  res.add_column("role", EntityKind::Node, result::Categorical{{"isolated", "source", "sink", "transit"}},
                 "source sends only, sink receives only, transit does both (self-loops ignored)", std::move(role));
  res.add_column("core", EntityKind::Node, result::Mask{}, "transit node: both receives and sends", std::move(core));
  res.add_column("two_core", EntityKind::Node, result::Mask{}, "in the 2-core of the symmetric projection",
                 std::move(two_core));
  res.add_column("leaf_hub", EntityKind::Node, result::Numeric{},
                 "row of the only neighbour of a degree-1 node (-1 otherwise)", std::move(hub));
  // Passes a copy, as hub_rows still reads leaves for the table further down.
  res.add_column("leaves", EntityKind::Node, result::Numeric{}, "degree-1 nodes attached to this node",
                 std::vector<std::uint32_t>(leaves));
  res.add_column("connector_group", EntityKind::Node, result::Partition{groups.sizes.size(), 0},
                 "group of nodes with an identical neighbour set (2+ neighbours)", std::move(group));
  // At least 1, so the shares of an empty view come out as 0 instead of dividing by zero. With 3
  // transit nodes among 12 in the view, core_share is 0.25.
  const double divisor = static_cast<double>(std::max<std::uint64_t>(in_view, 1));
  res.set_stat("sources", static_cast<double>(counts[Source]));
  res.set_stat("sinks", static_cast<double>(counts[Sink]));
  res.set_stat("transit", static_cast<double>(counts[Transit]));
  res.set_stat("isolated", static_cast<double>(counts[Isolated]));
  res.set_stat("core_share", static_cast<double>(counts[Transit]) / divisor);
  res.set_stat("two_core", static_cast<double>(core_size));
  res.set_stat("leaves", static_cast<double>(leaf_count));
  res.set_stat("leaf_share", static_cast<double>(leaf_count) / divisor);
  res.set_stat("connector_nodes", static_cast<double>(connector_nodes));
  res.set_stat("connector_groups", static_cast<double>(groups.sizes.size()));
  res.add_table(result::Table{"leaf_hubs", {"node", "id", "leaves"}, hub_rows(ds, hubs, leaves)});
  json::Value::Array largest;
  // classify numbers the groups from the largest down, so the first entries are the largest
  // without another sort.
  for (std::size_t g = 0; g < std::min(groups.sizes.size(), kSummaryGroups); ++g) largest.emplace_back(groups.sizes[g]);
  res.meta.summary = json::Value::object({{"largest_connector_groups", json::Value(std::move(largest))}});
  return res;
}

// The symmetric adjacency and, beside it, the roles, the 2-core's degrees, flags and stack,
// the leaf hubs and counts, the places in ID order, and the connector grouping: its groups,
// the hashed rows (gathered in parts grown by doubling, then joined), the identical-row
// groups (a list header each, at most one a two nodes) and their sizes; then the columns.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  const std::uint64_t keyed = sizeof(std::pair<std::uint64_t, std::uint32_t>) * n * 3;
  // A group has at least two members, hence at most n / 2 list headers and sizes, each doubled for
  // growth.
  const std::uint64_t grouping = 4 * n + keyed + 2 * 4 * n + 2 * 24 * (n / 2) + 2 * 8 * (n / 2);
  const std::uint64_t peeling = 4 * n + n + 2 * 4 * n;
  // Peeling and grouping do not hold their scratch data at the same time, so the larger one
  // counts. With 16-byte pairs and even n, peeling takes 13n, and grouping with the arrays beside
  // it 17n + 92n = 109n. Adding the roles and the last columns gives 119n bytes on top of the
  // adjacency.
  return view::symmetric_adjacency_bytes(ctx.view) + n + std::max(peeling, n + 8 * n + 4 * n + 4 * n + grouping) +
         n + 4 * n + 4 * n;
}

constinit const registry::AnalysisInterface kInterface{
    .name = "decompose",
    .title = "Core / fringe",
    .description =
        "Source/sink/transit roles, the in>0∧out>0 core, the 2-core, leaves by hub, and connector groups with identical neighbour sets",
    .param_list = &params,
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::decompose
