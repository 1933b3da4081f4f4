#pragma once
// `zorva-graph analyze`: runs registered analyses on one bundle under its writer lock and
// stores each result in it, or prints the catalogue with --list.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/analysis/result.h"
#include "command.h"
#include "error.h"

namespace zorva::cli {

// One line per analysis in registry order, each followed by its parameter lines.
std::string analysis_catalogue();
// "Completed", "NotConverged { residual: 0.5, iterations: 3 }", "Partial { reason: \"..\" }".
std::string status_debug(const analysis::result::ResultStatus& status);
// "name=0.1235  other=undefined  z=1.0000 (z 2.5)".
std::string stats_text(const std::map<std::string, analysis::result::Stat>& stats);
// The line printed for one stored result.
std::string result_line(const analysis::result::Meta& meta, std::uint64_t peak_rss_bytes);

CommandResult<> run_analyze(const cmd::Analyze& c);

}  // namespace zorva::cli
