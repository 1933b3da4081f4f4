#pragma once
// Summaries of inputs and generator settings in the value route (objects in key order):
// what preview learned of a graph file (GraphSummary), the detected edge-list dialect
// (Dialect) and the generator parameters the benchmark report echoes under "profile".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/cli/options.h"
#include "zorva/cli/report.h"

namespace zorva::report {

// Property type words of attribute and column proposals: "bool", "int64", "uint64",
// "float32", "float64", "utf8", "categorical", "timestamp" (unit and zone never written).
enum class PropKind : std::uint8_t { Bool, Int64, Uint64, Float32, Float64, Utf8, Categorical, Timestamp };
std::string_view prop_kind_word(PropKind k);

// The type proposed for node IDs: "utf8", "int64", "uint64".
enum class IdTypeName : std::uint8_t { Utf8, Int64, Uint64 };
std::string_view id_type_name_word(IdTypeName t);

struct AttributeSummary {
  std::string name;
  std::string type;  // the scan's own type text
};

struct GraphSummary {
  InputKind format = InputKind::EdgeList;
  bool gzip = false;
  bool directed = false;
  std::string directed_from;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::vector<AttributeSummary> node_attributes;
  std::vector<AttributeSummary> edge_attributes;
  std::string node_id_type;  // "int64" or "utf8"
  std::optional<std::string> label;
  std::optional<std::string> weight;
  bool positions = false;
  std::vector<std::string> notes;
};

struct InputKindCodec {
  template <class De>
  static bool read(De&, InputKind&) {
    return false;  // reports are written only
  }
  static void write(json::Writer& w, InputKind k) { w.string(input_kind_word(k)); }
};

constexpr auto describe(json::Tag<AttributeSummary>) {
  return json::record<AttributeSummary>("AttributeSummary", json::field("name", &AttributeSummary::name),
                                        json::field("type", &AttributeSummary::type));
}

constexpr auto describe(json::Tag<GraphSummary>) {
  using S = GraphSummary;
  return json::record<S>(
      "GraphSummary", json::field<InputKindCodec>("format", &S::format, "the input kind of the file"),
      json::field("gzip", &S::gzip, "the file is gzip-compressed"),
      json::field("directed", &S::directed, "the edges are read as directed"),
      json::field("directed_from", &S::directed_from, "what `directed` rests on"),
      json::field("nodes", &S::nodes, "nodes in the file"), json::field("edges", &S::edges, "edges in the file"),
      json::field("node_attributes", &S::node_attributes, "the node attributes found"),
      json::field("edge_attributes", &S::edge_attributes, "the edge attributes found"),
      json::field("node_id_type", &S::node_id_type, "the type of the node IDs"),
      json::field("label", &S::label, "the node attribute taken as label"),
      json::field("weight", &S::weight, "the edge attribute taken as weight"),
      json::field("positions", &S::positions, "the file gives node positions"),
      json::field("notes", &S::notes, "the inspection's remarks"));
}

// Puts the thirteen keys into `object` (which may already hold others, such as "kind").
void graph_summary_json(const GraphSummary& summary, json::Value& object);

// ---- edge-list dialect --------------------------------------------------------------

enum class DialectDelimiter : std::uint8_t { Tab, Comma, Semicolon, Pipe, Whitespace };
// "tab", "comma", "semicolon", "pipe", "whitespace".
std::string_view delimiter_word(DialectDelimiter d);

struct ExtraColumn {
  std::string name;
  PropKind ty = PropKind::Utf8;
};

struct Dialect {
  DialectDelimiter delimiter = DialectDelimiter::Whitespace;
  std::string comments;  // marker bytes
  std::optional<std::vector<std::string>> header;
  std::uint64_t skip_lines = 0;
  bool quoted = false;
  std::uint64_t width = 2;
  IdTypeName id_type = IdTypeName::Utf8;
  std::string source_name;
  std::string target_name;
  std::vector<ExtraColumn> extra;
  std::optional<std::pair<bool, std::string>> directed_hint;
  std::uint64_t sampled_rows = 0;
  std::vector<std::string> notes;
};

// Each comment byte as the character of that code (0xB0 becomes U+00B0 in UTF-8).
json::Value dialect_json(const Dialect& d);

// ---- generator parameters -----------------------------------------------------------

// The "profile" of the benchmark report; topology as its option word.
json::Value generator_params_json(const cli::GeneratorSettings& p);

}  // namespace zorva::report
