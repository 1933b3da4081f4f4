#pragma once
// The one check of what a command writes. Every output is declared with its argument
// (command_tree.cpp) and checked before the command does any work: nothing is written into
// a dataset bundle, the one being read or any other, whatever names lead there, and a file
// is never written where a folder stands (nor files into something that is no folder).
#include <filesystem>
#include <span>

#include "error.h"
#include "tree.h"

namespace zorva::cli {

// One output of a parsed command: the argument that names it, the path as given and what
// is written there.
struct Output {
  const Arg* arg = nullptr;
  std::filesystem::path path;
  Writes writes = Writes::File;
};

// Refuses the first output that lies in a bundle (at a bundle's folder or below it; for a
// new bundle, below one) with "{path} lies inside the bundle {bundle}; write the {what}
// outside it", or "{path} is a dataset bundle; ..." for a bundle the command does not read;
// a file output that is a folder ("{path} is a folder: give --out a file path"); and a
// folder output that is something else. The bundle is named as the user named it: as one
// of `inputs`, the paths the command reads, or as the part of the output's path that leads
// to it.
CommandResult<> check_outputs(std::span<const Output> outputs, std::span<const std::filesystem::path> inputs);

}  // namespace zorva::cli
