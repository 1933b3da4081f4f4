#pragma once
// The similarity and neighbour subcommands. `suggest`: two-hop link candidates for one
// node, ranked by Adamic–Adar on the symmetric projection, as a table on the output stream.
#include "zorva/cli/command.h"
#include "zorva/cli/error.h"

namespace zorva::cli {

// The fixed work budget of `suggest` (sum of the degrees of the neighbours taken).
inline constexpr std::uint64_t kSuggestBudget = 50'000'000;

CommandResult<> run_suggest(const cmd::Suggest& c);

}  // namespace zorva::cli
