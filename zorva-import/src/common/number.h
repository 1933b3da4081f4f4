#pragma once
// The decimal literal grammar is zorva-base's.
#include "zorva/base/number.h"

namespace zorva::import {
namespace number = zorva::number;
}  // namespace zorva::import
