// First bodies of the job kinds: enough for the window state to open, lay out, style,
// filter, search and draw a dataset. The kinds the views need (profiles, tracks, charts,
// arrangements, similar nodes, exports, comparisons) answer that they are not available
// yet; their bodies replace these.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/result.h"
#include "zorva/base/log.h"
#include "zorva/control-api/budget.h"
#include "zorva/layout/lib.h"
#include "zorva/layout/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/kernels.h"

namespace zorva::workbench::jobs {

namespace {

// Runs the window's jobs by calling the store, layout, analysis and render libraries and turning
// each outcome into one returned message or an error. Computed and loaded layouts meet in the same
// indexing step, which produces the positions that styling and packet building later take as
// input. Running an analysis and saving marks also send a message through the sender before they
// return. The packet loop and the label reader return nothing and answer through a sender alone.
// Kinds without a body fail at once with an unsupported error.
DatasetError not_yet(std::string_view label) {
  return DatasetError::unsupported(fmt::format("{} is not available in this build yet", label));
}

// Copies pair by pair into the point type the index takes, so both arrays exist at once until the
// copy is done. The result is shared and const because the index is handed on as shared, read-only
// data.
std::shared_ptr<const std::vector<render::spatial::Point>> to_points(std::vector<layout::slot::Position> positions) {
  auto points = std::make_shared<std::vector<render::spatial::Point>>();
  points->reserve(positions.size());
  for (const auto& [x, y] : positions) points->push_back({x, y});
  return points;
}

// The spatial index over a slot's positions, with its group index from the hub list.
PositionsHandle index_layout(std::uint64_t positions_version, const DatasetHandle& dataset,
                             layout::slot::LayoutResult result, const JobHandle& job) {
  // The total of 1000 matches the per-mille unit: the build reports a float, and progress_units
  // turns it into the count given to set_done.
  analysis::progress::set_stage(job, "index layout", 1000, "‰");
  render::scene::SceneIndex index = render::scene::build_spatial_index(
      positions_version, dataset, to_points(std::move(result.positions)),
      [&](float f) { job.state->set_done(render::scene::progress_units(f)); });
  // Only the positions were moved out of the result above, so the hub list is still intact here.
  // Without one, the index goes out with no group index attached.
  if (result.hub) index = render::scene::attach_group_index(std::move(index), *result.hub);
  return std::make_shared<const render::scene::SceneIndex>(std::move(index));
}

}  // namespace

DatasetResult<JobMessage> open_dataset(const OpenRequest& input, const JobHandle& job) {
  analysis::progress::set_stage(job, fmt::format("open {}", input.bundle.string()));
  auto ds = store::dataset::open(input.bundle);
  if (!ds) return fail(std::move(ds.error()));
  // The opened dataset becomes shared and const, since later jobs hold it through the same kind of
  // handle. The request's flag travels back unchanged with the message.
  return JobMessage{msg::DatasetOpened{std::make_shared<const store::dataset::Dataset>(std::move(*ds)), input.flag}};
}

DatasetResult<JobMessage> compute_layout(const ComputeLayoutInput& input, const JobHandle& job) {
  // The context lends the job's progress state and cancel flag to the layout run, so the run can
  // report and be stopped while it works. The job handle must therefore outlive the run, which it
  // does as the caller's reference.
  layout::LayoutRunContext ctx;
  ctx.progress = job.state.get();
  ctx.cancel = job.flag();
  ctx.budget = budget::MemoryBudget::make_default();
  auto result = layout::run(*input.dataset, input.params, ctx);
  if (!result) return fail(std::move(result.error()));
  // Checked after the run and before the save, so a job cancelled by then leaves the bundle's
  // slots untouched. A cancellation that arrives later does not undo the save.
  if (job.cancelled()) return fail(DatasetError::cancelled());
  if (auto saved = layout::slot::save(*input.dataset, *result); !saved) return fail(std::move(saved.error()));
  // The metadata is copied here because the result is moved into the index step below. An empty
  // slot name is replaced by the default name of the layout's algorithm, so the message names a
  // slot.
  StoredLayout stored{result->meta};
  if (stored.meta.slot.empty()) stored.meta.slot = std::string(layout::slot::default_name(stored.meta.algorithm_id));
  auto positions = index_layout(input.positions_version, input.dataset, std::move(*result), job);
  return JobMessage{msg::LayoutReady{std::move(positions), input.layout_generation, std::move(stored)}};
}

DatasetResult<JobMessage> load_layout(const LoadLayoutInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, fmt::format("read positions ({})", input.slot));
  auto result = layout::slot::load_positions(*input.dataset, input.slot);
  if (!result) return fail(std::move(result.error()));
  StoredLayout stored{result->meta};
  // Metadata without a slot name takes the name that was asked for, since that is the slot just
  // read.
  if (stored.meta.slot.empty()) stored.meta.slot = input.slot;
  auto positions = index_layout(input.positions_version, input.dataset, std::move(*result), job);
  return JobMessage{msg::LayoutReady{std::move(positions), input.layout_generation, std::move(stored)}};
}

DatasetResult<JobMessage> run_analysis(const AnalysisInput& input, const JobHandle& job, const JobSender& sender) {
  auto ran = analysis::registry::prepare_run(input.dataset, input.request, job, analysis::registry::default_budget());
  // Sent before the outcome is tested, so listeners hear of a possible change after a failed run
  // as well as a successful one. On success it goes out before the stored message is returned.
  sender.send(JobMessage{msg::ResultsChanged{}});
  if (!ran) return fail(std::move(ran.error()));
  return JobMessage{msg::AnalysisStored{ran->meta.name}};
}

DatasetResult<JobMessage> evaluate_query(const FilterInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "filter");
  // Stays null when the request has no baseline; otherwise the bits are copied, so the filter
  // works on its own shared set rather than on the input's.
  std::shared_ptr<const BitSet> baseline;
  if (input.baseline) baseline = std::make_shared<const BitSet>(*input.baseline);
  auto sel = render::filter::apply_window(*input.dataset, input.predicates, input.edges, baseline, input.generation);
  if (!sel) return fail(std::move(sel.error()));
  return JobMessage{msg::FilterReady{std::make_shared<const render::filter::WindowSelection>(std::move(*sel))}};
}

DatasetResult<JobMessage> resolve_style_columns(const StyleInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "resolve style");
  // Needs an indexed layout: the positions are dereferenced without a test, so the request must
  // carry them.
  auto scene = render::scene::resolve_style_columns(*input.positions, input.generation, input.style);
  if (!scene) return fail(std::move(scene.error()));
  return JobMessage{msg::StyleReady{std::make_shared<const render::scene::Scene>(std::move(*scene))}};
}

DatasetResult<JobMessage> search(const SearchInput& input, const JobHandle& job) {
  // The limit is passed for each column separately and the hits are not cut afterwards, so two
  // columns with 300 matching rows each give 600 entries. A node that matches in both columns is
  // listed twice.
  constexpr std::size_t kLimit = 500;
  msg::SearchHits hits{input.query, {}, {}};
  for (const auto& [column, name] : input.columns) {
    // Cancelling ends the loop rather than failing the job: the hits gathered from earlier columns
    // are still returned as a normal result.
    if (job.cancelled()) break;
    analysis::progress::set_stage(job, fmt::format("search {}", name));
    auto rows = store::props::search_values(input.dataset->node_props, column, input.query, kLimit, job.flag());
    if (!rows) return fail(std::move(rows.error()));
    // Columns without a hit are skipped, so the match list names only columns that contributed
    // nodes.
    if (rows->empty()) continue;
    for (const std::uint64_t r : *rows) hits.nodes.push_back(static_cast<std::uint32_t>(r));
    hits.matches.push_back(name);
  }
  return JobMessage{std::move(hits)};
}

DatasetResult<JobMessage> group_edge_counts(const MetaNodeEdgesInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "count meta-node edges");
  // Plain pointers into the sets the input owns; they stay valid because the input outlives this
  // call.
  std::vector<const BitSet*> members;
  for (const auto& m : input.members) members.push_back(m.get());
  auto counts = std::make_shared<MetaEdgeCounts>();
  // The reported k stops at 64: 10 sets give 10, 70 sets give 64.
  counts->k = static_cast<std::uint32_t>(std::min<std::size_t>(members.size(), 64));
  counts->counts = state::meta_edge_counts(input.dataset->src.values(), input.dataset->dst.values(), members);
  return JobMessage{msg::MetaNodeEdges{input.generation, std::move(counts)}};
}

DatasetResult<JobMessage> aggregate_edges(const AggregateEdgesInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "aggregate edges");
  std::optional<render::filter::WindowSelection> sel;
  if (input.selection) sel = *input.selection;
  render::scene::aggregated_edges(*input.positions, input.depth, sel);
  return JobMessage{msg::GroupEdgesReady{}};
}

// Fails at once without reading the input or setting a stage, as do the other bodies that return
// the not-yet error.
DatasetResult<JobMessage> contract_communities(const MetaGraphInput&, const JobHandle&) {
  return fail(not_yet("community meta-graph"));
}
DatasetResult<JobMessage> region_grid(const RegionsInput&, const JobHandle&) {
  return fail(not_yet("community regions"));
}
DatasetResult<JobMessage> collect_subgraph(const ArrangementInput&, const JobHandle&) {
  return fail(not_yet("arrangement"));
}
DatasetResult<JobMessage> community_profile(const ProfileInput&, const JobHandle&) {
  return fail(not_yet("community profile"));
}
DatasetResult<JobMessage> track_communities(const TracksInput&, const JobHandle&) {
  return fail(not_yet("communities over time"));
}
DatasetResult<JobMessage> nearest_neighbours(const SimilarInput&, const JobHandle&) {
  return fail(not_yet("find similar"));
}
DatasetResult<JobMessage> two_hop_candidates(const SuggestInput&, const JobHandle&) {
  return fail(not_yet("suggest links"));
}

DatasetResult<JobMessage> shortest_path(const PathInput& input, const JobHandle& job) {
  constexpr std::uint64_t kBudget = 5'000'000;
  analysis::progress::set_stage(job, "shortest path");
  auto outcome = analysis::query::shortest_path(*input.dataset, input.from, input.to, kBudget);
  if (!outcome) return fail(std::move(outcome.error()));
  // The message starts out as "no path". An outcome other than a found path is not an error: it
  // returns this message with its endpoints and no nodes or edges.
  msg::ShortestPath m{input.from, input.to, std::nullopt, {}};
  if (auto* found = std::get_if<analysis::query::PathFound>(&*outcome)) {
    m.nodes = std::move(found->nodes);
    m.edges = std::move(found->edges);
  }
  return JobMessage{std::move(m)};
}

DatasetResult<JobMessage> bin_columns(const ChartInput&, const JobHandle&) { return fail(not_yet("chart")); }

DatasetResult<JobMessage> mark_members(const SaveMarksInput& input, const JobHandle& job, const JobSender& sender) {
  namespace r = analysis::result;
  analysis::progress::set_stage(job, "save marks");
  const store::dataset::Dataset& ds = *input.dataset;
  // Each node's highest mark: the first mark (in the style's order) holding it.
  std::vector<std::uint32_t> codes(ds.node_count(), 4294967295u);
  std::vector<std::string> names;
  // Marks are visited in list order and a code is written only while the node still has the
  // initial value, so the earliest mark wins. A node held by marks 0 and 2 gets 0, and the test
  // then rejects 2. A node in no mark keeps 4294967295.
  for (std::size_t i = 0; i < input.marks.size(); ++i) {
    names.push_back(input.marks[i].name);
    for (const std::uint32_t v : render::scene::resolve_mark_nodes(input.marks[i].nodes.items(), ds))
      if (codes[v] == 4294967295u) codes[v] = static_cast<std::uint32_t>(i);
  }
  r::AnalysisResult result = r::AnalysisResult::make("marks", "marks", "none");
  // Replaces the name given to make with the one the user chose; the returned message carries the
  // same name.
  result.meta.name = input.name;
  result.meta.dataset_id = ds.manifest.dataset_id;
  result.add_column("mark", r::EntityKind::Node, r::Categorical{std::move(names)}, "each node's highest mark",
                    std::move(codes));
  auto written = r::write(ds, result);
  // Sent whether or not the write succeeded, and before the error is returned, so the list of
  // results is read again in both cases.
  sender.send(JobMessage{msg::ResultsChanged{}});
  if (!written) return fail(std::move(written.error()));
  return JobMessage{msg::AnalysisStored{input.name}};
}

DatasetResult<JobMessage> compare_versions(const CompareInput&, const JobHandle&) {
  return fail(not_yet("compare versions"));
}
DatasetResult<JobMessage> export_graph(const ExportGraphInput&, const JobHandle&) {
  return fail(not_yet("export graph"));
}
DatasetResult<JobMessage> export_subgraph(const ExportSubgraphInput&, const JobHandle&) {
  return fail(not_yet("export subgraph"));
}
DatasetResult<JobMessage> write_csv(const ExportPositionsInput&, const JobHandle&) {
  return fail(not_yet("export positions"));
}

// Runs until receive gives nothing, which is the only way out of the loop. The counter is shared
// with whoever posts requests and falls by one for each request taken, built or skipped.
void view_packet(Receiver<PacketJob> requests, JobSender sender, std::shared_ptr<std::atomic<std::uint64_t>> in_flight) {
  for (;;) {
    std::optional<PacketJob> job = requests.receive();
    if (!job) return;
    std::uint64_t taken = 1;
    // Drains the queue and keeps the newest request, so a fast-moving view does not build packets
    // that are already outdated. With three requests waiting, one packet is built and taken ends
    // at 3.
    while (auto newer = requests.try_receive()) {
      job = std::move(newer);
      ++taken;
    }
    // An exception from one build must not end the loop, or later views would get no packet. It is
    // logged, no packet is sent for that round, and the loop goes on.
    try {
      auto packet = std::make_shared<const render::scene::Packet>(
          render::scene::build(*job->positions, *job->scene, job->request));
      sender.send(JobMessage{msg::PacketReady{std::move(packet)}});
    } catch (...) {
      log::error("zorva_app::state", "packet build failed; waiting for the next view");
    }
    // Comes after the send and outside the try, so requests count as in flight until their packet
    // is posted, and a failed build still gives its count back.
    in_flight->fetch_sub(taken);
  }
}

void read_labels(const LabelRequest& request) {
  // Node numbers are widened to 64 bits, the row type the property reader takes.
  std::vector<std::uint64_t> rows(request.nodes.begin(), request.nodes.end());
  auto values = store::props::read_values(request.dataset->node_props, request.column, rows);
  if (!values) {
    // With no return value to carry the failure, the error goes out as a message and no label
    // texts follow.
    request.sender.send(JobMessage{msg::Error{"labels: " + values.error().text()}});
    return;
  }
  std::unordered_map<std::uint64_t, std::optional<std::string>> by_row;
  for (auto& [row, text] : *values) by_row.emplace(row, std::move(text));
  msg::LabelTexts out;
  out.labels.reserve(request.nodes.size());
  // Walks the request rather than the rows read, so the reply has one entry for each requested
  // node, in the same order. A node without a row gets an empty optional. Texts are copied, not
  // moved, so a node asked for twice gets its text both times.
  for (const std::uint32_t v : request.nodes) {
    auto it = by_row.find(v);
    out.labels.emplace_back(v, it == by_row.end() ? std::nullopt : it->second);
  }
  request.sender.send(JobMessage{std::move(out)});
}

}  // namespace zorva::workbench::jobs
