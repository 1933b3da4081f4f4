/*
 * Streams a selected set of a dataset's nodes and edges to a byte sink as one GEXF or GraphML
 * document. The entry point builds a single-use writer, which declares the attribute columns first
 * and then emits nodes and edges chunk by chunk. Each chunk's property texts are read before its
 * elements are written. Attribute numbers are positions in one list, stored properties first and
 * analysis columns after them, and declarations and values must agree on those positions. Writer
 * failures are kept in one shared slot and surface as a dataset error, while read errors and
 * cancellation are returned directly. Text from the dataset passes through the XML cleaner before
 * it reaches the writer.
 */
#include "zorva/import/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "zorva/base/format.h"
#include "zorva/store/props.h"

namespace zorva::import::export_ {

namespace {

using store::dataset::Dataset;
using xml_writer::Attr;
using xml_writer::WriteResult;

constexpr std::string_view kGexfNs = "http://gexf.net/1.3";
constexpr std::string_view kGexfVizNs = "http://gexf.net/1.3/viz";
// An xsi:schemaLocation value is a pair separated by a space: the namespace, then the location of
// its schema. The first half has to stay equal to the namespace constant.
constexpr std::string_view kGexfSchema = "http://gexf.net/1.3 http://gexf.net/1.3/gexf.xsd";
constexpr std::string_view kGraphMlNs = "http://graphml.graphdrawing.org/xmlns";
constexpr std::string_view kGraphMlSchema =
    "http://graphml.graphdrawing.org/xmlns http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Marks a node without a group in a 32-bit Partition column; column_value_text leaves the value
// out instead of printing 4294967295.
constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

DatasetError write_error(const std::string& message) {
  return DatasetError::format(fmt::format("xml export: {}", message));
}

// Non-null property texts of one chunk, one map per column: row -> text.
using ChunkTexts = std::vector<std::unordered_map<std::uint64_t, std::string>>;

// The result always has one map per field, so text_at can index it even for a column with no
// values. Nulls are simply not inserted, which makes "missing" and "null" the same for callers.
// Texts are cleaned here, so code that writes them later must not need to clean them again.
DatasetResult<ChunkTexts> read_chunk(const store::props::PropTable& table, std::size_t fields,
                                     std::span<const std::uint32_t> chunk) {
  ChunkTexts out(fields);
  if (fields == 0) return out;
  std::vector<std::uint64_t> rows(chunk.begin(), chunk.end());
  for (std::size_t f = 0; f < fields; ++f) {
    auto values = store::props::read_values(table, f, rows);
    if (!values) return fail(std::move(values.error()));
    for (auto& [row, text] : *values) {
      if (text) out[f].insert_or_assign(row, clean_xml_text(*text));
    }
  }
  return out;
}

// Returns null when the row has no value in that field. The pointer refers into the chunk's map,
// so it is valid only while that chunk is being written.
const std::string* text_at(const ChunkTexts& texts, std::size_t field, std::uint64_t row) {
  auto it = texts[field].find(row);
  return it == texts[field].end() ? nullptr : &it->second;
}

// Keeps the schema's field order, so an attribute's position is also its column index in
// read_chunk. The empty third member marks a stored property, as opposed to an analysis column.
std::vector<ExportAttr> property_attrs(const std::vector<store::schema::FieldDef>& fields) {
  std::vector<ExportAttr> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(ExportAttr{f.name, type_of(f.type), std::nullopt});
  return out;
}

// One (number, text) per attribute value of an entity, in attribute order.
struct Values {
  std::vector<std::pair<std::size_t, std::string>> items;
  void clear() { items.clear(); }
};

// Writes one document and is then spent: the XML state and the stored failure are never reset. It
// keeps references to the request and its dataset, so both must outlive it.
class DocumentWriter {
 public:
  DocumentWriter(const GraphExportRequest& req, xml_writer::ByteSink& out, const std::atomic<bool>* cancel)
      : req_(req),
        ds_(req.dataset),
        xml_(out),
        cancel_(cancel),
        node_attrs_(property_attrs(ds_.manifest.nodes.fields)),
        edge_attrs_(property_attrs(ds_.manifest.edges.fields)),
        node_fields_(ds_.manifest.nodes.fields.size()),
        edge_fields_(ds_.manifest.edges.fields.size()) {
    // Analysis columns go behind the properties. With 3 property fields they get numbers 3, 4 and
    // so on, while node_fields_ stays 3 and marks the boundary.
    for (const auto& a : req.analysis) node_attrs_.push_back(a);
    if (const auto& label = ds_.manifest.nodes.label_field) {
      // If the named label field isn't in the schema, label_field_ stays empty and GEXF nodes are
      // labelled with their id.
      if (auto m = store::schema::field_index(ds_.manifest.nodes, *label)) label_field_ = m->index;
    }
    if (const auto& t = ds_.manifest.edge_semantics.type) type_names_ = &t->names;
  }

  DatasetResult<void> write(GraphExportFormat format) {
    return format == GraphExportFormat::Gexf ? write_gexf() : write_graphml();
  }

 private:
  // Runs one writer step; a failure is kept and reported once.
  bool ok(WriteResult r) {
    // Only the first error is stored. Every helper that returns false must have failed through
    // this function, because done() and chunked() dereference failed_ without testing it.
    if (!r && !failed_) failed_ = write_error(r.error());
    return r.has_value();
  }

  // A null flag means the export can't be cancelled. Relaxed order is enough, since only the flag
  // itself is read and no other data depends on it.
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // Node elements and edge endpoints both use this text, so a source or target matches the id of
  // its node exactly.
  std::string id_text(std::uint32_t node) const { return clean_xml_text(store::ids::node_id_text(ds_, node)); }
  std::string edge_id(std::uint32_t edge) const { return clean_xml_text(store::ids::edge_id_text(ds_, edge)); }

  // Property values of the chunk's node, then its analysis values.
  void node_values(const ChunkTexts& texts, std::uint32_t node, Values& v) const {
    v.clear();
    for (std::size_t f = 0; f < node_fields_; ++f) {
      if (const auto* t = text_at(texts, f, node)) v.items.emplace_back(f, *t);
    }
    for (std::size_t a = node_fields_; a < node_attrs_.size(); ++a) {
      const auto& col = node_attrs_[a].column;
      if (!col) continue;
      if (auto t = column_value_text(*col, node)) v.items.emplace_back(a, clean_xml_text(*t));
    }
  }

  void edge_values(const ChunkTexts& texts, std::uint32_t edge, Values& v) const {
    v.clear();
    for (std::size_t f = 0; f < edge_fields_; ++f) {
      if (const auto* t = text_at(texts, f, edge)) v.items.emplace_back(f, *t);
    }
  }

  // Gives no position for a node beyond the end of the list or with a NaN or infinite coordinate,
  // so the node is still written, just without coordinates.
  std::optional<std::pair<float, float>> position(std::uint32_t node) const {
    if (!req_.positions || node >= req_.positions->size()) return std::nullopt;
    auto p = (*req_.positions)[node];
    if (!std::isfinite(p.first) || !std::isfinite(p.second)) return std::nullopt;
    return p;
  }

  // Runs `body` over the list in chunks, reading each chunk's property texts first.
  template <class Body>
  DatasetResult<void> chunked(const std::vector<std::uint32_t>& items, const store::props::PropTable& table,
                              std::size_t fields, Body&& body) {
    // Chunks bound how many property texts are in memory at once, and cancellation is tested only
    // at their start. An empty list therefore returns success without testing the flag. On
    // cancellation, whatever the sink has already received stays there.
    for (std::size_t start = 0; start < items.size(); start += kChunk) {
      if (cancelled()) return fail(DatasetError::cancelled());
      std::span<const std::uint32_t> chunk(items.data() + start, std::min(kChunk, items.size() - start));
      auto texts = read_chunk(table, fields, chunk);
      if (!texts) return fail(std::move(texts.error()));
      for (std::uint32_t item : chunk) {
        // The body reports failure only as false; the reason is in failed_. It is moved out here,
        // so callers must stop and return this result.
        if (!body(*texts, item)) return fail(std::move(*failed_));
      }
    }
    return {};
  }

  bool finish_document(std::string_view root) {
    // Elements close from the inside out, and the flush comes last so that an error in it still
    // fails the export.
    return ok(xml_.end("graph")) && ok(xml_.end(root)) && ok(xml_.flush());
  }

  // Turns a writer step's bool into a result. Call it with false only after ok() has recorded an
  // error.
  DatasetResult<void> done(bool written) {
    if (!written) return fail(std::move(*failed_));
    return {};
  }

  // ---- GEXF ---------------------------------------------------------------------------

  bool gexf_attribute_block(std::string_view cls, const std::vector<ExportAttr>& attrs) {
    // Without attributes the block is left out altogether. Ids restart at 0 for each class, so
    // node and edge attributes may share a number; the class tells them apart.
    if (attrs.empty()) return true;
    const Attr head[] = {{"class", cls}};
    if (!ok(xml_.start("attributes", head))) return false;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const std::string id = std::to_string(i);
      const std::string title = clean_xml_text(attrs[i].name);
      const Attr a[] = {{"id", id}, {"title", title}, {"type", type_word(attrs[i].type)}};
      if (!ok(xml_.empty("attribute", a))) return false;
    }
    return ok(xml_.end("attributes"));
  }

  bool gexf_attvalues(const Values& v) {
    if (v.items.empty()) return true;
    if (!ok(xml_.start("attvalues"))) return false;
    for (const auto& [number, text] : v.items) {
      const std::string f = std::to_string(number);
      const Attr a[] = {{"for", f}, {"value", text}};
      if (!ok(xml_.empty("attvalue", a))) return false;
    }
    return ok(xml_.end("attvalues"));
  }

  // The id doubles as the label when no label field is set or the node's value is null. An empty
  // but non-null label is kept as it is.
  bool gexf_node(const ChunkTexts& texts, std::uint32_t node) {
    const std::string id = id_text(node);
    const std::string* label = label_field_ ? text_at(texts, *label_field_, node) : nullptr;
    const Attr head[] = {{"id", id}, {"label", label ? std::string_view(*label) : std::string_view(id)}};
    if (!ok(xml_.start("node", head))) return false;
    // values_ is a shared buffer that the next node or edge overwrites, so it must be written out
    // before then.
    node_values(texts, node, values_);
    if (!gexf_attvalues(values_)) return false;
    if (req_.colours) {
      Colour c = req_.colours(node);
      // Red, green and blue become integers from 0 to 255, whereas alpha is written as a plain
      // float and isn't clamped.
      const std::string r = colour_channel(c.r), g = colour_channel(c.g), b = colour_channel(c.b),
                        alpha = format_f32(c.a);
      const Attr a[] = {{"r", r}, {"g", g}, {"b", b}, {"a", alpha}};
      if (!ok(xml_.empty("viz:color", a))) return false;
    }
    if (auto p = position(node)) {
      const std::string x = format_f32(p->first), y = format_f32(p->second);
      const Attr a[] = {{"x", x}, {"y", y}, {"z", "0"}};
      if (!ok(xml_.empty("viz:position", a))) return false;
    }
    if (req_.sizes) {
      const std::string s = format_f32(req_.sizes(node));
      const Attr a[] = {{"value", s}};
      if (!ok(xml_.empty("viz:size", a))) return false;
    }
    return ok(xml_.end("node"));
  }

  // The edge number indexes the source, target, weight and type arrays without a bounds check, so
  // the request must hold valid edge indices only.
  bool gexf_edge(const ChunkTexts& texts, std::uint32_t edge) {
    const std::string id = edge_id(edge);
    const std::string src = id_text(ds_.src[edge]);
    const std::string dst = id_text(ds_.dst[edge]);
    // These strings live outside the branches below so that their text still exists when head is
    // written, even if an attribute merely refers to it.
    std::string weight, label;
    std::vector<Attr> head{{"id", id}, {"source", src}, {"target", dst}};
    // A NaN or infinite weight is dropped rather than passed to format_f32, which would turn it
    // into a real weight of 0.
    if (ds_.weight && std::isfinite((*ds_.weight)[edge])) {
      weight = format_f32((*ds_.weight)[edge]);
      head.push_back({"weight", weight});
    }
    // A type code past the end of the name list gives an edge without a label.
    if (ds_.etype && type_names_ && (*ds_.etype)[edge] < type_names_->size()) {
      label = clean_xml_text((*type_names_)[(*ds_.etype)[edge]]);
      head.push_back({"label", label});
    }
    edge_values(texts, edge, values_);
    // Without values the edge is a single self-closing element; otherwise the values need a start
    // and end tag around them.
    if (values_.items.empty()) return ok(xml_.empty("edge", head));
    return ok(xml_.start("edge", head)) && gexf_attvalues(values_) && ok(xml_.end("edge"));
  }

  DatasetResult<void> write_gexf() {
    const std::string creator = fmt::format("Zorva {}", ZORVA_VERSION);
    const std::string description = clean_xml_text(req_.description);
    const Attr root[] = {{"xmlns", kGexfNs},
                         {"xmlns:viz", kGexfVizNs},
                         {"xmlns:xsi", kXsiNs},
                         {"xsi:schemaLocation", kGexfSchema},
                         {"version", "1.3"}};
    const Attr graph[] = {{"defaultedgetype", ds_.directed() ? "directed" : "undirected"}, {"mode", "static"}};
    // The chain stops at the first failing step, so nothing more is written after an error.
    // Attribute blocks come before the nodes because the values refer to them by number.
    bool head = ok(xml_.declaration()) && ok(xml_.start("gexf", root)) && ok(xml_.start("meta")) &&
                ok(xml_.text_element("creator", {}, creator)) &&
                ok(xml_.text_element("description", {}, description)) && ok(xml_.end("meta")) &&
                ok(xml_.start("graph", graph)) && gexf_attribute_block("node", node_attrs_) &&
                gexf_attribute_block("edge", edge_attrs_);
    if (!head) return done(false);

    const std::string node_count = std::to_string(req_.nodes.size());
    const Attr nodes[] = {{"count", node_count}};
    if (!ok(xml_.start("nodes", nodes))) return done(false);
    auto n = chunked(req_.nodes, ds_.node_props, node_fields_,
                     [&](const ChunkTexts& t, std::uint32_t node) { return gexf_node(t, node); });
    // Returned as is, not through done(): the error may be a cancellation or a failed read,
    // neither of which is stored in failed_.
    if (!n) return n;
    if (!ok(xml_.end("nodes"))) return done(false);

    const std::string edge_count = std::to_string(req_.edges.size());
    const Attr edges[] = {{"count", edge_count}};
    if (!ok(xml_.start("edges", edges))) return done(false);
    auto e = chunked(req_.edges, ds_.edge_props, edge_fields_,
                     [&](const ChunkTexts& t, std::uint32_t edge) { return gexf_edge(t, edge); });
    if (!e) return e;
    return done(ok(xml_.end("edges")) && finish_document("gexf"));
  }

  // ---- GraphML ------------------------------------------------------------------------

  bool graphml_key(std::string_view id, std::string_view for_what, std::string_view name, std::string_view type) {
    const Attr a[] = {{"id", id}, {"for", for_what}, {"attr.name", name}, {"attr.type", type}};
    return ok(xml_.empty("key", a));
  }

  bool graphml_data(std::string_view key, std::string_view text) {
    const Attr a[] = {{"key", key}};
    return ok(xml_.text_element("data", a, text));
  }

  // The prefix and number rebuild the key ids declared in write_graphml: number 2 gives "n2" for a
  // node and "e2" for an edge. The prefix is needed because GraphML keys for nodes and edges share
  // one set of ids.
  bool graphml_values(char prefix, const Values& v) {
    for (const auto& [number, text] : v.items) {
      if (!graphml_data(fmt::format("{}{}", prefix, number), text)) return false;
    }
    return true;
  }

  bool graphml_node(const ChunkTexts& texts, std::uint32_t node) {
    const std::string id = id_text(node);
    const Attr head[] = {{"id", id}};
    if (!ok(xml_.start("node", head))) return false;
    node_values(texts, node, values_);
    if (!graphml_values('n', values_)) return false;
    // The viz_ keys used from here on are declared under the same request conditions in
    // write_graphml. Adding a value here needs a matching key there.
    if (auto p = position(node)) {
      if (!graphml_data("viz_x", format_f32(p->first)) || !graphml_data("viz_y", format_f32(p->second))) return false;
    }
    if (req_.sizes && !graphml_data("viz_size", format_f32(req_.sizes(node)))) return false;
    if (req_.colours) {
      // GraphML output carries only the three colour channels; alpha isn't written.
      Colour c = req_.colours(node);
      if (!graphml_data("viz_r", colour_channel(c.r)) || !graphml_data("viz_g", colour_channel(c.g)) ||
          !graphml_data("viz_b", colour_channel(c.b))) {
        return false;
      }
    }
    return ok(xml_.end("node"));
  }

  bool graphml_edge(const ChunkTexts& texts, std::uint32_t edge) {
    const std::string id = edge_id(edge);
    const std::string src = id_text(ds_.src[edge]);
    const std::string dst = id_text(ds_.dst[edge]);
    const Attr head[] = {{"id", id}, {"source", src}, {"target", dst}};
    if (!ok(xml_.start("edge", head))) return false;
    edge_values(texts, edge, values_);
    return graphml_values('e', values_) && ok(xml_.end("edge"));
  }

  DatasetResult<void> write_graphml() {
    const Attr root[] = {{"xmlns", kGraphMlNs}, {"xmlns:xsi", kXsiNs}, {"xsi:schemaLocation", kGraphMlSchema}};
    bool head = ok(xml_.declaration()) && ok(xml_.start("graphml", root));
    // Testing head in the loop condition ends the loop at the first failed key. All keys are
    // declared before the graph element, which is where GraphML expects them.
    for (std::size_t i = 0; head && i < node_attrs_.size(); ++i) {
      head = graphml_key(fmt::format("n{}", i), "node", clean_xml_text(node_attrs_[i].name),
                         type_word(node_attrs_[i].type));
    }
    if (head && req_.positions) {
      head = graphml_key("viz_x", "node", "x", "float") && graphml_key("viz_y", "node", "y", "float");
    }
    if (head && req_.sizes) head = graphml_key("viz_size", "node", "size", "float");
    if (head && req_.colours) {
      head = graphml_key("viz_r", "node", "r", "long") && graphml_key("viz_g", "node", "g", "long") &&
             graphml_key("viz_b", "node", "b", "long");
    }
    for (std::size_t i = 0; head && i < edge_attrs_.size(); ++i) {
      head = graphml_key(fmt::format("e{}", i), "edge", clean_xml_text(edge_attrs_[i].name),
                         type_word(edge_attrs_[i].type));
    }
    const Attr graph[] = {{"id", "G"}, {"edgedefault", ds_.directed() ? "directed" : "undirected"}};
    head =
        head && ok(xml_.start("graph", graph)) && ok(xml_.text_element("desc", {}, clean_xml_text(req_.description)));
    if (!head) return done(false);

    auto n = chunked(req_.nodes, ds_.node_props, node_fields_,
                     [&](const ChunkTexts& t, std::uint32_t node) { return graphml_node(t, node); });
    if (!n) return n;
    auto e = chunked(req_.edges, ds_.edge_props, edge_fields_,
                     [&](const ChunkTexts& t, std::uint32_t edge) { return graphml_edge(t, edge); });
    if (!e) return e;
    return done(finish_document("graphml"));
  }

  // Members are initialised in this order, and the attribute lists and field counts read ds_,
  // which itself comes from req_. Keep the two references first.
  const GraphExportRequest& req_;
  const Dataset& ds_;
  xml_writer::Writer xml_;
  const std::atomic<bool>* cancel_;
  std::vector<ExportAttr> node_attrs_;
  std::vector<ExportAttr> edge_attrs_;
  std::size_t node_fields_;
  std::size_t edge_fields_;
  // Index into the node property columns, read only for GEXF labels.
  std::optional<std::size_t> label_field_;
  // Points into the dataset's manifest; null when the edges have no type information.
  const std::vector<std::string>* type_names_ = nullptr;
  Values values_;
  std::optional<DatasetError> failed_;
};

// Rust's `as u64` on a float: saturating, NaN as 0.
std::uint64_t saturating_index(double v) {
  // Written as a negated comparison so that NaN, which compares false with everything, lands here
  // together with zero and negative values.
  if (!(v > 0)) return 0;
  // The bound is 2 to the power of 64, the first double too large for the result type. Casting it
  // or anything above would be undefined behaviour. Below it the cast truncates, so 2.9 gives 2.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::size_t column_length(const ColumnData& d) {
  return std::visit([](const auto& s) { return s.size(); }, d);
}

}  // namespace

std::string_view type_word(ExportType t) {
  switch (t) {
    case ExportType::Boolean: return "boolean";
    case ExportType::Long: return "long";
    case ExportType::Float: return "float";
    case ExportType::Double: return "double";
    case ExportType::String: return "string";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new enumerator isn't handled.
  return "string";
}

// Signed and unsigned 64-bit integers both become long. Categories and timestamps are declared as
// strings.
ExportType type_of(const store::schema::PropType& t) {
  using K = store::schema::PropType::Kind;
  switch (t.kind()) {
    case K::Bool: return ExportType::Boolean;
    case K::I64:
    case K::U64: return ExportType::Long;
    case K::F32: return ExportType::Float;
    case K::F64: return ExportType::Double;
    case K::Utf8:
    case K::Categorical:
    case K::Timestamp: return ExportType::String;
  }
  return ExportType::String;
}

// Categorical and Mask columns are typed by what column_value_text prints, names and true/false,
// whatever their storage. For the other kinds the element type decides, and anything that isn't
// float or double counts as long.
ExportType type_of(const ResultColumn& c) {
  switch (c.kind) {
    case ColumnKind::Categorical: return ExportType::String;
    case ColumnKind::Mask: return ExportType::Boolean;
    case ColumnKind::Numeric:
    case ColumnKind::Partition: break;
  }
  if (std::holds_alternative<std::span<const float>>(c.data)) return ExportType::Float;
  if (std::holds_alternative<std::span<const double>>(c.data)) return ExportType::Double;
  return ExportType::Long;
}

// Keeps node columns only and names them "result/column", so a column "score" of a result "rank"
// becomes "rank/score". The columns hold spans, so the arrays behind them must stay alive until
// the export ends.
std::vector<ExportAttr> analysis_attrs(std::span<const AnalysisColumns> results) {
  std::vector<ExportAttr> out;
  for (const auto& r : results) {
    for (const auto& c : r.columns) {
      if (c.entity != ColumnEntity::Node) continue;
      out.push_back(ExportAttr{fmt::format("{}/{}", r.name, c.name), type_of(c), c});
    }
  }
  return out;
}

// The index isn't checked; callers compare it with the column length first.
double value_f64(const ColumnData& data, std::size_t i) {
  return std::visit([i](const auto& s) { return static_cast<double>(s[i]); }, data);
}

// Gives no text when the node lies beyond the column, a category index has no name, a number isn't
// finite, or a partition value is the no-group marker. The caller then omits the attribute for
// that node.
std::optional<std::string> column_value_text(const ResultColumn& c, std::uint32_t node) {
  if (node >= column_length(c.data)) return std::nullopt;
  switch (c.kind) {
    case ColumnKind::Categorical: {
      std::uint64_t index = saturating_index(value_f64(c.data, node));
      if (index >= c.names.size()) return std::nullopt;
      return c.names[index];
    }
    case ColumnKind::Mask: return std::string(value_f64(c.data, node) == 0.0 ? "false" : "true");
    case ColumnKind::Numeric:
    case ColumnKind::Partition: break;
  }
  return std::visit(
      [&](const auto& s) -> std::optional<std::string> {
        using T = std::decay_t<decltype(s[0])>;
        // Numbers are printed from their own type instead of going through value_f64, since a
        // double can't hold every integer above 2 to the power of 53.
        const T v = s[node];
        if constexpr (std::is_floating_point_v<T>) {
          if (!std::isfinite(v)) return std::nullopt;
          return format::float_text(v, format::FloatStyle::plain());
        } else {
          if constexpr (std::is_same_v<T, std::uint32_t>) {
            // Only Partition columns treat this value as a marker. In a Numeric column the same
            // bits are an ordinary number and are printed.
            if (c.kind == ColumnKind::Partition && v == kNoGroup) return std::nullopt;
          }
          return std::to_string(v);
        }
      },
      c.data);
}

DatasetResult<void> write_xml(const GraphExportRequest& request, GraphExportFormat format, xml_writer::ByteSink& out,
                              const std::atomic<bool>* cancel) {
  DocumentWriter w(request, out, cancel);
  return w.write(format);
}

// Returns valid UTF-8 with only characters XML 1.0 allows, putting U+FFFD in place of the rest.
// Markup characters such as & and < are left unchanged, so this is no substitute for escaping.
std::string clean_xml_text(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Fast path: plain ASCII without forbidden control characters.
  bool clean = std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  });
  if (clean) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        out += kReplacement;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte's high bits give the sequence length; 0 means a stray continuation byte or an
    // impossible lead. For E2 82 AC the length is 3 and the code point grows from 0x2 to 0x82 to
    // 0x20AC.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // The length test comes before the loop, so a sequence cut off at the end of the text is never
    // read past its end.
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      valid = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Rejects encodings longer than necessary, surrogates and values above U+10FFFF. C0 80, for
    // instance, decodes to 0, which is below the two-byte minimum of 0x80.
    valid = valid && !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                       (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF);
    if (!valid) {
      out += kReplacement;
      // Moves on by one byte only, so a valid character right after a broken lead byte survives.
      // The rejected C0 80 thus yields two replacements, one for each byte.
      ++i;
      continue;
    }
    // These two are well-formed UTF-8 but not allowed in XML, so the whole three-byte sequence
    // becomes a single replacement.
    if (cp == 0xFFFE || cp == 0xFFFF) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Falls back to "0" for NaN and infinity. Weights and positions are filtered before they get here,
// so this matters for sizes and alpha.
std::string format_f32(float v) {
  if (!std::isfinite(v)) return "0";
  return format::float_text(v, format::FloatStyle::plain());
}

std::string colour_channel(float v) {
  // NaN is handled first because clamp would return it unchanged, and converting it to int is
  // undefined. Values outside 0 to 1 are pinned to the ends, and 0.5 becomes 127.5, which rounds
  // to 128.
  double c = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), 0.0, 1.0);
  return std::to_string(static_cast<int>(std::round(c * 255.0)));
}

}  // namespace zorva::import::export_
