// The window's marks stored as an analysis result: one categorical node column "mark"
// giving each node the first mark (in list order) that holds it.
#include <fmt/format.h>

#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/writer.h"

namespace zorva::workbench::jobs {

DatasetResult<JobMessage> mark_members(const SaveMarksInput& input, const JobHandle& job, const JobSender& sender) {
  namespace r = analysis::result;
  analysis::progress::set_stage(job, "look up mark members");
  const store::dataset::Dataset& ds = *input.dataset;
  const auto k = static_cast<std::uint32_t>(input.marks.size());
  // The column of one code a node, and its copy as the result is written.
  auto held = admit_job_memory(input.budget, 2 * ds.node_count() * sizeof(std::uint32_t),
                               fmt::format("the marks of {} nodes", ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  std::vector<std::string> names;
  names.reserve(k);
  for (const auto& m : input.marks) names.push_back(m.name);
  // k, one past the last name, is a node in no mark. The last mark is visited first, so
  // a node held by several ends with the earliest.
  std::vector<std::uint32_t> values(ds.node_count(), k);
  const auto sorted = ds.node_sorted.values();
  for (std::uint32_t m = k; m-- > 0;) {
    for (const std::string& id : input.marks[m].nodes.items())
      if (auto v = store::ids::find_node(ds.node_id_column, sorted, id)) values[*v] = m;
  }
  r::AnalysisResult result = r::AnalysisResult::make(input.name, "marks", "none");
  result.meta.dataset_id = ds.manifest.dataset_id;
  result.meta.scope = "marks";
  result.add_column("mark", r::EntityKind::Node, r::Categorical{std::move(names)},
                    "the node's highest mark (null: in no mark)", std::move(values));
  auto hold = hold_for_write(ds);
  if (!hold) return fail(std::move(hold.error()));
  if (auto ok = ready_to_commit(ds, job); !ok) return fail(std::move(ok.error()));
  if (auto written = r::write(ds, result); !written) {
    sender.send(JobMessage{msg::ResultsChanged{}});
    return fail(std::move(written.error()));
  }
  return JobMessage{msg::AnalysisStored{input.name}};
}

}  // namespace zorva::workbench::jobs
