#pragma once
// The script area of a window: the commands queued from scripts, presets and agents, and
// the question asked before a script that writes files runs.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorva/script/command.h"

namespace zorva::workbench::window {

// A script that would write files, waiting for the user's answer before any of it runs.
struct ScriptConfirmation {
  std::string source;  // the file's name, or what the script came from
  std::vector<script::PlacedCommand> commands;
  std::vector<std::string> writes;  // the commands that write files, as script lines
  std::string running;               // fills "running {}" once it is queued; empty: not said
};

// Where a script comes from: the name its question gives, and what fills the notice
// "running {}" once it is queued (a file's path; empty: its start is not said).
struct ScriptOrigin {
  std::string name = "this script";
  std::string running;
};

struct AgentArea {
  std::optional<std::string> pending_color_source;
  // Each with where it was read, which its failure names.
  std::deque<script::PlacedCommand> command_queue;
  // Commands run from the queue since it was last empty: the progress of a long script.
  std::size_t script_done = 0;
  std::optional<ScriptConfirmation> script_confirmation;
  // A script given while no dataset is open yet, while one opens, or while the open one
  // still reads or makes its first layout, that names a layout: whether that layout is the
  // one the bundle shows (and so writes nothing) can be told only once that first layout is
  // in, so the script is held until then and decided (queued, or asked about) as it would
  // have been then. No writes are listed.
  std::optional<ScriptConfirmation> script_until_open;
  // The bundle the queued script (or the question) was given for: the open one, else the
  // one being opened; an empty path when none was. Another dataset opening drops it.
  std::optional<std::filesystem::path> script_bundle;
  // The bundle the last open request names, until a dataset opens.
  std::optional<std::filesystem::path> opening;
};

}  // namespace zorva::workbench::window
