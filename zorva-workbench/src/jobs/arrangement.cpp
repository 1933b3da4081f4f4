// The subgraph the arrangement window draws (hive plot, BioFabric): the node set or focus
// cut to its best-connected nodes, or the largest communities of the meta-graph.
#include <fmt/format.h>

#include <algorithm>

#include "zorva/render/community/meta_graph.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/orders.h"
#include "kernels/range_kernels.h"

namespace zorva::workbench::jobs {

namespace {

constexpr std::size_t kMaxNodes = 2000;
constexpr std::size_t kMaxEdges = 40000;
constexpr std::uint64_t kMaxCommunities = 200;
constexpr std::uint32_t kGrey = render::style::pack_bytes(153, 153, 153, 255);
constexpr std::uint32_t kNoColor = render::style::pack_bytes(92, 94, 105, 153);

// What the cut holds beyond its edges for each node it keeps: the node and its colour, its
// place in the lookup, and its ID as text.
constexpr std::uint64_t kPerKeptNode = 4 + 4 + 64 + sizeof(std::string) + 32;

DatasetResult<void> node_scope(const ArrangementInput& input, std::vector<std::uint32_t> nodes, ArrangementResult& out) {
  const store::dataset::Dataset& ds = *input.dataset;
  // The node list, and while it is sorted by degree its keyed copy and the sort's buffer.
  const std::uint64_t keyed = nodes.size() * (sizeof(std::uint32_t) + 2 * sizeof(std::pair<std::uint64_t, std::uint32_t>));
  auto held = admit_job_memory(input.budget, keyed, fmt::format("the arrangement of {} nodes", nodes.size()));
  if (!held) return fail(std::move(held.error()));
  orders::sort_by_total_degree(nodes, ds, false);
  out.truncated = nodes.size() > kMaxNodes;
  if (out.truncated) nodes.resize(kMaxNodes);
  const std::uint64_t kept = nodes.size() * kPerKeptNode;
  if (auto grown = held->grow_to(keyed + kept); !grown) return fail(std::move(grown.error()));
  const auto position = kernels::position_index(nodes, 0);
  out.directed = ds.directed();
  // Node k's edges to the nodes after it (any other node, when directed). An undirected
  // edge is taken once, at its end listed first, whichever end its file wrote first.
  const auto each_edge = [&](std::size_t k, const auto& take) {
    for (const auto* index : {&ds.out_index, &ds.in_index}) {
      if (out.directed && index == &ds.in_index) break;
      for (const std::uint32_t t : index->row_neighbours(nodes[k])) {
        const auto it = position.find(t);
        if (it != position.end() && (out.directed ? it->second != k : it->second > k)) take(it->second);
      }
    }
  };
  for (std::size_t k = 0; k < nodes.size() && out.edges.size() <= kMaxEdges; ++k) {
    // Counted first, so that the list grows only once it is admitted, with its old copy
    // while it moves.
    std::uint64_t more = 0;
    each_edge(k, [&](std::uint64_t) { ++more; });
    if (out.edges.size() + more > out.edges.capacity()) {
      const std::uint64_t capacity = std::max<std::uint64_t>(out.edges.size() + more, 2 * out.edges.capacity());
      const std::uint64_t bytes = (capacity + out.edges.capacity()) * sizeof(ArrangementEdge);
      if (auto grown = held->grow_to(keyed + kept + bytes); !grown) return fail(std::move(grown.error()));
      out.edges.reserve(capacity);
    }
    const std::size_t first = out.edges.size();
    each_edge(k, [&](std::uint64_t to) { out.edges.push_back({k, to, 1}); });
    // Each node's edges in the order of their other ends.
    if (!out.directed)
      std::sort(out.edges.begin() + static_cast<std::ptrdiff_t>(first), out.edges.end(),
                [](const ArrangementEdge& a, const ArrangementEdge& b) { return a.to < b.to; });
  }
  if (out.edges.size() > kMaxEdges) out.edges.resize(kMaxEdges);
  out.label = fmt::format("{} nodes, {} edges", nodes.size(), out.edges.size());
  out.items.reserve(nodes.size());
  for (const std::uint32_t v : nodes) {
    out.items.push_back(store::ids::node_id_text(ds, v));
    out.colors.push_back(input.scene ? render::style::pack_rgba(render::scene::node_color(*input.scene, v)) : kGrey);
  }
  out.nodes = std::move(nodes);
  return {};
}

DatasetResult<void> community_scope(const ArrangementInput& input, ArrangementResult& out) {
  if (!input.meta_graph) return fail(DatasetError::validation("no meta-graph"));
  const render::community::MetaGraph& graph = *input.meta_graph;
  const std::uint64_t k = std::min<std::uint64_t>(kMaxCommunities, graph.nodes.size());
  out.truncated = graph.nodes.size() > k;
  out.directed = input.dataset->directed();
  std::uint64_t edges = 0;
  for (const auto& e : graph.edges)
    if (e.a < k && e.b < k) edges += out.directed ? (e.forward != 0) + (e.backward != 0) : 1;
  auto held = admit_job_memory(input.budget, edges * sizeof(ArrangementEdge) + k * kPerKeptNode,
                               fmt::format("the arrangement of {} communities", k));
  if (!held) return fail(std::move(held.error()));
  out.edges.reserve(edges);
  for (const auto& e : graph.edges) {
    if (e.a >= k || e.b >= k) continue;
    // The two counts of an undirected pair are only the orders its edges were written in.
    if (!out.directed) {
      out.edges.push_back({e.a, e.b, e.forward + e.backward});
      continue;
    }
    if (e.forward != 0) out.edges.push_back({e.a, e.b, e.forward});
    if (e.backward != 0) out.edges.push_back({e.b, e.a, e.backward});
  }
  out.label = fmt::format("{} largest communities, {} connections", k, out.edges.size());
  const render::scene::CategoryLookup* grouping =
      input.scene && input.scene->categories ? input.scene->categories.get() : nullptr;
  for (std::uint64_t i = 0; i < k; ++i) {
    const std::uint32_t code = graph.nodes[i].group;
    const bool named = grouping && code < grouping->labels.size();
    out.items.push_back(named ? grouping->labels[code] : fmt::format("#{}", code));
    if (!grouping) {
      out.colors.push_back(kGrey);
    } else {
      const auto it = grouping->colors.find(code);
      out.colors.push_back(it == grouping->colors.end() ? kNoColor : it->second);
    }
  }
  return {};
}

}  // namespace

DatasetResult<JobMessage> collect_subgraph(const ArrangementInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "collect the subgraph");
  auto graph = std::make_shared<ArrangementResult>();
  if (auto ok = input.nodes ? node_scope(input, *input.nodes, *graph) : community_scope(input, *graph); !ok)
    return fail(std::move(ok.error()));
  return JobMessage{msg::ArrangementReady{input.key, std::move(graph)}};
}

}  // namespace zorva::workbench::jobs
