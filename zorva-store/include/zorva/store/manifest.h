#pragma once
// The bundle's "manifest.json": format and version, identity, shape, the node and edge
// schemas, the edge roles, topology counts, every data file with its size and checksum,
// and where the data came from. Written last into a staged bundle, read first on open.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/store/bundle.h"
#include "zorva/store/csr.h"
#include "zorva/store/schema.h"
#include "zorva/store/semantics.h"

// Records owned by the staging and topology modules, described here where the manifest
// first writes them (found by argument-dependent lookup in their own namespaces).
namespace zorva::store::bundle {
constexpr auto describe(json::Tag<FileEntry>) {
  using R = FileEntry;
  return json::record<R>("FileEntry", json::field("bytes", &R::bytes, "length of the file in bytes"),
                         json::field("checksum", &R::checksum, "XXH3-64 of the payload or of the whole file"));
}
}  // namespace zorva::store::bundle

namespace zorva::store::csr {
constexpr auto describe(json::Tag<TopologyStats>) {
  using R = TopologyStats;
  return json::record<R>("TopologyStats",
                         json::field("self_loops", &R::self_loops, "edges from a node to itself"),
                         json::field("max_out_degree", &R::max_out_degree, "largest out-degree"),
                         json::field("max_in_degree", &R::max_in_degree, "largest in-degree"),
                         json::field("isolated_nodes", &R::isolated_nodes, "nodes without any edge"),
                         json::field("sym_arcs", &R::sym_arcs, "arcs of the symmetric projection"),
                         json::field("max_sym_degree", &R::max_sym_degree, "largest symmetric degree"));
}
}  // namespace zorva::store::csr

namespace zorva::store::manifest {

using bundle::FileEntry;
using bundle::FileMap;
using csr::TopologyStats;

inline constexpr std::string_view kFileName = "manifest.json";
inline constexpr std::string_view kFormatName = "zorva-dataset";
inline constexpr std::uint32_t kFormatVersion = 2;
inline constexpr std::uint32_t kIndexWidth = 32;

// Whether the edges came with IDs of their own (an edge ID column) or are known by index.
enum class EdgeIdSource : std::uint8_t { Explicit, Generated };
constexpr auto describe(json::Tag<EdgeIdSource>) {
  return json::enumeration<EdgeIdSource>(
      "EdgeIdSource", json::variant(EdgeIdSource::Explicit, "explicit", "Explicit", "the edges have an ID column"),
      json::variant(EdgeIdSource::Generated, "generated", "Generated", "edges are known by their index"));
}

// One input file of the producer.
struct SourceFile {
  std::string path;
  std::uint64_t bytes = 0;                     // 0 when the size could not be read
  std::optional<std::uint64_t> modified_unix;  // none when unknown or before 1970
  friend bool operator==(const SourceFile&, const SourceFile&) = default;
};
constexpr auto describe(json::Tag<SourceFile>) {
  using R = SourceFile;
  return json::record<R>("SourceFile", json::field("path", &R::path, "the input path as the producer received it"),
                         json::field("bytes", &R::bytes, "the input file's size"),
                         json::field("modified_unix", &R::modified_unix, "last modification, Unix seconds"));
}

// The generator's parameters: any JSON value, its numbers in the JSON writer's usual
// form (1e16) rather than the bundle's (1e+16).
struct GeneratorCodec {
  template <class De>
  static bool read(De& de, std::optional<json::Value>& out) {
    return json::Codec<std::optional<json::Value>>::read(de, out);
  }
  static void write(json::Writer& w, const std::optional<json::Value>& v);
};

struct Provenance {
  std::uint64_t created_unix = 0;
  std::string tool;  // "zorva-import 1.4.0"
  std::vector<SourceFile> sources;
  std::map<std::string, std::string> policies;
  std::map<std::string, std::uint64_t> repairs;
  std::optional<json::Value> generator;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};
constexpr auto describe(json::Tag<Provenance>) {
  using R = Provenance;
  return json::record<R>("Provenance", json::field("created_unix", &R::created_unix, "when the bundle was made"),
                         json::field("tool", &R::tool, "the producing component and its version"),
                         json::field("sources", &R::sources, "the input files in the order taken"),
                         json::field("policies", &R::policies, "the producer's settings by name"),
                         json::field("repairs", &R::repairs, "counts of repairs made to the input"),
                         json::field<GeneratorCodec>("generator", &R::generator, "synthetic generator parameters"));
}

struct Manifest {
  std::string format{kFormatName};
  std::uint32_t format_version = kFormatVersion;
  std::string dataset_id;
  std::string name;
  bool directed = false;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint32_t index_width = kIndexWidth;
  schema::EntitySchema nodes;
  schema::EntitySchema edges;
  EdgeIdSource edge_ids = EdgeIdSource::Generated;
  semantics::EdgeSemantics edge_semantics;
  TopologyStats stats;
  FileMap files;
  Provenance provenance;

  // Reads a whole "manifest.json". Checks the form only; the open checks the values.
  // The error's text() carries the position ("... at line L column C").
  static Result<Manifest, json::Error> parse(std::string_view bytes);
  // Two-space indentation, declared order, map keys in byte order, no final line feed.
  std::string to_pretty_json() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// True for a "files" key that stays inside the bundle: not absolute and without a ".."
// component ("topology/src.u32").
bool is_bundle_relative(std::string_view key);
// The open's check before it touches any listed file: the first key that is not
// bundle-relative is a format error naming it.
DatasetResult<void> check_file_keys(const Manifest& m);
constexpr auto describe(json::Tag<Manifest>) {
  using R = Manifest;
  return json::record<R>("Manifest", json::field("format", &R::format, "name of the bundle format"),
                         json::field("format_version", &R::format_version, "version of the bundle format"),
                         json::field("dataset_id", &R::dataset_id, "identity of the dataset's content"),
                         json::field("name", &R::name, "display name"),
                         json::field("directed", &R::directed, "whether edges are directed"),
                         json::field("node_count", &R::node_count, "number of nodes"),
                         json::field("edge_count", &R::edge_count, "number of edges"),
                         json::field("index_width", &R::index_width, "bits of the stored indices"),
                         json::field("nodes", &R::nodes, "node schema"),
                         json::field("edges", &R::edges, "edge schema"),
                         json::field("edge_ids", &R::edge_ids, "whether edges carry their own IDs"),
                         json::field("edge_semantics", &R::edge_semantics, "edge roles"),
                         json::field("stats", &R::stats, "topology counts"),
                         json::field("files", &R::files, "every data file of the bundle"),
                         json::field("provenance", &R::provenance, "where the data came from"));
}

}  // namespace zorva::store::manifest
