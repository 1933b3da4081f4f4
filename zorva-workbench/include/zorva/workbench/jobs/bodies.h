#pragma once
// The bodies of the job kinds the window state starts, and the two long-lived kinds of
// worker (the packet builder, the label reader). A body runs on its job's thread, owns its
// input, reports stages through the handle, checks the cancel flag where it can stop
// early, and returns its result message or an engine error (the cancelled error when it
// stopped for the flag). The framework (job_list.h) sends what it returns.
//
// The import, the update check, the exports' helpers and the render jobs have headers of
// their own (import_job.h, updates.h, exports.h, render_jobs.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/render/packet/packet.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/workbench/jobs/inputs.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::jobs {

// What a job that reads the open dataset holds while it runs, admitted before it reads in
// the budget the window gave it (none: the memory free when it starts) and given back
// when the job ends, its result then belonging to the window.
struct JobMemory {
  budget::SharedBudget budget;
  std::string label;  // what the admission is for: "the profile of 2000 nodes"
  budget::Reservation held;

  // For the reads below the job that admit their own copies, under the job's label.
  store::arrow::ipc::CopyBudget copies() const { return {budget, label}; }
  // Grows what is held to `total` bytes; refused as admit_job_memory words it.
  DatasetResult<void> grow_to(std::uint64_t total);
};
// Admits `bytes` for `label` in `given`, else in the memory free now. A refusal is the
// Admission error "{label} needs {x} GiB; … already reserved; run it where more memory
// is free", which the job fails with.
DatasetResult<JobMemory> admit_job_memory(const budget::SharedBudget& given, std::uint64_t bytes, std::string label);
// An Admission error of a run the job hands the window's budget to (an analysis, a layout)
// with the same advice; any other error as it is.
DatasetError job_refusal(DatasetError error);

DatasetResult<JobMessage> open_dataset(const OpenRequest& input, const JobHandle& job);
DatasetResult<JobMessage> compute_layout(const ComputeLayoutInput& input, const JobHandle& job);
DatasetResult<JobMessage> load_layout(const LoadLayoutInput& input, const JobHandle& job);
// The window switching to a stored slot for `request`: the request is noted and the active
// pointer written as one step against the jobs' saves, so a save that ends meanwhile falls
// wholly before (and is overruled) or wholly after (and sees the newer request); the
// writer lock is held while the pointer is written. A slot the bundle already shows first
// (the pointer names it, or there is none and it is the first) is not written again.
DatasetResult<void> switch_active_slot(LayoutOrder& order, const store::dataset::Dataset& ds, std::string_view slot,
                                       std::uint64_t request);
// Sends ResultsChanged itself when the run fails (the cancelled run included), before
// the error, so that the window reads its stored results again.
DatasetResult<JobMessage> run_analysis(const AnalysisInput& input, const JobHandle& job, const JobSender& sender);
DatasetResult<JobMessage> evaluate_query(const FilterInput& input, const JobHandle& job);
DatasetResult<JobMessage> resolve_style_columns(const StyleInput& input, const JobHandle& job);
DatasetResult<JobMessage> search(const SearchInput& input, const JobHandle& job);
DatasetResult<JobMessage> group_edge_counts(const MetaNodeEdgesInput& input, const JobHandle& job);
DatasetResult<JobMessage> aggregate_edges(const AggregateEdgesInput& input, const JobHandle& job);
DatasetResult<JobMessage> contract_communities(const MetaGraphInput& input, const JobHandle& job);
DatasetResult<JobMessage> region_grid(const RegionsInput& input, const JobHandle& job);
DatasetResult<JobMessage> collect_subgraph(const ArrangementInput& input, const JobHandle& job);
DatasetResult<JobMessage> community_profile(const ProfileInput& input, const JobHandle& job);
DatasetResult<JobMessage> track_communities(const TracksInput& input, const JobHandle& job);
DatasetResult<JobMessage> attribute_flows(const FlowsInput& input, const JobHandle& job);
DatasetResult<JobMessage> group_matrix(const MatrixInput& input, const JobHandle& job);
DatasetResult<JobMessage> nearest_neighbours(const SimilarInput& input, const JobHandle& job);
DatasetResult<JobMessage> two_hop_candidates(const SuggestInput& input, const JobHandle& job);
DatasetResult<JobMessage> shortest_path(const PathInput& input, const JobHandle& job);
DatasetResult<JobMessage> bin_columns(const ChartInput& input, const JobHandle& job);
// Sends ResultsChanged itself when the result cannot be stored, before the error.
DatasetResult<JobMessage> mark_members(const SaveMarksInput& input, const JobHandle& job, const JobSender& sender);
DatasetResult<JobMessage> compare_versions(const CompareInput& input, const JobHandle& job);
DatasetResult<JobMessage> export_graph(const ExportGraphInput& input, const JobHandle& job);
DatasetResult<JobMessage> export_subgraph(const ExportSubgraphInput& input, const JobHandle& job);
// Whether `folder` holds what a subgraph export writes: its manifest and provenance record,
// each whole in the shape the export writes them.
bool subgraph_written(const zorva::fs::Dir& folder);
// What replaces the table's extension in the name of the record beside it.
inline constexpr std::string_view kPositionsRecord = "meta.json";
DatasetResult<JobMessage> write_csv(const ExportPositionsInput& input, const JobHandle& job);

// ---- long-lived workers ------------------------------------------------------------------

// One request to the packet builder: the positions and scene to build from and the view.
struct PacketJob {
  PositionsHandle positions;
  SceneHandle scene;
  render::scene::PacketRequest request;
};
// How a packet is built (render::scene::build unless a test hands another).
using PacketBuild = std::function<render::scene::Packet(const PacketJob&)>;

// The packet builder's loop: waits for a request, takes every further one already waiting
// (keeping the newest, k in all), builds, sends PacketReady (a failure is logged), then
// lowers `in_flight` by k. Ends when every sender of `requests` is gone, or when a packet
// cannot be delivered because the window is gone.
void view_packet(Receiver<PacketJob> requests, JobSender sender, std::shared_ptr<std::atomic<std::uint64_t>> in_flight);
void view_packet(Receiver<PacketJob> requests, JobSender sender, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                 PacketBuild build);
// One pass of that loop (see WorkerPass): false when no request was taken, or when the
// packet could not be delivered.
bool serve_packets(Receiver<PacketJob>& requests, const JobSender& sender, std::atomic<std::uint64_t>& in_flight,
                   bool wait, const PacketBuild& build = {});

// One label request: read the label column's values of the nodes (at most 4000).
struct LabelRequest {
  JobSender sender;
  std::vector<std::uint32_t> nodes;
  DatasetHandle dataset;
  std::size_t column = 0;  // position of the label property in the node table
};
// Sends LabelTexts in list order (with `unread` as its unread nodes), each text read no
// longer than kShownBytes, or Error "labels: {}".
void read_labels(const LabelRequest& request, std::vector<std::uint32_t> unread = {});

// The label reader's loop: like the packet builder, it serves only the newest of the
// requests waiting; the nodes of the requests it passes over, and not in the one it
// reads, go back unread in that message's `unread` (the window asks for them again
// while they are still in view). After each read it lowers `in_flight` (when given) by
// the number of requests it took. Ends when every sender of `requests` is gone.
using LabelRead = std::function<void(const LabelRequest&, std::vector<std::uint32_t> unread)>;
void label_reader(Receiver<LabelRequest> requests, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                  LabelRead read = {});
// One pass of that loop (see WorkerPass): false when no request was taken.
bool serve_labels(Receiver<LabelRequest>& requests, std::atomic<std::uint64_t>* in_flight, bool wait,
                  const LabelRead& read = {});

}  // namespace zorva::workbench::jobs
