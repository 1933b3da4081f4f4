/*
 * Ranks nodes against one given node, by stored embedding or by two-hop links, and builds the HNSW
 * index over that embedding. Both queries open the bundle, resolve the node, compute, and format
 * the whole table in memory. The table is written only after check_read passes, so a failed check
 * gives an error and no rows. Notes and timings go through report::say, apart from the table. The
 * similarity query holds its group codes under the same budget as the index, and the index build
 * takes the bundle's lock before opening it.
 */
#include "commands/similarity.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include <fmt/core.h>

#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "bundle.h"
#include "elapsed.h"
#include "reports/report.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"

namespace zorva::cli {

namespace {

double seconds_since(RunClock::time_point start) {
  return std::chrono::duration<double>(RunClock::now() - start).count();
}

}  // namespace

// Works in two steps: the stored metadata gives the size to reserve, then the column is opened and
// turned into codes. A success may still hold an empty optional, meaning no grouping, so a caller
// has to test both layers.
CommandResult<std::optional<std::vector<std::uint32_t>>> group_codes(const store::dataset::Dataset& ds,
                                                                     std::string_view groups,
                                                                     budget::Reservation& held) {
  using Codes = std::optional<std::vector<std::uint32_t>>;
  const auto [name, column] = analysis::result::split_column_ref(groups);
  // The column is copied out whole and then into codes; a result that cannot be read is
  // left for open_column_if_stored to judge.
  if (auto meta = analysis::result::open_meta(ds, name))
    if (const analysis::result::ColumnMeta* c = analysis::result::find_column(*meta, column)) {
      // The peak, while the column and its codes exist together: a column of 1,000,000 values adds
      // 4,000,000 bytes of codes to what opened_bytes gives.
      const std::uint64_t bytes = analysis::result::opened_bytes(*c) + c->len * sizeof(std::uint32_t);
      if (auto grown = held.grow_to(bytes, fmt::format("reading the groups `{}` of {} nodes", groups, c->len)); !grown)
        return fail(error::from_dataset_error(
            DatasetError::admission(grown.error().message() + "; run it where more memory is free")));
    }
  auto opened = analysis::result::open_column_if_stored(ds, name, column);
  if (!opened) {
    // Only these three kinds end the command. Any other kind is answered with no codes, and the
    // caller goes on ungrouped.
    const DatasetError::Kind kind = opened.error().kind();
    if (kind == DatasetError::Kind::Format || kind == DatasetError::Kind::Io || kind == DatasetError::Kind::IoBare)
      return fail(error::from_dataset_error(std::move(opened.error())));
    return Codes();
  }
  // The codes are looked up by node, so a column over another kind of entity is no use here and
  // counts as no grouping.
  if (!*opened || (*opened)->column.entity != analysis::result::EntityKind::Node) return Codes();
  Codes codes = analysis::column::to_u32_codes((*opened)->data);
  // Only the codes stay; giving bytes back is never refused.
  (void)held.grow_to(codes ? codes->size() * sizeof(std::uint32_t) : 0, "the groups");
  return codes;
}

CommandResult<> run_similar(const cmd::Similar& c) {
  const RunClock::time_point start = RunClock::now();
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  // Resolved before the embedding, the groups or the index are touched, so a mistyped node fails
  // early.
  auto node = store::ids::find_node(ds->node_id_column, ds->node_sorted.values(), c.node);
  if (!node) return fail(error::format_message("node {} not found", c.node));
  auto index = analysis::embedding::read_index(*ds, "fastrp");
  if (!index) return fail(error::from_dataset_error(std::move(index.error())));
  // One budget for the groups and the index: the codes stay held while the index is admitted.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  // Starts at zero bytes; group_codes grows it once the column's size is known.
  auto held = budget::MemoryBudget::admit(memory, 0, "the groups");
  if (!held) return fail(error::from_dataset_error(std::move(held.error())));
  auto codes = group_codes(*ds, c.groups, *held);
  if (!codes) return fail(std::move(codes.error()));
  auto hnsw = analysis::similar::open_hnsw(*ds, *index, memory);
  if (!hnsw) return fail(error::from_dataset_error(std::move(hnsw.error())));
  std::optional<std::span<const std::uint32_t>> communities;
  // A view into the vector that `codes` owns, so `codes` has to outlive the call to nearest.
  if (*codes) communities = std::span<const std::uint32_t>(**codes);

  // open_hnsw can succeed without giving an index; nearest then gets a null pointer, and
  // `found.approximate` decides which method the last line names.
  const auto found = analysis::similar::nearest(*ds, *index, *hnsw ? &**hnsw : nullptr, *node, c.k, communities);
  // These widths have to agree with those of the row format below, or the values drift away from
  // their headings.
  std::string out = fmt::format("{:<40} {:>8} {:>8} {:>6}\n", "node", "cosine", "shared", "same");
  for (const auto& row : found.rows) {
    const char* same = analysis::similar::same_group_text(row.same_community);
    out += fmt::format("{} {:>8.4f} {:>8} {:>6}\n", report::cell(store::ids::node_id_text(*ds, row.node), 40), row.similarity,
                       row.shared_neighbours, same);
  }
  if (auto ok = check_read(*ds); !ok) return ok;
  report::write_stdout(out);
  // Warns when the ties exceed half of the k asked for, not of the rows found. With k = 10, 5 ties
  // give 10 and stay silent, while 6 give 12 and warn.
  if (2 * found.top_ties > c.k)
    report::say(fmt::format("warning: {} matches score within 0.001 of the best; their neighbourhoods are "
                          "near-identical and the order among them is arbitrary\n",
                          found.top_ties));
  report::say(fmt::format("{} in {:.2f}s\n", found.approximate ? "HNSW index" : "exact scan", seconds_since(start)));
  return {};
}

CommandResult<> run_index(const cmd::Index& c) {
  const RunClock::time_point start = RunClock::now();
  // Taken before the bundle is opened and kept until the function returns, so that no other holder
  // of this lock can write between the read and the storing of the index.
  auto lock = lock_bundle(c.dataset, "zorva-graph index");
  if (!lock) return fail(std::move(lock.error()));
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  auto index = analysis::embedding::read_index(*ds, "fastrp");
  if (!index) return fail(error::from_dataset_error(std::move(index.error())));
  std::optional<std::vector<std::uint8_t>> flags;
  if (c.scope) {
    auto mask = analysis::registry::parse_scope(*ds, *c.scope);
    if (!mask) return fail(error::from_dataset_error(std::move(mask.error())));
    // One byte per node, in node order, because the builder takes a span of bytes and not the
    // mask. In a bundle of 4 nodes, a scope of nodes 1 and 3 gives 0, 1, 0, 1.
    flags.emplace(ds->node_count());
    for (std::uint64_t v = 0; v < ds->node_count(); ++v) (*flags)[v] = mask->test(v);
  }
  // No scope leaves this empty, which differs from a scope that matches nothing: that one passes a
  // span of zeros.
  std::optional<std::span<const std::uint8_t>> selection;
  if (flags) selection = std::span<const std::uint8_t>(*flags);
  auto points = analysis::similar::build_hnsw_index(*ds, *index, selection, c.m, c.ef);
  // The index is stored only once the bundle's files are found as they were opened.
  if (!points) return fail(read_failure(*ds, std::move(points.error())));
  report::say(fmt::format("indexed {} nodes in {:.1f}s\n", *points, seconds_since(start)));
  return {};
}

CommandResult<> run_suggest(const cmd::Suggest& c) {
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  auto node = store::ids::find_node(ds->node_id_column, ds->node_sorted.values(), c.node);
  if (!node) return fail(error::format_message("node {} not found", c.node));

  auto found = analysis::query::two_hop_candidates(*ds, *node, c.k, kSuggestBudget);
  if (!found) return fail(read_failure(*ds, std::move(found.error())));

  std::string out = fmt::format("{:<40} {:>10} {:>10} {:>7}\n", "node", "adamic", "resource", "common");
  for (const auto& cand : found->candidates)
    out += fmt::format("{} {:>10.4f} {:>10.6f} {:>7}\n", report::cell(store::ids::node_id_text(*ds, cand.node), 40),
                       cand.adamic_adar, cand.resource_allocation, cand.common);
  if (auto ok = check_read(*ds); !ok) return ok;
  report::write_stdout(out);
  // Running out of budget is not a failure: the candidates found so far are already printed, and
  // the command still succeeds.
  if (found->truncated) {
    report::say("note: stopped at the work budget; highest-degree neighbours were skipped\n");
  }
  return {};
}

}  // namespace zorva::cli
