// GraphML: keys become attribute declarations, <data> children become values under the
// key ID as written; the sink does all resolving.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "values/text.h"
#include "graphfile/reader_thread.h"
#include "graphfile/xml.h"

namespace zorva::import::xml {
namespace {

using graphfile::AttrValue;
using graphfile::EdgeDirection;
using graphfile::Entity;
using graphfile::ValueKind;

// Matching ignores ASCII case, so "Long" and "long" both give I64. A missing or unlisted type name
// gives no type, which declare() passes on as undeclared instead of failing the file.
std::optional<PropType> graphml_type(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string t = utf8::ascii_lower(*text);
  using K = PropType::Kind;
  if (t == "boolean" || t == "bool") return PropType::of(K::Bool);
  if (t == "int" || t == "integer" || t == "long" || t == "byte" || t == "short")
    return PropType::of(K::I64);
  if (t == "float" || t == "double") return PropType::of(K::F64);
  if (t == "string") return PropType::of(K::Utf8);
  return std::nullopt;
}

// The comparison is exact: "true" and "false" decide, while a missing attribute or a spelling such
// as "TRUE" compares equal to neither and leaves the edge unspecified.
EdgeDirection direction_attr(std::optional<std::string_view> v) {
  if (v == "true") return EdgeDirection::Directed;
  if (v == "false") return EdgeDirection::Undirected;
  return EdgeDirection::Unspecified;
}

// A state machine over XML events. depth_ counts the open elements, and a record or value
// remembers the depth at which it was opened, so that end() and text() can tell its own events
// from those of elements nested in it.
class GraphMlHandler final : public EventHandler {
 public:
  GraphMlHandler(const std::filesystem::path& path, graphfile::GraphFileSink& sink)
      : path_(path), sink_(sink) {}

  bool root_seen() const { return root_seen_; }

  // A self-closing element does not raise depth_, so each branch finishes here the work that end()
  // does for an element with content.
  bool start(std::string_view name, std::span<const Attr> attrs, bool self_closing) override {
    std::uint64_t before = depth_;
    if (!self_closing) ++depth_;
    std::string_view local = local_name(name);
    // The per-record elements first: they are nearly every event of a large file.
    if (local == "data") {
      if (!root_seen_) return not_root();
      // Only direct children of the record count. With <graphml>, <graph> and <node> open, the
      // node has depth 3, so its <data> arrives with `before` 3 and gets value_depth_ 4; a <data>
      // nested deeper fails the test and is passed over.
      if (in_element_ && before == element_.depth && !in_value_) {
        std::string_view key = find_attr(attrs, "key").value_or("");
        // A skipped key leaves in_value_ false, so text() drops its content as well. The test for
        // an empty set comes first to save a hash per value in files without such keys.
        if (skipped_.empty() || !skipped_.contains(key)) {
          // The slot may still hold text of an earlier record, hence the clear below. values_ is
          // advanced when the element closes, so until then text() appends to this same slot.
          AttrValue& v = next_value();
          v.key.assign(key);
          v.value.clear();
          if (self_closing) {
            ++values_;
          } else {
            in_value_ = true;
            value_depth_ = depth_;
          }
        }
      }
      return true;
    }
    if (local == "node" || local == "edge") {
      if (!root_seen_) return not_root();
      if (in_element_)
        return stop(DatasetError::format(prefix() + "a <" + std::string(local) +
                                         "> inside another node or edge"));
      in_element_ = true;
      in_value_ = false;
      values_ = 0;
      element_.node = local == "node";
      element_.depth = depth_;
      // One pass over the attributes collects all four; if a name occurs twice, the first value is
      // kept.
      std::optional<std::string_view> id, source, target, directed;
      for (const Attr& a : attrs) {
        if (a.name == "id") {
          if (!id) id = a.value;
        } else if (a.name == "source") {
          if (!source) source = a.value;
        } else if (a.name == "target") {
          if (!target) target = a.value;
        } else if (a.name == "directed") {
          if (!directed) directed = a.value;
        }
      }
      // A missing attribute becomes an empty string, which also overwrites what the previous
      // record left in the reused strings.
      element_.id.assign(id.value_or(""));
      element_.source.assign(source.value_or(""));
      element_.target.assign(target.value_or(""));
      element_.direction = direction_attr(directed);
      if (self_closing) return stop_unless(report());
      return true;
    }
    if (local == "graphml") {
      root_seen_ = true;
      return true;
    }
    if (!root_seen_) return not_root();

    if (local == "key") {
      start_key(attrs, self_closing);
    } else if (local == "default") {
      // A <default> outside an open key is ignored, and so is one in a skipped key, because
      // start_key() returns before it sets key_.
      if (key_) {
        if (self_closing) {
          key_->default_text = std::string();
          in_default_ = false;
        } else {
          in_default_ = true;
        }
      }
    } else if (local == "graph") {
      if (in_element_)
        return stop(DatasetError::unsupported(prefix() + "nested graphs inside a node are not supported"));
      // The first graph alone can state the file's direction. Any edgedefault value other than the
      // two tested here reports nothing.
      if (++graphs_ == 1) {
        auto d = find_attr(attrs, "edgedefault");
        if (d == "undirected") sink_.file_direction(false, "edgedefault=\"undirected\"");
        else if (d == "directed") sink_.file_direction(true, "edgedefault=\"directed\"");
      } else {
        sink_.note("the file holds several <graph> elements; they are read as one graph");
      }
    } else if (local == "hyperedge") {
      return stop(DatasetError::unsupported(prefix() + "GraphML hyperedges are not supported"));
    }
    return true;
  }

  bool end(std::string_view name) override {
    std::string_view local = local_name(name);
    bool r = true;
    if (local == "data") {
      // depth_ still includes the closing element here, so it equals value_depth_ exactly for the
      // <data> that opened the value. Advancing values_ completes the slot.
      if (in_value_ && depth_ == value_depth_) {
        in_value_ = false;
        ++values_;
      }
    } else if (local == "node" || local == "edge") {
      if (in_element_ && depth_ == element_.depth) r = stop_unless(report());
    } else if (local == "default") {
      in_default_ = false;
    } else if (local == "key") {
      // A key with content is declared at its end tag, since its default text is known only then.
      if (key_) {
        declare(*key_);
        key_.reset();
      }
    }
    // Lowered last, because the comparisons above need the depth of the element that is closing.
    if (depth_ > 0) --depth_;
    return r;
  }

  // Content is appended so that text delivered in several pieces is joined. Inside a value, text
  // of nested elements is left out, because depth_ is then greater than value_depth_.
  bool text(std::string_view content) override {
    if (in_default_ && key_) {
      if (!key_->default_text) key_->default_text = std::string();
      *key_->default_text += content;
    } else if (in_value_ && depth_ == value_depth_) {
      values_list_[values_].value += content;
    }
    return true;
  }

 private:
  // The node or edge being read. Its strings and value slots are kept from one record to
  // the next, so a large file is read without allocating per record.
  struct Element {
    bool node = true;
    std::uint64_t depth = 0;
    std::string id, source, target;
    EdgeDirection direction = EdgeDirection::Unspecified;
  };
  // An absent default_text means no default, whereas an empty string is a default of its own, as
  // from <default/>.
  struct Key {
    std::string id, name;
    std::vector<Entity> entities;
    std::optional<PropType> type;
    std::optional<std::string> default_text;
  };

  std::string prefix() const { return path_.string() + ": "; }

  bool not_root() {
    return stop(DatasetError::format(prefix() + "the root element is not <graphml>"));
  }

  // The slot after the values taken so far.
  AttrValue& next_value() {
    // The list grows only when a record has more values than any before it; otherwise an old slot
    // and its string buffers are reused.
    if (values_ == values_list_.size()) values_list_.push_back(AttrValue{{}, {}, ValueKind::Text});
    return values_list_[values_];
  }

  // A key without attr.name goes by its ID, unless it carries yfiles.type: then it is skipped, as
  // are keys whose `for` names something other than nodes, edges or all.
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
    // A key for both nodes and edges is declared once for each, under the same ID.
    for (Entity e : k.entities) sink_.attribute(e, k.id, k.name, k.type, def);
  }

  // The state is reset before the sink is called. The span covers just the slots of this record:
  // after a node with three values, a node with one passes one, though the list still has three.
  // The sink receives views into buffers that the next record overwrites.
  DatasetResult<void> report() {
    in_element_ = false;
    in_value_ = false;
    std::span<const AttrValue> values(values_list_.data(), values_);
    values_ = 0;
    const Element& e = element_;
    if (e.node) return sink_.node(e.id, values, std::nullopt);
    std::optional<std::string_view> id;
    // An edge without an ID, or with an empty one, is reported as having none.
    if (!e.id.empty()) id = e.id;
    return sink_.edge(e.source, e.target, id, values, e.direction);
  }

  const std::filesystem::path& path_;
  graphfile::GraphFileSink& sink_;
  bool root_seen_ = false;
  std::uint64_t depth_ = 0;
  std::uint64_t graphs_ = 0;
  Element element_;
  bool in_element_ = false;
  // A <data> element is open; its text goes to values_list_[values_].
  bool in_value_ = false;
  std::uint64_t value_depth_ = 0;
  // Never shrinks; only the first values_ slots belong to the current record.
  std::vector<AttrValue> values_list_;
  std::size_t values_ = 0;
  std::optional<Key> key_;
  bool in_default_ = false;
  // The transparent hash lets skipped_ be searched with a string_view, without building a string
  // for each <data>.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, KeyHash, std::equal_to<>> skipped_;
};

}  // namespace

// The handler writes to the sink that read_piped() passes in, not to the caller's. A wrong root
// element is refused by start(); the test after the stream covers input in which no element was
// started at all.
DatasetResult<void> read_graphml(const std::filesystem::path& path,
                                 const sources::ByteCounter& counter,
                                 graphfile::GraphFileSink& sink) {
  return graphfile::read_piped(
      path, [&](graphfile::GraphFileSink& out) -> DatasetResult<void> {
        GraphMlHandler h(path, out);
        if (auto r = stream(path, counter, h); !r) return r;
        if (!h.root_seen()) return fail(DatasetError::format(path.string() + ": no <graphml> element"));
        return {};
      },
      sink);
}

}  // namespace zorva::import::xml
