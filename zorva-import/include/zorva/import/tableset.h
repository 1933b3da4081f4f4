#pragma once
// The table-set manifest: at most one node table and exactly one edge table (CSV or JSON
// lines) with their declared columns, and the graph-wide settings and record policies.
// Read from manifest text (decl::load_table_set) or from a parsed value built by the
// import dialog (TableSet::from_value), and checked before any table is read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/import/decl.h"

namespace zorva::import::decl {

inline constexpr std::string_view kTableSetFormat = "property-graph-table-set";
inline constexpr std::uint32_t kTableSetVersion = 1;
// A manifest is a small record; anything larger is not one.
inline constexpr std::uint64_t kMaxManifestBytes = 67'108'864;

struct NodeTable {
  std::string path;  // relative to the manifest's folder
  SourceFormat format = SourceFormat::Csv;
  IdDecl id;
  PropMap properties;
  std::optional<std::string> label;
  std::vector<std::string> null_tokens;
  std::optional<std::string> delimiter;  // one byte, or "\t" written as backslash and t
  UndeclaredPolicy undeclared_fields = UndeclaredPolicy::Ignore;
  friend bool operator==(const NodeTable&, const NodeTable&) = default;
};
constexpr auto describe(json::Tag<NodeTable>) {
  using R = NodeTable;
  return json::record<R>(
             "NodeTable", json::field("path", &R::path, "the table's file, relative to the manifest's folder"),
             json::field("format", &R::format, "csv or jsonl"),
             json::field("id", &R::id, "the node ID column and the ID type"),
             json::field("properties", &R::properties, "columns imported as node properties").with_default(),
             json::field("label", &R::label, "the property shown as the node's label"),
             json::field("null_tokens", &R::null_tokens, "cell texts that read as null").with_default(),
             json::field("delimiter", &R::delimiter, "field delimiter of a csv table").with_default(),
             json::field("undeclared_fields", &R::undeclared_fields, "what becomes of undeclared columns")
                 .with_default())
      .array_length_counts_elements();
}

struct EdgeTable {
  std::string path;
  SourceFormat format = SourceFormat::Csv;
  std::optional<IdDecl> id;
  std::string source;
  std::string target;
  std::optional<IdType> endpoint_id_type;
  PropMap properties;
  std::vector<std::string> null_tokens;
  std::optional<std::string> delimiter;
  UndeclaredPolicy undeclared_fields = UndeclaredPolicy::Ignore;
  EdgeRoles roles;
  friend bool operator==(const EdgeTable&, const EdgeTable&) = default;
};
constexpr auto describe(json::Tag<EdgeTable>) {
  using R = EdgeTable;
  return json::record<R>(
             "EdgeTable", json::field("path", &R::path, "the table's file, relative to the manifest's folder"),
             json::field("format", &R::format, "csv or jsonl"),
             json::field("id", &R::id, "the edge ID column; edges carry IDs when given"),
             json::field("source", &R::source, "the column holding the source node's ID"),
             json::field("target", &R::target, "the column holding the target node's ID"),
             json::field<OptionalIdTypeWords>("endpoint_id_type", &R::endpoint_id_type, "ID type of the source and target values"),
             json::field("properties", &R::properties, "columns imported as edge properties").with_default(),
             json::field("null_tokens", &R::null_tokens, "cell texts that read as null").with_default(),
             json::field("delimiter", &R::delimiter, "field delimiter of a csv table").with_default(),
             json::field("undeclared_fields", &R::undeclared_fields, "what becomes of undeclared columns")
                 .with_default(),
             json::field("roles", &R::roles, "the edge-type, weight and time columns").with_default())
      .array_length_counts_elements();
}

struct TableSet {
  std::string format;
  std::uint32_t format_version = 0;
  bool directed = false;
  std::string id_normalization = "none";
  RecordPolicy invalid_record_policy = RecordPolicy::Reject;
  EndpointPolicy missing_endpoint_policy = EndpointPolicy::Reject;
  DuplicatePolicy duplicate_id_policy = DuplicatePolicy::Reject;
  std::optional<NodeTable> nodes;
  EdgeTable edges;
  std::optional<std::string> name;
  friend bool operator==(const TableSet&, const TableSet&) = default;

  // The whole manifest text; errors end with " at line L column C".
  static Result<TableSet, json::Error> from_json(std::string_view text);
  // An already parsed value (the import dialog's object); errors carry no position.
  static Result<TableSet, json::Error> from_value(const json::Value& value);

  // The checks before an import; skip_path_rule for a set handed over in memory, whose
  // table paths the user picked directly.
  DatasetResult<void> validate(bool skip_path_rule) const;
};
constexpr auto describe(json::Tag<TableSet>) {
  using R = TableSet;
  return json::record<R>(
             "TableSet", json::field("format", &R::format, "must be property-graph-table-set"),
             json::field("format_version", &R::format_version, "must be 1"),
             json::field("directed", &R::directed, "whether the edges are directed"),
             json::field("id_normalization", &R::id_normalization, "only none is accepted").with_default(),
             json::field("invalid_record_policy", &R::invalid_record_policy, "records that do not convert")
                 .with_default(),
             json::field("missing_endpoint_policy", &R::missing_endpoint_policy, "edges naming no node")
                 .with_default(),
             json::field("duplicate_id_policy", &R::duplicate_id_policy, "node IDs given twice").with_default(),
             json::field("nodes", &R::nodes, "the node table"), json::field("edges", &R::edges, "the edge table"),
             json::field("name", &R::name, "name of the imported dataset"))
      .array_length_counts_elements();
}

// Checks format and version, ID normalisation, the endpoint ID type and, when
// check_paths is set, that every table path stays inside the manifest's folder.
DatasetResult<void> check_table_set(const TableSet& set, bool check_paths);

// True when a manifest table path is relative and cannot leave the manifest's folder:
// not absolute, no leading slash or backslash, no drive or share prefix, no "..".
bool is_contained_table_path(std::string_view path);

struct LoadedTableSet {
  TableSet set;
  std::filesystem::path base;  // the manifest's folder; table paths are joined to it
};

// Reads, parses and checks a manifest file (bytes as stored, no decompression).
DatasetResult<LoadedTableSet> load_table_set(const std::filesystem::path& manifest);

// The folder a manifest's table paths are relative to: the path without its last
// component ("" for a bare file name), or "." when the path has no parent.
std::filesystem::path manifest_dir(const std::filesystem::path& manifest);

}  // namespace zorva::import::decl
