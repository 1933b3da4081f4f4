#pragma once
// The zorva-graph command line, declared once: the root, its 24 subcommands and every
// argument, each bound to the field of the subcommand's record (command.h) that receives it.
// The tree that the parser matches and the help shows, and the reading of an accepted command
// line into a CliCommand, are both made from these declarations (command_tree.cpp).
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"
#include "command.h"
#include "error.h"
#include "outputs.h"
#include "parser.h"
#include "tree.h"

namespace zorva::cli {

// Adds the 24 subcommands to `root`, in the order of CliCommand's alternatives, and returns it.
Command build_command(Command root);

// The finished root: `cli::build_command` plus the root's rules, version and about text.
Command Cli();

// Reads the accepted matches, which it uses up, into the subcommand's variant.
Result<CliCommand, ReadError> parse_command(Matches matches);

// The outputs a parsed command names, each with what is written there, in declaration order.
std::vector<Output> outputs_of(const CliCommand& command);
// The bundles a parsed command adds to (its arguments declared adds_to_bundle).
std::vector<std::filesystem::path> bundles_added_to(const CliCommand& command);
// Checks, before any work, every output of the command and every bundle it adds to
// (outputs.h); run_command checks every command with it and hands what the check held to
// the command.
CommandResult<CheckedOutputs> check_outputs(const CliCommand& command);

// The subcommand name of a parsed command ("gpu-report", ..., "verify").
std::string_view subcommand_name(const CliCommand& command);

// `layout-quality` resolves trustworthiness ranks within this many nearest nodes; the
// normaliser 2·pool − 3k − 1 stays positive only while k is at most (2·pool − 2) / 3.
inline constexpr std::uint64_t kQualityTrustPool = 1000;
inline constexpr std::uint64_t kQualityMaxK = (2 * kQualityTrustPool - 2) / 3;

}  // namespace zorva::cli
