/*
 * Turns a node-link JSON document into the plan for importing it. The main function scans the
 * document once, rejects shapes that cannot be imported, then settles direction, ID type, property
 * columns, label and edge roles in that order, noting its choices as it goes. Later steps build on
 * earlier ones: label and weight are picked from the finished columns, and the scan result is
 * moved into the plan only when nothing reads it any more. A separate quick probe walks the raw
 * bytes just far enough to see whether the first link has an ID.
 */
#include "records/nodelink_plan.h"

#include <fmt/core.h>

#include "values/convert.h"
#include "records/nodelink_reader.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/import/sources.h"

namespace zorva::import::pipeline {
namespace {

DatasetError at_path(const std::filesystem::path& path, std::string_view message) {
  return DatasetError::validation(fmt::format("{}: {}", path.string(), message));
}

// A stated flag: true, false or not stated (absent or null).
DatasetResult<std::optional<bool>> stated_flag(const std::filesystem::path& path, const std::optional<json::Value>& v) {
  if (!v || v->is_null()) return std::optional<bool>();
  if (v->is_bool()) return std::optional<bool>(v->as_bool());
  // A value such as 1 or "true" is an error and is not converted to a flag.
  return fail(at_path(path, json::Error::invalid_type(json::unexpected_of(*v), "a boolean").message()));
}

// The columns of nodes or links, with the names of those whose type was inferred as text; declared
// text properties are not in the set.
struct EntityProps {
  std::vector<store::schema::FieldDef> fields;
  std::set<std::string, std::less<>> text;
};

// Declared properties come first, then the attributes met in the scan that were not declared. A
// declared property gets its column even when the document has no such attribute.
DatasetResult<EntityProps> entity_props(const json::Value* declared,
                                        const std::map<std::string, convert::TypeTally, std::less<>>& attributes) {
  EntityProps out;
  decl::PropMap decls;
  if (declared) {
    auto m = json::from_value<decl::PropMap>(*declared);
    if (!m) return fail(DatasetError::validation(fmt::format("property_types: {}", m.error().text())));
    decls = std::move(*m);
    auto defs = decl::field_defs(decls, std::nullopt);
    if (!defs) return fail(std::move(defs.error()));
    // A declared property is read from the member of its own name.
    for (auto& [def, source] : *defs) out.fields.push_back(std::move(def));
  }
  for (const auto& [name, tally] : attributes) {
    // The declaration wins over what the tally would suggest. The rest follow in name order, that
    // of the map, whatever their order in the document.
    if (decls.contains(name)) continue;
    PropType t = convert::decide_type(tally, std::nullopt).type;
    if (t.kind() == PropType::Kind::Utf8 || t.kind() == PropType::Kind::Categorical) out.text.insert(name);
    out.fields.push_back(store::schema::FieldDef{name, t, true});
  }
  return out;
}

std::string joined_names(const std::vector<store::schema::FieldDef>& fields) {
  std::string s;
  for (const auto& f : fields) {
    if (!s.empty()) s += ", ";
    s += f.name;
  }
  return s;
}

bool is_text(const store::schema::FieldDef& f) {
  auto k = f.type.kind();
  return k == PropType::Kind::Utf8 || k == PropType::Kind::Categorical;
}

// Limits the default weight role to plain number columns: a `weight` column holding text stays an
// ordinary attribute.
bool is_numeric_weight(const store::schema::FieldDef& f) {
  auto k = f.type.kind();
  return k == PropType::Kind::I64 || k == PropType::Kind::U64 || k == PropType::Kind::F64;
}

// A byte-level walk over the start of a document, enough to find the first link.
class HeadWalker {
 public:
  // Keeps a reference to the reader, which must outlive the walker.
  explicit HeadWalker(sources::InputReader& in) : in_(in), buf_(65'536, '\0') {}

  // The next byte as 0 to 255 without taking it, or -1 at the end. A read error also counts as the
  // end, and done_ makes that final.
  int peek() {
    if (pos_ == len_) {
      if (done_) return -1;
      auto r = in_.read(std::span(buf_.data(), buf_.size()));
      if (!r || *r == 0) {
        done_ = true;
        return -1;
      }
      pos_ = 0, len_ = *r;
    }
    // Without the cast a byte of 0xFF could be taken for the -1 that marks the end.
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c >= 0) {
      ++pos_;
      if (capture_) {
        // A value too large to capture looks like the end of the input, so skip_value fails and
        // capture_value gives nothing.
        if (captured_.size() >= nodelink::kMaxRecordBytes) return -1;
        captured_.push_back(static_cast<char>(c));
      }
    }
    return c;
  }
  // Returns the first byte that is not white space and leaves it in place, so callers test it and
  // then take it with get().
  int skip_ws() {
    for (;;) {
      int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      get();
    }
  }
  // After the opening quote has been taken.
  bool string_rest(std::string* raw) {
    for (;;) {
      int c = get();
      if (c < 0) return false;
      if (c == '"') return true;
      if (raw) raw->push_back(static_cast<char>(c));
      // The byte after a backslash is taken along, so an escaped quote does not end the string.
      // Escapes go into raw undecoded, and callers compare names in that form.
      if (c == '\\') {
        int e = get();
        if (e < 0) return false;
        if (raw) raw->push_back(static_cast<char>(e));
      }
    }
  }
  bool skip_value() {
    int c = skip_ws();
    if (c == '"') {
      get();
      return string_rest(nullptr);
    }
    if (c == '{' || c == '[') {
      // One counter serves both kinds of bracket, and strings are skipped whole so that brackets
      // inside them do not count. For {"a":[1,"]"]} the depth goes 1, 2, 1, 0. Mismatched pairs go
      // unnoticed here; a captured value is parsed afterwards.
      int depth = 0;
      for (;;) {
        int d = get();
        if (d < 0) return false;
        if (d == '"') {
          if (!string_rest(nullptr)) return false;
        } else if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
    }
    if (c < 0) return false;
    for (;;) {
      // A number, true, false or null ends before its delimiter, which stays for the caller to
      // check; the end of the input ends it too.
      int d = peek();
      if (d < 0 || d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\n' || d == '\r') return true;
      get();
    }
  }
  std::optional<json::Value> capture_value() {
    captured_.clear();
    // White space is taken before capturing starts, so the captured text begins with the value
    // itself.
    skip_ws();
    capture_ = true;
    bool ok = skip_value();
    capture_ = false;
    if (!ok) return std::nullopt;
    auto v = json::parse(captured_, nodelink::document_json());
    if (!v) return std::nullopt;
    return std::move(*v);
  }

 private:
  sources::InputReader& in_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool done_ = false;
  bool capture_ = false;
  std::string captured_;
};

}  // namespace

// Looks at the first link only: {"directed":true,"edges":[{"source":1,"target":2,"id":"e1"}]}
// gives true. An `id` of null, an empty link array, a document without one, and a file that cannot
// be opened or followed all give false rather than an error.
bool links_carry_ids(const std::filesystem::path& path) {
  auto in = sources::open_reader(path, sources::make_counter());
  if (!in) return false;
  HeadWalker w(*in);
  if (w.skip_ws() != '{') return false;
  w.get();
  for (;;) {
    if (w.skip_ws() != '"') return false;
    w.get();
    std::string raw;
    if (!w.string_rest(&raw)) return false;
    if (w.skip_ws() != ':') return false;
    w.get();
    if (raw == "links" || raw == "edges") {
      if (w.skip_ws() != '[') return false;
      w.get();
      if (w.skip_ws() == ']') return false;
      auto first = w.capture_value();
      if (!first || !first->is_object()) return false;
      const json::Value* id = first->find("id");
      return id && !id->is_null();
    }
    // Other members are passed over unparsed, so a large `nodes` array ahead of the links costs
    // reading time but no memory beyond the buffer.
    if (!w.skip_value()) return false;
    int c = w.skip_ws();
    if (c != ',') return false;
    w.get();
  }
}

DatasetResult<RecordsPlan> scan_node_link(const std::filesystem::path& path, const ImportOptions& options,
                                          const std::function<DatasetResult<void>(std::uint64_t)>& ahead) {
  if (options.progress) options.progress->set_stage("scan node-link metadata", fs::size_if_known(path), "bytes");
  auto scanned = nodelink::scan_read(path, sources::make_counter(), ahead);
  if (!scanned) return fail(std::move(scanned.error()));
  // A reference into the result, not a copy; it is emptied when the scan moves into the plan near
  // the end.
  nodelink::NodeLinkScan& scan = *scanned;

  if (scan.link_arrays > 1 && scan.link_member) {
    std::string other = *scan.link_member == "links" ? "edges" : "links";
    return fail(at_path(path, fmt::format("the object has both `{}` and `{}`; keep one edge array", *scan.link_member,
                                          other)));
  }
  // Both flags are checked even when the options state the direction, so a malformed one still
  // fails the import.
  auto directed_stated = stated_flag(path, scan.directed);
  if (!directed_stated) return fail(std::move(directed_stated.error()));
  auto multigraph = stated_flag(path, scan.multigraph);
  if (!multigraph) return fail(std::move(multigraph.error()));

  // A missing or null version passes; otherwise it must be the integer 1, and the string "1" is
  // rejected.
  if (scan.schema_version && !scan.schema_version->is_null() &&
      !(scan.schema_version->is_u64() && scan.schema_version->as_u64() == 1)) {
    return fail(DatasetError::unsupported(fmt::format("node-link schema_version {} (this version reads 1)",
                                                      json::to_compact(*scan.schema_version))));
  }
  if (!scan.nodes_seen) return fail(at_path(path, "a node-link object needs a `nodes` array"));
  // Fails only when some other array might hold the edges; a document with no such array passes as
  // a graph without links.
  if (!scan.link_member && !scan.array_members.empty()) {
    std::string names;
    // The separator closes and reopens the backticks that the message puts round the whole list,
    // so a and b read as `a`, `b`.
    for (const auto& n : scan.array_members) names += (names.empty() ? "" : "`, `") + n;
    return fail(at_path(path, fmt::format("no `links` or `edges` array, but `{}` holds an array; rename it to "
                                          "`links` or `edges` to import its edges",
                                          names)));
  }

  RecordsPlan plan;
  plan.shape = RecordsShape::NodeLink;
  plan.document = path;
  std::string reason;
  if (options.directed) {
    plan.directed = *options.directed;
    reason = "as requested";
  } else if (*directed_stated) {
    plan.directed = **directed_stated;
    reason = "the file says so";
  } else {
    plan.directed = false;
    reason = "the file does not say; networkx reads that as undirected";
  }
  plan.notes.push_back(fmt::format("node-link JSON{}: {} graph ({}){}", sources::is_gzip(path) ? ", gzip" : "",
                                   plan.directed ? "directed" : "undirected", reason,
                                   multigraph->value_or(false) ? ", multigraph" : ""));

  // Static, so that the reference below stays valid when the document declares no types.
  static const json::Value empty_object = json::Value::object({});
  const json::Value& types = scan.property_types ? *scan.property_types : empty_object;

  // Either all nodes lack an ID or none does: 3 of 3 means links count nodes by position, 1 of 3
  // is an error. The test for 0 keeps an empty `nodes` array out of the index case.
  if (scan.node_count != 0 && scan.node_count == scan.nodes_without_id) {
    plan.read_settings.nodes_by_index = true;
    plan.node_id_type = decl::IdType::I64;
    plan.notes.emplace_back("nodes have no `id`: links refer to them by index");
  } else if (scan.nodes_without_id != 0) {
    return fail(at_path(path, fmt::format("{} of {} nodes have no `id`", scan.nodes_without_id, scan.node_count)));
  } else {
    // Works on a copy, so the tally that goes into the plan with the scan still covers node IDs
    // alone.
    convert::TypeTally ids = scan.node_ids;
    // Endpoints take part in the choice because links must find nodes under the same type:
    // integers are used only when the flag holds for both together, otherwise IDs are read as
    // text.
    if (scan.endpoints.count() > 0) convert::merge_tallies(ids, scan.endpoints);
    if (ids.count() > 0 && ids.canonical_flag() && scan.node_count != 0) {
      plan.node_id_type = decl::IdType::I64;
    } else {
      plan.node_id_type = decl::IdType::Utf8;
      plan.read_settings.ids_as_text = true;
    }
  }

  // Gives nullptr for a member that is not there, which entity_props takes as nothing declared.
  auto member = [&](std::string_view name) -> const json::Value* {
    return types.is_object() ? types.find(name) : nullptr;
  };
  auto node_props = entity_props(member("nodes"), scan.node_attributes);
  if (!node_props) return fail(std::move(node_props.error()));
  // Link types are declared under "edges" even when the document's array is called `links`.
  auto link_props = entity_props(member("edges"), scan.link_attributes);
  if (!link_props) return fail(std::move(link_props.error()));

  plan.nodes.columns = std::move(node_props->fields);
  plan.read_settings.node_text_properties = std::move(node_props->text);
  plan.edges.columns = std::move(link_props->fields);
  plan.read_settings.link_text_properties = std::move(link_props->text);
  plan.nodes.declared_fields = {"id"};
  for (const auto& f : plan.nodes.columns) plan.nodes.declared_fields.push_back(f.name);
  plan.edges.declared_fields = {"source", "target", "id"};
  for (const auto& f : plan.edges.columns) plan.edges.declared_fields.push_back(f.name);
  plan.nodes.path = plan.edges.path = path;

  // The order of these names decides, not that of the columns. A candidate that is not text is
  // passed over: with an integer `label` and a text `title`, `title` becomes the label.
  for (std::string_view candidate : {"label", "name", "title"}) {
    auto it = std::find_if(plan.nodes.columns.begin(), plan.nodes.columns.end(),
                           [&](const auto& f) { return f.name == candidate; });
    if (it != plan.nodes.columns.end() && is_text(*it)) {
      plan.nodes.label = it->name;
      break;
    }
  }

  // The three sources are not combined: roles from the options replace those in the document, and
  // either of them turns off the default weight, even when it names no weight itself.
  if (options.roles) {
    plan.roles = *options.roles;
  } else if (const json::Value* roles = member("edge_roles")) {
    auto r = json::from_value<decl::EdgeRoles>(*roles);
    if (!r) return fail(DatasetError::validation(fmt::format("property_types.edge_roles: {}", r.error().text())));
    plan.roles = std::move(*r);
  } else {
    for (const auto& f : plan.edges.columns) {
      if (f.name == "weight" && is_numeric_weight(f)) {
        plan.roles.weight = decl::WeightDecl{"weight", decl::WeightKind::Strength};
      }
    }
  }

  // Written after the roles are settled, as the weight note reports the final choice from
  // whichever source it came.
  if (!plan.nodes.columns.empty()) plan.notes.push_back("node attributes: " + joined_names(plan.nodes.columns));
  if (!plan.edges.columns.empty()) plan.notes.push_back("edge attributes: " + joined_names(plan.edges.columns));
  if (plan.roles.weight) plan.notes.push_back(fmt::format("edge weight: `{}`", plan.roles.weight->field));
  // A key given twice keeps its last value, as the JSON readers of other programs do: said,
  // as a graph file's reader says of the keys it meets twice.
  for (const auto& [where, keys] : {std::pair{"the document", &scan.repeated_members},
                                    std::pair{"a node", &scan.repeated_node_keys},
                                    std::pair{"a link", &scan.repeated_link_keys}}) {
    for (const std::string& key : *keys)
      plan.notes.push_back(fmt::format("repeated key `{}` in {}: the last value is kept", key, where));
  }


  plan.name = options.name ? *options.name : sources::file_stem(path);
  plan.input_files = {path};
  plan.edge_id_type = decl::IdType::Utf8;
  // Must be read before the next line moves the scan away; the repeated keys and the `types`
  // reference above also depend on it.
  plan.links_before_nodes = scan.links_before_nodes;
  plan.scan = std::move(scan);
  plan.places = std::make_shared<nodelink::DocumentPlaces>(path);
  return plan;
}

}  // namespace zorva::import::pipeline
