#pragma once
// `generate`: a synthetic graph straight into a bundle or as import-ready files, under the
// progress heartbeat; one "wrote {}" line per written path on the error stream.
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "elapsed.h"
#include "error.h"
#include "heartbeat.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// The import's destination check for a bundle at --out (taken without --force, or not a
// bundle, is refused).
CommandResult<> check_bundle_destination(const std::filesystem::path& out, bool force);

// The files `generate` writes into its folder for the record's format.
std::vector<std::string> generated_files(const cmd::Generate& c);

// The generator under the heartbeat, which has printed its last line when this returns;
// gives the written paths (the bundle, or the files in writing order).
// Files are written through `out`, the checked --out.
CommandResult<std::vector<std::filesystem::path>> generate_under_heartbeat(const cmd::Generate& c,
                                                                          const store::output::Output& out,
                                                                          heartbeat::HeartbeatConfig beat = {});

CommandResult<> run_generate(const cmd::Generate& c, const store::output::Output& out, RunClock::time_point run_start);

}  // namespace zorva::cli
