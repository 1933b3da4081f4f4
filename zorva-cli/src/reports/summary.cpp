/*
 * Builds the JSON for two kinds of inspected input. graph_summary_json adds its keys to an object
 * the caller owns, so a tag can sit beside them, while dialect_json creates and returns its own.
 * Neither reports errors. Absent optional values are written as null with their key kept, and
 * lists keep the order of the source record.
 */
#include "reports/summary.h"

#include "enums.h"
#include "zorva/import/decl.h"
#include "zorva/import/types.h"

namespace zorva::cli::report {

namespace {

json::Value attributes(const std::vector<import::graphfile::ColumnSummary>& list) {
  json::Value::Array a;
  a.reserve(list.size());
  for (const auto& c : list) {
    json::Value o = json::Value::object();
    o.insert("name", c.name);
    o.insert("type", c.type);
    a.push_back(std::move(o));
  }
  return json::Value(std::move(a));
}

// A byte taken as a code point below 256, in UTF-8.
std::string latin1_char(unsigned char b) {
  std::string s;
  // Values below 0x80 are the same single byte in UTF-8; the rest need two.
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    // The top two bits go into the lead byte and the low six into the continuation byte. For 0xB0,
    // the shift gives 2, so the lead is 0xC2, and the low bits 0x30 give 0xB0: the bytes C2 B0.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s;
}

}  // namespace

void graph_summary_json(const import::graphfile::GraphSummary& s, json::Value& v) {
  v.insert("format", json::text_of(s.format));
  v.insert("gzip", s.gzip);
  v.insert("directed", s.directed);
  v.insert("directed_from", s.directed_from);
  v.insert("nodes", s.nodes);
  v.insert("edges", s.edges);
  v.insert("node_attributes", attributes(s.node_attributes));
  v.insert("edge_attributes", attributes(s.edge_attributes));
  v.insert("node_id_type", s.node_id_type);
  v.insert("label", opt_text(s.label));
  v.insert("weight", opt_text(s.weight));
  v.insert("positions", s.positions);
  v.insert("notes", texts(s.notes));
}

json::Value dialect_json(const import::dialect::Dialect& d) {
  json::Value v = json::Value::object();
  json::Value::Array comments;
  // Each byte becomes its own string, so '#' and '%' give ["#", "%"]. Copying a byte such as 0xB0
  // unchanged would put invalid UTF-8 into the report.
  for (char c : d.comments) comments.emplace_back(latin1_char(static_cast<unsigned char>(c)));
  v.insert("comments", json::Value(std::move(comments)));
  v.insert("delimiter", import::dialect::delimiter_name(d.delimiter));
  if (d.directed_hint) {
    // The pair is written as a two-element array, first then second, so readers must go by
    // position.
    v.insert("directed_hint", json::Value(json::Value::Array{d.directed_hint->first, d.directed_hint->second}));
  } else {
    v.insert("directed_hint", json::Value());
  }
  json::Value::Array extra;
  for (const auto& c : d.extra) {
    json::Value col = json::Value::object();
    col.insert("name", c.name);
    col.insert("ty", import::type_name(c.ty));
    extra.push_back(std::move(col));
  }
  v.insert("extra", json::Value(std::move(extra)));
  // Null means no header was recorded, which stays distinct from a header with no names, written
  // as [].
  v.insert("header", d.header ? texts(*d.header) : json::Value());
  v.insert("id_type", import::decl::id_type_json(d.id_type));
  v.insert("notes", texts(d.notes));
  v.insert("quoted", d.quoted);
  v.insert("sampled_rows", d.sampled_rows);
  v.insert("skip_lines", d.skip_lines);
  v.insert("source_name", d.source_name);
  v.insert("target_name", d.target_name);
  v.insert("width", d.width);
  return v;
}

}  // namespace zorva::cli::report
