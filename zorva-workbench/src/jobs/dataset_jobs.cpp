// Bringing data into the window: opening a bundle, importing into a new one, comparing
// with an earlier version, and the update check.
#include <fmt/format.h>

#include <mutex>

#include "zorva/analysis/diff.h"
#include "zorva/base/log.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/updates.h"
#include "zorva/workbench/jobs/writer.h"

namespace zorva::workbench::jobs {

namespace {

std::mutex& refusal_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& refusal() {
  static std::optional<std::string> text;
  return text;
}

template <class Bundle>
DatasetResult<store::dataset::WriteHold> held(const Bundle& bundle) {
  auto hold = store::dataset::hold_writer_lock(bundle, kWriterProgram);
  std::lock_guard guard(refusal_mutex());
  if (hold) {
    refusal().reset();
  } else if (hold.error().kind() == DatasetError::Kind::WriterBusy) {
    refusal() = hold.error().text();
  }
  return hold;
}

}  // namespace

DatasetResult<store::dataset::WriteHold> hold_for_write(const std::filesystem::path& bundle) { return held(bundle); }

DatasetResult<store::dataset::WriteHold> hold_for_write(const store::dataset::Dataset& ds) { return held(ds); }

std::optional<std::string> busy_writer() {
  std::lock_guard guard(refusal_mutex());
  return refusal();
}

bool retry_busy_writer(const std::filesystem::path& bundle) {
  if (!busy_writer()) return false;
  return hold_for_write(bundle).has_value();
}

DatasetResult<JobMessage> open_dataset(const OpenRequest& input, const JobHandle& job) {
  analysis::progress::set_stage(job, fmt::format("open {}", input.bundle.string()));
  auto ds = store::dataset::open(input.bundle);
  if (!ds) return fail(std::move(ds.error()));
  return JobMessage{msg::DatasetOpened{std::make_shared<const store::dataset::Dataset>(std::move(*ds)), input.flag}};
}

DatasetResult<JobMessage> import(const ImportInput& input, const JobHandle& job) {
  // The new bundle's place passes the output check as every window write does: never into
  // another bundle, whatever names lead there; it is written in the folder the check held.
  auto out = store::output::check({input.destination, store::output::Writes::Bundle});
  if (!out) return JobMessage{msg::ImportRejected{out.error().text("bundle")}};
  auto options = import::pipeline::ImportOptions::defaults();
  options.cancel = job.cancel;
  options.progress = job.state;
  options.overwrite = input.allow_replace;
  options.directed = input.directed;
  if (input.budget) options.budget = input.budget;
  auto report = import::pipeline::run(input.source, *out, options);
  if (!report) {
    if (report.error().kind() == DatasetError::Kind::Cancelled) return fail(std::move(report.error()));
    return JobMessage{msg::ImportRejected{report.error().text()}};
  }
  const import::pipeline::ImportReport& r = *report;
  ImportSummary summary;
  auto manifest = store::dataset::read_manifest(store::folder::Folder(r.dataset));
  summary.name = manifest ? manifest->name : r.dataset.stem().string();
  summary.nodes = r.nodes;
  summary.edges = r.edges;
  summary.directed = r.directed;
  summary.self_loops = r.self_loops;
  summary.repeated_edges = r.duplicate_edges;
  summary.seconds = r.seconds;
  summary.layout = r.layout;
  summary.format = r.format;
  summary.notes = r.notes;
  summary.counts = r.counts;
  summary.samples = r.samples;
  return JobMessage{msg::Imported{std::move(summary), OpenRequest{r.dataset, 1}}};
}

DatasetResult<JobMessage> compare_versions(const CompareInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "open the earlier version");
  // The earlier version's category names are held through the comparison: one budget for both.
  const budget::SharedBudget memory = budget::MemoryBudget::given_or_available(input.budget);
  auto earlier = store::dataset::open(input.path, store::array::ValueChecks::AtOpen, memory);
  if (!earlier) return fail(std::move(earlier.error()));
  analysis::progress::set_stage(job, "match nodes by ID and compare");
  auto diff = analysis::diff::compare_revisions(*earlier, *input.dataset, job.flag(), memory);
  if (!diff) return fail(job_refusal(std::move(diff.error())));
  // Not one node of the earlier bundle matches one of the open dataset by ID: every node
  // would show as removed and every other as added. That is no earlier version.
  if (diff->older_nodes > 0 && diff->newer_nodes > 0 && diff->nodes_removed == diff->older_nodes)
    return fail(DatasetError::other(fmt::format(
        "{} and the open dataset share no node ID: they are different datasets, not two versions of one",
        input.path)));
  auto result = std::make_shared<ComparisonResult>();
  result->path = input.path;
  result->baseline_words = diff->kept_edges.words;
  result->baseline_bits = diff->kept_edges.len;
  result->diff = std::make_shared<const analysis::diff::RevisionDiff>(std::move(*diff));
  return JobMessage{msg::VersionComparison{std::move(result), input.dataset}};
}

DatasetResult<JobMessage> check_updates(const UpdateCheckInput& input, const JobHandle& job) {
  auto outcome = updates::fetch_release(input.address, input.client, job.flag(), input.program);
  if (auto* error = std::get_if<std::string>(&outcome)) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    log::info("zorva_app::updates", "update check: {}", *error);
  }
  return JobMessage{msg::UpdateCheck{std::move(outcome)}};
}

}  // namespace zorva::workbench::jobs
