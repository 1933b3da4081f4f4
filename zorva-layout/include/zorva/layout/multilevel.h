#pragma once
// Records of the multilevel layout kept in a layout's metadata.
#include <cstdint>

#include "zorva/base/json/value.h"

namespace zorva::layout {

// One level of the coarsening hierarchy.
struct CoarseningLevel {
  std::uint64_t nodes = 0;
  std::uint64_t entries = 0;
  double ratio = 0.0;
  bool aggressive = false;
  bool retained = false;
};

}  // namespace zorva::layout

namespace zorva::layout::multilevel {

// The level as a JSON object value: nodes, entries, ratio (null when not finite),
// aggressive, retained.
json::Value level_json(const CoarseningLevel& level);

}  // namespace zorva::layout::multilevel
