#pragma once
// The rows of the Agent access window: a registration or check command with its "Copy"
// button, and an agent job with its "Stop" button.
#include <optional>
#include <string>
#include <string_view>

namespace zorva::app::views {

// The row name and "Copy", which puts the whole command text on the clipboard.
void command_row(std::string_view name, const std::string& command);
// The job's row text and "Stop", which makes the job the pending stop (replacing one held);
// the window cancels the pending stop after its last row.
void job_row(std::string_view text, const std::string& id, std::optional<std::string>& pending_stop);

}  // namespace zorva::app::views
