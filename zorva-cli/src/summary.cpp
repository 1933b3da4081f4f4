/*
 * Turns enumerations into the words reports use, and whole structs into JSON values for those
 * reports. The two builders, for the dialect and the generator settings, each return a fresh
 * object whose keys are inserted in alphabetical order, while the graph summary is added to an
 * object the caller already holds. The word functions are pure lookups that the dialect builder
 * calls for its enum fields. No state is shared, so calls may come in any order.
 */
#include "zorva/cli/summary.h"

#include "zorva/cli/enums.h"

namespace zorva::report {

std::string_view prop_kind_word(PropKind k) {
  switch (k) {
    case PropKind::Bool: return "bool";
    case PropKind::Int64: return "int64";
    case PropKind::Uint64: return "uint64";
    case PropKind::Float32: return "float32";
    case PropKind::Float64: return "float64";
    case PropKind::Utf8: return "utf8";
    case PropKind::Categorical: return "categorical";
    case PropKind::Timestamp: return "timestamp";
  }
  // Reached only by a value outside the enumerators listed; the switch has no default, so a
  // compiler can warn when a new one is left out.
  return "utf8";
}

std::string_view id_type_name_word(IdTypeName t) {
  switch (t) {
    case IdTypeName::Utf8: return "utf8";
    case IdTypeName::Int64: return "int64";
    case IdTypeName::Uint64: return "uint64";
  }
  return "utf8";
}

std::string_view delimiter_word(DialectDelimiter d) {
  switch (d) {
    case DialectDelimiter::Tab: return "tab";
    case DialectDelimiter::Comma: return "comma";
    case DialectDelimiter::Semicolon: return "semicolon";
    case DialectDelimiter::Pipe: return "pipe";
    case DialectDelimiter::Whitespace: return "whitespace";
  }
  return "whitespace";
}

void graph_summary_json(const GraphSummary& summary, json::Value& object) {
  json::Value v = to_value(summary);
  // The converted summary is a local object, so its values can be moved out instead of copied.
  for (auto& [key, value] : v.as_object()) object.insert(key, std::move(value));
}

namespace {

// A byte taken as a code point below 256, in UTF-8.
std::string latin1_char(unsigned char b) {
  std::string s;
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    // Two-byte form: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s;
}

}  // namespace

json::Value dialect_json(const Dialect& d) {
  json::Value v = json::Value::object();
  json::Value::Array comments;
  // One string per byte, so the comment characters "#%" become ["#", "%"].
  for (char c : d.comments) comments.emplace_back(latin1_char(static_cast<unsigned char>(c)));
  v.insert("comments", json::Value(std::move(comments)));
  v.insert("delimiter", delimiter_word(d.delimiter));
  if (d.directed_hint) {
    v.insert("directed_hint", json::Value(json::Value::Array{d.directed_hint->first, d.directed_hint->second}));
  } else {
    // An absent hint is written as null, so the key is present either way; header below does the
    // same.
    v.insert("directed_hint", json::Value());
  }
  json::Value::Array extra;
  for (const auto& c : d.extra) {
    json::Value col = json::Value::object();
    col.insert("name", c.name);
    col.insert("ty", prop_kind_word(c.ty));
    extra.push_back(std::move(col));
  }
  v.insert("extra", json::Value(std::move(extra)));
  v.insert("header", d.header ? texts(*d.header) : json::Value());
  v.insert("id_type", id_type_name_word(d.id_type));
  v.insert("notes", texts(d.notes));
  v.insert("quoted", d.quoted);
  v.insert("sampled_rows", d.sampled_rows);
  v.insert("skip_lines", d.skip_lines);
  v.insert("source_name", d.source_name);
  v.insert("target_name", d.target_name);
  v.insert("width", d.width);
  return v;
}

json::Value generator_params_json(const cli::GeneratorSettings& p) {
  json::Value v = json::Value::object();
  v.insert("community_size", p.community_size);
  v.insert("directed", p.directed);
  v.insert("edges", p.edges);
  v.insert("explicit_edge_ids", p.explicit_edge_ids);
  v.insert("mixing", f64(p.mixing));
  v.insert("nodes", p.nodes);
  v.insert("properties", p.properties);
  v.insert("seed", p.seed);
  // The enumerator's numeric value is the index, so the words must stand in the order of the
  // Topology enumerators.
  v.insert("topology", cli::EnumWords<Topology>::words[static_cast<std::size_t>(p.topology)]);
  return v;
}

}  // namespace zorva::report
