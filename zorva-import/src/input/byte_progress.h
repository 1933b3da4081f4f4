#pragma once
// The byte-progress reporter of the import: mirrors an input reader's byte counter into
// the job's progress record from a thread of its own.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/import/sources.h"

namespace zorva::import::pipeline {

// Copies the byte counter into the progress record every 100 ms until stopped (or
// destroyed). Without a record nothing is copied and the counter still counts; a thread
// that cannot be started fails the pass.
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
  friend DatasetResult<std::unique_ptr<ProgressReporter>> spawn_progress(const progress::SharedProgress&,
                                                                         std::string, const std::filesystem::path&);
  friend DatasetResult<std::unique_ptr<ProgressReporter>> watch_progress(const progress::SharedProgress&,
                                                                         sources::ByteCounter,
                                                                         const std::filesystem::path&);
  Result<void, IoError> start(const progress::SharedProgress& record, bool final_copy);
  void loop();

  sources::ByteCounter counter_ = sources::make_counter();
  progress::SharedProgress record_;
  bool final_copy_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Sets the record's stage to `label` with the file's length as total and the unit
// "bytes", and starts copying; stopping copies once more, so that the record ends on
// the final count.
DatasetResult<std::unique_ptr<ProgressReporter>> spawn_progress(const progress::SharedProgress& record,
                                                                std::string label,
                                                                const std::filesystem::path& input);

// Copies `counter` into whatever stage the record is in, with no copy on stopping: for a
// run whose later stages set their own counts. `input`, when there is one, is named by
// the error of a thread that cannot be started.
DatasetResult<std::unique_ptr<ProgressReporter>> watch_progress(const progress::SharedProgress& record,
                                                                sources::ByteCounter counter,
                                                                const std::filesystem::path& input);

}  // namespace zorva::import::pipeline
