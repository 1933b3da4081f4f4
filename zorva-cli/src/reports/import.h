#pragma once
// The import summary: the import driver's report as `import` prints it (direct route) and
// as the benchmark report embeds it (value route). The record is the driver's own.
#include <string>
#include <string_view>

#include "reports/report.h"
#include "zorva/import/report.h"

namespace zorva::cli::report {

// Direct route; fails, writing nothing, when the bundle path is not valid UTF-8.
Result<void, json::Error> write_import_summary(const import::pipeline::ImportReport& report, json::Writer& w);
// Value route (keys in byte order), with the same path failure.
Result<json::Value, json::Error> import_summary_json(const import::pipeline::ImportReport& report);
json::Value diagnostic_json(const import::ImportDiagnostic& d);
// The notes the import prints on the error stream before its summary, one line each.
std::string notes_lines(const import::pipeline::ImportReport& report);

}  // namespace zorva::cli::report
