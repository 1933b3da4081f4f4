#pragma once
// The command dispatcher and the script queue. Every change that menus, keys, panels,
// agents, presets, the tour and script files make to a window's view is one script command
// applied here: it answers success or one error text at once and starts background work
// for what is slow. Scripts never run at once: their commands wait in the window's queue
// and run one per idle pass while the view is settled.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/script/command.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::workbench::state {

struct WindowState;

// Applies one command; the error is the text for the user ("no dataset is open", ...).
// With a dataset open, every command is refused while a file of it was changed in place
// since it opened (store::dataset::check_unchanged's text): commands read it here.
Result<void, std::string> apply(WindowState& state, script::ScriptCommand command);

// The window's own controls change the view through these two alone, so that every refusal
// reads the same: one error notice "{the command's line, cut to 60 characters}: {error}"
// (marks::failure_notice).
// Applies a frame's commands in order; each refusal becomes one error notice and the rest
// still run. The filter job starts once, after the last of them, so a filter set replaced as
// `clear filters` and its conditions never shows the unfiltered view between.
void apply_commands(WindowState& state, std::vector<script::ScriptCommand> commands);
// Applies one command; whether it took (a refusal has become its notice).
bool apply_or_notify(WindowState& state, script::ScriptCommand command);

// Applies commands all or none, as an agent's batch is: at the first refusal the view goes
// back to what it was before the first, and the answer is "{command}: {error}". Given
// `origins` (one per command), the jobs each command starts descend from its origin
// (JobList::applying).
Result<void, std::string> apply_all_or_none(WindowState& state, std::span<const script::ScriptCommand> commands,
                                            std::span<const std::shared_ptr<const void>> origins = {});

// The window's actions that the menu and the windows offer before a dataset is open too.
// With one they are the commands `show`/`hide`, `profile`, `undo` and `redo`, a refusal an
// error notice; without one there is no view to change: the view windows' switches are the
// window's own, the profile window just closes, and the history has nothing to step over.
void show_view_window(WindowState& state, script::Layer window, bool shown);
void close_profile(WindowState& state);
void step_history(WindowState& state, bool back);
// The lens's radius: a placed lens moves as `lens-at` at its place; the one that follows the
// pointer has no command and keeps the radius for when it is drawn.
void set_lens_radius(WindowState& state, float radius);

// The `look` that puts the camera exactly where the window computed it; its text gives the
// zoom as a multiple of the fitted zoom, as the session log does.
script::cmd::Look look_at(const WindowState& state, const window::Camera& camera);
// The `select` of a node the window holds by its row: its ID for the text, the row applied.
script::cmd::Select select_node(const WindowState& state, std::uint32_t node);
// The commands that replace the display filter with `conditions` (keeping each field as
// is), for apply_commands: `clear filters`, then one `filter` per condition in order.
std::vector<script::ScriptCommand> filter_set(const std::vector<window::Predicate>& conditions);
// The filter panel's Apply: the conditions in force at once (filter_set), or, when one of
// them is refused, none of them: the error notice says why and the panel's conditions go
// back to the filter applied.
void apply_filter_set(WindowState& state, const std::vector<window::Predicate>& conditions);
// The switch of a view window (charts, communities, arrangement, communities over time);
// the charts' for any other layer. `show` and `hide` of the window set it.
bool& view_window_switch(window::Panels& panels, script::Layer window);
bool view_window_switch(const window::Panels& panels, script::Layer window);

// Parses the whole text and queues its commands through queue_script, each placed at its
// line of the origin; false, nothing queued, when it is not UTF-8 ("{where it came from}:
// not UTF-8 text") or a line does not parse ("{origin}, line {n}: script: {}").
bool run_script_text(WindowState& state, std::string_view text, window::ScriptOrigin origin = {});
// The one reader of script files, for every route (Run script…, a drop, the command line):
// the file read whole ("{path}: {reason}" when it cannot be) and run as a script named by it.
bool run_script_file(WindowState& state, const std::filesystem::path& path);
// Every route into the queue: commands that write files (script::traits_of) wait for the
// user's answer to the question kept in `script_confirmation` (listing them); others are
// queued at once. Commands read from a text keep their places; the others are placed in
// the origin without a line.
void queue_script(WindowState& state, std::vector<script::PlacedCommand> commands, window::ScriptOrigin origin);
void queue_script(WindowState& state, std::vector<script::ScriptCommand> commands, window::ScriptOrigin origin);
// The user stops a running script: what is still queued is dropped with a notice.
void cancel_script(WindowState& state);
// The user's answer: queue the script, or drop it.
void answer_script_confirmation(WindowState& state, bool run);
// A dataset has opened: a queued script or question given for another bundle (or before
// any) is dropped with a notice.
void drop_foreign_script(WindowState& state, const std::filesystem::path& opened);
// Once a dataset is open and its first layout is in, the script held for it
// (script_until_open) is queued, or asked about when it writes files after all.
void decide_held_script(WindowState& state);

// Applies at most one queued command, only while the view is settled and no job runs;
// true when it applied one. Its refusal is the error notice "{place}: {command}: {error}"
// (script::failure_at), and what it posts or starts that fails is said after its place and
// command too.
bool run_queued_commands(WindowState& state);

}  // namespace zorva::workbench::state
