#pragma once
// `import`: one input file into a new bundle through the import driver, under the progress
// heartbeat; the notes on the error stream, the import summary on the output stream.
#include <optional>

#include "command.h"
#include "elapsed.h"
#include "error.h"
#include "heartbeat.h"
#include "options.h"
#include "reports/import.h"
#include "zorva/import/import.h"
#include "zorva/store/roles.h"

namespace zorva::cli {

// The import's delimiter code of a --delimiter word (`import` and `preview`).
import::dialect::Delimiter dialect_delimiter(Delimiter d);

// The edge roles the options declare; none when no role option is given. Option texts
// are checked here, before anything is read or written (the weight before the time).
CommandResult<std::optional<store::roles::EdgeRoles>> import_roles(const cmd::Import& c);

// The driver's source: the file with the forced format, header and delimiter choices.
CommandResult<import::pipeline::FileSource> import_source(const cmd::Import& c);

// The direction override: --directed wins over --undirected.
std::optional<bool> import_direction(const cmd::Import& c);

// The import itself into the checked output `out` (its --out): the pipeline under the
// progress heartbeat, which has printed its last line when this returns. Nothing else is
// printed.
CommandResult<import::pipeline::ImportReport> import_under_heartbeat(const cmd::Import& c,
                                                                     const store::output::Output& out,
                                                                     heartbeat::HeartbeatConfig beat = {});

CommandResult<> run_import(const cmd::Import& c, const store::output::Output& out, RunClock::time_point run_start);

}  // namespace zorva::cli
