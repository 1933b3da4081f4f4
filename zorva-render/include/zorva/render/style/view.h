#pragma once
// The small records that travel with every style: Mark (a named set of nodes drawn its own
// way), Camera, Predicate (one filter condition) and EdgeView (edges by time window and
// type). JSON forms as the style's (see style.h): exact keys, unknown keys skipped, the
// array form, enumerations as names or one-key objects.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/base/color.h"
#include "zorva/base/json.h"
#include "zorva/base/json/held.h"
#include "zorva/render/style/checked.h"
#include "zorva/render/style/source.h"

namespace zorva::render::style {

using Rgb = color::Rgb;
using Rgba = color::Rgba;

// A mark's members by node ID text: shared and read-only once built, so copying a mark,
// a style or a snapshot does not copy it. Equal when the IDs are equal in order.
struct NodeList {
  std::shared_ptr<const std::vector<std::string>> ids;

  NodeList() = default;
  explicit NodeList(std::vector<std::string> v)
      : ids(std::make_shared<const std::vector<std::string>>(std::move(v))) {}

  const std::vector<std::string>& items() const;
  std::size_t size() const { return ids ? ids->size() : 0; }
  // The same shared list, or equal IDs in the same order.
  friend bool operator==(const NodeList& a, const NodeList& b);
};
std::string debug_fmt(const NodeList& v, bool pretty);

struct Mark {
  std::string name;
  std::optional<Rgb> color;  // none: the nodes keep their mapped colour
  float size = 1.0f;         // size factor; drawn within 0.1..10
  bool labels = false;
  bool visible = true;
  NodeList nodes;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct Camera {
  std::array<double, 2> center{0.0, 0.0};  // world position at the viewport centre
  double zoom = 1.0;                       // screen pixels per world unit, above 0
  friend bool operator==(const Camera&, const Camera&) = default;
};

// What a predicate looks at. Note the property variant is "Prop" here, "NodeProperty" in
// a Source, and there is no None.
struct FilterField : std::variant<PropName, AnalysisRef, InDegree, OutDegree> {
  using variant::variant;
  FilterField() : variant(InDegree{}) {}
  friend bool operator==(const FilterField& a, const FilterField& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

enum class Op : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Contains, IsNull, NotNull };

struct Predicate {
  FilterField field;
  Op op = Op::Eq;
  std::string value;  // always text; present (maybe empty) for IsNull and NotNull too
  friend bool operator==(const Predicate&, const Predicate&) = default;
};

// A time window [start, end] in microseconds since the Unix epoch.
using TimeWindow = std::pair<std::int64_t, std::int64_t>;

// What reading a style, its marks, filters and edge selection holds for each JSON value
// (json::held_bound): a list's string (a mark's node IDs, edge types), a map's entry keyed
// by one (a category's colour), a list's number (class breaks), a list's mark or filter
// with the block its shared list of nodes is made in.
inline constexpr json::ValueCosts kReadCosts{
    .scalar = 2 * sizeof(double),
    .string = 2 * sizeof(std::string) + json::kStringHeap,
    .key = 4 * sizeof(void*) + sizeof(std::string) + sizeof(Rgb) + json::kStringHeap,
    .container = 2 * std::max(sizeof(Mark), sizeof(Predicate)) + 64};

struct EdgeView {
  std::optional<TimeWindow> window;
  std::optional<TimeWindow> baseline;
  std::optional<std::vector<std::string>> types;  // none: every edge type
  friend bool operator==(const EdgeView&, const EdgeView&) = default;
};

}  // namespace zorva::render::style

namespace zorva::json {
template <>
struct Codec<render::style::NodeList> {
  template <class De>
  static bool read(De& de, render::style::NodeList& out) {
    std::vector<std::string> v;
    if (!Codec<std::vector<std::string>>::read(de, v)) return false;
    out = render::style::NodeList(std::move(v));
    return true;
  }
  static void write(Writer& w, const render::style::NodeList& v) {
    Codec<std::vector<std::string>>::write(w, v.items());
  }
};
}  // namespace zorva::json

namespace zorva::render::style {

constexpr auto describe(json::Tag<Mark>) {
  using R = Mark;
  namespace c = checked;
  return json::record<R>("Mark", json::field("name", &R::name, "the mark's name"),
                         json::field<c::OptRgb>("color", &R::color, "colour of its nodes; null keeps the mapped colour")
                             .with_default(),
                         json::field<c::F32>("size", &R::size, "size factor of its nodes").with_default(),
                         json::field("labels", &R::labels, "its nodes are labelled").with_default(),
                         json::field("visible", &R::visible, "the mark is shown").with_default(),
                         json::field("nodes", &R::nodes, "the members by node ID"))
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<Camera>) {
  using R = Camera;
  namespace c = checked;
  return json::record<R>("Camera", json::field<c::Point>("center", &R::center, "world position at the centre"),
                         json::field<c::ZoomF64>("zoom", &R::zoom, "screen pixels per world unit"))
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<FilterField>) {
  return json::external<FilterField>("FilterField", json::newtype_case("Prop", "Prop", "a node property"),
                                     json::newtype_case("Analysis", "Analysis", "a stored analysis column"),
                                     json::unit_case("InDegree", "InDegree", "the node's in-degree"),
                                     json::unit_case("OutDegree", "OutDegree", "the node's out-degree"));
}

constexpr auto describe(json::Tag<Op>) {
  return json::enumeration<Op>(
      "Op", json::variant(Op::Eq, "Eq", "Eq", "equal to the value"),
      json::variant(Op::Ne, "Ne", "Ne", "not equal to the value"),
      json::variant(Op::Lt, "Lt", "Lt", "less than the value"),
      json::variant(Op::Le, "Le", "Le", "less than or equal to the value"),
      json::variant(Op::Gt, "Gt", "Gt", "greater than the value"),
      json::variant(Op::Ge, "Ge", "Ge", "greater than or equal to the value"),
      json::variant(Op::Contains, "Contains", "Contains", "the text contains the value"),
      json::variant(Op::IsNull, "IsNull", "IsNull", "the node has no value"),
      json::variant(Op::NotNull, "NotNull", "NotNull", "the node has a value"));
}

constexpr auto describe(json::Tag<Predicate>) {
  using R = Predicate;
  return json::record<R>("Predicate", json::field("field", &R::field, "what is compared"),
                         json::field("op", &R::op, "the comparison"),
                         json::field("value", &R::value, "the operand as text"))
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<EdgeView>) {
  using R = EdgeView;
  return json::record<R>("EdgeView", json::field("window", &R::window, "time window of the edges shown"),
                         json::field("baseline", &R::baseline, "time window the current one is compared against"),
                         json::field("types", &R::types, "edge types shown; null shows every type"))
      .array_length_counts_elements();
}

}  // namespace zorva::render::style
