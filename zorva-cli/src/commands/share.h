#pragma once
// `share`: a saved view prepared as `render` prepares it, written as a folder that opens
// offline in a web browser. Everything it prints goes to the error stream.
#include "command.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// Writes through `out`, the checked --out.
CommandResult<> run_share(const cmd::Share& c, const store::output::Output& out);

}  // namespace zorva::cli
