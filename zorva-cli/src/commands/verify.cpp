#include <cstdio>

#include <fmt/core.h>

#include "commands/inspect.h"
#include "reports/report.h"
#include "zorva/base/format.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/result.h"
#include "zorva/core/budget.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"

namespace zorva::cli {

CommandResult<> run_verify(const cmd::Verify& c, RunClock::time_point run_start) {
  // The audit reads every file of one version, opened and checked together.
  auto lines = store::folder::read_one_version(
      c.dataset, [](const store::folder::Folder& dir) -> DatasetResult<std::vector<std::string>> {
        auto ds = store::dataset::open(dir);
        if (!ds) return fail(std::move(ds.error()));
        auto lines = store::dataset::verify(*ds, budget::MemoryBudget::make_available());
        if (!lines) return lines;
        // What the analyses, layouts and indexes stored beside the data, file by file.
        auto results = analysis::result::verify_stored(*ds);
        if (!results) return fail(std::move(results.error()));
        auto slots = layout::slot::verify_slots(*ds);
        if (!slots) return fail(std::move(slots.error()));
        auto indexes = analysis::similar::verify_indexes(*ds);
        if (!indexes) return fail(std::move(indexes.error()));
        lines->push_back(fmt::format("{} analysis results, {} layout slots and {} embedding indexes OK", *results,
                                     *slots, *indexes));
        // A file audited and then changed in place, or the bundle replaced, is not passed.
        if (auto ok = store::dataset::check_unchanged(*ds); !ok) return fail(std::move(ok.error()));
        return lines;
      });
  if (!lines) return fail(error::from_open_error(c.dataset, std::move(lines.error())));
  std::string out;
  for (const auto& l : *lines) out += fmt::format("ok  {}\n", format::shown(l));
  report::write_stdout(out);
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
