#include "zorva/analysis/run.h"

#include <fmt/core.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/analysis/column.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::registry {

namespace {

std::string_view trim(std::string_view s) { return utf8::trim_white_space(s); }

}  // namespace

namespace {

// Every analysis keeps at least two 8-byte values per node while it works (its result
// column and a working array), and reads each edge of its view once.
constexpr std::uint64_t kFloorBytesPerNode = 16;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace

std::uint64_t working_bytes(const AnalysisInterface& analysis, const RunContext& ctx) {
  const std::uint64_t floor = saturating_mul(ctx.view.ds().node_count(), kFloorBytesPerNode);
  std::uint64_t bytes = analysis.working_bytes_fn ? std::max(floor, analysis.working_bytes_fn(ctx)) : floor;
  // What a parameter names (a stored column, a property) is read while the arrays above
  // are held, so it adds to them.
  for (const ParamSpec& spec : analysis.params()) {
    if (!spec.held_bytes) continue;
    const std::string value = params::get_text(ctx.params, spec.name);
    if (value.empty()) continue;
    if (__builtin_add_overflow(bytes, spec.held_bytes(ctx.view.ds(), value), &bytes))
      return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

// An arena may have more slots than the pool has threads (4 slots on a 2-core machine).
std::uint64_t run_threads() {
  const auto pool = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  const auto arena = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return static_cast<std::uint64_t>(std::max<std::size_t>(1, std::min(pool, arena)));
}

budget::SharedBudget default_budget() { return budget::MemoryBudget::make_available(); }

DatasetResult<view::BitSet> parse_scope(const store::dataset::Dataset& dataset, std::string_view scope) {
  const auto eq = scope.find('=');
  const std::string_view column_part = eq == std::string_view::npos ? scope : scope.substr(0, eq);
  std::optional<double> value;
  if (eq != std::string_view::npos) {
    const std::string_view raw = scope.substr(eq + 1);
    const std::string_view t = trim(raw);
    ParamSpec number = ParamSpec::make("scope", ParamKind::Number, json::Value(), "");
    auto v = param_value_of(number, t);
    if (!v || !v->is_number())
      return fail(DatasetError::validation(fmt::format("scope value `{}` is not a number", raw)));
    value = v->number_as_f64();
  }
  const auto [result_name, column_name] = result::split_column_ref(trim(column_part));
  // Read in place: the mask is all the scope keeps of the column.
  auto opened = result::map_column(dataset, result_name, column_name);
  if (!opened) return fail(std::move(opened.error()));
  if (opened->meta.entity != result::EntityKind::Node)
    return fail(DatasetError::validation(fmt::format("scope `{}` is not a node column", column_part)));
  if (!value && !std::holds_alternative<result::Mask>(opened->meta.kind))
    return fail(DatasetError::validation(
        fmt::format("scope `{}` is not a mask; give a value, e.g. `{}=0`", column_part, column_part)));
  const column::MappedColumn& data = opened->data;
  return view::mask_from_values(
      dataset.node_count(), [&](std::uint64_t i) { return column::value_f64(data, i); }, value);
}

DatasetResult<result::AnalysisResult> execute(const store::dataset::DatasetHandle& dataset,
                                              const AnalysisInterface& analysis, ParamMap params,
                                              const view::GraphView& view, const view::EdgeSelector& edges,
                                              const std::optional<std::string>& name, const progress::JobHandle& job,
                                              const budget::SharedBudget& budget) {
  if (auto ok = check_features(analysis, *dataset); !ok) return fail(std::move(ok.error()));
  // The name becomes a folder: refused before the work rather than after it.
  if (auto ok = result::check_result_name(name ? *name : std::string(analysis.name)); !ok)
    return fail(std::move(ok.error()));
  const auto start = std::chrono::steady_clock::now();
  progress::set_stage(job, std::string(analysis.title), std::nullopt, {});
  const RunContext ctx{view, params, job, budget};
  auto working = budget::MemoryBudget::admit(budget, working_bytes(analysis, ctx), analysis.title);
  if (!working) return fail(std::move(working.error()));
  auto ran = analysis.run(ctx);
  if (!ran) return ran;
  if (job.cancelled()) return fail(DatasetError::cancelled());
  // The tables outlive the run's own reservations, and their text is made whole to be written.
  const result::TablesBytes tables = result::tables_bytes(ran->tables);
  auto written = budget::MemoryBudget::admit(budget, tables.held + tables.text, "the result's tables");
  if (!written) return fail(std::move(written.error()));

  result::Meta& meta = ran->meta;
  meta.name = name ? *name : std::string(analysis.name);
  meta.analysis = std::string(analysis.name);
  meta.dataset_id = dataset->manifest.dataset_id;
  meta.scope = view.scope_label;
  meta.edges = edges;
  meta.parameters = map_json(params);
  if (!meta.seed) {
    auto it = params.find("seed");
    if (it != params.end() && it->second.is_u64()) meta.seed = it->second.as_u64();
  }
  meta.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The name becomes folder names, beside the result's own folder too.
  if (auto ok = result::check_name(meta.name); !ok) return fail(std::move(ok.error()));
  // Nothing computed from a file cut or rewritten since the open's checks is stored (where no
  // lease kept the mapped bytes, the run read zeros or other values), nor anything of a run
  // cancelled by now.
  if (auto ok = store::dataset::ready_to_commit(dataset.get(), job.state.get(), job.flag()); !ok)
    return fail(std::move(ok.error()));
  for (const auto& commit : ran->on_commit)
    if (auto ok = commit(meta.name); !ok) return fail(std::move(ok.error()));
  if (auto ok = result::write(*dataset, *ran); !ok) return fail(std::move(ok.error()));
  return ran;
}

namespace {

DatasetResult<result::AnalysisResult> prepare_and_execute(const store::dataset::DatasetHandle& dataset,
                                                          const RunRequest& request, const progress::JobHandle& job,
                                                          const budget::SharedBudget& budget) {
  const AnalysisInterface* analysis = find_analysis(request.analysis);
  if (!analysis)
    return fail(DatasetError::validation(
        fmt::format("unknown analysis `{}` (known: {})", request.analysis, known_names())));
  auto params = check_params(*analysis, request.params);
  if (!params) return fail(std::move(params.error()));
  auto view = view::from_edge_selector(dataset, request.edges);
  if (!view) return fail(std::move(view.error()));
  if (request.scope) {
    auto mask = parse_scope(*dataset, *request.scope);
    if (!mask) return fail(std::move(mask.error()));
    *view = view::with_node_scope(std::move(*view), std::move(*mask), *request.scope);
  }
  return execute(dataset, *analysis, std::move(*params), *view, request.edges, request.name, job, budget);
}

}  // namespace

DatasetResult<result::AnalysisResult> prepare_run(const store::dataset::DatasetHandle& dataset,
                                                  const RunRequest& request, const progress::JobHandle& job,
                                                  const budget::SharedBudget& budget) {
  // A dataset opened with its range checks left to the first read fails here, at the read
  // of a damaged array, with the error its open would have given.
  auto ran = [&]() -> DatasetResult<result::AnalysisResult> {
    try {
      auto done = prepare_and_execute(dataset, request, job, budget);
      if (!done)
        if (auto damaged = dataset->failed_value_check()) return fail(std::move(*damaged));
      return done;
    } catch (const store::array::ValueCheckFailed& e) {
      return fail(e.error());
    }
  }();
  // A file changed under the run is what it failed on (its zeros failing a range check read
  // late, say): the failure names that file.
  if (!ran && ran.error().kind() != DatasetError::Kind::Cancelled)
    if (auto ok = store::dataset::check_unchanged(*dataset); !ok) return fail(std::move(ok.error()));
  return ran;
}

}  // namespace zorva::analysis::registry
