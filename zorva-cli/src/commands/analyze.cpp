/*
 * Runs the chosen analyses on one bundle in turn and prints a line for each stored result, or
 * prints the registry's catalogue and stops. The whole request is settled first: the choice of
 * analyses, then the parameters, then the edge selection, so a bad option is refused before the
 * first run. The text builders only return strings, and the command sends them to stdout through
 * one function that makes bundle names printable. The first run that fails ends the command,
 * leaving later analyses unrun.
 */
#include "commands/analyze.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "bundle.h"
#include "elapsed.h"
#include "heartbeat.h"
#include "options.h"
#include "reports/report.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"

namespace zorva::cli {

namespace {

namespace reg = analysis::registry;
namespace res = analysis::result;

std::string_view feature_mark(reg::GraphFeature f) {
  switch (f) {
    case reg::GraphFeature::Directed: return " [directed only]";
    case reg::GraphFeature::WeightRole: return " [needs a weight role]";
    case reg::GraphFeature::TimeRole: return " [needs a time role]";
    case reg::GraphFeature::EdgeTypeRole: return " [needs an edge-type role]";
  }
  // Reached only by a value without a case above, which then gets no mark; a new feature needs its
  // own case to show in the catalogue.
  return {};
}


// Result lines quote names from the bundle (a column a result needs): shown as text.
void write_out(std::string_view text) { report::write_stdout(format::shown_lines(text)); }

}  // namespace

std::string analysis_catalogue() {
  std::string out;
  for (const reg::AnalysisInterface* a : reg::all()) {
    // The standard mark wins if both flags are set; feature marks are appended after it, so one
    // analysis can carry several.
    std::string marks = a->standard ? " [standard]" : (a->experimental ? " [experimental: needs --experimental]" : "");
    for (reg::GraphFeature f : a->required_features) marks += feature_mark(f);
    out += fmt::format("{:<14} {}{}\n", a->name, a->description, marks);
    for (const reg::ParamSpec& p : a->params())
      out += fmt::format("    {:<16} {} {}\n", p.name,
                         json::to_text(p.default_value, json::WriteOptions{false, format::FloatStyle::json()}),
                         p.help);
  }
  return out;
}

std::string status_debug(const res::ResultStatus& status) {
  if (const auto* nc = std::get_if<res::NotConverged>(&status))
    return fmt::format("NotConverged {{ residual: {}, iterations: {} }}", format::debug_float(nc->residual),
                       nc->iterations);
  if (const auto* p = std::get_if<res::Partial>(&status))
    return fmt::format("Partial {{ reason: {} }}", format::debug_str(p->reason));
  // The fallback for whatever the two tests above did not match, so a further status alternative
  // would print as Completed until it gets its own branch.
  return "Completed";
}

std::string stats_text(const std::map<std::string, res::Stat>& stats) {
  std::string out;
  // The map iterates in name order, which keeps the printed order the same from run to run.
  for (const auto& [name, s] : stats) {
    if (!out.empty()) out += "  ";
    // Tested before the null model, so an undefined value prints no z score even when one is
    // present.
    if (std::isnan(s.value))
      out += name + "=undefined";
    else if (s.null)
      out += fmt::format("{}={} (z {})", name, format::fixed(s.value, 4), format::fixed(s.null->z, 1));
    else
      out += fmt::format("{}={}", name, format::fixed(s.value, 4));
  }
  return out;
}

std::string result_line(const res::Meta& meta, std::uint64_t peak_rss) {
  // Both operands are cast before dividing so that fractions of a GiB survive: 1610612736 bytes
  // prints as 1.50. The statistics come last because their length varies.
  return fmt::format("{:<14} {:>8}s  status={}  peak RSS {} GiB  {}\n", meta.name, format::fixed(meta.wall_seconds, 2),
                     status_debug(meta.status),
                     format::fixed(static_cast<double>(peak_rss) / static_cast<double>(1ull << 30), 2),
                     stats_text(meta.stats));
}

CommandResult<> run_analyze(const cmd::Analyze& c) {
  if (c.list) {
    write_out(analysis_catalogue());
    return {};
  }
  if (!c.dataset) return fail(error::from_static("give a dataset (or --list)"));

  // Taken before the open and held by this local until the function returns, so it covers the
  // reading and every run below.
  auto lock = lock_bundle(*c.dataset, "zorva-graph analyze");
  if (!lock) return fail(std::move(lock.error()));
  // Each array's range check waits for its first read: an analysis of the degrees
  // scans only the offsets.
  auto opened = open_bundle(*c.dataset, store::array::ValueChecks::OnFirstRead);
  if (!opened) return fail(std::move(opened.error()));
  const store::dataset::DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));

  std::vector<std::string> chosen;
  // Named analyses are taken as given and any obstacle to them is an error below; the default set
  // instead passes over a standard analysis that cannot run, with a line saying why.
  if (c.only) {
    chosen = split_list(*c.only);
  } else {
    for (const reg::AnalysisInterface* a : reg::all()) {
      if (!a->standard) continue;
      if (auto missing = reg::missing_features(*a, *ds)) {
        write_out(fmt::format("{:<14} skipped: {}\n", a->name, *missing));
      } else if (!a->available()) {
        write_out(fmt::format("{:<14} skipped: not available in this build\n", a->name));
      } else {
        chosen.emplace_back(a->name);
      }
    }
  }
  for (const std::string& id : chosen) {
    const reg::AnalysisInterface* a = reg::find_analysis(id);
    if (!a) return fail(error::format_message("unknown analysis `{}` (see --list)", id));
    if (a->experimental && !c.experimental)
      return fail(error::format_message("`{}` is experimental: add --experimental to run it", id));
    if (auto missing = reg::missing_features(*a, *ds))
      return fail(error::format_message("unsupported: `{}` {}", id, *missing));
    // Refused before anything runs, so that no earlier analysis of the list is stored in vain.
    if (!a->available()) return fail(error::from_string(reg::not_available(id).message()));
  }
  // An empty choice is refused here too, since 0 is not 1.
  if (c.name && chosen.size() != 1) return fail(error::from_static("--name needs exactly one analysis"));

  // Pairs keep their command-line order, and a repeated name stays as two entries that are both
  // forwarded.
  std::vector<std::pair<std::string, std::string>> params;
  for (const std::string& p : c.params) {
    auto pair = split_param(p);
    if (!pair) return fail(std::move(pair.error()));
    params.push_back(std::move(*pair));
  }
  // A setting goes to every chosen analysis that declares it; one that none declares is a
  // typo, refused before anything runs.
  for (const auto& [name, value] : params) {
    // The lookup below is dereferenced untested because the loop over the chosen names has already
    // resolved each one.
    bool declared = false;
    for (const std::string& id : chosen)
      for (const reg::ParamSpec& s : reg::find_analysis(id)->params()) declared = declared || s.name == name;
    if (!declared)
      return fail(error::format_message("no chosen analysis takes a parameter `{}` (chosen: {}; see --list)", name,
                                        fmt::join(chosen, ", ")));
  }

  // One selection shared by all the runs; parts whose option was not given keep their defaults.
  analysis::view::EdgeSelector edges;
  if (c.types) edges.types = split_list(*c.types);
  if (c.window) {
    auto w = parse_window(*c.window);
    if (!w) return fail(std::move(w.error()));
    edges.window = std::array<std::int64_t, 2>{w->first, w->second};
  }
  edges.min_weight = c.min_weight;

  for (const std::string& id : chosen) {
    const reg::AnalysisInterface* a = reg::find_analysis(id);
    if (!a) return fail(error::format_message("unknown analysis `{}` (see --list)", id));
    const std::vector<reg::ParamSpec> specs = a->params();
    reg::RunRequest request = reg::RunRequest::make(id);
    request.edges = edges;
    for (const auto& p : params)
      for (const auto& s : specs)
        if (s.name == p.first) {
          // Only declared settings are forwarded: with two analyses chosen and a parameter that
          // one declares, the other runs without it. The break adds a pair once at most.
          request.params.push_back(p);
          break;
        }
    request.scope = c.scope;
    request.name = c.name;
    auto stored = heartbeat::run_with_heartbeat(id, [&](const zorva::progress::SharedProgress& record, const auto& cancel) {
      const analysis::progress::JobHandle job{record, cancel};
      return reg::prepare_run(ds, request, job, reg::default_budget());
    });
    // Returning here undoes nothing from earlier turns of the loop.
    if (!stored) return fail(error::from_dataset_error(std::move(stored.error())));
    write_out(result_line(stored->meta, peak_rss_bytes()));
  }
  return {};
}

}  // namespace zorva::cli
