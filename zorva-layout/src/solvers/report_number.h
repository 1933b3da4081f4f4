#pragma once
// A figure of a layout report as JSON: the number, or null when it is not finite.
#include <cmath>

#include "zorva/base/json/value.h"

namespace zorva::layout {

inline json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

}  // namespace zorva::layout
