// The community-first layout of a whole dataset: communities from the grouping, the
// community graph, the discs, then the large communities one after another and the small
// ones in parallel.
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/community/leiden.h"
#include "zorva/analysis/view.h"
#include "zorva/base/rng.h"
#include "community/community.h"
#include "zorva/layout/solvers/snap_run.h"

namespace zorva::layout::community {

namespace {

// Marks a node without a group in the grouping's codes and a node outside the current community in
// `member_map`, so no real community or local index may reach this value.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// SNAP-tFDP runs of at least this many members report progress and may use the pool.
constexpr std::uint64_t kMainMembers = 20000;

}  // namespace

// Each failure or cancellation returns an error and no partial positions. The discs come before
// any member layout because the members are fitted to the final radii, which the hyperbolic map
// may shrink.
DatasetResult<CommunityLayout> layout_community_first(const store::dataset::Dataset& ds, std::uint64_t seed,
                                                      const CommunityParams& cp, const LayoutRunContext& ctx) {
  const std::size_t n = ds.node_count();
  // Before anything is made: the working graph over the symmetric projection's entries and
  // the community graph aggregated from it (offsets, neighbours, weights, self-loops and
  // sizes each), every node's community, members, order and placed position, and the
  // largest communities' SNAP-tFDP runs, which admit their own; and what reading the
  // grouping holds (its codes are the communities).
  const std::uint64_t ends = ds.sym_projection.neighbours.count();
  // The factor 2 covers the working graph and the aggregated one, taking the latter at its
  // largest, one community per node. With 1000 nodes and 10000 entries this is 2 * (24000 + 80000)
  // = 208000 bytes.
  const std::uint64_t graphs = 2 * (std::uint64_t{n} * (8 + 8 + 8) + ends * (4 + 4));
  const std::uint64_t per_node = 8 + 4 + 8 + 4 + 4 + 2 * sizeof(Position) + 1 + sizeof(double);
  const std::uint64_t grouping = analysis::groups::resolve_bytes(ds, cp.partition);
  auto held = budget::MemoryBudget::admit(ctx.budget, graphs + std::uint64_t{n} * per_node + ends * 8 + grouping,
                                          "the community-first layout's graphs");
  if (!held) return fail(std::move(held.error()));
  progress::set_stage(ctx.progress, "community graph");
  auto groups = analysis::groups::resolve(ds, cp.partition, {ctx.budget, "the layout's partition"});
  if (!groups) return fail(std::move(groups.error()));

  // Codes below G stay; every node without a group becomes a community of its own.
  const std::size_t G = groups->count();
  // A reference, so the loop below renumbers the grouping's own codes in place and `groups` has to
  // outlive every use of `community`.
  std::vector<std::uint32_t>& community = groups->codes;
  std::uint64_t C = G;
  for (std::size_t v = 0; v < n; ++v) {
    // Tested before the range check, since kNone would also count as a code past G. With G = 3,
    // the first two ungrouped nodes in node order become communities 3 and 4.
    if (community[v] == kNone) {
      community[v] = static_cast<std::uint32_t>(C++);
    } else if (community[v] >= G) {
      return fail(DatasetError::validation(
          fmt::format("grouping `{}` gives node {} the code {} of only {} groups", cp.partition, v, community[v], G)));
    }
  }
  // C is counted in 64 bits, so a count too large for the 32-bit codes written above is still seen
  // here, before any of them is used as an index.
  if (C >= kNone) return fail(DatasetError::limit(fmt::format("{} communities do not fit 32-bit numbers", C)));

  CommunityGraph cg;
  {
    const store::dataset::DatasetHandle handle(store::dataset::DatasetHandle(), &ds);
    const analysis::view::SymmetricAdjacency adj = analysis::view::symmetric_adjacency(analysis::view::whole(handle));
    // The sizes and the adjacency are moved out and the arc weights stay behind in `agg`. The
    // block ends the life of the adjacency and the rest of the aggregate before the discs are
    // placed.
    analysis::leiden::LeidenGraph agg = analysis::leiden::aggregate(analysis::leiden::working_graph(adj, false),
                                                                    community, static_cast<std::uint32_t>(C));
    cg.size = std::move(agg.node_sizes);
    cg.offsets = std::move(agg.offsets);
    cg.neighbours = std::move(agg.neighbours);
  }
  cg.radius.resize(C);
  for (std::size_t c = 0; c < C; ++c) cg.radius[c] = disc_radius(cg.size[c], cp.spread);

  const DiscPlacement discs = place_communities(cg, cp.sgd_epochs, cp.hyperbolic, seed, ctx.progress);
  if (progress::cancelled(ctx.cancel)) return fail(DatasetError::cancelled());

  // Members by community, ascending node order inside each.
  std::vector<std::uint64_t> offsets(C + 1, 0);
  // Counts go one slot to the right so that the running sum turns them into start offsets. Codes
  // {1, 0, 1} give {0, 1, 2}, then {0, 1, 3}.
  for (std::size_t v = 0; v < n; ++v) ++offsets[community[v] + 1];
  for (std::size_t c = 0; c < C; ++c) offsets[c + 1] += offsets[c];
  std::vector<std::uint32_t> members(n);
  {
    // A copy of the starts serves as write cursors, leaving `offsets` intact. Visiting nodes in
    // ascending order sorts each slice, which the binary search in `local_row` depends on.
    std::vector<std::uint64_t> at(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t v = 0; v < n; ++v) members[at[community[v]]++] = v;
  }
  const auto member_count = [&](std::size_t c) { return offsets[c + 1] - offsets[c]; };
  const auto members_of = [&](std::size_t c) {
    return std::span<const std::uint32_t>(members).subspan(offsets[c], member_count(c));
  };

  auto roles = role_values(ds, cp.radial);
  // Two layers to tell apart: a missing outer value is an error, while an empty inner optional
  // means that no radial role was asked for.
  if (!roles) return fail(std::move(roles.error()));

  CommunityLayout out;
  out.positions.assign(n, Position{0.0f, 0.0f});
  out.status.assign(n, 0);

  std::vector<std::uint32_t> order(C);
  std::iota(order.begin(), order.end(), 0u);
  // Communities of equal size stay in ascending number, so the order depends on nothing but the
  // counts. Large communities form a prefix: sizes 50, 20 and 5 with a minimum of 20 give `large`
  // = 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return member_count(a) > member_count(b); });
  std::size_t large = 0;
  while (large < C && member_count(order[large]) >= cp.snap_min_nodes) ++large;

  const auto large_stage = [&] {
    progress::set_stage(ctx.progress, fmt::format("lay out {} large communities", large), large, "communities");
  };
  large_stage();
  bool gpu_used = false;
  const EpochRunner* gpu = ctx.gpu != nullptr && ctx.gpu->epoch_runner ? &ctx.gpu->epoch_runner : nullptr;
  const graph::Topology topo = topology_of(ds);
  const SnapParams snap_defaults{};  // the snap-tfdp defaults
  // One map serves all large communities in turn. Each run fills in its own members and clears
  // them afterwards, so the cost per run follows the community's size and not n.
  std::vector<std::uint32_t> member_map(large > 0 ? n : 0, kNone);
  for (std::size_t k = 0; k < large; ++k) {
    const std::uint32_t c = order[k];
    if (progress::cancelled(ctx.cancel)) return fail(DatasetError::cancelled());
    if (ctx.progress != nullptr) ctx.progress->set_done(k);
    const auto mine = members_of(c);
    if (mine.empty()) continue;
    for (std::size_t i = 0; i < mine.size(); ++i) member_map[mine[i]] = static_cast<std::uint32_t>(i);
    // The seed is mixed with the community number, not with its rank k, so a change in the size
    // order alone leaves a community's seed as it was.
    auto r = run_snap(topo, mine, member_map, snap_defaults, rng::mix_seed(seed, c),
                      mine.size() >= kMainMembers, ctx, gpu, gpu_used, std::nullopt);
    if (!r) return fail(std::move(r.error()));
    // Without this reset the next community would take these nodes for its own members, with stale
    // local indices.
    for (const std::uint32_t v : mine) member_map[v] = kNone;
    large_stage();
    std::vector<Position>& pos = r->positions;
    // Fitting comes first because it moves the mean to the origin, and the radial pull measures
    // its distances from there.
    fit_to_disc(pos, discs.radii[c]);
    if (*roles) radial_pull(pos, mine, **roles, discs.radii[c], cp.radial_strength);
    for (std::size_t i = 0; i < mine.size(); ++i) {
      out.positions[mine[i]] = Position{discs.centres[c][0] + pos[i][0], discs.centres[c][1] + pos[i][1]};
    }
  }

  progress::set_stage(ctx.progress, "lay out small communities");
  // The spans and pointers borrow vectors of this function, which must stay alive and unresized
  // until the parallel loop has ended.
  SmallShared shared;
  shared.ds = &ds;
  shared.offsets = offsets;
  shared.members = members;
  shared.radii = discs.radii;
  shared.roles = *roles ? &**roles : nullptr;
  shared.radial_strength = cp.radial_strength;
  shared.seed = seed;
  shared.cancel = ctx.cancel;
  const std::size_t small = C - large;
  std::vector<std::vector<Position>> placed(small);
  // Each task writes its own slot of `placed` and reads the shared data, so no lock is needed and
  // the outcome does not depend on which thread takes which community.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, small, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) placed[i] = layout_small_community(order[large + i], shared);
  });
  // Checked before the results are used: a multilevel run that stops early leaves its members
  // stacked on the centre, and such a drawing must not pass for a finished one.
  if (progress::cancelled(ctx.cancel)) return fail(DatasetError::cancelled());
  for (std::size_t i = 0; i < small; ++i) {
    const std::uint32_t c = order[large + i];
    const auto mine = members_of(c);
    // A community of one gets this status whether it came from the grouping or was made above for
    // an ungrouped node.
    if (mine.size() == 1) out.status[mine[0]] = kStatusAlone;
    for (std::size_t k = 0; k < mine.size() && k < placed[i].size(); ++k) {
      out.positions[mine[k]] = Position{discs.centres[c][0] + placed[i][k][0], discs.centres[c][1] + placed[i][k][1]};
    }
  }

  // Last check over all stages, so that a NaN or infinity from any of them becomes an error and
  // does not reach the caller as a position.
  if (n > 0 && !all_finite(out.positions)) {
    return fail(DatasetError::other("community-first layout produced non-finite coordinates"));
  }
  json::Value radial;
  if (cp.radial) radial = json::Value(std::string(json::Codec<RadialRole>::desc.text(*cp.radial)));
  out.report = json::Value::object({{"communities", C},
                                    {"community_graph_pieces", discs.pieces},
                                    {"gpu", gpu_used},
                                    {"hyperbolic", cp.hyperbolic},
                                    {"large_communities", static_cast<std::uint64_t>(large)},
                                    {"partition", cp.partition},
                                    {"radial", std::move(radial)}});
  return out;
}

}  // namespace zorva::layout::community
