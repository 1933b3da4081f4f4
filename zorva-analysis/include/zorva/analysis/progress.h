#pragma once
// The job handle of a running analysis: the shared progress record (the engine's
// ProgressState) and the shared cancel flag, and the three operations with which the
// framework and the analyses report their progress.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/core/cancel.h"

namespace zorva::progress {
class ProgressState;
using SharedProgress = std::shared_ptr<ProgressState>;
}  // namespace zorva::progress

namespace zorva::analysis::progress {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct JobHandle {
  zorva::progress::SharedProgress state;
  CancelFlag cancel;

  // A fresh record labelled `label` and a cleared flag.
  static JobHandle make(std::string label);
  // A plain load of the flag; set means the run should stop at its next check.
  bool cancelled() const { return zorva::progress::cancelled(cancel.get()); }
  // The flag for kernels that take a plain pointer.
  const std::atomic<bool>* flag() const { return cancel.get(); }
};

// Sets stage, total and unit and resets the processed count to 0.
void set_stage(const JobHandle& job, std::string stage, std::optional<std::uint64_t> total = std::nullopt,
               std::string_view unit = {});
// Replaces the second line; none clears it.
void set_detail(const JobHandle& job, std::optional<std::string> detail);
void set_processed(const JobHandle& job, std::uint64_t count);

}  // namespace zorva::analysis::progress
