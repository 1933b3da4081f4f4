#pragma once
// A run's cancel flag, read without the progress record around it.
#include <atomic>

namespace zorva::progress {

// Whether a run's cancel flag is set; a run without a flag is never cancelled.
inline bool cancelled(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace zorva::progress
