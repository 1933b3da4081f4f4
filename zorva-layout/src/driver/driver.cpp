/*
 * Turns a dataset and a layout request into one position and one status byte per node, plus
 * metadata describing the run. The request is checked first, and memory for the node tables is
 * admitted before any are built. Community-first requests then go to their own solver on the whole
 * graph. The others have their fringe stripped if asked, are split into weak components, solved
 * and centred one component at a time, and packed into one drawing. Category regions and anchor
 * alignment then move the finished positions, in that order. Components share one read-only record
 * of borrowed tables, so those tables must stay alive and unchanged while the solvers run.
 */
#include "zorva/layout/driver/driver.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/analysis/view.h"
#include "zorva/base/geometry.h"
#include "zorva/base/rng.h"
#include "community/community.h"
#include "solvers/pack.h"
#include "solvers/report_number.h"
#include "zorva/store/ids.h"
#include "zorva/store/props.h"

namespace zorva::layout {

namespace {

// Fills two roles: the local index of a node that has none, such as a stripped node in
// `core_local`, and the group code of a node that belongs to no category.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

using meta::AlgorithmId;

// Uses the aliasing constructor with an empty owner, so the pointer is non-null but owns nothing
// and never deletes the dataset. The caller's dataset must outlive every view built on the handle.
std::shared_ptr<const Dataset> borrow(const Dataset& ds) {
  return std::shared_ptr<const Dataset>(std::shared_ptr<const Dataset>(), &ds);
}

}  // namespace

// A name given in the request wins unchanged. Otherwise the algorithm's id is used, with the same
// "+leaves" suffix whether leaves, connectors or both are stripped, so those variants of one
// algorithm share a default slot.
std::string default_slot_name(const LayoutParams& params) {
  if (params.slot_name) return *params.slot_name;
  std::string name(meta::algorithm_id(params.algorithm.id()));
  if (params.fringe.strip_leaves || params.fringe.strip_connectors) name += "+leaves";
  return name;
}

// Depends on the run seed and the component number alone, so a component gets the same seed
// whichever worker takes it and in whatever order. Renumbering the components would change their
// seeds.
std::uint64_t component_seed(std::uint64_t seed, std::uint64_t c) { return rng::mix_seed(seed, c); }

// Moves the mean of the positions to the origin and measures the radius from there, which is what
// packing needs to treat a component as a disc. The points (0,0) and (2,0) have mean (1,0), become
// (-1,0) and (1,0), and give radius 1 + 0.5 = 1.5.
Centred center_component(std::vector<Position> positions) {
  const std::size_t h = positions.size();
  float sx = 0.0f;
  float sy = 0.0f;
  for (const Position& p : positions) {
    sx += p[0];
    sy += p[1];
  }
  // The floor of 1 keeps an empty component from dividing by zero.
  const float d = static_cast<float>(std::max<std::size_t>(h, 1));
  const float mx = sx / d;
  const float my = sy / d;
  float r = 0.0f;
  for (Position& p : positions) {
    p[0] -= mx;
    p[1] -= my;
    const float dist = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    // A NaN distance is passed over, so the radius stays a number even when a coordinate is not.
    if (!std::isnan(dist)) r = std::max(r, dist);
  }
  // The added 0.5 gives even a lone node, whose farthest distance is 0, a disc with some extent to
  // pack.
  return Centred{std::move(positions), r + 0.5f};
}

// ---- one component ------------------------------------------------------------------

namespace {

// The result for one component. Positions follow the component's slice of the member list: core
// nodes first, then stripped ones once they are re-inserted. The status stands for the core nodes
// only; `place_components` gives the stripped ones their own.
struct ComponentLayout {
  std::vector<Position> positions;
  std::uint8_t status = kStatusFine;
  json::Value report;
};

// What every component of one run shares.
struct RunShared {
  // The pointers and spans here borrow from locals of `run` and from its arguments. Tasks on
  // several threads read them at the same time, so nothing may resize or rewrite the tables behind
  // them until every component is done.
  const Dataset* ds = nullptr;
  const LayoutParams* params = nullptr;
  const LayoutRunContext* ctx = nullptr;
  graph::Topology topo;
  std::span<const std::uint32_t> members;
  // One entry more than there are components: component c owns `members[offsets[c]]` up to, but
  // not including, `members[offsets[c + 1]]`.
  std::span<const std::uint64_t> offsets;
  // At most the size of the component's slice; the difference is the number of its stripped nodes.
  std::span<const std::uint64_t> core_counts;
  // Index of a node among its component's core nodes, `kNone` for a stripped node. `full_local`
  // counts the stripped nodes too and agrees with this one for core nodes.
  std::span<const std::uint32_t> core_local;
  std::span<const std::uint32_t> full_local;
  // Empty when the request names no weight field, otherwise one value per edge row.
  std::span<const double> weights;
  // Null when nothing was stripped; the leaf lists and connector groups are read only when it is
  // set.
  const fringe::FringePlan* plan = nullptr;
  const fringe::LeafLists* leaf_lists = nullptr;
  std::span<const std::vector<std::uint32_t>> groups_of;
  // Handed to the SNAP and graph-NE solver only. A multilevel run meets the anchor just once, in
  // the alignment after packing.
  std::optional<SnapAnchor> anchor;
  // Points at a flag in `run`, which the metadata step reads after all components are done to word
  // the backend.
  bool* gpu_used = nullptr;
};

// Solves the core nodes of component c with the requested algorithm, then puts its stripped nodes
// back around them. `main` is set for component 0 alone and unlocks the GPU, the multilevel level
// report and the extra memory admission. The positions come back uncentred; the caller centres and
// packs them.
DatasetResult<ComponentLayout> layout_component(const RunShared& s, std::size_t c, bool main) {
  const std::uint64_t k = s.core_counts[c];
  const auto core = s.members.subspan(s.offsets[c], k);
  ComponentLayout out;
  // One core node has no forces to solve, so it sits at the origin and no solver is called. It
  // still goes through the re-insertion below, so a star whose leaves were all stripped gets them
  // back around this single point.
  if (k == 1) {
    out.positions = {Position{0.0f, 0.0f}};
    out.status = kStatusPacked;
  } else {
    const std::uint64_t seed_c = component_seed(s.params->seed, c);
    const auto& alg = s.params->algorithm;
    // Declared outside the branch so that the reservation lasts through the solve and not merely
    // through the admission check.
    std::optional<budget::Reservation> held;
    if (alg.index() == 0) {
      const MultilevelParams& ml = std::get<0>(alg);
      // The largest component's levels and solves, before its rows are read.
      if (main && k > s.params->small_component) {
        auto r = budget::MemoryBudget::admit(s.ctx->budget, multilevel::run_bytes(k, graph::incident_ends(s.topo, core), ml.coarsen),
                                             "the layout's levels");
        if (!r) return fail(std::move(r.error()));
        held = std::move(*r);
      }
      // The solver sees local numbers 0 to k - 1, not dataset node numbers. `core_local` does the
      // translation, and its order matches `core`, so position i of the result belongs to
      // `core[i]`.
      LayoutGraph g = graph::from_component(s.topo, core, s.core_local, s.weights);
      if (k > s.params->small_component) {
        // The solver is used only if the context has a GPU and that GPU offers a level solver;
        // otherwise null leaves the work on the CPU.
        const multilevel::LevelSolver* gpu =
            main && s.ctx->gpu != nullptr && s.ctx->gpu->level_solver ? &s.ctx->gpu->level_solver : nullptr;
        auto r = multilevel::run(std::move(g), ml.force, ml.coarsen, s.params->seed, ml.schedule, seed_c,
                                 s.ctx->cancel, gpu, main, s.ctx->progress, s.ctx->budget);
        if (!r) return fail(std::move(r.error()));
        out.positions = std::move(r->positions);
        // For a multilevel component the status byte carries the refined level the solver reports,
        // not one of the fixed status constants.
        out.status = r->refined_level;
        // Only the main component's report reaches the metadata, so the others skip the cost of
        // building one.
        if (main) {
          json::Value::Array steps, levels;
          for (const auto& st : r->coarsening) steps.push_back(multilevel::level_json(st));
          for (const auto& lv : r->levels) levels.push_back(lv.to_json());
          out.report = json::Value::object({{"coarsening", json::Value(std::move(steps))},
                                            {"coarsen_stop", r->coarsen_stop},
                                            {"levels", json::Value(std::move(levels))}});
          if (gpu != nullptr) *s.gpu_used = true;
        }
      } else {
        out.positions = multilevel::layout_small(g, ml.force, seed_c, 200);
        // The small solver returns bare positions with no error channel, so bad coordinates are
        // caught here, before they can spoil the centring and the packing.
        if (!all_finite(out.positions)) return fail(DatasetError::other("solver produced non-finite coordinates"));
      }
    } else if (const SnapParams* sp = s.params->snap()) {
      const EpochRunner* gpu =
          main && s.ctx->gpu != nullptr && s.ctx->gpu->epoch_runner ? &s.ctx->gpu->epoch_runner : nullptr;
      const bool graph_ne = s.params->algorithm.id() == meta::AlgorithmId::GraphNe;
      // The same solver serves SNAP-tFDP and graph-NE; the algorithm id picks only the progress
      // text here, while the forces follow the parameters in `sp`.
      auto r = run_snap(s.topo, core, s.core_local, *sp, seed_c, main, *s.ctx, gpu, *s.gpu_used, s.anchor,
                        graph_ne ? "graph-NE epochs" : "SNAP-tFDP epochs");
      if (!r) return fail(std::move(r.error()));
      out.positions = std::move(r->positions);
      out.report = std::move(r->notes);
    } else {
      // Community-first requests leave `run` before the graph is split into components, so
      // arriving here means an algorithm with no solver per component.
      return fail(DatasetError::other("dispatched before components"));
    }
  }
  if (s.plan != nullptr) {
    const std::uint64_t m = s.offsets[c + 1] - s.offsets[c];
    // Makes room for the stripped nodes behind the core ones. The solved positions keep their
    // indexes 0 to k - 1, and the new slots hold the origin until re-insertion.
    out.positions.resize(m, Position{0.0f, 0.0f});
    // `core` and `full_local` translate between node numbers and slots of `out.positions`, so the
    // vector must already have its full length here.
    fringe::reinsert(*s.ds, *s.plan, *s.leaf_lists, out.positions, s.full_local, core, s.groups_of[c],
                     s.params->fringe.leaf_spacing);
  }
  return out;
}

// The wording for SNAP-tFDP and graph-NE follows the `ne` flag and not the id. The switch has no
// default label, so a compiler that warns about unhandled enumerators will point out a newly added
// algorithm.
std::string_view algorithm_text(AlgorithmId id, bool ne) {
  switch (id) {
    case AlgorithmId::Multilevel: return "multilevel spring-electrical, Barnes-Hut quadtree repulsion";
    case AlgorithmId::SnapTfdp:
    case AlgorithmId::GraphNe:
      return ne ? "graph neighbour embedding: Cauchy attraction on row-normalised adjacency, node-uniform negative "
                  "sampling, early exaggeration (arXiv 2503.23822)"
                : "SNAP-tFDP: t-FDP forces with sparse negative sampling (arXiv 2608.01907)";
    case AlgorithmId::CommunityFirst:
      return "community-first: sparse stress SGD on the community graph, SNAP-tFDP / multilevel inside each community";
    case AlgorithmId::Imported: break;
  }
  return "imported positions";
}

// The metadata fields every algorithm fills alike.
void fill_common_meta(meta::LayoutMeta& m, const Dataset& ds, const LayoutParams& params, bool ne) {
  m.name = default_slot_name(params);
  m.slot = m.name;
  m.algorithm = std::string(algorithm_text(params.algorithm.id(), ne));
  m.algorithm_id = params.algorithm.id();
  m.version = 2;
  m.dataset_id = ds.manifest.dataset_id;
  m.params = params.to_json();
}

// Lays out the whole graph in one call, without the component split, the fringe or the packing
// used by the other algorithms. Category regions and alignment still follow in the same order as
// in `run`, but their records are inserted into the one report instead of wrapping it.
DatasetResult<LayoutResult> run_community_first(const Dataset& ds, const LayoutParams& params,
                                                const LayoutRunContext& ctx, const std::vector<Position>* anchor_pos,
                                                std::chrono::steady_clock::time_point start) {
  const CommunityParams& cp = std::get<3>(params.algorithm);
  auto laid = community::layout_community_first(ds, params.seed, cp, ctx);
  if (!laid) return fail(std::move(laid.error()));
  std::vector<Position>& positions = laid->positions;
  json::Value report = std::move(laid->report);
  if (params.category_anchor) {
    auto placed_groups = category_regions(ds, positions, *params.category_anchor, ctx.budget);
    if (!placed_groups) return fail(std::move(placed_groups.error()));
    report.insert("category_regions", *placed_groups);
  }
  report.insert("anchor", align_to_anchor(anchor_pos, params, positions));

  LayoutResult out;
  meta::LayoutMeta& m = out.meta;
  fill_common_meta(m, ds, params, false);
  m.stochastic = true;
  m.projection = json::Value::object(
      {{"communities", cp.partition}, {"connectivity", "symmetric"}, {"self_loops", "excluded"}});
  // This pointer looks into `report`, so the count must be read before the report is moved into
  // the metadata below.
  const json::Value* pieces = report.find("community_graph_pieces");
  m.components = pieces != nullptr && pieces->is_u64() ? pieces->as_u64() : 0;
  m.largest_component = 0;
  m.giant = std::move(report);
  // Taken after category regions and alignment have moved the nodes, so the bounds match the
  // positions that are returned.
  m.bounds = meta::stored_bounds(positions);
  m.coordinate_system = "layout units (about one unit of area per node in each community disc), +y up";
  m.status = "completed";
  m.backend = ctx.gpu != nullptr ? "cpu stress + gpu for large communities" : "cpu";
  out.positions.resize(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) out.positions[v] = {positions[v][0], positions[v][1]};
  out.status = std::move(laid->status);
  m.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// The request as the run works on it: its ranges and slot name checked, the epoch count
// chosen when left at 0, and edge weights refused where the algorithm takes none.
DatasetResult<LayoutParams> prepared_request(const Dataset& ds, const LayoutParams& request) {
  // Works on a copy because the epoch count may be filled in; the caller's request stays as it
  // was, and the metadata records the values really used.
  LayoutParams params = request;
  if (auto ok = check_ranges(params); !ok) return fail(std::move(ok.error()));
  // The slot is written at the end: a name it cannot take is refused before the work.
  if (auto ok = slot::check_name(default_slot_name(params)); !ok) return fail(std::move(ok.error()));
  const AlgorithmId kind = params.algorithm.id();
  if (SnapParams* sp = params.snap(); sp != nullptr && sp->epochs == 0) {
    const std::uint64_t m = ds.sym_projection.neighbours.count();
    // Fewer epochs for larger graphs, so that epochs times neighbour entries stays near 2e9
    // between the limits. With 4 million entries this gives 500 epochs; at 2 million or fewer it
    // is 1000, and from 10 million on it stays at 200. The zero test avoids a division by zero.
    const double q = m == 0 ? 1000.0 : 2e9 / static_cast<double>(m);
    sp->epochs = static_cast<std::uint32_t>(std::clamp(q, 200.0, 1000.0));
  }
  // Only multilevel takes weights. The others refuse the field instead of ignoring it, so a caller
  // is not left believing that the weights shaped the drawing.
  if (kind != AlgorithmId::Multilevel && params.weight_field) {
    const char* who = kind == AlgorithmId::SnapTfdp ? "SNAP-tFDP"
                      : kind == AlgorithmId::GraphNe ? "Graph neighbour embedding"
                                                     : "Community-first";
    return fail(DatasetError::validation(fmt::format("{} does not support edge weights", who)));
  }
  return params;
}

// The leaves and connectors taken out of the force problem, when the request strips them.
DatasetResult<std::optional<fringe::FringePlan>> strip_fringe(const Dataset& ds, const LayoutParams& params,
                                                              const LayoutRunContext& ctx) {
  std::optional<fringe::FringePlan> plan;
  // An empty optional means that nothing was stripped. `run` turns it into a null plan pointer,
  // which the later steps read as "every node is core".
  if (!params.fringe.strip_leaves && !params.fringe.strip_connectors) return plan;
  progress::set_stage(ctx.progress, "strip leaves and connectors");
  auto p = fringe::strip(ds, params.fringe, ctx.budget);
  if (!p) return fail(std::move(p.error()));
  plan = std::move(*p);
  return plan;
}

// The weak components of the core (every node without stripping). Connector groups whose
// anchors fall into different components are dissolved into the core, and the components
// are found again, until no group is.
DatasetResult<analysis::components::Components> core_components(const Dataset& ds, fringe::FringePlan* plan,
                                                                const LayoutRunContext& ctx) {
  progress::set_stage(ctx.progress, "weak components");
  const std::size_t n = ds.node_count();
  const auto handle = borrow(ds);
  // Dissolving a group puts its members back in the core, where they can connect components that
  // were separate. The labels just found are then out of date, so the search starts again with the
  // larger core.
  for (;;) {
    analysis::view::GraphView view = analysis::view::whole(handle);
    if (plan) {
      const auto& in_core = plan->in_core;
      // Each call builds one word of the bit set, bit i - b standing for node i. The shift relies
      // on a range of at most 64 nodes.
      analysis::view::BitSet bits = analysis::view::build_bits(n, [&](std::uint64_t b, std::uint64_t e) {
        std::uint64_t w = 0;
        for (std::uint64_t i = b; i < e; ++i) {
          if (in_core[i] != 0) w |= std::uint64_t{1} << (i - b);
        }
        return w;
      });
      view = analysis::view::with_node_scope(std::move(view), std::move(bits), "layout core");
    }
    auto w = analysis::components::weak(view, ctx.cancel);
    if (!w) return fail(std::move(w.error()));
    if (!plan) return w;
    // The comparison of group counts is what ends the loop: an unchanged count means no group was
    // dropped, so the labels in `w` fit the current `in_core`.
    const std::size_t before = plan->connector_groups.size();
    fringe::drop_split_groups(plan->connector_groups, w->component, plan->in_core);
    if (plan->connector_groups.size() == before) return w;
  }
}

// Stripped nodes join the component of what they hang from: a connector group's members
// that of its first anchor, a leaf that of its anchor node.
void label_stripped(const fringe::FringePlan& plan, std::vector<std::uint32_t>& label) {
  // Connector groups must come before leaves. A leaf anchored on a connector member copies that
  // member's label, which is right only once the group has been labelled. Every node needs a valid
  // label afterwards, because `member_list` uses it as an index.
  for (const auto& g : plan.connector_groups) {
    for (const std::uint32_t m : g.members) label[m] = label[g.anchors[0]];
  }
  for (std::size_t v = 0; v < label.size(); ++v) {
    if (plan.leaf_anchor[v] != fringe::kNoAnchor) label[v] = label[plan.leaf_anchor[v]];
  }
}

// Where each component's nodes sit in one member list (its core nodes first, then its
// stripped ones, each in ascending node order), with both local indexes of every node.
struct MemberList {
  // `offsets` has one entry more than `core_counts`. The three tables below have one entry per
  // node: `members` is indexed by slot, the two local indexes by node number.
  std::vector<std::uint64_t> offsets, core_counts;
  std::vector<std::uint32_t> members, core_local, full_local;
};

// A counting sort by component in two passes, core nodes and then stripped ones. With labels 0, 1,
// 0 and node 2 stripped, the offsets are 0, 2, 3 and the core counts 1, 1. The members come out as
// 0, 2, 1, and node 2 has full index 1 but no core index.
MemberList member_list(std::span<const std::uint32_t> label, std::size_t C, const fringe::FringePlan* plan) {
  const std::size_t n = label.size();
  MemberList l;
  l.offsets.assign(C + 1, 0);
  l.core_counts.assign(C, 0);
  for (std::size_t v = 0; v < n; ++v) {
    // Counted one place to the right, so that the running sum below turns the counts into start
    // offsets with `offsets[0]` at 0.
    ++l.offsets[label[v] + 1];
    if (!plan || plan->in_core[v] != 0) ++l.core_counts[label[v]];
  }
  for (std::size_t c = 0; c < C; ++c) l.offsets[c + 1] += l.offsets[c];
  l.members.assign(n, 0);
  l.core_local.assign(n, kNone);
  l.full_local.assign(n, kNone);
  // One write cursor per component, starting at its offset. Both passes advance the same cursors,
  // which is why the stripped nodes land right behind the core ones.
  std::vector<std::uint64_t> fill(l.offsets.begin(), l.offsets.end() - 1);
  // Going through the nodes in ascending order makes the list, and so the solver input, depend on
  // the labels alone.
  for (std::uint32_t v = 0; v < n; ++v) {
    if (plan && plan->in_core[v] == 0) continue;
    const std::uint32_t c = label[v];
    const std::uint64_t slot = fill[c]++;
    l.members[slot] = v;
    // The two indexes agree here because core nodes fill the front of the slice; a stripped node
    // gets only `full_local` in the pass below.
    l.core_local[v] = l.full_local[v] = static_cast<std::uint32_t>(slot - l.offsets[c]);
  }
  if (plan) {
    for (std::uint32_t v = 0; v < n; ++v) {
      if (plan->in_core[v] != 0) continue;
      const std::uint32_t c = label[v];
      const std::uint64_t slot = fill[c]++;
      l.members[slot] = v;
      l.full_local[v] = static_cast<std::uint32_t>(slot - l.offsets[c]);
    }
  }
  return l;
}

// The connector groups of every component, in group order.
std::vector<std::vector<std::uint32_t>> groups_by_component(const fringe::FringePlan& plan,
                                                            std::span<const std::uint32_t> label, std::size_t C) {
  std::vector<std::vector<std::uint32_t>> groups_of(C);
  for (std::uint32_t g = 0; g < plan.connector_groups.size(); ++g) {
    // The first anchor is enough: groups whose anchors lie in different components were dissolved
    // in `core_components`, so all anchors of a remaining group share a label.
    groups_of[label[plan.connector_groups[g].anchors[0]]].push_back(g);
  }
  return groups_of;
}

// The request's edge weight per edge row, none without a weight field.
DatasetResult<std::vector<double>> edge_weights(const Dataset& ds, const LayoutParams& params,
                                               const budget::SharedBudget& memory) {
  // Returned empty when no field is named, which the metadata records as unit weights. A named
  // field that does not exist is an error, not a fallback to unit weights.
  std::vector<double> weights;
  if (!params.weight_field) return weights;
  const auto& fields = ds.edge_props.fields;
  const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == *params.weight_field; });
  if (it == fields.end()) {
    return fail(DatasetError::validation(fmt::format("no edge property `{}`", *params.weight_field)));
  }
  auto w = store::props::numeric_values(ds.edge_props, static_cast<std::size_t>(it - fields.begin()),
                                       {memory, "the layout's edge weights"});
  if (!w) return fail(std::move(w.error()));
  return std::move(*w);
}

// Every component laid out and centred: the first, largest one alone with the main flag
// (its report is the run's), then the others as tasks on the pool.
struct LaidOut {
  // These three vectors are indexed by component number. Their full size is set before the tasks
  // start, so each task writes only its own entries and no lock is needed.
  std::vector<std::vector<Position>> placed;
  std::vector<std::uint8_t> status_of;
  std::vector<float> radii;
  json::Value report;
};

// Runs component 0 to its end before any other starts, then shares out the rest. A failure in
// component 0 returns at once; a later one is recorded while the other components still finish.
DatasetResult<LaidOut> lay_out_components(const RunShared& shared, std::size_t C, const LayoutRunContext& ctx) {
  LaidOut out;
  out.placed.resize(C);
  out.status_of.assign(C, 0);
  out.radii.assign(C, 0.0f);
  if (C > 0) {
    auto first = layout_component(shared, 0, true);
    if (!first) return fail(std::move(first.error()));
    out.report = std::move(first->report);
    out.status_of[0] = first->status;
    Centred cc = center_component(std::move(first->positions));
    out.placed[0] = std::move(cc.positions);
    out.radii[0] = cc.radius;
  }
  progress::set_stage(ctx.progress, fmt::format("components 1..{}", C), C, "components");
  if (C <= 1) return out;
  // One slot per component keeps the tasks from competing for a shared error. Reading the slots in
  // order afterwards returns the failure with the lowest component number, whichever happened
  // first.
  std::vector<std::optional<DatasetError>> errors(C);
  // Starts at 1 because component 0 is already laid out.
  std::atomic<std::uint64_t> finished{1};
  auto lay_out = [&](std::size_t c) {
    auto r = layout_component(shared, c, false);
    if (!r) {
      errors[c] = std::move(r.error());
    } else {
      out.status_of[c] = r->status;
      Centred cc = center_component(std::move(r->positions));
      out.placed[c] = std::move(cc.positions);
      out.radii[c] = cc.radius;
    }
    const std::uint64_t was = finished.fetch_add(1);
    // Progress is reported once in 1024 components, so that many tiny ones do not spend their time
    // on updates.
    if (was % 1024 == 0 && ctx.progress != nullptr) ctx.progress->set_done(was);
  };
  // Components are numbered largest first; every worker takes the next one in that
  // order, so the large ones start at once and the small ones fill the gaps at the end.
  // A component's own parallel steps are isolated, so a worker waiting on them never
  // picks up another whole component meanwhile.
  std::atomic<std::size_t> next{1};
  // Never more workers than components left: with C = 3 and eight threads there are two. The inner
  // floor of 1 guards against a concurrency below one.
  const std::size_t workers =
      std::min<std::size_t>(C - 1, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  // The range counts workers, not components. A grain of 1 with the simple partitioner makes each
  // index a task of its own, and each task draws component numbers from `next` until they run out.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, workers, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t w = r.begin(); w != r.end(); ++w) {
                        for (std::size_t c = next.fetch_add(1); c < C; c = next.fetch_add(1)) {
                          tbb::this_task_arena::isolate([&] { lay_out(c); });
                        }
                      }
                    },
                    tbb::simple_partitioner());
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  return out;
}

// The components packed side by side: every node at its component's centre plus its
// centred position, with the component's status (re-inserted for stripped nodes).
void place_components(const LaidOut& laid, const MemberList& list, const LayoutRunContext& ctx,
                      std::span<Position> positions, std::span<std::uint8_t> status) {
  progress::set_stage(ctx.progress, "pack components");
  const auto centres = pack::pack_components(laid.radii, 1.0f, 2.5f);
  for (std::size_t c = 0; c < laid.placed.size(); ++c) {
    for (std::uint64_t k = 0; k < list.offsets[c + 1] - list.offsets[c]; ++k) {
      const std::uint32_t v = list.members[list.offsets[c] + k];
      positions[v] = Position{centres[c][0] + laid.placed[c][k][0], centres[c][1] + laid.placed[c][k][1]};
      status[v] = k < list.core_counts[c] ? laid.status_of[c] : kStatusReinserted;
    }
  }
}

// The backend the largest component's run reported: its "run" record, below the "solve"
// records that anchoring and category regions wrap it in; empty when it reported none.
std::string_view giant_run_backend(const json::Value& report) {
  // Follows "solve" down to the innermost record: with both an anchor and category regions it
  // takes two steps. The returned view points into `report`, so it holds only as long as the
  // report does.
  const json::Value* at = &report;
  while (const json::Value* solve = at->find("solve")) at = solve;
  const json::Value* run = at->find("run");
  const json::Value* backend = run != nullptr ? run->find("backend") : nullptr;
  return backend != nullptr && backend->is_string() ? std::string_view(backend->as_string()) : std::string_view();
}

// The metadata of a multilevel, SNAP-tFDP or graph-NE run.
void fill_component_meta(meta::LayoutMeta& m, const Dataset& ds, const LayoutParams& params, const MemberList& list,
                         std::span<const Position> positions, bool gpu_used, const json::Value& giant,
                         const LayoutRunContext& ctx) {
  const AlgorithmId kind = params.algorithm.id();
  // Null for a multilevel run, so such a run is recorded as not stochastic. The branches for the
  // other algorithms below dereference it.
  const SnapParams* sp = params.snap();
  const bool ne = sp != nullptr && sp->ne;
  fill_common_meta(m, ds, params, ne);
  m.stochastic = sp != nullptr && !sp->deterministic;
  if (kind == AlgorithmId::Multilevel) {
    m.projection = json::Value::object({{"connectivity", "weak/symmetric"},
                                        {"self_loops", "excluded"},
                                        {"parallel_and_reciprocal", "summed"},
                                        {"weights", params.weight_field ? *params.weight_field : std::string("unit")}});
  } else {
    m.projection = json::Value::object({{"connectivity", "weak/symmetric"},
                                        {"self_loops", "excluded"},
                                        {"parallel_and_reciprocal", "merged (counted once)"},
                                        {"weights", "unit (not supported)"},
                                        {"negative_sampling", "uniform within each weakly connected component"}});
  }
  m.components = list.core_counts.size();
  // Counts core nodes only; nodes stripped from the component are reported under the fringe
  // instead. Component 0 is the largest by the numbering of the components.
  m.largest_component = list.core_counts.empty() ? 0 : list.core_counts[0];
  m.bounds = meta::stored_bounds(positions);
  if (kind == AlgorithmId::Multilevel) {
    m.coordinate_system = "layout units (natural edge length \u2248 1), +y up";
    m.status = std::get<0>(params.algorithm).schedule.skip_finest != 0 ? "all-node placement (finest levels inherited)"
                                                                        : "refined at every level";
    m.backend = ctx.gpu != nullptr ? "cpu coarse levels + gpu large levels" : "cpu";
  } else {
    m.coordinate_system = "layout units (about one unit of area per node in each component), +y up";
    m.status = ne ? fmt::format("completed {} epochs, k = {}, exaggeration {} for {:.0f}% (stochastic)", sp->epochs,
                                sp->negatives, sp->exaggeration, 100.0 * sp->exaggeration_share)
                  : fmt::format("completed {} epochs, k = {} (stochastic)", sp->epochs, sp->negatives);
    // What the largest component's run reports it ran on, so that the two never differ: a
    // small one runs sequentially even where the request allows the parallel run.
    const std::string_view ran = giant_run_backend(giant);
    // The order of the tests matters: use of the GPU wins over everything, then the deterministic
    // request, then what the run reported. The general wording is left for a run that reported
    // nothing.
    m.backend = gpu_used            ? "gpu (lock-free) for the largest component, cpu for the rest"
                : sp->deterministic ? "cpu (sequential, deterministic)"
                : !ran.empty()      ? std::string(ran)
                                    : "cpu (lock-free parallel)";
  }
}

// What the stripping took out, for the metadata.
json::Value fringe_report(const fringe::FringePlan& plan, std::size_t n, const LayoutParams& params) {
  std::uint64_t leaves = 0, connector_nodes = 0, core_nodes = 0;
  for (std::size_t v = 0; v < n; ++v) {
    leaves += plan.leaf_anchor[v] != fringe::kNoAnchor ? 1 : 0;
    // Adds the flags up as numbers, so `in_core` has to hold 0 or 1, although other places test it
    // only for being non-zero.
    core_nodes += plan.in_core[v];
  }
  for (const auto& g : plan.connector_groups) connector_nodes += g.members.size();
  // The part of the graph that the force solver really saw: 7 core nodes out of 10 give 0.7. An
  // empty dataset divides by 1 and gives 0.
  const double share = static_cast<double>(core_nodes) / static_cast<double>(n == 0 ? 1 : n);
  return json::Value::object({{"leaves", leaves},
                              {"connector_nodes", connector_nodes},
                              {"connector_groups", static_cast<std::uint64_t>(plan.connector_groups.size())},
                              {"core_nodes", core_nodes},
                              {"force_problem_share", number_or_null(share)},
                              {"leaf_order", params.fringe.leaf_order ? json::Value(*params.fringe.leaf_order)
                                                                      : json::Value()}});
}

}  // namespace

// ---- the run --------------------------------------------------------------------------

DatasetResult<LayoutResult> run(const Dataset& ds, const LayoutParams& request, const LayoutRunContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  auto prepared = prepared_request(ds, request);
  if (!prepared) return fail(std::move(prepared.error()));
  const LayoutParams& params = *prepared;
  const std::size_t n = ds.node_count();
  // The run's tables of every node, before they are made: its component (with the search's
  // own), place in the member list and both local indices, each component's counts, the
  // fringe's plan and leaf lists, the anchor's positions, and the placed and final positions
  // with their status. The solvers admit what their graphs hold.
  constexpr std::uint64_t kNodeTables = 3 * 4 + 3 * 4 + 2 * 8 + (1 + 4 + 8 + 12) + sizeof(Position) +
                                        3 * sizeof(Position) + 2;
  // The reservation is kept in a local of `run`, so it covers the node tables until the run
  // returns.
  auto tables = budget::MemoryBudget::admit(ctx.budget, std::uint64_t{n} * kNodeTables, "the layout's node tables");
  if (!tables) return fail(std::move(tables.error()));
  // Loaded before the algorithms part ways because both paths use it, and so that an unreadable
  // anchor fails before the costly solve.
  std::optional<std::vector<Position>> anchor_pos;
  if (params.anchor) {
    progress::set_stage(ctx.progress, "load the layout to anchor to");
    auto a = load_anchor_positions(ds, *params.anchor, ctx.budget);
    if (!a) return fail(std::move(a.error()));
    anchor_pos = std::move(*a);
  }
  if (params.algorithm.id() == AlgorithmId::CommunityFirst) {
    // Refused openly, since the community-first path has no step that would strip or re-insert
    // anything.
    if (params.fringe.strip_leaves || params.fringe.strip_connectors) {
      return fail(DatasetError::unsupported("community-first layout does not strip leaves"));
    }
    return run_community_first(ds, params, ctx, anchor_pos ? &*anchor_pos : nullptr, start);
  }

  auto stripped = strip_fringe(ds, params, ctx);
  if (!stripped) return fail(std::move(stripped.error()));
  std::optional<fringe::FringePlan>& plan = *stripped;
  auto comps = core_components(ds, plan ? &*plan : nullptr, ctx);
  if (!comps) return fail(std::move(comps.error()));
  std::vector<std::uint32_t>& label = comps->component;
  // Must come between finding the components and building the member list: until now only core
  // nodes have labels that count.
  if (plan) label_stripped(*plan, label);
  const std::size_t C = comps->sizes.size();
  const MemberList list = member_list(label, C, plan ? &*plan : nullptr);
  fringe::LeafLists lists;
  std::vector<std::vector<std::uint32_t>> groups_of(C);
  if (plan) {
    lists = fringe::leaf_lists(plan->leaf_anchor);
    groups_of = groups_by_component(*plan, label, C);
  }
  auto weights = edge_weights(ds, params, ctx.budget);
  if (!weights) return fail(std::move(weights.error()));

  bool gpu_used = false;
  RunShared shared;
  shared.ds = &ds;
  shared.params = &params;
  shared.ctx = &ctx;
  shared.topo = topology_of(ds);
  shared.members = list.members;
  shared.offsets = list.offsets;
  shared.core_counts = list.core_counts;
  shared.core_local = list.core_local;
  shared.full_local = list.full_local;
  shared.weights = *weights;
  shared.plan = plan ? &*plan : nullptr;
  // Points at an empty table when there is no plan, which is never read because re-insertion
  // depends on `plan`.
  shared.leaf_lists = &lists;
  shared.groups_of = groups_of;
  if (anchor_pos) shared.anchor = SnapAnchor{*anchor_pos, params.anchor->weight};
  shared.gpu_used = &gpu_used;
  auto laid = lay_out_components(shared, C, ctx);
  if (!laid) return fail(std::move(laid.error()));

  std::vector<Position> positions(n, Position{0.0f, 0.0f});
  std::vector<std::uint8_t> status(n, 0);
  place_components(*laid, list, ctx, positions, status);
  // Frees the positions held per component; they are already copied into `positions`, and the
  // steps below may need memory of their own.
  laid->placed.clear();
  json::Value report = std::move(laid->report);
  // Runs before the alignment because it shifts nodes by category. Done afterwards, it would pull
  // the drawing away from the anchor and make the reported residual untrue. The alignment scales
  // and turns everything together, so it keeps the regions intact.
  if (params.category_anchor) {
    progress::set_stage(ctx.progress, "category regions");
    auto placed_groups = category_regions(ds, positions, *params.category_anchor, ctx.budget);
    if (!placed_groups) return fail(std::move(placed_groups.error()));
    report = json::Value::object({{"solve", std::move(report)}, {"category_regions", *placed_groups}});
  }
  json::Value anchoring = align_to_anchor(anchor_pos ? &*anchor_pos : nullptr, params, positions);
  // Without an anchor the value is null and the report stays unwrapped, so a "solve" level appears
  // only for a step that really ran.
  if (!anchoring.is_null()) report = json::Value::object({{"solve", std::move(report)}, {"anchor", std::move(anchoring)}});

  LayoutResult out;
  // Has to see `report` before it is moved on the next line, because the backend text is read out
  // of it.
  fill_component_meta(out.meta, ds, params, list, positions, gpu_used, report, ctx);
  out.meta.giant = std::move(report);
  if (plan) {
    out.meta.fringe = fringe_report(*plan, n, params);
    // Moved only after `fringe_report` has counted the leaves in it.
    out.hub = std::move(plan->leaf_anchor);
  }
  out.positions.resize(n);
  for (std::size_t v = 0; v < n; ++v) out.positions[v] = {positions[v][0], positions[v][1]};
  out.status = std::move(status);
  out.meta.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// ---- anchoring ------------------------------------------------------------------------

namespace {

// The slot's copy, held while the anchor's table is made from it.
DatasetResult<budget::Reservation> admit_anchor_slot(const budget::SharedBudget& budget, const Dataset& from) {
  return budget::MemoryBudget::admit(budget, slot::loaded_bytes(from.node_count()), "the layout to anchor to");
}

}  // namespace

// Returns a table indexed by this dataset's node numbers. A slot of the same dataset already has
// that order and is copied; a slot from another bundle is matched by node id.
DatasetResult<std::vector<Position>> load_anchor_positions(const Dataset& ds, const AnchorParams& anchor,
                                                           const budget::SharedBudget& budget) {
  const auto to_positions = [](const LayoutResult& r) {
    std::vector<Position> p(r.positions.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = r.positions[i];
    return p;
  };
  if (!anchor.bundle) {
    auto held = admit_anchor_slot(budget, ds);
    if (!held) return fail(std::move(held.error()));
    auto r = slot::load_positions(ds, anchor.slot);
    if (!r) return fail(std::move(r.error()));
    return to_positions(*r);
  }
  // What opening the other bundle holds (its category names) counts in this run's budget.
  auto other = store::dataset::open(*anchor.bundle, store::array::ValueChecks::AtOpen, budget);
  if (!other) return fail(std::move(other.error()));
  return positions_by_id(ds, *other, anchor.slot, budget);
}

// Looks up each of this dataset's node ids in the other dataset and takes that node's position.
// Ids without a match keep NaN, so the result always has one entry per node here, and
// `align_to_anchor` can tell which ones to leave out.
DatasetResult<std::vector<Position>> positions_by_id(const Dataset& ds, const Dataset& other, std::string_view slot,
                                                     const budget::SharedBudget& budget) {
  auto held = admit_anchor_slot(budget, other);
  if (!held) return fail(std::move(held.error()));
  auto r = slot::load_positions(other, slot);
  if (!r) return fail(std::move(r.error()));
  const std::size_t n = ds.node_count();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Position> out(n, Position{nan, nan});
  const auto sorted = other.node_sorted.values();
  // Each task writes only its own `out[i]`, so the lookups need no locking.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& rg) {
    for (std::size_t i = rg.begin(); i != rg.end(); ++i) {
      const std::string id = store::ids::node_id_text(ds, static_cast<std::uint32_t>(i));
      if (auto j = store::ids::find_node(other.node_id_column, sorted, id)) {
        out[i] = r->positions[*j];
      }
    }
  });
  // Checked after the last read from the other dataset; if the check fails, the matched table is
  // dropped rather than returned.
  if (auto ok = store::dataset::check_unchanged(other); !ok) return fail(std::move(ok.error()));
  return out;
}

// Finds the least-squares shift, rotation, uniform scale and optional mirroring that bring the
// drawing closest to the anchor, and applies it to all nodes, including those with no anchor
// position. Distances keep their proportions. Without an anchor it returns null and moves nothing.
json::Value align_to_anchor(const std::vector<Position>* anchor, const LayoutParams& params,
                            std::span<Position> positions) {
  if (anchor == nullptr || !params.anchor) return json::Value();
  const std::vector<Position>& a = *anchor;
  const std::size_t n = positions.size();
  std::vector<std::uint32_t> fit;
  for (std::uint32_t i = 0; i < n && i < a.size(); ++i) {
    // Only nodes with two finite anchor coordinates take part in the fit, which leaves out the NaN
    // entries of nodes missing from the other dataset.
    if (std::isfinite(a[i][0]) && std::isfinite(a[i][1])) fit.push_back(i);
  }
  double residual = std::numeric_limits<double>::quiet_NaN();
  bool skipped = false;
  // Two distinct points can be matched exactly with or without mirroring, so they could not decide
  // between the two. With fewer than three the positions stay as they are and the residual stays
  // NaN.
  if (fit.size() >= 3) {
    const double f = static_cast<double>(fit.size());
    double cx = 0, cy = 0, ax = 0, ay = 0;
    for (const std::uint32_t i : fit) {
      cx += positions[i][0] / f;
      cy += positions[i][1] / f;
      ax += a[i][0] / f;
      ay += a[i][1] / f;
    }
    // With centred points read as complex numbers, (g, h) is the sum of anchor times conjugate
    // drawing, and (t, u) the same sum after flipping the drawing's x. The longer sum marks the
    // better fit: its angle is the rotation, its length over v the scale.
    double g = 0, h = 0, t = 0, u = 0, v = 0;
    for (const std::uint32_t i : fit) {
      const double bx = positions[i][0] - cx, by = positions[i][1] - cy;
      const double dx = a[i][0] - ax, dy = a[i][1] - ay;
      g += dx * bx + dy * by;
      h += dy * bx - dx * by;
      t += dy * by - dx * bx;
      u += -dy * bx - dx * by;
      v += bx * bx + by * by;
    }
    if (v > 0.0) {
      double sigma = 1.0, theta, s;
      // Strictly greater, so a tie keeps the drawing unmirrored. Centred points (-1,0), (0,0),
      // (1,0) with anchors (0,-2), (0,0), (0,2) give h = 4, u = -4 and v = 2: a tie, resolved as a
      // turn of 90 degrees with scale 4 / 2 = 2, which takes (1,0) to (0,2).
      if (std::hypot(t, u) > std::hypot(g, h)) {
        sigma = -1.0;
        theta = std::atan2(u, t);
        s = std::hypot(t, u) / std::max(v, 1e-12);
      } else {
        theta = std::atan2(h, g);
        s = std::hypot(g, h) / std::max(v, 1e-12);
      }
      const double co = std::cos(theta), si = std::sin(theta);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          // The flip acts on the centred x before the rotation, matching how t and u were summed.
          // All nodes use the means of the fit set, not their own.
          const double x = sigma * (positions[i][0] - cx), y = positions[i][1] - cy;
          positions[i] = Position{static_cast<float>((co * x - si * y) * s + ax),
                                  static_cast<float>((si * x + co * y) * s + ay)};
        }
      });
      double num = 0, den = 0;
      for (const std::uint32_t i : fit) {
        const double ex = positions[i][0] - a[i][0], ey = positions[i][1] - a[i][1];
        num += ex * ex + ey * ey;
        const double qx = a[i][0] - ax, qy = a[i][1] - ay;
        den += qx * qx + qy * qy;
      }
      // Remaining error relative to the anchor's own spread: 0 is an exact match, and 1 means an
      // error as large as if every fit node sat on the anchor mean.
      residual = std::sqrt(num / std::max(den, 1e-12));
    } else {
      // A fit set drawn on one point has no shape to fit; moving every node onto the
      // anchor mean would erase the drawing.
      skipped = true;
    }
  }
  json::Value report = json::Value::object({
      {"bundle", params.anchor->bundle ? json::Value(*params.anchor->bundle) : json::Value()},
      {"residual", number_or_null(residual)},
      {"slot", params.anchor->slot},
      {"weight", number_or_null(params.anchor->weight)},
  });
  if (skipped) report.insert("note", "fit skipped: the fit set has no spread");
  return report;
}

// ---- category regions -----------------------------------------------------------------

DatasetResult<std::uint64_t> category_regions(const Dataset& ds, std::span<Position> positions,
                                              const CategoryAnchor& anchor, const budget::SharedBudget& budget) {
  auto grouping = budget::MemoryBudget::admit(budget, analysis::groups::resolve_bytes(ds, anchor.property),
                                              "reading the category regions' grouping");
  if (!grouping) return fail(std::move(grouping.error()));
  auto groups = analysis::groups::resolve(ds, anchor.property, {budget, "the layout's categories"});
  if (!groups) return fail(std::move(groups.error()));
  const std::size_t G = groups->count();
  if (G <= 1) return static_cast<std::uint64_t>(G);
  // Eight sums and places a group, and the list of those present.
  auto sums = budget::MemoryBudget::admit(budget, std::uint64_t{G} * (8 * sizeof(double) + 4),
                                          "the category regions' sums");
  if (!sums) return fail(std::move(sums.error()));
  const auto& code = groups->codes;
  std::vector<double> sx(G, 0.0), sy(G, 0.0);
  std::vector<std::uint64_t> cnt(G, 0);
  double cx = 0.0, cy = 0.0;
  std::uint64_t grouped = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Nodes without a category count toward no centre and are skipped again in the final loop, so
    // they stay where the solver put them.
    if (code[i] == kNone) continue;
    sx[code[i]] += positions[i][0];
    sy[code[i]] += positions[i][1];
    ++cnt[code[i]];
    // The centre of the circle is the mean over grouped nodes, so a large category pulls it more
    // than a small one.
    cx += positions[i][0];
    cy += positions[i][1];
    ++grouped;
  }
  cx /= static_cast<double>(std::max<std::uint64_t>(grouped, 1));
  cy /= static_cast<double>(std::max<std::uint64_t>(grouped, 1));
  const auto b = geometry::bounds(positions);
  // The circle's radius is half the longer side of the drawing, ungrouped nodes included: an
  // extent of 10 by 6 gives 5.
  const double w = 0.5 * std::max(static_cast<double>(b.max_x) - b.min_x, static_cast<double>(b.max_y) - b.min_y);
  const double v = std::clamp(static_cast<double>(anchor.strength), 0.0, 1.0);
  // Strength sets both the move and the shrinking. At 0 the factor is 1 and nothing changes, at
  // 0.5 centres go half the way and groups shrink to 0.65, and at 1 they reach the circle at 0.3
  // of their size.
  const double k = 1.0 - 0.7 * v;
  std::vector<std::uint32_t> present;
  std::vector<double> lx(G), ly(G), angle(G);
  for (std::uint32_t g = 0; g < G; ++g) {
    // A category with no nodes is left out, which avoids dividing by zero and leaves no gap on the
    // circle.
    if (cnt[g] == 0) continue;
    present.push_back(g);
    lx[g] = sx[g] / static_cast<double>(cnt[g]);
    ly[g] = sy[g] / static_cast<double>(cnt[g]);
    angle[g] = std::atan2(ly[g] - cy, lx[g] - cx);
  }
  // Sorting by the angle around the centre keeps the categories in the circular order the solver
  // gave them. Equal angles fall back to category number, because the sort is stable.
  std::stable_sort(present.begin(), present.end(), [&](std::uint32_t a, std::uint32_t c) { return angle[a] < angle[c]; });
  const std::size_t m = present.size();
  std::vector<double> tx(G), ty(G);
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint32_t g = present[j];
    // Places are spaced evenly whatever the category sizes: four categories stand at 0, 90, 180
    // and 270 degrees. The order around the circle is kept, not the original angles.
    const double th = static_cast<double>(j) / static_cast<double>(m) * 6.283185307179586;
    const double px = cx + w * std::cos(th), py = cy + w * std::sin(th);
    tx[g] = lx[g] + v * (px - lx[g]);
    ty[g] = ly[g] + v * (py - ly[g]);
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const std::uint32_t g = code[i];
                        if (g == kNone) continue;
                        // Each node keeps its offset from the old category centre, scaled by k,
                        // around the new one. The old centres were all computed beforehand, so
                        // updating positions in place and in parallel does not disturb them.
                        positions[i] = Position{static_cast<float>(tx[g] + k * (positions[i][0] - lx[g])),
                                                static_cast<float>(ty[g] + k * (positions[i][1] - ly[g]))};
                      }
                    });
  return static_cast<std::uint64_t>(m);
}

}  // namespace zorva::layout
