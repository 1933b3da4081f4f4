#pragma once
// The run frame of zorva-graph: parse the command line, run one subcommand, and turn the
// outcome into the exit status (0 success, help or version; 1 a failed subcommand; 2 a usage
// error).
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "error.h"

namespace zorva::cli {

// The process entry: installs the console logger, matches `argv` against the command tree,
// prints help, version and usage errors itself, and runs the subcommand.
int entry(int argc, char** argv);

// What the command line decides before any subcommand runs: either the command to run, or
// a text to print with its stream and exit status.
struct Decision {
  std::optional<CliCommand> command;
  std::string text;
  bool to_stdout = false;
  int exit_code = 0;
  std::vector<std::string> notes;  // said before the command runs (Matches::notes)
};
// `args` excludes the program name.
Decision decide(std::span<const std::string> args);

// Runs the subcommand of the variant.
CommandResult<> run_command(CliCommand command);

// Exit status of a run: 0, or 1 after "Error: " and the error report on the error stream.
int report_result(const CommandResult<>& result);

}  // namespace zorva::cli
