#pragma once
// `layout` (compute and store a layout slot), `layouts` (list or activate slots),
// `import-positions` and `export-positions` (a slot to and from a positions CSV).
#include <string>
#include <string_view>

#include "command.h"
#include "elapsed.h"
#include "error.h"
#include "zorva/store/output.h"
#include "zorva/layout/driver/params.h"

namespace zorva::cli {

// The request the options describe, starting from the algorithm's default set.
CommandResult<layout::LayoutParams> layout_request(const cmd::Layout& c);

// "fine", "packed" or "inherited-level-{n}".
std::string refinement_status(std::uint8_t code);


CommandResult<> run_layout(const cmd::Layout& c, RunClock::time_point run_start);
CommandResult<> run_layouts(const cmd::Layouts& c);
CommandResult<> run_import_positions(const cmd::ImportPositions& c);
CommandResult<> run_export_positions(const cmd::ExportPositions& c, const store::output::Output& out);
// Measures a stored layout and prints the quality report (reads the bundle only).
CommandResult<> run_layout_quality(const cmd::LayoutQuality& c, const store::output::Output* out);

}  // namespace zorva::cli
