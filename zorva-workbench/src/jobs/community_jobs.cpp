// The data behind the canvas's group displays: the region grid of the view, the
// community meta-graph, the edge counts between meta-nodes and the exact aggregated edges.
#include <fmt/format.h>

#include <algorithm>

#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "kernels/range_kernels.h"

namespace zorva::workbench::jobs {

DatasetResult<JobMessage> region_grid(const RegionsInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "sample the view into a region grid");
  // Null when there is no scene or it has no categories; the colour function below then uses its
  // fallback for all codes.
  const render::scene::CategoryLookup* grouping =
      input.scene && input.scene->categories ? input.scene->categories.get() : nullptr;
  // Looks the community code up in the scene's category colours, so regions match the nodes drawn
  // with them. A code without an entry gets one fixed colour instead of failing the job.
  const auto color = [grouping](std::uint32_t code) {
    if (grouping) {
      const auto it = grouping->colors.find(code);
      if (it != grouping->colors.end()) return render::style::unpack_rgba(it->second);
    }
    return render::style::unpack_rgba(render::style::pack_bytes(92, 94, 105, 153));
  };
  render::community::RegionParams params;
  params.rect = input.rect;
  params.cols = input.cols;
  params.rows = input.rows;
  params.budget = 2'000'000;
  params.max_labels = 24;
  params.min_label_cells = 12;
  const render::scene::SceneIndex& layout = *input.positions;
  auto grid = render::community::region_grid(*layout.spatial, *layout.positions, *input.codes, params, color);
  if (!grid) return fail(std::move(grid.error()));
  return JobMessage{
      msg::CommunityRegions{input.key, std::make_shared<const render::community::RegionGrid>(std::move(*grid))}};
}

DatasetResult<JobMessage> contract_communities(const MetaGraphInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "contract communities");
  // The smallest community size passed on grows with the graph: up to 599,999 nodes it is 2, at
  // 1,000,000 it is 5.
  const std::uint64_t min_size = std::max<std::uint64_t>(2, input.dataset->node_count() / 200000);
  auto graph = render::community::contract(*input.dataset, *input.positions->positions, *input.codes, min_size, 5000,
                                           budget::MemoryBudget::given_or_available(input.budget));
  if (!graph) return fail(job_refusal(std::move(graph.error())));
  return JobMessage{msg::MetaGraph{input.key, std::make_shared<const render::community::MetaGraph>(std::move(*graph))}};
}

DatasetResult<JobMessage> group_edge_counts(const MetaNodeEdgesInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "count edges between groups");
  std::vector<const BitSet*> members;
  // Takes the first 64 groups and ignores the rest. A group's position here is its row and column
  // in the k x k counts, so the order of the input must be kept.
  for (std::size_t i = 0; i < input.members.size() && i < 64; ++i) members.push_back(input.members[i].get());
  auto counts = std::make_shared<MetaEdgeCounts>();
  counts->k = static_cast<std::uint32_t>(members.size());
  counts->counts = kernels::meta_edge_counts(input.dataset->src.values(), input.dataset->dst.values(), members);
  // An undirected pair has one count: the edges joining the two groups, whichever end each
  // edge's file wrote first.
  if (!input.dataset->directed()) {
    const std::size_t k = counts->k;
    // Visits each pair once, with i below j, and stores the sum of both cells in both. For k = 2,
    // counts 5, 3, 4, 2 become 5, 7, 7, 2. The diagonal is left alone, and visiting a pair twice
    // would double it.
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = i + 1; j < k; ++j)
        counts->counts[i * k + j] = counts->counts[j * k + i] = counts->counts[i * k + j] + counts->counts[j * k + i];
  }
  return JobMessage{msg::MetaNodeEdges{input.generation, std::move(counts)}};
}

DatasetResult<JobMessage> aggregate_edges(const AggregateEdgesInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, fmt::format("exact directed counts at depth {}", input.depth));
  std::optional<render::filter::WindowSelection> selection;
  // Copies the selection into the optional that the call below takes; a null input leaves it
  // empty, meaning no selection.
  if (input.selection) selection = *input.selection;
  // The call is made for its effect on input.positions: the counts are not returned here, and the
  // message sent afterwards carries no data, just the news that they are ready.
  if (auto r = render::scene::admit_aggregated_edges(*input.positions, input.depth, selection,
                                                     budget::MemoryBudget::given_or_available(input.budget));
      !r)
    return fail(job_refusal(std::move(r.error())));
  return JobMessage{msg::GroupEdgesReady{}};
}

}  // namespace zorva::workbench::jobs
