// GraphML: keys become attribute declarations, <data> children become values under the
// key ID as written; the sink does all resolving.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "zorva/import/xml.h"

namespace zorva::import::xml {
namespace {

using graphfile::AttrValue;
using graphfile::EdgeDirection;
using graphfile::Entity;
using graphfile::ValueKind;

// Matching ignores case, so "Long" and "long" both give I64. An unknown type name gives the same
// empty result as a missing attribute, and declare passes that on to the sink as "no declared
// type".
std::optional<PropType> graphml_type(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string t = text::ascii_lower(*text);
  using K = PropType::Kind;
  if (t == "boolean" || t == "bool") return PropType::of(K::Bool);
  if (t == "int" || t == "integer" || t == "long" || t == "byte" || t == "short")
    return PropType::of(K::I64);
  if (t == "float" || t == "double") return PropType::of(K::F64);
  if (t == "string") return PropType::of(K::Utf8);
  return std::nullopt;
}

// Exact, case-sensitive match. Anything else, a missing attribute included, stays Unspecified, so
// the sink can tell an edge without its own direction from one that states it.
EdgeDirection direction_attr(std::optional<std::string_view> v) {
  if (v == "true") return EdgeDirection::Directed;
  if (v == "false") return EdgeDirection::Undirected;
  return EdgeDirection::Unspecified;
}

// Turns the stream of XML events into sink calls. One key, one node or edge and one data value can
// be open at a time, each held in an optional until its end tag. Depth tells a direct child from a
// deeper one: with graphml at 1, graph at 2 and a node at 3, a <data> opening while the depth is 3
// belongs to the node, while one inside a further child element opens at 4 and is ignored.
class GraphMlHandler final : public EventHandler {
 public:
  GraphMlHandler(const std::filesystem::path& path, graphfile::GraphFileSink& sink)
      : path_(path), sink_(sink) {}

  bool root_seen() const { return root_seen_; }

  DatasetResult<void> start(std::string_view name, std::span<const Attr> attrs,
                            bool self_closing) override {
    // The parent's depth, kept because the increment below already counts this element. A
    // self-closing element is not counted and has to be finished within start.
    std::uint64_t before = depth_;
    if (!self_closing) ++depth_;
    std::string_view local = local_name(name);
    if (local == "graphml") {
      root_seen_ = true;
      return {};
    }
    // Anything that arrives ahead of <graphml> fails here, so the branches below can rely on the
    // root having been seen.
    if (!root_seen_) return fail(DatasetError::format(prefix() + "the root element is not <graphml>"));

    if (local == "key") {
      start_key(attrs, self_closing);
    } else if (local == "default") {
      if (key_) {
        if (self_closing) {
          // An empty <default/> means a default of empty text, which declare passes on, unlike a
          // key with no default.
          key_->default_text = std::string();
          in_default_ = false;
        } else {
          in_default_ = true;
        }
      }
    } else if (local == "graph") {
      if (element_)
        return fail(DatasetError::unsupported(prefix() + "nested graphs inside a node are not supported"));
      // The first <graph> alone sets the file's direction. An edgedefault on a later one is not
      // read, and the sink gets a note instead.
      if (++graphs_ == 1) {
        auto d = find_attr(attrs, "edgedefault");
        if (d == "undirected") sink_.file_direction(false, "edgedefault=\"undirected\"");
        else if (d == "directed") sink_.file_direction(true, "edgedefault=\"directed\"");
      } else {
        sink_.note("the file holds several <graph> elements; they are read as one graph");
      }
    } else if (local == "node" || local == "edge") {
      if (element_)
        return fail(DatasetError::format(prefix() + "a <" + std::string(local) +
                                         "> inside another node or edge"));
      Element e;
      e.node = local == "node";
      // For an open element this is its own depth, which end compares to find the matching end
      // tag. A self-closing one is reported a few lines below and needs no match.
      e.depth = depth_;
      e.id = std::string(find_attr(attrs, "id").value_or(""));
      e.source = std::string(find_attr(attrs, "source").value_or(""));
      e.target = std::string(find_attr(attrs, "target").value_or(""));
      e.direction = direction_attr(find_attr(attrs, "directed"));
      element_ = std::move(e);
      if (self_closing) return report();
    } else if (local == "data") {
      // Takes direct children of the open node or edge. Text is then gathered in value_ until the
      // end tag, or stored at once as empty text when the tag closes itself.
      if (element_ && before == element_->depth && !value_) {
        std::string key(find_attr(attrs, "key").value_or(""));
        // A key is dropped here only if its <key> was read earlier in the file; data that precedes
        // its declaration reaches the sink.
        if (!skipped_.count(key)) {
          if (self_closing) {
            element_->values.push_back(AttrValue{std::move(key), {}, ValueKind::Text});
          } else {
            value_ = Value{std::move(key), {}, depth_};
          }
        }
      }
    } else if (local == "hyperedge") {
      return fail(DatasetError::unsupported(prefix() + "GraphML hyperedges are not supported"));
    }
    return {};
  }

  DatasetResult<void> end(std::string_view name) override {
    std::string_view local = local_name(name);
    DatasetResult<void> r;
    if (local == "default") {
      in_default_ = false;
    } else if (local == "node" || local == "edge") {
      if (element_ && depth_ == element_->depth) r = report();
    } else if (local == "data") {
      if (value_ && depth_ == value_->depth) {
        if (element_)
          element_->values.push_back(
              AttrValue{std::move(value_->key), std::move(value_->text), ValueKind::Text});
        value_.reset();
      }
    } else if (local == "key") {
      if (key_) {
        declare(*key_);
        key_.reset();
      }
    }
    // Comes after the comparisons above, which need the depth that the element had while open.
    if (depth_ > 0) --depth_;
    return r;
  }

  // Appends, since the content of one element may arrive in several pieces. Text in an element
  // nested inside <data> lies one level deeper and is left out.
  DatasetResult<void> text(std::string_view content) override {
    if (in_default_ && key_) {
      if (!key_->default_text) key_->default_text = std::string();
      *key_->default_text += content;
    } else if (value_ && depth_ == value_->depth) {
      value_->text += content;
    }
    return {};
  }

 private:
  struct Element {
    bool node = true;
    std::uint64_t depth = 0;
    std::string id, source, target;
    EdgeDirection direction = EdgeDirection::Unspecified;
    std::vector<AttrValue> values;
  };
  struct Value {
    std::string key, text;
    std::uint64_t depth = 0;
  };
  struct Key {
    std::string id, name;
    std::vector<Entity> entities;
    std::optional<PropType> type;
    std::optional<std::string> default_text;
  };

  std::string prefix() const { return path_.string() + ": "; }

  // Declares a self-closing key at once; otherwise parks it in key_ so that a <default> child can
  // still be added before end declares it. Skipped keys never reach key_, so their defaults are
  // ignored too.
  void start_key(std::span<const Attr> attrs, bool self_closing) {
    Key k;
    k.id = std::string(find_attr(attrs, "id").value_or(""));
    auto name = find_attr(attrs, "attr.name");
    if (!name) {
      if (find_attr(attrs, "yfiles.type")) {
        skipped_.insert(k.id);
        return;
      }
      k.name = k.id;
    } else {
      k.name = std::string(*name);
    }
    auto f = find_attr(attrs, "for");
    // A missing "for" counts as "all" and declares the key twice, once for nodes and once for
    // edges. Other targets, such as "graph", put the ID in skipped_.
    if (!f || *f == "all") k.entities = {Entity::Node, Entity::Edge};
    else if (*f == "node") k.entities = {Entity::Node};
    else if (*f == "edge") k.entities = {Entity::Edge};
    else {
      skipped_.insert(k.id);
      return;
    }
    k.type = graphml_type(find_attr(attrs, "attr.type"));
    if (self_closing) {
      declare(k);
    } else {
      key_ = std::move(k);
      in_default_ = false;
    }
  }

  void declare(const Key& k) {
    std::optional<std::string_view> def;
    if (k.default_text) def = *k.default_text;
    for (Entity e : k.entities) sink_.attribute(e, k.id, k.name, k.type, def);
  }

  // Empties element_ and value_ before calling the sink, so the next element starts clean whatever
  // the sink returns. An empty edge ID is passed as no ID, while a node ID goes through as it is,
  // even when empty.
  DatasetResult<void> report() {
    Element e = std::move(*element_);
    element_.reset();
    value_.reset();
    if (e.node) return sink_.node(e.id, e.values, std::nullopt);
    std::optional<std::string_view> id;
    if (!e.id.empty()) id = e.id;
    return sink_.edge(e.source, e.target, id, e.values, e.direction);
  }

  const std::filesystem::path& path_;
  graphfile::GraphFileSink& sink_;
  bool root_seen_ = false;
  std::uint64_t depth_ = 0;
  std::uint64_t graphs_ = 0;
  std::optional<Element> element_;
  std::optional<Value> value_;
  std::optional<Key> key_;
  bool in_default_ = false;
  std::unordered_set<std::string> skipped_;
};

}  // namespace

DatasetResult<void> read_graphml(const std::filesystem::path& path,
                                 const sources::ByteCounter& counter,
                                 graphfile::GraphFileSink& sink) {
  GraphMlHandler h(path, sink);
  if (auto r = stream(path, counter, h); !r) return r;
  // Catches input without a single element; a wrong root has already failed in start.
  if (!h.root_seen()) return fail(DatasetError::format(path.string() + ": no <graphml> element"));
  return {};
}

}  // namespace zorva::import::xml
