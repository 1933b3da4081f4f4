/*
 * Compares two bundles and reports the result twice over: a short text table for the console and,
 * when asked, a fuller JSON document. The entry point opens both bundles, hands them to the
 * comparison, and formats the one result it gets back through two independent builders. Both
 * builders look up node names in the newer dataset, so that dataset must stay open until the text
 * is complete. Output starts only after both datasets pass a final read check.
 */
#include "commands/diff.h"

#include <fmt/core.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "bundle.h"
#include "elapsed.h"
#include "reports/report.h"

namespace zorva::cli {

namespace {

using analysis::diff::NodeChange;

// JSON has no notation for NaN or infinity, so such a value becomes null and the key stays
// present.
json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(); }

// The node index in a change refers to `newer`; passing the older dataset here would print the
// wrong IDs.
void change_lines(std::string& out, const std::vector<NodeChange>& changes, const store::dataset::Dataset& newer,
                  bool in_degrees) {
  // Only the first ten entries are printed, in the order given: with 25 changes, 15 appear only in
  // the JSON. An empty list prints nothing under its heading.
  for (std::size_t i = 0; i < changes.size() && i < 10; ++i) {
    const NodeChange& c = changes[i];
    out += fmt::format("  {} {:+8.3f}  {} {} → {}\n", report::cell(store::ids::node_id_text(newer, c.node), 40), c.delta_z,
                       in_degrees ? "in" : "degree", c.older_in_degree, c.newer_in_degree);
  }
}

// Unlike the console table, this keeps the whole list, in the same order.
json::Value changes_json(const std::vector<NodeChange>& changes, const store::dataset::Dataset& newer) {
  json::Value::Array out;
  for (const NodeChange& c : changes)
    out.push_back(json::Value::object({{"node", json::Value(store::ids::node_id_text(newer, c.node))},
                                       {"dz", number_or_null(c.delta_z)},
                                       {"in_before", json::Value(c.older_in_degree)},
                                       {"in_now", json::Value(c.newer_in_degree)}}));
  return json::Value::array(std::move(out));
}

// Paths go into the report as text; bytes that are not UTF-8 are replaced.
json::Value path_text(const std::filesystem::path& p) { return json::Value(utf8::lossy(p.native())); }

}  // namespace

std::string diff_table(const analysis::diff::RevisionDiff& d, const store::dataset::Dataset& newer) {
  std::string out;
  out += fmt::format("nodes       {} → {}  (+{} −{})\n", d.older_nodes, d.newer_nodes, d.nodes_added, d.nodes_removed);
  out += fmt::format("edge pairs  {} → {}  (+{} −{})\n", d.older_pairs, d.newer_pairs, d.pairs_added, d.pairs_removed);
  const bool in_degrees = d.degree == store::dataset::DegreeKind::In;
  out += in_degrees ? "rising (Δ in-degree z):\n" : "rising (Δ degree z):\n";
  change_lines(out, d.rising, newer, in_degrees);
  out += "falling:\n";
  change_lines(out, d.falling, newer, in_degrees);
  // Without a community comparison the line is left out, whereas the JSON keeps its key with null.
  if (d.community) out += fmt::format("Leiden communities across versions: NMI {:.3f}\n", d.community->nmi);
  // The last column is newer minus older with its sign: 0.25 and 0.31 give +0.060000.
  for (const auto& s : d.stats)
    out += fmt::format("  {} {:>14.6f} {:>14.6f} {:+.6f}\n", report::cell(s.label, 40), s.older_value, s.newer_value,
                       s.newer_value - s.older_value);
  return out;
}

json::Value diff_json(const analysis::diff::RevisionDiff& d, const store::dataset::Dataset& newer,
                      const std::filesystem::path& older_path, const std::filesystem::path& newer_path) {
  json::Value::Array stats;
  for (const auto& s : d.stats)
    stats.push_back(json::Value::object({{"stat", json::Value(s.label)},
                                         {"older", number_or_null(s.older_value)},
                                         {"newer", number_or_null(s.newer_value)}}));
  return json::Value::object({
      {"older", path_text(older_path)},
      {"newer", path_text(newer_path)},
      {"nodes", json::Value::array({json::Value(d.older_nodes), json::Value(d.newer_nodes)})},
      {"nodes_added", json::Value(d.nodes_added)},
      {"nodes_removed", json::Value(d.nodes_removed)},
      {"edge_pairs", json::Value::array({json::Value(d.older_pairs), json::Value(d.newer_pairs)})},
      {"pairs_added", json::Value(d.pairs_added)},
      {"pairs_removed", json::Value(d.pairs_removed)},
      {"rising", changes_json(d.rising, newer)},
      {"falling", changes_json(d.falling, newer)},
      {"community_nmi", d.community ? number_or_null(d.community->nmi) : json::Value()},
      {"stats", json::Value::array(std::move(stats))},
  });
}

// A null `json` means no report was asked for. Each failure returns at once, so the table is
// printed only if opening, comparing and checking all succeed.
CommandResult<> run_diff(const cmd::Diff& c, const store::output::Output* json) {
  // Started before the bundles are opened, so the reported time includes opening, checking and
  // writing.
  const RunClock::time_point start = RunClock::now();
  auto older = open_bundle(c.older);
  if (!older) return fail(std::move(older.error()));
  auto newer = open_bundle(c.newer);
  if (!newer) return fail(std::move(newer.error()));
  // Stays false for the whole call, so nothing here can request a stop through it.
  const std::atomic<bool> never{false};
  // What matching and comparing hold grows with both versions: it is admitted against the
  // memory free once both are open.
  auto d = analysis::diff::compare_revisions(*older, *newer, &never, budget::MemoryBudget::make_available());
  if (!d) return fail(error::from_dataset_error(std::move(d.error())));
  // Both tables are made before the check, since they read the node IDs: what is printed and
  // written was read from files still as they were opened.
  const std::string table = diff_table(*d, *newer);
  // Stays empty when no report was asked for, and is then not written.
  const std::string text = json ? report::to_pretty_json(diff_json(*d, *newer, c.older, c.newer)) : std::string();
  for (const store::dataset::Dataset* ds : {&*older, &*newer})
    if (auto ok = check_read(*ds); !ok) return ok;
  // The table goes out before the file is written, so a failed write still returns an error but
  // leaves the table on the console.
  report::write_stdout(table);
  if (json) {
    if (auto ok = report::write_file(json->place(), text); !ok) return ok;
  }
  const std::string line =
      fmt::format("compared in {:.1f}s\n", std::chrono::duration<double>(RunClock::now() - start).count());
  report::say(line);
  return {};
}

}  // namespace zorva::cli
