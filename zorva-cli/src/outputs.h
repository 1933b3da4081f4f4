#pragma once
// What a command writes goes through the one output check (zorva/store/output.h): every
// output is declared with its argument (command_tree.cpp) and checked before the command
// does any work, and the command writes through what the check held.
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "tree.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// One output of a parsed command: the argument that names it, and the output as the check
// takes it (the path as given, what is written there and beside it).
struct Output {
  const Arg* arg = nullptr;
  store::output::Request request;
};

// The checked outputs of one command, by the id of the argument that names each.
class CheckedOutputs {
 public:
  // None when the command line names no such output.
  const store::output::Output* find(std::string_view id) const;
  // One the command always has (a required --out, or one with a default).
  const store::output::Output& at(std::string_view id) const;
  void add(std::string id, store::output::Output out) { outputs_.emplace_back(std::move(id), std::move(out)); }

 private:
  std::vector<std::pair<std::string, store::output::Output>> outputs_;
};

// Checks every output (store::output::check), refusing the first that fails with the
// check's words for the argument ("{path} lies inside the bundle {bundle}; write the {what}
// outside it", "{path} is a folder: give --out a file path", ...). The bundle is named as
// the user named it: as one of `inputs`, the paths the command reads, or as the part of the
// output's path that leads to it.
CommandResult<CheckedOutputs> check_outputs(std::span<const Output> outputs,
                                            std::span<const std::filesystem::path> inputs);

// Of a bundle the command adds to (an argument declared adds_to_bundle): a symbolic link
// among its own folders, refused before any work as the writer lock would refuse it later,
// so that nothing the work measures (the memory free, a GPU) decides the refusal instead.
CommandResult<> check_bundle_added_to(const std::filesystem::path& bundle);

}  // namespace zorva::cli
