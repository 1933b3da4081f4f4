// What the view needs computed from the open dataset: an analysis run, the style's
// columns, the display filter, a text search and a shortest path.
#include <fmt/format.h>

#include "zorva/analysis/query/paths.h"
#include "zorva/core/budget.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/writer.h"

namespace zorva::workbench::jobs {

namespace {
// This cap goes to each column's search anew, so a search gathered over three columns may hold up
// to 1500 nodes.
constexpr std::size_t kSearchLimit = 500;
// The stage text in shortest_path spells this figure out as 5M, so a change here needs the same
// change there.
constexpr std::uint64_t kPathBudget = 5'000'000;
}  // namespace

// The write hold lives until the function returns, so it covers both the run and the notice sent
// when the run is refused. Without the hold nothing is sent and nothing is run.
DatasetResult<JobMessage> run_analysis(const AnalysisInput& input, const JobHandle& job, const JobSender& sender) {
  auto hold = hold_for_write(*input.dataset);
  if (!hold) return fail(std::move(hold.error()));
  auto ran = analysis::registry::prepare_run(input.dataset, input.request, job,
                                               budget::MemoryBudget::given_or_available(input.budget));
  if (!ran) {
    // A refused run posts two things: this message through the sender, then the error as the job's
    // own result. A successful run does not use the sender at all.
    sender.send(JobMessage{msg::ResultsChanged{}});
    return fail(job_refusal(std::move(ran.error())));
  }
  return JobMessage{msg::AnalysisStored{ran->meta.name}};
}

DatasetResult<JobMessage> resolve_style_columns(const StyleInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "resolve color/size columns");
  const render::scene::SceneIndex& index = *input.positions;
  // A stored column is copied out whole before it becomes colours: admitted first.
  auto held = admit_job_memory(input.budget, render::scene::resolve_bytes(index, input.style),
                               fmt::format("the colour and size of {} nodes", index.dataset->node_count()));
  if (!held) return fail(std::move(held.error()));
  // The scene is built with the copies allowance of the admission made above, so `held` has to
  // stay alive across this call.
  auto scene = render::scene::resolve_style_columns(index, input.generation, input.style, held->copies());
  if (!scene) return fail(std::move(scene.error()));
  return JobMessage{msg::StyleReady{std::make_shared<const render::scene::Scene>(std::move(*scene))}};
}

DatasetResult<JobMessage> evaluate_query(const FilterInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "evaluate predicates and edge selection (exact, CPU)");
  const store::dataset::Dataset& ds = *input.dataset;
  // The window is sized for the full node and edge counts, before anything is evaluated.
  auto held = admit_job_memory(input.budget,
                               render::filter::window_bytes(ds, input.predicates, ds.node_count(), ds.edge_count()),
                               fmt::format("the filter of {} nodes", ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  std::shared_ptr<const BitSet> baseline;
  // The selection gets a bit set of its own rather than the input's, and a missing baseline goes
  // on as a null pointer.
  if (input.baseline) baseline = std::make_shared<const BitSet>(*input.baseline);
  auto sel = render::filter::apply_window(*input.dataset, input.predicates, input.edges, baseline, input.generation,
                                          held->copies());
  if (!sel) return fail(std::move(sel.error()));
  return JobMessage{msg::FilterReady{std::make_shared<const render::filter::WindowSelection>(std::move(*sel))}};
}

DatasetResult<JobMessage> search(const SearchInput& input, const JobHandle& job) {
  // With a sender of its own every column's hits go out at once (the last one as the
  // result); without one they are gathered into the result.
  msg::SearchHits gathered{input.query, {}, {}, input.dataset};
  for (std::size_t i = 0; i < input.columns.size(); ++i) {
    const auto& [column, name] = input.columns[i];
    analysis::progress::set_stage(job, fmt::format("search `{}`", name));
    // A compressed column is decompressed to be searched: admitted in the window's budget.
    auto rows = store::props::search_values(input.dataset->node_props, column, input.query, kSearchLimit, job.flag(),
                                            {budget::MemoryBudget::given_or_available(input.budget), "the search"});
    if (!rows) return fail(job_refusal(std::move(rows.error())));
    // Cancellation is looked at again after the column was read, so its hits are dropped, while
    // columns already sent stay sent.
    if (job.cancelled()) return fail(DatasetError::cancelled());
    msg::SearchHits hits{input.query, {}, {name}, input.dataset};
    hits.nodes.reserve(rows->size());
    for (const std::uint64_t r : *rows) hits.nodes.push_back(static_cast<std::uint32_t>(r));
    // With three columns and a sender, columns 0 and 1 go out here and column 2 is returned below
    // as the result. Each of these messages names its column even when it has no hits.
    if (input.sender && i + 1 < input.columns.size()) {
      input.sender.send(JobMessage{std::move(hits)});
    } else if (input.sender) {
      return JobMessage{std::move(hits)};
    } else if (!hits.nodes.empty()) {
      // Nodes are appended without merging, so one that matches in two columns is listed twice.
      // Only columns with a hit are named.
      gathered.nodes.insert(gathered.nodes.end(), hits.nodes.begin(), hits.nodes.end());
      gathered.matches.push_back(name);
    }
  }
  // Reached without a sender, or with no columns to search, when the hits are empty.
  return JobMessage{std::move(gathered)};
}

DatasetResult<JobMessage> shortest_path(const PathInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "bidirectional BFS (budget 5M visited)");
  // Admitted level by level: what a search holds follows the nodes it reaches.
  auto held = admit_job_memory(input.budget, 0, fmt::format("the shortest path from node {}", input.from));
  if (!held) return fail(std::move(held.error()));
  auto outcome = analysis::query::shortest_path(*input.dataset, input.from, input.to, kPathBudget, job.flag(),
                                                [&](std::uint64_t bytes) { return held->grow_to(bytes); });
  if (!outcome) return fail(std::move(outcome.error()));
  // Three outcomes share this message: a path fills nodes and edges, a spent budget fills only
  // budget_visited, and any other outcome leaves the initial empty values.
  msg::ShortestPath m{input.from, input.to, std::nullopt, {}, std::nullopt, input.dataset};
  if (auto* found = std::get_if<analysis::query::PathFound>(&*outcome)) {
    m.nodes = std::move(found->nodes);
    m.edges = std::move(found->edges);
  } else if (auto* spent = std::get_if<analysis::query::BudgetExhausted>(&*outcome)) {
    m.budget_visited = spent->visited;
  }
  return JobMessage{std::move(m)};
}

}  // namespace zorva::workbench::jobs
