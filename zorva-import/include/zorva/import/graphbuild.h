#pragma once
// A graph file (GraphML, GEXF, GML, Pajek) into a bundle: the scan, the decisions it
// makes possible (direction, node-ID type, positions, columns, edge IDs, label and
// weight columns), the load into the graph sink, imported positions as the layout slot
// "imported", and the summary of what was imported and why. inspect() describes a file
// for the import dialog without importing it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/base/result.h"
#include "zorva/control-api/error.h"
#include "zorva/import/driver.h"
#include "zorva/import/graphsink.h"
#include "zorva/import/parsed.h"
#include "zorva/import/report.h"
#include "zorva/import/sources.h"

namespace zorva::import::graphfile {

// The one direction every edge of the dataset is stored with, and why.
struct Direction {
  bool directed = true;
  std::string reason;
  bool operator==(const Direction&) const = default;
};

// Takes the decisions after a scan and writes them into the record (position
// attributes, positions imported, edge IDs kept, node-ID type, label and weight columns,
// resolved columns and the notes, scan notes first). `requested` none: as the file says.
Direction decide(GraphFileScan& scan, std::optional<bool> requested);

// Imports the graph file at `path` of the graph-file kind `kind` into a new bundle at
// `destination`. A failure leaves nothing at the destination; positions that cannot be
// stored become a summary line, not an error.
DatasetResult<pipeline::ImportReport> build_topology(const std::filesystem::path& path, sources::InputKind kind,
                                                     const std::filesystem::path& destination,
                                                     const pipeline::ImportOptions& options);

// Stores positions (one per node, in node order) as the active layout slot "imported"
// of the bundle. The error side is the note that says why they were not stored.
inline constexpr std::string_view kImportedSlot = "imported";
Result<std::string, std::string> store_positions(const std::filesystem::path& bundle,
                                                 std::span<const graphsink::Position> positions,
                                                 std::string_view source);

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
// nothing and writes nothing.
DatasetResult<GraphSummary> inspect(const std::filesystem::path& path, sources::InputKind kind,
                                    const std::atomic<bool>* cancel);

}  // namespace zorva::import::graphfile
