#pragma once
// `export`: one bundle as a GEXF 1.3 or GraphML file with positions from a layout slot.
// Prints nothing on the output stream and one "wrote" line on the error stream.
#include "command.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// Writes through `out`, the checked --out.
CommandResult<> run_export(const cmd::Export& c, const store::output::Output& out);

}  // namespace zorva::cli
