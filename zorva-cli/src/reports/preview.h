#pragma once
// The preview reports: what the importer would make of an input file, tagged by "kind".
// Value route: every object prints its keys in byte order, "kind" among them. The records
// are the import's own (its source inspection and table probe); only their JSON is here.
#include "reports/report.h"
#include "reports/summary.h"
#include "zorva/import/preview.h"
#include "zorva/import/table_probe.h"

namespace zorva::cli::report {

json::Value column_preview_json(const import::dialect::ColumnPreview& c);
// A table probe's summary, without a "kind" key; fails on a path that is not valid UTF-8.
Result<json::Value, json::Error> file_summary_json(const import::dialect::TableProbe& t);

}  // namespace zorva::cli::report

namespace zorva::cli::headless {

// The tagged object: "kind" is "edge-list", "graph", "graph-unscanned", "table-set" or
// "table", with the variant's keys beside it. The preview subcommand adds the table probe of
// a delimited edge list under "table" afterwards.
Result<json::Value, json::Error> preview_report(const import::sources::Preview& preview);

}  // namespace zorva::cli::headless
