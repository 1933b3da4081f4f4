#pragma once
// What a chosen file holds, before anything is imported: the import dialog's preview and
// `zorva-graph preview`. Graph files are summarised (too large ones only named and
// measured), edge lists shown with their detected dialect, an edge estimate and their
// first rows, table-set manifests only named. Reads the file anew on every call and
// writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/control-api/error.h"
#include "zorva/import/dialect.h"
#include "zorva/import/graphbuild.h"
#include "zorva/import/probe.h"
#include "zorva/import/sources.h"

namespace zorva::import::sources {

// The import dialog's scan limit; the command line passes the largest u64.
inline constexpr std::uint64_t kDialogScanLimit = 67'108'864;
inline constexpr std::size_t kEdgeListHead = 4'194'304;
inline constexpr std::size_t kSampleRows = 11;

using GraphSummary = graphfile::GraphSummary;
using AttributeSummary = graphfile::ColumnSummary;

struct EdgeListPreview {
  std::string path;
  bool gzip = false;
  dialect::Dialect dialect;
  bool directed = true;
  std::string directed_from;
  std::uint64_t estimated_edges = 0;
  std::vector<std::vector<std::string>> sample;
};
struct GraphUnscanned {
  InputKind format = InputKind::GraphMl;
  bool gzip = false;
  std::uint64_t file_bytes = 0;
};
struct TableSetPreview {
  std::string path;
};
// A table is only ever a probe's proposal; `inspect` itself never returns one.
using Preview = std::variant<EdgeListPreview, GraphSummary, GraphUnscanned, TableSetPreview, dialect::TableProbe>;

DatasetResult<Preview> inspect(const std::filesystem::path& path, const dialect::DialectChoices& choices,
                               std::uint64_t scan_limit);

// The table format an extension names (a trailing .gz aside): csv, tsv, txt and tab are
// delimited text, jsonl and ndjson JSON lines; anything else none.
std::optional<spec::SourceFormat> table_format_of(const std::filesystem::path& path);

}  // namespace zorva::import::sources

namespace zorva::import::pipeline {
// A node-link document summarised through its scan with default options.
DatasetResult<sources::GraphSummary> summarize_node_link(const std::filesystem::path& path);
}  // namespace zorva::import::pipeline
