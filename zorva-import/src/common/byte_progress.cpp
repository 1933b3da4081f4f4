/*
 * Runs the thread that mirrors a reader's byte counter into a progress record: spawn_progress sets
 * the stage and starts the thread, stop ends it and writes the final count.
 */
#include "common/byte_progress.h"

#include <chrono>
#include <system_error>

namespace zorva::import::pipeline {

void ProgressReporter::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // After the join no other thread of this reporter writes the record, so an older count cannot
  // replace this one. A second stop finds nothing to join and sets the count again.
  if (record_) record_->set_done(counter_->load(std::memory_order_relaxed));
}

std::unique_ptr<ProgressReporter> spawn_progress(const progress::SharedProgress& record,
                                                 std::string label,
                                                 const std::filesystem::path& input) {
  auto r = std::make_unique<ProgressReporter>();
  if (!record) return r;
  std::error_code ec;
  auto size = std::filesystem::file_size(input, ec);
  record->set_stage(std::move(label), ec ? std::nullopt : std::optional<std::uint64_t>(size), "bytes");
  r->record_ = record;
  r->thread_ = std::thread([rep = r.get()] {
    std::unique_lock lock(rep->mu_);
    while (!rep->cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return rep->stop_; }))
      rep->record_->set_done(rep->counter_->load(std::memory_order_relaxed));
  });
  return r;
}

}  // namespace zorva::import::pipeline
