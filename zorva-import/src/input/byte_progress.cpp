/*
 * Runs a thread that samples a byte counter into a progress record, and ends it in a fixed order:
 * flag, wake, join, last copy. The two factories differ in whose counter is sampled and whether
 * that last copy is made.
 */
#include "input/byte_progress.h"

#include <chrono>

#include "zorva/base/fs.h"
#include "zorva/base/threads.h"

namespace zorva::import::pipeline {

// The members are set before the thread starts because loop reads record_ at once. A null record
// starts no thread, and stop then finds nothing to join.
Result<void, IoError> ProgressReporter::start(const progress::SharedProgress& record, bool final_copy) {
  if (!record) return {};
  record_ = record;
  final_copy_ = final_copy;
  auto t = threads::start("import-progress", [this] { loop(); }, [](std::string_view) {});
  if (!t) return fail(std::move(t.error()));
  thread_ = std::move(*t);
  return {};
}

void ProgressReporter::loop() {
  try {
    std::unique_lock lock(mu_);
    while (!stop_) {
      record_->set_done(counter_->load(std::memory_order_relaxed));
      // Waiting releases mu_, so stop can set the flag, and the notification cuts the 100 ms
      // short.
      cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
  } catch (...) {
  }
}

void ProgressReporter::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Made after the join, so the thread cannot write an older count over it.
  if (record_ && final_copy_) record_->set_done(counter_->load(std::memory_order_relaxed));
}

DatasetResult<std::unique_ptr<ProgressReporter>> spawn_progress(const progress::SharedProgress& record,
                                                                std::string label,
                                                                const std::filesystem::path& input) {
  auto r = std::make_unique<ProgressReporter>();
  if (!record) return r;
  record->set_stage(std::move(label), fs::size_if_known(input), "bytes");
  if (auto s = r->start(record, true); !s) return fail(DatasetError::io(input, std::move(s.error())));
  return r;
}

DatasetResult<std::unique_ptr<ProgressReporter>> watch_progress(const progress::SharedProgress& record,
                                                                sources::ByteCounter counter,
                                                                const std::filesystem::path& input) {
  auto r = std::make_unique<ProgressReporter>();
  // Replaced before start, as the new thread loads from it straight away.
  r->counter_ = std::move(counter);
  if (auto s = r->start(record, false); !s) {
    if (input.empty()) return fail(DatasetError::io_bare(std::move(s.error())));
    return fail(DatasetError::io(input, std::move(s.error())));
  }
  return r;
}

}  // namespace zorva::import::pipeline
