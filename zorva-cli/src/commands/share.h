#pragma once
// `share`: a saved view prepared as `render` prepares it, written as a folder that opens
// offline in a web browser. Everything it prints goes to the error stream.
#include "command.h"
#include "error.h"

namespace zorva::cli {

CommandResult<> run_share(const cmd::Share& c);

}  // namespace zorva::cli
