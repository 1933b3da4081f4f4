/*
 * Converts one coarsening level to a JSON object; an infinite or NaN ratio, which JSON numbers
 * cannot express, is replaced by a default-constructed value.
 */
#include "zorva/layout/multilevel.h"

#include <cmath>

namespace zorva::layout::multilevel {

json::Value level_json(const CoarseningLevel& level) {
  return json::Value::object({
      {"nodes", level.nodes},
      {"entries", level.entries},
      {"ratio", std::isfinite(level.ratio) ? json::Value(level.ratio) : json::Value()},
      {"aggressive", level.aggressive},
      {"retained", level.retained},
  });
}

}  // namespace zorva::layout::multilevel
