/*
 * Resolves a node ID given as text to its node, gathers candidate links two hops away under a
 * fixed work budget, and prints them as a table of two scores and a common count.
 */
#include "zorva/cli/cmd_similarity.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "zorva/analysis/query/links.h"
#include "zorva/store/dataset.h"

namespace zorva::cli {

CommandResult<> run_suggest(const cmd::Suggest& c) {
  auto ds = store::dataset::open(c.dataset);
  if (!ds) return fail(error::from_dataset_error(std::move(ds.error())));
  auto node = store::ids::find_node(ds->node_id_column, ds->node_sorted.values(), c.node);
  if (!node) return fail(error::format_message("node {} not found", c.node));

  auto found = analysis::query::two_hop_candidates(*ds, *node, c.k, kSuggestBudget);
  if (!found) return fail(error::from_dataset_error(std::move(found.error())));

  // The widths here and in the row format have to stay equal for the columns to line up. A longer
  // ID is not cut and pushes the rest of its row to the right.
  std::string out = fmt::format("{:<40} {:>10} {:>10} {:>7}\n", "node", "adamic", "resource", "common");
  for (const auto& cand : found->candidates)
    out += fmt::format("{:<40} {:>10.4f} {:>10.6f} {:>7}\n", store::ids::node_id_text(*ds, cand.node),
                       cand.adamic_adar, cand.resource_allocation, cand.common);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // A search cut short still counts as success. The note goes to the error stream, so the table
  // can be piped on its own.
  if (found->truncated) {
    const std::string_view note = "note: stopped at the work budget; highest-degree neighbours were skipped\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
    std::fflush(stderr);
  }
  return {};
}

}  // namespace zorva::cli
