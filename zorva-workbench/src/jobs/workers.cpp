// The packet builder and the label reader: long-lived threads that serve the newest of
// the window's requests and answer on its job-result channel.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zorva/base/log.h"
#include "zorva/core/budget.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/shown.h"
#include "jobs/workers.h"

namespace zorva::workbench::jobs {

namespace {
constexpr std::string_view kStateTarget = "zorva_app::state";
}

// Serves one round. False means that no request was taken or the answer could not be delivered; a
// build that throws still gives true, so the worker loop outlives it.
bool serve_packets(Receiver<PacketJob>& requests, const JobSender& sender, std::atomic<std::uint64_t>& in_flight,
                   bool wait, const PacketBuild& build) {
  // Starts at 1 for the request that is served, and each one passed over adds 1. With three
  // waiting, two are passed over and in_flight falls by 3 for a single packet.
  std::uint64_t taken = 1;
  std::optional<PacketJob> job = receive_newest(requests, [&](PacketJob&&) { ++taken; }, wait);
  if (!job) return false;
  bool delivered = true;
  try {
    auto packet = std::make_shared<const render::scene::Packet>(
        build ? build(*job) : render::scene::build(*job->positions, *job->scene, job->request));
    delivered = sender.send(JobMessage{msg::PacketReady{std::move(packet)}});
  } catch (...) {
    log::error(kStateTarget, "packet build failed; waiting for the next view");
  }
  // The job's shared data is let go before the count falls, so whoever sees the lower count no
  // longer finds this request holding it. Both steps sit after the catch so that a failed build is
  // counted down too.
  job.reset();
  in_flight.fetch_sub(taken);
  return delivered;
}

void view_packet(Receiver<PacketJob> requests, JobSender sender, std::shared_ptr<std::atomic<std::uint64_t>> in_flight) {
  view_packet(std::move(requests), std::move(sender), std::move(in_flight), {});
}

void view_packet(Receiver<PacketJob> requests, JobSender sender, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                 PacketBuild build) {
  while (serve_packets(requests, sender, *in_flight, true, build)) {
  }
}

void read_labels(const LabelRequest& request, std::vector<std::uint32_t> unread) {
  std::vector<std::uint64_t> rows(request.nodes.begin(), request.nodes.end());
  // Read no longer than shown: the request may be 4000 nodes of long texts.
  auto values = store::props::read_values(request.dataset->node_props, request.column, rows, kShownBytes,
                                          {budget::MemoryBudget::make_default(), "the labels"});
  if (!values) {
    // A shard gone with a bundle replaced under the window, or cut, is said as that.
    auto changed = store::dataset::check_unchanged(*request.dataset);
    // The read's own error is reported only if the dataset is unchanged; otherwise the change is
    // named as the cause.
    request.sender.send(JobMessage{msg::Error{"labels: " + (changed ? values.error() : changed.error()).text()}});
    return;
  }
  std::unordered_map<std::uint64_t, std::optional<std::string>> by_row;
  for (auto& [row, text] : *values) by_row.emplace(row, std::move(text));
  msg::LabelTexts out;
  out.labels.reserve(request.nodes.size());
  for (const std::uint32_t v : request.nodes) {
    auto it = by_row.find(v);
    // The answer has one entry for each requested node, in request order, with no text where the
    // read gave none. The text is copied, not moved, because nodes 7, 3, 7 look up row 7 twice.
    out.labels.emplace_back(v, it == by_row.end() ? std::nullopt : it->second);
  }
  out.unread = std::move(unread);
  out.dataset = request.dataset;
  request.sender.send(JobMessage{std::move(out)});
}

// Returns false only when no request was taken. A read that throws is logged and still counted
// down, so the loop in label_reader goes on.
bool serve_labels(Receiver<LabelRequest>& requests, std::atomic<std::uint64_t>* in_flight, bool wait,
                  const LabelRead& read) {
  std::vector<std::uint32_t> passed_over;
  std::uint64_t taken = 1;
  std::optional<LabelRequest> request = receive_newest(
      requests,
      [&](LabelRequest&& old) {
        passed_over.insert(passed_over.end(), old.nodes.begin(), old.nodes.end());
        ++taken;
      },
      wait);
  if (!request) return false;
  const std::unordered_set<std::uint32_t> reading(request->nodes.begin(), request->nodes.end());
  // Nodes about to be read are not unread. If {1, 2} and {2, 3} are passed over for {3, 4}, the
  // list 1, 2, 2, 3 loses 3 here and ends as 1, 2.
  std::erase_if(passed_over, [&](std::uint32_t v) { return reading.count(v) != 0; });
  // std::unique drops only neighbouring equals, so the sort has to come first.
  std::sort(passed_over.begin(), passed_over.end());
  passed_over.erase(std::unique(passed_over.begin(), passed_over.end()), passed_over.end());
  try {
    if (read) read(*request, std::move(passed_over));
    else read_labels(*request, std::move(passed_over));
  } catch (...) {
    log::error(kStateTarget, "{}", DatasetError::from_exception("labels").text());
  }
  request.reset();
  if (in_flight) in_flight->fetch_sub(taken);
  return true;
}

void label_reader(Receiver<LabelRequest> requests, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                  LabelRead read) {
  while (serve_labels(requests, in_flight.get(), true, read)) {
  }
}

}  // namespace zorva::workbench::jobs
