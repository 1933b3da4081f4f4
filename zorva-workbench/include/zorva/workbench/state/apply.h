#pragma once
// The command dispatcher and the script queue. Every change that menus, keys, panels,
// agents, presets, the tour and script files make to a window's view is one script command
// applied here: it answers success or one error text at once and starts background work
// for what is slow. Scripts never run at once: their commands wait in the window's queue
// and run one per idle pass while the view is settled.
#include <filesystem>
#include <string>
#include <string_view>

#include "zorva/base/result.h"
#include "zorva/script/command.h"
#include "zorva/workbench/state/window.h"

namespace zorva::workbench::state {

// Applies one command; the error is the text for the user ("no dataset is open", ...).
Result<void, std::string> apply(WindowState& state, script::ScriptCommand command);

// Whether a command changes the view (every command but save-marks, analyze, compute,
// lens, lens-at, compare, similar, suggest, profile, saveview, the exports, wait, undo and
// redo): such commands are committed as history steps around their run.
bool is_view_changing(const script::ScriptCommand& command);
// Whether a command writes files (results, layout slots, views, exports).
bool writes_files(const script::ScriptCommand& command);

// Parses the whole text and queues its commands; false (and the notice "script: {}") when
// a line does not parse, nothing queued.
bool run_script_text(WindowState& state, std::string_view text);
// A script file dropped on the window or named on the command line: queued like a script,
// unless some of its commands write files: then nothing runs until the user answers the
// question kept in `script_confirmation`.
bool run_script_file(WindowState& state, const std::filesystem::path& path);
// The user's answer: queue the script, or drop it.
void answer_script_confirmation(WindowState& state, bool run);

// Applies at most one queued command, only while the view is settled and no job runs;
// true when it applied one.
bool run_queued_commands(WindowState& state);

}  // namespace zorva::workbench::state
