/*
 * Two constant tables describe the node and edge property columns, and the schema field lists, the
 * property-types object and the manifest are all built from them, so a change to a table reaches
 * all three. The edge roles go into both JSON documents and refer to edge columns by name. The
 * code keeps no state, so its functions can be called in any order.
 */
#include "declarations.h"

#include <span>

#include <fmt/core.h>

#include "zorva/base/json.h"

namespace zorva::gen {

namespace {

using store::schema::FieldDef;
using store::schema::PropType;
using K = PropType::Kind;

// A declaration with its type's word in the table-set format.
struct Decl {
  std::string_view name;
  K kind;
  bool nullable;
  // Written to the JSON as it stands, while `kind` goes into the schema. The two are set by hand
  // in each row and have to name the same type.
  std::string_view type_word;
};

constexpr Decl kNodeDecls[] = {
    {"label", K::Utf8, true, "utf8"},          {"weight", K::F64, true, "float64"},
    {"score", K::F64, true, "float64"},        {"x2", K::F64, true, "float64"},
    {"x3", K::F64, true, "float64"},           {"kind", K::Categorical, true, "categorical"},
    {"region", K::Categorical, true, "categorical"}, {"planted_block", K::I64, false, "int64"},
};
// edge_roles() refers to "kind", "weight" and "time" by name, so renaming one of these rows means
// changing it there too.
constexpr Decl kEdgeDecls[] = {
    {"weight", K::F64, true, "float64"},       {"score", K::F64, true, "float64"},
    {"x2", K::F64, true, "float64"},           {"x3", K::F64, true, "float64"},
    {"kind", K::Categorical, true, "categorical"}, {"region", K::Categorical, true, "categorical"},
    {"time", K::Timestamp, true, "timestamp"},
};
// Shared by the schema type and the JSON "unit" entry, so the two cannot disagree.
constexpr std::string_view kTimeUnit = "s";

std::vector<FieldDef> fields(std::span<const Decl> decls) {
  std::vector<FieldDef> out;
  for (const Decl& d : decls) {
    // A timestamp type also carries its unit, so it has its own factory; the other kinds are
    // complete without one.
    PropType t = d.kind == K::Timestamp ? PropType::timestamp(std::string(kTimeUnit)) : PropType::of(d.kind);
    out.push_back(FieldDef{std::string(d.name), std::move(t), d.nullable});
  }
  return out;
}

// `with_field` adds the column's name inside its entry, which the manifest asks for and
// property_types() leaves out. With it, "time" becomes type "timestamp", nullable true, unit "s",
// field "time".
json::Value type_object(std::span<const Decl> decls, bool with_field) {
  json::Value out = json::Value::object();
  for (const Decl& d : decls) {
    json::Value entry = json::Value::object();
    entry.insert("type", d.type_word);
    entry.insert("nullable", d.nullable);
    if (d.kind == K::Timestamp) entry.insert("unit", kTimeUnit);
    if (with_field) entry.insert("field", d.name);
    out.insert(std::string(d.name), std::move(entry));
  }
  return out;
}

// Fills the digits from the right and stops before index 0, which holds the prefix. For k = 42 the
// last two bytes become '4' and '2', and once k reaches 0 the rest become '0'. The largest 64-bit
// value has 20 digits, so 22 places hold any index.
IdText padded(char prefix, std::uint64_t k) {
  IdText out;
  out.bytes[0] = prefix;
  for (std::size_t i = out.bytes.size() - 1; i > 0; --i) {
    out.bytes[i] = static_cast<char>('0' + k % 10);
    k /= 10;
  }
  return out;
}

}  // namespace

std::vector<FieldDef> node_fields() { return fields(kNodeDecls); }
std::vector<FieldDef> edge_fields() { return fields(kEdgeDecls); }

store::roles::EdgeRoles edge_roles() {
  using namespace store::roles;
  return EdgeRoles{"kind", WeightDecl{"weight", WeightKind::Strength}, TimeDecl{"time", std::nullopt, TimeSemantics::Event}};
}

json::Value property_types() {
  json::Value v = json::Value::object();
  v.insert("nodes", type_object(kNodeDecls, false));
  v.insert("edges", type_object(kEdgeDecls, false));
  v.insert("edge_roles", json::to_value(edge_roles()));
  return v;
}

json::Value write_manifest(bool directed, std::string_view format, std::string_view node_file,
                           std::string_view edge_file) {
  json::Value::Array null_tokens;
  // Only "csv" adds an entry; for another format both null_tokens arrays are written empty.
  if (format == "csv") null_tokens.emplace_back("");
  const auto id = [] {
    json::Value v = json::Value::object();
    v.insert("field", "id");
    v.insert("type", "utf8");
    return v;
  };
  json::Value nodes = json::Value::object();
  nodes.insert("path", node_file);
  nodes.insert("format", format);
  nodes.insert("id", id());
  nodes.insert("label", "label");
  nodes.insert("null_tokens", json::Value::array(null_tokens));
  nodes.insert("properties", type_object(kNodeDecls, true));

  json::Value edges = json::Value::object();
  edges.insert("path", edge_file);
  edges.insert("format", format);
  edges.insert("id", id());
  edges.insert("null_tokens", json::Value::array(null_tokens));
  edges.insert("source", "source");
  edges.insert("target", "target");
  edges.insert("endpoint_id_type", "utf8");
  edges.insert("properties", type_object(kEdgeDecls, true));
  edges.insert("roles", json::to_value(edge_roles()));

  json::Value doc = json::Value::object();
  doc.insert("format", "property-graph-table-set");
  doc.insert("format_version", 1);
  doc.insert("directed", directed);
  doc.insert("id_normalization", "none");
  doc.insert("invalid_record_policy", "reject");
  doc.insert("nodes", std::move(nodes));
  doc.insert("edges", std::move(edges));
  return doc;
}

std::string dataset_name(const GeneratorParams& p) {
  // The internal name is the command-line name without its hyphen.
  std::string name;
  // With hyphens dropped here, the ones left in the result are the separators between topology,
  // node count and edge count.
  for (char c : topology_name(p.topology))
    if (c != '-') name.push_back(c);
  return fmt::format("{}-{}-{}", name, p.nodes, p.edges);
}

IdText node_id(std::uint64_t k) { return padded('n', k); }
IdText edge_id(std::uint64_t k) { return padded('e', k); }

}  // namespace zorva::gen
