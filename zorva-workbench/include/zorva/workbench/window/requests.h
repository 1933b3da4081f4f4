#pragma once
// What UI code that reads only some areas of a window asks of it: typed commands for the
// dispatcher. It fills the record while it draws; the code that holds the whole window
// applies them (state::apply_commands) once the UI code returns.
#include <vector>

#include "zorva/layout/driver/params.h"
#include "zorva/script/command.h"

namespace zorva::workbench::window {

struct UiRequests {
  std::vector<script::ScriptCommand> commands;
};

// The `compute` that starts a layout job with exactly these parameters (their text form,
// which reads back to the same values), as the session log records it.
script::cmd::Compute compute_command(const layout::LayoutParams& params);

}  // namespace zorva::workbench::window
