#pragma once
// What a chosen file holds, before anything is imported: the import dialog's preview and
// `zorva-graph preview`. Graph files are summarised (too large ones only named and
// measured), edge lists shown with their detected dialect, an edge estimate and their
// first rows, table-set manifests only named. Reads the file anew on every call and
// writes nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "zorva/error.h"
#include "zorva/import/dialect.h"
#include "zorva/import/graphbuild.h"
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
using Preview = std::variant<EdgeListPreview, GraphSummary, GraphUnscanned, TableSetPreview>;

DatasetResult<Preview> inspect(const std::filesystem::path& path, const dialect::DialectChoices& choices,
                               std::uint64_t scan_limit);

// The JSON form: the member `kind` ("edge-list", "graph", "graph-unscanned",
// "table-set"), then the variant's fields.
std::string preview_json(const Preview& preview);
// "table-set", "node-link", "edge-list", "graph-ml", "gexf", "gml", "pajek".
std::string_view input_kind_json(InputKind kind);

}  // namespace zorva::import::sources

namespace zorva::import::pipeline {
// A node-link document summarised through its scan with default options.
DatasetResult<sources::GraphSummary> summarize_node_link(const std::filesystem::path& path);
}  // namespace zorva::import::pipeline
