#pragma once
// Pieces of the import driver that the readers share. For now: the byte-progress
// reporter that mirrors an input reader's byte counter into the job's progress record.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zorva/control-api/progress.h"
#include "zorva/import/sources.h"

namespace zorva::import::pipeline {

// Copies the byte counter into the progress record every 100 ms until stopped (or
// destroyed), then once more so that the record ends on the final count.
class ProgressReporter {
 public:
  ProgressReporter() = default;
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;
  ~ProgressReporter() { stop(); }

  // The counter to hand to sources::open_reader; it exists with or without a record.
  const sources::ByteCounter& counter() const { return counter_; }
  void stop();

 private:
  friend std::unique_ptr<ProgressReporter> spawn_progress(const progress::SharedProgress&,
                                                          std::string,
                                                          const std::filesystem::path&);
  sources::ByteCounter counter_ = sources::make_counter();
  progress::SharedProgress record_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Sets the record's stage to `label` with the file's length as total and the unit
// "bytes", and starts the copying thread. Without a record no thread is started.
std::unique_ptr<ProgressReporter> spawn_progress(const progress::SharedProgress& record,
                                                 std::string label,
                                                 const std::filesystem::path& input);

}  // namespace zorva::import::pipeline
