#pragma once
// The colour and size sources the controls offer, read from the view area alone.
#include <string>
#include <utility>
#include <vector>

#include "zorva/render/style/source.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

// None, the degrees, the non-text properties, the result columns.
std::vector<std::pair<std::string, render::style::Source>> describe_source(const window::ViewArea& view);

}  // namespace zorva::workbench::state
