#pragma once
// The group views take an optional memory budget: without one there is nothing to account.
#include <cstdint>
#include <string_view>

#include "zorva/control-api/budget.h"

namespace zorva::render::community {

inline DatasetResult<budget::Reservation> admit(const budget::SharedBudget& budget, std::uint64_t bytes,
                                                std::string_view label) {
  if (!budget) return budget::Reservation{};
  return budget::MemoryBudget::admit(budget, bytes, label);
}

}  // namespace zorva::render::community
