#pragma once
// The preview reports: what the importer would make of an input file, tagged by "kind".
// Value route: every object prints its keys in byte order, "kind" among them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/cli/report.h"
#include "zorva/cli/summary.h"

namespace zorva::report {

struct ColumnPreview {
  std::string name;
  std::string proposed;
  std::uint64_t nulls = 0;
  std::uint64_t empties = 0;
  std::uint64_t distinct = 0;
  std::vector<std::string> samples;
};

enum class TableFormat : std::uint8_t { Csv, Jsonl };  // "csv", "jsonl"

struct FileSummary {
  std::filesystem::path path;
  TableFormat format = TableFormat::Csv;
  std::uint64_t file_bytes = 0;
  std::uint64_t sampled_records = 0;
  std::uint64_t estimated_records = 0;
  std::vector<ColumnPreview> columns;
  std::map<std::string, std::string> roles;
  std::optional<std::string> delimiter;  // none for JSON lines
  bool gzip = false;
  bool provisional = false;
};

struct EdgeListPreview {
  std::filesystem::path path;
  bool gzip = false;
  Dialect dialect;
  bool directed = false;
  std::string directed_from;
  std::uint64_t estimated_edges = 0;
  std::vector<std::vector<std::string>> sample;
};
struct GraphPreview {
  GraphSummary summary;
};
struct GraphUnscannedPreview {
  InputKind format = InputKind::GraphMl;
  bool gzip = false;
  std::uint64_t file_bytes = 0;
};
struct TableSetPreview {
  std::filesystem::path path;
};
struct TablePreview {
  FileSummary table;
};

using Preview = std::variant<EdgeListPreview, GraphPreview, GraphUnscannedPreview, TableSetPreview, TablePreview>;

json::Value column_preview_json(const ColumnPreview& c);
// Without a "kind" key; fails on a path that is not valid UTF-8.
Result<json::Value, json::Error> file_summary_json(const FileSummary& f);

}  // namespace zorva::report

namespace zorva::headless {

// The tagged object: "kind" is "edge-list", "graph", "graph-unscanned", "table-set" or
// "table", with the variant's keys beside it. The preview subcommand adds the table probe of
// a delimited edge list under "table" afterwards.
Result<json::Value, json::Error> preview_report(const report::Preview& preview);

}  // namespace zorva::headless
