#pragma once
// The Agent access window: allow or forbid agents, choose what they may do, how to
// register the MCP server with an agent program, what is listening for which session,
// the agent jobs (with Stop), recent agent activity and an undo of the latest change.
// The texts are built apart from the drawing so that they can be checked without a window.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/access.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::agent {

// Applies a changed draft: saves it, starts or stops the server; the draft replaces the
// window's profile whatever the outcome, and the error (or none) replaces agent_error.
void apply_profile(Access& access, workbench::state::WindowState& state, control::profiles::Profile draft);

// "Not listening." or "Listening (user-local socket) · {} connection(s){ · last client: {} (as reported)}".
std::string listening_text(const control::service::Service& service);
// "Session {} · view revision {} · writer lock: {}"; none without a session.
std::optional<std::string> session_text(const control::service::Service& service, const WriterLockSlot& lock);
// The registration commands: (name, command line), the adapter quoted when its path holds a space.
std::vector<std::pair<std::string, std::string>> connect_commands(const std::optional<std::filesystem::path>& adapter);
// The newest 8 activity lines, newest first: the age in whole seconds right-aligned in four
// characters, " s ago  ", the text.
std::vector<std::string> activity_lines(const control::service::Service& service,
                                        std::chrono::steady_clock::time_point now);

// Draws the window's content (inside the "Agent access" window the main window opens).
void window(Access& access, workbench::state::WindowState& state);

}  // namespace zorva::app::agent
