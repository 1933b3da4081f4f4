#pragma once
// What UI code that reads only some areas of a window asks of it: typed commands for the
// dispatcher and the jobs it wants started. It fills the record while it draws; the code
// that holds the whole window carries it out (state::carry_out) once the UI code returns.
#include <optional>
#include <string>
#include <vector>

#include "zorva/layout/driver/params.h"
#include "zorva/script/command.h"

namespace zorva::workbench::state {

struct UiRequests {
  std::vector<script::ScriptCommand> commands;
  std::optional<std::string> layout_slot;      // a stored slot to make active and show
  std::optional<layout::LayoutParams> compute;  // a layout to compute
  std::optional<std::string> analysis;          // a registered analysis to run with its defaults
};

}  // namespace zorva::workbench::state
