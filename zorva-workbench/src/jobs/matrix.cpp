// The matrix window's jobs: one community's members as an adjacency picture, and the
// edge flows between the values of a categorical property and the largest communities.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "zorva/analysis/run.h"
#include "zorva/render/community/flows.h"
#include "zorva/render/community/orderings.h"
#include "zorva/render/scene/columns.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/orders.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "kernels/range_kernels.h"

namespace zorva::workbench::jobs {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kMaxMembers = 3000;
constexpr std::size_t kValues = 8;
constexpr std::size_t kCommunities = 12;
constexpr std::uint32_t kNoColor = render::style::pack_bytes(92, 94, 105, 255);
constexpr std::uint32_t kDiagonal = render::style::pack_bytes(60, 60, 66, 255);

void paint(std::vector<std::uint8_t>& pixels, std::size_t n, std::size_t row, std::size_t col, std::uint32_t color) {
  const auto bytes = render::style::unpack_bytes(color);
  std::copy(bytes.begin(), bytes.end(), &pixels[(row * n + col) * 4]);
}

// The most the drill-down holds for `n` members with `out_edges` edges leaving them: the
// picture, each member's place, list and lookup entry, and each edge among them as a pair
// and twice in the lists, as growing vectors hold them (up to twice their size).
std::uint64_t matrix_bytes(std::uint64_t n, std::uint64_t out_edges) {
  constexpr std::uint64_t kPerMember = 4 + 64 + sizeof(std::vector<std::uint64_t>) + 4 * sizeof(std::uint64_t);
  constexpr std::uint64_t kPerEdge = 2 * (2 * sizeof(std::uint64_t)) + 2 * (2 * sizeof(std::uint64_t));
  return n * n * 4 + n * kPerMember + out_edges * kPerEdge;
}

}  // namespace

DatasetResult<JobMessage> group_matrix(const MatrixInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "members and their edges");
  const store::dataset::Dataset& ds = *input.dataset;
  const render::scene::CategoryLookup& grouping = *input.grouping;
  const std::string name =
      input.code < grouping.labels.size() ? grouping.labels[input.code] : fmt::format("#{}", input.code);
  // The members as their list grows, then the picture, the lookup and the edges among them.
  const auto counted = grouping.counts.find(input.code);
  auto held = admit_job_memory(input.budget,
                               2 * sizeof(std::uint32_t) * (counted == grouping.counts.end() ? 0 : counted->second),
                               fmt::format("the matrix of {}", name));
  if (!held) return fail(std::move(held.error()));
  std::vector<std::uint32_t> members;
  kernels::collect_members(0, static_cast<std::uint32_t>(grouping.codes.size()), grouping.codes, input.code, members);
  if (members.size() > kMaxMembers)
    return fail(DatasetError::validation(
        fmt::format("{} has {} members; the matrix drill-down takes up to 3 000", name, count_text(members.size()))));
  std::uint64_t out_edges = 0;
  for (const std::uint32_t v : members) out_edges += ds.out_index.row_neighbours(v).size();
  if (auto grown = held->grow_to(matrix_bytes(members.size(), out_edges)); !grown)
    return fail(std::move(grown.error()));
  const auto local = kernels::position_index(members, 0);
  const std::size_t n = members.size();
  std::vector<std::vector<std::uint64_t>> adjacency(n);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::size_t k = 0; k < n; ++k) {
    for (const std::uint32_t t : ds.out_index.row_neighbours(members[k])) {
      const auto it = local.find(t);
      if (it == local.end()) continue;
      const std::uint64_t j = it->second;
      pairs.emplace_back(k, j);
      adjacency[k].push_back(j);
      adjacency[j].push_back(k);
    }
  }
  // An undirected edge fills both of its cells, and the order its file wrote it in leaves
  // neither the lists nor the picture.
  const bool directed = ds.directed();
  if (!directed)
    for (auto& list : adjacency) std::sort(list.begin(), list.end());
  const render::community::Ordering order = render::community::rcm_order(adjacency);
  std::vector<std::uint64_t> place(n);
  for (std::size_t p = 0; p < n; ++p) place[order.order[p]] = p;
  const auto color = grouping.colors.find(input.code);
  const std::uint32_t rgb = color == grouping.colors.end() ? kNoColor : render::style::with_alpha(color->second, 255);

  auto matrix = std::make_shared<MatrixResult>();
  matrix->code = input.code;
  matrix->pixels.assign(n * n * 4, 0);
  for (std::size_t p = 0; p < n; ++p) paint(matrix->pixels, n, p, p, kDiagonal);
  for (const auto& [k, j] : pairs) {
    paint(matrix->pixels, n, place[k], place[j], rgb);
    if (!directed) paint(matrix->pixels, n, place[j], place[k], rgb);
  }
  matrix->members.reserve(n);
  for (std::size_t p = 0; p < n; ++p) matrix->members.push_back(members[order.order[p]]);
  matrix->edge_count = pairs.size();
  return JobMessage{msg::CommunityMatrix{std::move(matrix), input.dataset}};
}

DatasetResult<JobMessage> attribute_flows(const FlowsInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "edge flows between attribute values and communities");
  const store::dataset::Dataset& ds = *input.dataset;
  const render::style::Source source = render::style::Source::parse("prop:" + input.attribute);
  // The property's codes, then each node's two buckets and each thread's two tables of
  // counts as the edges are counted.
  const std::uint64_t threads = analysis::registry::run_threads();
  const std::uint64_t tables = (threads + 1) * (kValues + 1) * (kCommunities + 1) * 2 * sizeof(std::uint64_t);
  auto held = admit_job_memory(
      input.budget, render::columns::resolved_bytes(ds, source) + 2 * ds.node_count() * sizeof(std::uint32_t) + tables,
      fmt::format("the flows of `{}` over {} nodes", input.attribute, ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  auto resolved = render::columns::resolve(ds, source, held->copies());
  if (!resolved) return fail(std::move(resolved.error()));
  const render::columns::Categories* values = *resolved ? (*resolved)->categories() : nullptr;
  if (!values) return fail(DatasetError::validation(fmt::format("`{}` is not categorical", input.attribute)));

  std::unordered_map<std::uint32_t, std::uint64_t> value_counts;
  for (const std::uint32_t c : values->codes)
    if (c != kNone) ++value_counts[c];
  auto kept_values = orders::sorted_by_count(value_counts);
  if (kept_values.size() > kValues) kept_values.resize(kValues);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sizes(input.grouping->counts.begin(),
                                                              input.grouping->counts.end());
  std::stable_sort(sizes.begin(), sizes.end(), orders::by_count);
  if (sizes.size() > kCommunities) sizes.resize(kCommunities);

  render::community::Classification by_value{values->codes, {}, kept_values.size() + 1};
  render::community::Classification by_community{input.grouping->codes, {}, sizes.size() + 1};
  auto flows = std::make_shared<FlowsResult>();
  for (std::size_t i = 0; i < kept_values.size(); ++i) {
    const std::uint32_t c = kept_values[i].first;
    by_value.bucket_of[c] = i;
    flows->value_names.push_back(c < values->names.size() ? values->names[c] : fmt::format("#{}", c));
  }
  flows->value_names.push_back("other / none");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    by_community.bucket_of[sizes[i].first] = i;
    flows->communities.push_back(sizes[i].first);
  }
  auto counted = render::community::count_flows(ds, by_value, by_community, 0, ds.edge_count(), 16384);
  if (!counted) return fail(std::move(counted.error()));
  flows->value_to_community = std::move(counted->source_attribute);
  flows->community_to_value = std::move(counted->source_community);
  flows->directed = ds.directed();
  if (!flows->directed) {
    // An undirected edge runs both ways: each side counts it from either end, so the two
    // tables are each other's transpose, whichever end the file wrote first.
    const std::size_t nv = kept_values.size() + 1, nc = sizes.size() + 1;
    for (std::size_t v = 0; v < nv; ++v)
      for (std::size_t c = 0; c < nc; ++c) {
        const std::uint64_t both = flows->value_to_community[v * nc + c] + flows->community_to_value[c * nv + v];
        flows->value_to_community[v * nc + c] = flows->community_to_value[c * nv + v] = both;
      }
  }
  return JobMessage{msg::AttributeFlows{input.key, std::move(flows)}};
}

}  // namespace zorva::workbench::jobs
