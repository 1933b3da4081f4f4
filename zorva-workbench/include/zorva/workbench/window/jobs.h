#pragma once
// The background-work area of a window: the engine handles, the job list and the channels
// of the packet builder and the label reader.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "zorva/core/budget.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::gpu {
struct GpuContext;
}
namespace zorva::workbench::jobs {
struct PacketJob;
struct LabelRequest;
}  // namespace zorva::workbench::jobs

namespace zorva::workbench::window {

struct JobsArea {
  // Out of line: the worker channels' ends need their requests' full types.
  JobsArea();
  ~JobsArea();

  // Shared engine handles.
  std::shared_ptr<const gpu::GpuContext> gpu;
  bool gpu_layouts = true;
  // What the window's own reads (views, scripts) and the jobs that read its dataset are
  // admitted against: the memory free at each read or start, unless `memory` is set (a
  // test narrows it).
  budget::SharedBudget memory;
  budget::SharedBudget read_budget() const { return budget::MemoryBudget::given_or_available(memory); }

  // Background work.
  jobs::JobReceiver job_rx;
  jobs::JobSender job_tx;
  jobs::JobList jobs;
  jobs::Sender<jobs::PacketJob> packet_tx;
  std::shared_ptr<std::atomic<std::uint64_t>> packets_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> interacting = std::make_shared<std::atomic<bool>>(false);
  // The label reader's requests, and how many it has not yet read or passed over (the idle
  // hook keeps waking while there are).
  jobs::Sender<jobs::LabelRequest> label_tx;
  std::shared_ptr<std::atomic<std::uint64_t>> labels_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);

  // When the tick next tries the writer lock while another process is known to hold it.
  std::chrono::steady_clock::time_point writer_retry_at{};
};

}  // namespace zorva::workbench::window
