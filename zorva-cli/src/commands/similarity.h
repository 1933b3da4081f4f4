#pragma once
// The similarity and neighbour subcommands. `suggest`: two-hop link candidates for one
// node, ranked by Adamic–Adar on the symmetric projection, as a table on the output stream.
// `similar`: the nodes most like one node in the stored FastRP embedding. `index`: the HNSW
// index over that embedding, built under the bundle's writer lock. `knn`: a table of
// vectors turned into a k-nearest-neighbour bundle, imported and laid out.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "command.h"
#include "elapsed.h"
#include "error.h"
#include "zorva/core/budget.h"
#include "zorva/store/output.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::cli {

// The fixed work budget of `suggest` (sum of the degrees of the neighbours taken).
inline constexpr std::uint64_t kSuggestBudget = 50'000'000;

// One code per node from the column `groups` names, or none, which leaves every match
// ungrouped ("-"): a grouping not stored, without that column, of another revision, or no
// partition of the nodes. A stored result that is damaged or cannot be read is an error.
// What reading it holds is admitted through `held` first, which keeps the codes' bytes.
CommandResult<std::optional<std::vector<std::uint32_t>>> group_codes(const store::dataset::Dataset& ds,
                                                                     std::string_view groups,
                                                                     budget::Reservation& held);

CommandResult<> run_suggest(const cmd::Suggest& c);
CommandResult<> run_similar(const cmd::Similar& c);
CommandResult<> run_index(const cmd::Index& c);
// `out` is the checked --out: the tables folder, the lock and the bundle are made in the
// folder its check held.
CommandResult<> run_knn(const cmd::Knn& c, const store::output::Output& out, RunClock::time_point run_start);

}  // namespace zorva::cli
