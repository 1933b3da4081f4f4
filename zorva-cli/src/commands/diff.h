#pragma once
// `diff`: what changed between two bundles of the same graph, nodes matched by ID, as a
// console table and optionally a JSON report.
#include <filesystem>

#include "zorva/analysis/diff.h"
#include "zorva/base/json/value.h"
#include "command.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// The console table of a comparison; node IDs are read from the newer version.
std::string diff_table(const analysis::diff::RevisionDiff& d, const store::dataset::Dataset& newer);
// The JSON report, keys in byte order.
json::Value diff_json(const analysis::diff::RevisionDiff& d, const store::dataset::Dataset& newer,
                      const std::filesystem::path& older_path, const std::filesystem::path& newer_path);

CommandResult<> run_diff(const cmd::Diff& c, const store::output::Output* json);

}  // namespace zorva::cli
