#pragma once
// The picture subcommands: `render` (a saved view drawn as a PNG or an SVG with its legend,
// through the headless renderer) and `snapshot` (a stored layout drawn on the CPU into a
// square PNG). Everything they print goes to the error stream.
#include <string>
#include <vector>

#include "command.h"
#include "error.h"
#include "zorva/headless/view.h"
#include "zorva/store/output.h"
#include "zorva/script/command.h"

namespace zorva::cli {

// The script commands of render's options, in their order: layout, color, size, center
// (from --focus), then look (from --center, with the zoom) or zoom (when not exactly 1).
std::vector<script::ScriptCommand> render_option_commands(const cmd::Render& c);
// "skipped {} interactive command(s): {}\n" with the count and the first eight lines, for
// render and compose alike.
std::string skipped_line(const headless::SkippedLines& skipped);

// Each writes through `out`, its checked --out.
CommandResult<> run_render(const cmd::Render& c, const store::output::Output& out);
CommandResult<> run_snapshot(const cmd::Snapshot& c, const store::output::Output& out);

}  // namespace zorva::cli
