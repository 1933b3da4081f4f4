#pragma once
// What a chosen file holds, before anything is imported: the import dialog's preview and
// `zorva-graph preview`. Graph files are summarised (too large ones only named and
// measured), edge lists shown with their detected dialect, an edge estimate and their
// first rows, table-set manifests only named, JSON-lines tables probed. Reads the file anew on every call and
// writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/dialect.h"
#include "zorva/import/sources.h"
#include "zorva/import/table_probe.h"

namespace zorva::import::graphfile {

// One resolved column as the summary lists it.
struct ColumnSummary {
  std::string name;
  std::string type;  // "int64", "utf8", ...
  bool operator==(const ColumnSummary&) const = default;
};
constexpr auto describe(json::Tag<ColumnSummary>) {
  using R = ColumnSummary;
  return json::record<R>("ColumnSummary", json::field("name", &R::name, "the column name"),
                         json::field("type", &R::type, "the column type"));
}

// The input kind written as its display name ("GraphML", ...).
struct InputKindCodec {
  template <class De>
  static bool read(De& de, sources::InputKind& out) {
    std::string s;
    if (!json::Codec<std::string>::read(de, s)) return false;
    for (auto k : {sources::InputKind::TableSetManifest, sources::InputKind::NodeLinkJson,
                   sources::InputKind::EdgeList, sources::InputKind::GraphMl, sources::InputKind::Gexf,
                   sources::InputKind::Gml, sources::InputKind::Pajek}) {
      if (sources::input_kind_name(k) == s) {
        out = k;
        return true;
      }
    }
    return de.fail(json::Error::custom("unknown input kind `" + s + "`"));
  }
  static void write(json::Writer& w, sources::InputKind k) { w.string(sources::input_kind_name(k)); }
};

// What a graph file would import as.
struct GraphSummary {
  sources::InputKind format = sources::InputKind::GraphMl;
  bool gzip = false;
  bool directed = true;
  std::string directed_from;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::vector<ColumnSummary> node_attributes;
  std::vector<ColumnSummary> edge_attributes;
  std::string node_id_type;  // "int64" or "utf8"
  std::optional<std::string> label;
  std::optional<std::string> weight;
  bool positions = false;
  std::vector<std::string> notes;
  bool operator==(const GraphSummary&) const = default;
};
constexpr auto describe(json::Tag<GraphSummary>) {
  using R = GraphSummary;
  return json::record<R>(
      "GraphSummary", json::field<InputKindCodec>("format", &R::format, "the kind of graph file"),
      json::field("gzip", &R::gzip, "whether the file is gzip-compressed"),
      json::field("directed", &R::directed, "whether the edges would be stored directed"),
      json::field("directed_from", &R::directed_from, "why the direction was chosen"),
      json::field("nodes", &R::nodes, "nodes in the file"), json::field("edges", &R::edges, "edges in the file"),
      json::field("node_attributes", &R::node_attributes, "the node columns"),
      json::field("edge_attributes", &R::edge_attributes, "the edge columns"),
      json::field("node_id_type", &R::node_id_type, "the type of the node IDs"),
      json::field("label", &R::label, "the node column used as label"),
      json::field("weight", &R::weight, "the edge column used as weight"),
      json::field("positions", &R::positions, "whether node positions would be imported"),
      json::field("notes", &R::notes, "what the import would decide on its own"));
}

// Scans the file and takes the decisions with the direction from the file; loads
// nothing and writes nothing. What the scan holds is admitted against `budget` as it grows.
DatasetResult<GraphSummary> inspect(const std::filesystem::path& path, sources::InputKind kind,
                                    const std::atomic<bool>* cancel,
                                    const budget::SharedBudget& budget = budget::MemoryBudget::make_available());

}  // namespace zorva::import::graphfile

namespace zorva::import::sources {

// The import dialog's scan limit; the command line passes the largest u64.
inline constexpr std::uint64_t kDialogScanLimit = 67'108'864;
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
// A table is a probe's proposal: `inspect` gives one for a file of JSON lines.
using Preview = std::variant<EdgeListPreview, GraphSummary, GraphUnscanned, TableSetPreview, dialect::TableProbe>;

// A graph file's or node-link document's scan is admitted against `budget` as it grows.
DatasetResult<Preview> inspect(const std::filesystem::path& path, const dialect::DialectChoices& choices,
                               std::uint64_t scan_limit,
                               const budget::SharedBudget& budget = budget::MemoryBudget::make_available());

// The table format an extension names (a trailing .gz aside): csv, tsv, txt and tab are
// delimited text, jsonl and ndjson JSON lines; anything else none.
std::optional<decl::SourceFormat> table_format_of(const std::filesystem::path& path);

}  // namespace zorva::import::sources

namespace zorva::import::pipeline {
// A node-link document summarised through its scan with default options.
DatasetResult<sources::GraphSummary> summarize_node_link(
    const std::filesystem::path& path, const budget::SharedBudget& budget = budget::MemoryBudget::make_available());
}  // namespace zorva::import::pipeline
