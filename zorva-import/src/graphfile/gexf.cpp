// GEXF: declared attributes from <attributes>, built-in properties (labels, weights,
// kinds, visualisation colour and size) under reserved "@" keys, positions from
// <viz:position>. Dynamic files are read as static: the first value of each attribute.
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/hex.h"
#include "values/convert.h"
#include "values/name_index.h"
#include "values/text.h"
#include "graphfile/reader_thread.h"
#include "graphfile/xml.h"

namespace zorva::import::xml {
namespace {

using graphfile::AttrValue;
using graphfile::EdgeDirection;
using graphfile::Entity;
using graphfile::ValueKind;

// Case is ignored, so "Integer" and "integer" both give I64. List types such as "liststring" are
// kept as plain text. A missing type and an unknown one give the same empty result, which is
// passed on to the sink as no declared type.
std::optional<PropType> gexf_type(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string t = utf8::ascii_lower(*text);
  using K = PropType::Kind;
  if (t == "boolean") return PropType::of(K::Bool);
  if (t == "integer" || t == "long" || t == "short" || t == "byte" || t == "biginteger")
    return PropType::of(K::I64);
  if (t == "float" || t == "double" || t == "bigdecimal") return PropType::of(K::F64);
  if (t == "string" || t == "char" || t == "date" || t == "time" || t == "datetime" ||
      t == "anyuri" || (t.size() >= 4 && t.starts_with("list")))
    return PropType::of(K::Utf8);
  return std::nullopt;
}

// Receives the XML events of one file and turns them into calls on the sink. At most one node or
// edge and one attribute declaration are open at a time: start() opens them, nested elements and
// text fill them in, and end() hands them over. A self-closing tag is handed over at once. The
// path is held by reference and must outlive the handler.
class GexfHandler final : public EventHandler {
 public:
  GexfHandler(const std::filesystem::path& path, graphfile::GraphFileSink& sink)
      : path_(path), sink_(sink) {}

  // Tells a document that merely parsed from one that had both elements; read_gexf asks once the
  // stream has ended.
  bool complete() const { return root_seen_ && graph_seen_; }

  bool start(std::string_view name, std::span<const Attr> attrs, bool self_closing) override {
    // Counted before the element is handled, so a node records its own depth. With gexf at 1,
    // graph at 2 and nodes at 3, a node gets 4, and end() sees 4 again at its closing tag because
    // it decrements last.
    if (!self_closing) ++depth_;
    // Matching by local name lets `viz:size` and `size` reach the same branch.
    std::string_view local = local_name(name);
    if (local == "gexf") {
      root_seen_ = true;
      return true;
    }
    // Any element that comes before <gexf> stops the reading, so a file of another XML format
    // fails at its first tag.
    if (!root_seen_) return stop(DatasetError::format(path_.string() + ": the root element is not <gexf>"));

    if (local == "graph") {
      // A missing attribute compares unequal to each of these words and ends in the last branch,
      // undirected.
      auto d = find_attr(attrs, "defaultedgetype");
      if (d == "directed") sink_.file_direction(true, "defaultedgetype=\"directed\"");
      else if (d == "undirected" || d == "mutual")
        sink_.file_direction(false, "defaultedgetype=\"" + std::string(*d) + "\"");
      else sink_.file_direction(false, "GEXF's default edge type, undirected");
      if (find_attr(attrs, "mode") == "dynamic")
        sink_.note("dynamic GEXF: time intervals are ignored and each attribute keeps its first value");
      graph_seen_ = true;
    } else if (local == "attributes") {
      // The class applies to the <attribute> elements that follow, until the next <attributes>. A
      // missing or unknown class counts as node.
      class_ = find_attr(attrs, "class") == "edge" ? Entity::Edge : Entity::Node;
    } else if (local == "attribute") {
      Decl d;
      d.id = std::string(find_attr(attrs, "id").value_or(""));
      auto title = find_attr(attrs, "title");
      // The title is only for display; values refer to the id, which stays the key.
      d.name = title ? std::string(*title) : d.id;
      d.entity = class_;
      d.type = gexf_type(find_attr(attrs, "type"));
      if (self_closing) {
        declare(d);
      } else {
        // Held back until </attribute>, because a <default> child may still add its text.
        decl_ = std::move(d);
        in_default_ = false;
      }
    } else if (local == "default") {
      // A <default> outside a declaration is ignored, and a self-closing one has no text to
      // collect.
      if (decl_) in_default_ = !self_closing;
    } else if (local == "node" || local == "edge") {
      // Checked before start_element, which would overwrite the element still being filled and
      // lose its values.
      if (element_)
        return stop(DatasetError::unsupported(
            path_.string() + ": nested (hierarchical) GEXF nodes are not supported"));
      start_element(local == "node", attrs);
      if (self_closing) return stop_unless(report());
    } else if (local == "attvalue") {
      if (element_) {
        // `for` takes precedence over `id` as the name of the attribute. If both are missing, the
        // value goes under an empty key.
        auto key = find_attr(attrs, "for");
        if (!key) key = find_attr(attrs, "id");
        add_first(key.value_or(""), find_attr(attrs, "value").value_or(""),
                  ValueKind::Text);
      }
    } else if (local == "size") {
      // Size, colour and position are read for nodes only; inside an edge they are passed over.
      if (element_ && element_->node)
        if (auto v = find_attr(attrs, "value"))
          element_->add({"@size", std::string(*v), ValueKind::Text});
    } else if (local == "color") {
      if (element_ && element_->node) color(attrs);
    } else if (local == "position") {
      if (element_ && element_->node) {
        auto x = find_attr(attrs, "x"), y = find_attr(attrs, "y");
        if (x && y) {
          auto px = convert::parse_f64(*x), py = convert::parse_f64(*y);
          // Both coordinates must parse, otherwise the node is left without this position. A z
          // value is not read.
          if (px && py) element_->position = geometry::Position64{*px, *py};
        }
      }
    }
    return true;
  }

  bool end(std::string_view name) override {
    std::string_view local = local_name(name);
    bool r = true;
    if (local == "node" || local == "edge") {
      // Only the closing tag at the depth where the element began completes it.
      if (element_ && depth_ == element_->depth) r = stop_unless(report());
    } else if (local == "default") {
      in_default_ = false;
    } else if (local == "attribute") {
      if (decl_) {
        declare(*decl_);
        decl_.reset();
      }
    }
    if (depth_ > 0) --depth_;
    return r;
  }

  bool text(std::string_view content) override {
    if (in_default_ && decl_) {
      // The text is appended, as it may arrive in several calls. default_text stays unset until
      // the first of them, so a declaration without default text differs from one whose default is
      // an empty string.
      if (!decl_->default_text) decl_->default_text = std::string();
      *decl_->default_text += content;
    }
    return true;
  }

 private:
  struct Element {
    bool node = true;
    std::uint64_t depth = 0;
    std::string id, source, target;
    EdgeDirection direction = EdgeDirection::Unspecified;
    std::optional<geometry::Position64> position;
    std::vector<AttrValue> values;
    // The keys of `values`, so that a node of many attributes finds a repeat by hashing.
    NameIndex keys;
    // Every value must come in through here, since add_first looks for repeats in `keys` alone.
    // Built-in keys are entered too: once a weight attribute has given "@weight", an attvalue for
    // "@weight" is dropped.
    void add(AttrValue v) {
      keys.insert(v.key);
      values.push_back(std::move(v));
    }
  };
  struct Decl {
    std::string id, name;
    Entity entity = Entity::Node;
    std::optional<PropType> type;
    std::optional<std::string> default_text;
  };

  void start_element(bool node, std::span<const Attr> attrs) {
    // The storage of the last element is reused.
    Element e = std::move(spare_);
    // The moved element still holds the data of the one before it, so each field is set or cleared
    // here. A field added to Element needs its own reset.
    e.node = node;
    e.depth = depth_;
    e.direction = EdgeDirection::Unspecified;
    e.position.reset();
    e.values.clear();
    e.keys.clear();
    e.id.assign(find_attr(attrs, "id").value_or(""));
    e.source.assign(find_attr(attrs, "source").value_or(""));
    e.target.assign(find_attr(attrs, "target").value_or(""));
    if (node) {
      // A label equal to the id says nothing new and is left out. Edge labels are kept as they
      // are.
      if (auto label = find_attr(attrs, "label"); label && *label != e.id)
        e.add({"@label", std::string(*label), ValueKind::String});
    } else {
      if (auto w = find_attr(attrs, "weight"))
        e.add({"@weight", std::string(*w), ValueKind::Text});
      if (auto label = find_attr(attrs, "label"))
        e.add({"@label", std::string(*label), ValueKind::String});
      if (auto kind = find_attr(attrs, "kind"))
        e.add({"@kind", std::string(*kind), ValueKind::String});
      auto t = find_attr(attrs, "type");
      if (t == "directed") e.direction = EdgeDirection::Directed;
      else if (t == "undirected" || t == "mutual") e.direction = EdgeDirection::Undirected;
    }
    element_ = std::move(e);
  }

  // The first value of a key wins (dynamic files repeat attributes per interval).
  void add_first(std::string_view key, std::string_view value, ValueKind kind) {
    if (element_->keys.find(key)) return;
    element_->add({std::string(key), std::string(value), kind});
  }

  // Channels win over `hex`, but only if all three are there; otherwise `hex` is taken in lower
  // case, "#FF8000" becoming "#ff8000". With neither, no colour is added. Alpha is not read.
  void color(std::span<const Attr> attrs) {
    auto r = color_channel(attrs, 'r'), g = color_channel(attrs, 'g'),
         b = color_channel(attrs, 'b');
    std::string value;
    if (r && g && b) {
      value = "#";
      for (std::uint8_t c : {*r, *g, *b}) hex::append_byte(value, c);
    } else if (auto hex = find_attr(attrs, "hex")) {
      value = utf8::ascii_lower(*hex);
    } else {
      return;
    }
    element_->add({"@color", std::move(value), ValueKind::String});
  }

  void declare(const Decl& d) {
    std::optional<std::string_view> def;
    // A view into `d`, so it is good only for the sink call below.
    if (d.default_text) def = *d.default_text;
    sink_.attribute(d.entity, d.id, d.name, d.type, def);
  }

  DatasetResult<void> report() {
    // Moving the element to spare_ keeps its buffers for the next one and leaves element_ empty,
    // which start() takes as no element open. The views passed to the sink point into spare_ and
    // hold until the next start_element.
    spare_ = std::move(*element_);
    element_.reset();
    const Element& e = spare_;
    if (e.node) return sink_.node(e.id, e.values, e.position);
    std::optional<std::string_view> id;
    // An edge without an id is reported with none, not with an empty one.
    if (!e.id.empty()) id = e.id;
    return sink_.edge(e.source, e.target, id, e.values, e.direction);
  }

  const std::filesystem::path& path_;
  graphfile::GraphFileSink& sink_;
  bool root_seen_ = false, graph_seen_ = false;
  std::uint64_t depth_ = 0;
  Entity class_ = Entity::Node;
  std::optional<Element> element_;
  Element spare_;
  std::optional<Decl> decl_;
  bool in_default_ = false;
};

}  // namespace

DatasetResult<void> read_gexf(const std::filesystem::path& path,
                              const sources::ByteCounter& counter,
                              graphfile::GraphFileSink& sink) {
  return graphfile::read_piped(
      path, [&](graphfile::GraphFileSink& out) -> DatasetResult<void> {
        using K = PropType::Kind;
        // The reserved keys are declared before streaming starts, so that their declarations
        // precede every node and edge. This happens whether or not the file uses them.
        out.attribute(Entity::Node, "@label", "label", PropType::of(K::Utf8), std::nullopt);
        out.attribute(Entity::Node, "@color", "color", std::nullopt, std::nullopt);
        out.attribute(Entity::Node, "@size", "size", PropType::of(K::F64), std::nullopt);
        out.attribute(Entity::Edge, "@weight", "weight", PropType::of(K::F64), std::nullopt);
        out.attribute(Entity::Edge, "@label", "label", PropType::of(K::Utf8), std::nullopt);
        out.attribute(Entity::Edge, "@kind", "kind", std::nullopt, std::nullopt);
        GexfHandler h(path, out);
        if (auto r = stream(path, counter, h); !r) return r;
        if (!h.complete())
          return fail(DatasetError::format(path.string() + ": no <gexf> and <graph> elements"));
        return {};
      },
      sink);
}

}  // namespace zorva::import::xml
