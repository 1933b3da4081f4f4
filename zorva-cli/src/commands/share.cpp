/*
 * Turns a saved view into a share folder. The limit and the output folder are checked first, then
 * the view, the optional script and the bundle are read, the view is prepared, and the folder is
 * written. A failure at any step returns at once, so the closing line with the counts and the time
 * is said only once the share is written.
 */
#include "commands/share.h"

#include <cstdio>

#include <fmt/core.h>

#include "bundle.h"
#include "elapsed.h"
#include "zorva/headless/options.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/share.h"
#include "zorva/store/dataset.h"
#include "reports/report.h"

namespace zorva::cli {

CommandResult<> run_share(const cmd::Share& c, const store::output::Output& out) {
  const auto start = RunClock::now();
  // Refused before anything is read: the maximum divides the scope.
  if (auto ok = headless::share::check_max(c.max); !ok) return fail(error::from_headless_error(std::move(ok.error())));
  // So is a folder the share may not go to.
  if (auto ok = headless::share::check_out(out, c.force); !ok)
    return fail(error::from_headless_error(std::move(ok.error())));
  // A bundle opened for its default view is shared from as it is.
  store::dataset::DatasetHandle opened;
  auto view = view_to_draw(c.view, c.dataset, opened);
  if (!view) return fail(std::move(view.error()));
  // Stays empty without a script, and the view is then prepared with no commands added.
  std::vector<script::PlacedCommand> script;
  if (c.script) {
    auto read = headless::read_script(*c.script);
    if (!read) return fail(error::from_headless_error(std::move(read.error())));
    script = std::move(*read);
  }
  auto ds = bundle_to_draw(c.dataset, std::move(opened));
  if (!ds) return fail(std::move(ds.error()));
  // A second handle, taken before `*ds` is moved into render_view: both failure paths below still
  // need the bundle for read_failure.
  const store::dataset::DatasetHandle drawn = *ds;
  auto prepared = headless::render_view(std::move(*ds), std::move(*view), script, std::nullopt, c.width, c.height, {},
                                        false, false, budget::MemoryBudget::make_available());
  if (!prepared) {
    CommandError e = error::unless_no_bundle(c.dataset, error::from_headless_error(std::move(prepared.error())));
    return fail(read_failure(*drawn, std::move(e)));
  }
  auto summary = headless::share::write_share_bundle(*prepared, c.scope, c.width, c.height, c.max, out, c.force);
  if (!summary) return fail(read_failure(*drawn, error::from_headless_error(std::move(summary.error()))));
  // A sampled share of 1200 nodes and 3400 edges reads "(1200 nodes, 3400 edges, sampled)". The
  // time runs from entry, so it includes the checks and the reading.
  const std::string line =
      fmt::format("wrote {} ({} nodes, {} edges{}) in {:.1f}s; open {}\n", c.out.string(), summary->nodes, summary->edges,
                  summary->sampled ? ", sampled" : "", std::chrono::duration<double>(RunClock::now() - start).count(),
                  (c.out / "index.html").string());
  report::say(line);
  return {};
}

}  // namespace zorva::cli
