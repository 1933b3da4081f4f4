#pragma once
// Summaries of inputs in the value route (objects in key order): what preview learned of a
// graph file (GraphSummary) and the detected edge-list dialect (Dialect). The generator
// parameters the benchmark report echoes under "profile" are gen::params_json.
#include "options.h"
#include "reports/report.h"
#include "zorva/import/dialect.h"
#include "zorva/import/preview.h"

namespace zorva::cli::report {

// The thirteen keys of a scanned graph file's summary, put into `object` (which may
// already hold others, such as "kind"). Attribute types are written as the scan gives them.
void graph_summary_json(const import::graphfile::GraphSummary& summary, json::Value& object);

// The detected edge-list dialect. Each comment byte becomes the character of that code
// (0xB0 is U+00B0 in UTF-8); an extra column's type is "timestamp" without unit or zone.
json::Value dialect_json(const import::dialect::Dialect& d);

}  // namespace zorva::cli::report
