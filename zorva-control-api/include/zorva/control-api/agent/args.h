/*
 * Defines what each agent tool accepts, as plain value structs paired with constexpr describe
 * overloads that map their members to JSON. A request decodes into one of the *Args records; these
 * nest patches, queries, scopes and column references, and a choice among alternatives is a struct
 * derived from std::variant. The records hold ids, revisions and limits as they were sent, and a
 * default that is named only in a field's text is left for the consumer to apply. Because records
 * can also be read by position, the order of fields in a description is part of the format.
 */
#pragma once
// The argument records of the 14 agent tools and the values nested in them. Each type is
// described once below; its reader, its writer and its JSON Schema come from that.
//
// Reading (agent::Request::from_wire, or json::from_value<T>(v, json::ValueMode::Content)):
//  - a record is an object (keys met in byte order; a key that is no field name: "unknown
//    field `x`, expected one of `a`, `b`, `c`"; then the first absent required field in
//    declared order: "missing field `x`") or an array of its fields in declared order;
//  - an optional field (std::optional) is none when absent or null; a defaulted field
//    takes its default when absent and refuses null; trailing optional and defaulted fields
//    may be left off an array;
//  - a tagged value is an object whose `kind` names the case ("unknown variant `x`,
//    expected one of ..."); a unit case ignores the other keys, a struct case reads them as
//    its record; every value of the wrong JSON type: "invalid type: {found}, expected {what}".
// Decoding checks shape and type only; the service judges values.
//
// Writing (agent::encode) gives every field, none as null; keys in byte order. The query
// engine binds paging cursors to the written form of a table query.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/json/describe.h"

namespace zorva::agent {

// ---- column references and directions --------------------------------------------------

enum class DegreeDirection : std::uint8_t { In, Out, Total };
// The json::Tag parameter only selects the overload. Its template argument makes zorva::agent an
// associated namespace, so an unqualified describe call finds this function by argument-dependent
// lookup; an overload for a type belongs in the namespace of that type.
constexpr auto describe(json::Tag<DegreeDirection>) {
  using E = DegreeDirection;
  return json::enumeration<E>("DegreeDirection", json::variant(E::In, "in"), json::variant(E::Out, "out"),
                              json::variant(E::Total, "total"));
}

// The numbering differs from DegreeDirection: Out is 0 and In is 1 here, while there In is 0 and
// Out is 1. A cast between the two enums would swap the directions, so convert by name.
enum class Direction : std::uint8_t { Out, In, Both };
constexpr auto describe(json::Tag<Direction>) {
  using E = Direction;
  return json::enumeration<E>("Direction", json::variant(E::Out, "out", {}, "Along edges (successors)."),
                              json::variant(E::In, "in", {}, "Against edges (predecessors)."),
                              json::variant(E::Both, "both"));
}

// The defaulted comparison covers every member, and std::variant can compare a ColumnRef only
// because each alternative has one. A member added without a matching json::field is never filled
// from JSON: it keeps its initializer after decoding, yet still counts in the comparison.
struct PropertyColumn {
  std::string name;
  friend bool operator==(const PropertyColumn&, const PropertyColumn&) = default;
};
// Strictness about unknown keys is not set on this record but on the tagged ColumnRef that
// contains it. The other records below that serve as cases of a tagged value are split the same
// way.
constexpr auto describe(json::Tag<PropertyColumn>) {
  return json::record<PropertyColumn>("Property", json::field("name", &PropertyColumn::name));
}
struct ResultColumn {
  std::string result_id;
  std::optional<std::string> column;  // none: the result's primary column
  friend bool operator==(const ResultColumn&, const ResultColumn&) = default;
};
// Leaving `column` out and sending it as null both give std::nullopt.
// {"kind":"result","result_id":"r1"} decodes to result_id "r1" with no column; the name of the
// primary column is not looked up at this stage.
constexpr auto describe(json::Tag<ResultColumn>) {
  using R = ResultColumn;
  return json::record<R>("Result", json::field("result_id", &R::result_id),
                         json::field("column", &R::column).with_default());
}
struct DegreeColumn {
  // The initializer serves values built in C++. The description has no with_default for this
  // field, so {"kind":"degree"} is refused with "missing field `direction`" and is not read as In.
  // The same holds for the other initialized members below whose field lacks with_default.
  DegreeDirection direction = DegreeDirection::In;
  friend bool operator==(const DegreeColumn&, const DegreeColumn&) = default;
};
constexpr auto describe(json::Tag<DegreeColumn>) {
  return json::record<DegreeColumn>("Degree", json::field("direction", &DegreeColumn::direction));
}

// A per-node value column: a property, a stored result's column or a degree.
struct ColumnRef : std::variant<PropertyColumn, ResultColumn, DegreeColumn> {
  using variant::variant;
};
// The cases carry names but no C++ types, so they are listed in the order of the variant's
// alternatives: property, result, degree. Keep both lists in step when adding a case.
// {"kind":"degree","direction":"total"} selects the third alternative, a DegreeColumn holding
// Total.
constexpr auto describe(json::Tag<ColumnRef>) {
  return json::tagged<ColumnRef>(
             "ColumnRef", "kind",
             json::struct_case("property", "Property", "A node property declared in the dataset schema."),
             json::struct_case("result", "Result",
                               "A column of a stored result, by immutable `result_id` (from `zorva_inspect` "
                               "results or a\ncompleted analysis job). `column` defaults to the result's "
                               "primary column."),
             json::struct_case("degree", "Degree", "Edge counts of the whole dataset (not scoped)."))
      .deny_unknown_fields()
      .documented("A value source for a column: a node property, a stored analysis result column, or a degree.");
}

// ---- filters -----------------------------------------------------------------------------

// One display filter, three texts as the agent sent them.
struct FilterPredicate {
  // Kept as sent, without being brought to the canonical form. Predicates on "indeg" and
  // "in-degree" name the same degree but compare unequal, since the comparison looks at the texts;
  // go through parse_filter_field to compare what they name.
  std::string field;
  // A string and not an enumeration, so an operator outside the documented list still decodes;
  // whoever applies the filter has to handle it.
  std::string op;
  // Text even for numeric properties: "value":"5" decodes, while "value":5 is refused as the wrong
  // JSON type. The conversion to the property's type comes after decoding.
  std::string value;
  friend bool operator==(const FilterPredicate&, const FilterPredicate&) = default;
};
constexpr auto describe(json::Tag<FilterPredicate>) {
  using R = FilterPredicate;
  return json::record<R>("FilterPredicate", json::field("field", &R::field, "A node property, `outdeg` or `indeg`."),
                         json::field("op", &R::op, "`=`, `!=`, `<`, `<=`, `>`, `>=`, `contains`."),
                         json::field("value", &R::value))
      .deny_unknown_fields();
}

// What a filter's `field` names. The degree words are `indeg`/`in-degree` and
// `outdeg`/`out-degree`, a result column is `analysis:<result>/<column>`, and any other text
// is a property. A property whose name would read as one of those (or starts with `prop:`)
// is written `prop:<name>`, and `prop:<name>` always reads as that property, so every
// property name round-trips.
struct FilterField {
  // This type has no describe overload and so never appears in JSON itself. It is the parsed
  // meaning of FilterPredicate::field, which travels as text.
  enum class Kind : std::uint8_t { Property, InDegree, OutDegree, Analysis };
  // The comparison includes `name` whatever the kind, so two InDegree values with different names
  // are unequal even though the name means nothing for a degree.
  Kind kind = Kind::Property;
  std::string name;  // the property name, or the result reference after "analysis:"
  friend bool operator==(const FilterField&, const FilterField&) = default;
};
// The return type has no error case: text that matches no special form becomes a property. By the
// rules above, "in-degree" gives InDegree, "analysis:r1/score" gives Analysis with the name
// "r1/score", and "prop:indeg" gives the property that is called "indeg".
FilterField parse_filter_field(std::string_view text);
// The canonical text: `indeg`, `outdeg`, `analysis:<ref>`, or the property name (quoted
// with `prop:` only where needed).
std::string filter_field_text(const FilterField& field);

// ---- scopes ------------------------------------------------------------------------------

struct AllNodes {
  // An empty struct still needs its own comparison, because std::variant's == requires one from
  // every alternative. It always yields true, so two scope sources holding AllNodes are equal.
  friend bool operator==(const AllNodes&, const AllNodes&) = default;
};
struct DisplayNodes {
  friend bool operator==(const DisplayNodes&, const DisplayNodes&) = default;
};
struct SelectedNodes {
  friend bool operator==(const SelectedNodes&, const SelectedNodes&) = default;
};
// An empty `ids` array has the right shape and decodes to an empty list, which is a different
// value from AllNodes. Order and repeated ids are kept as sent, and both count in the comparison.
struct NodeList {
  std::vector<std::string> ids;
  friend bool operator==(const NodeList&, const NodeList&) = default;
};
constexpr auto describe(json::Tag<NodeList>) { return json::record<NodeList>("Nodes", json::field("ids", &NodeList::ids)); }

// Deriving from std::variant and inheriting its constructors lets a NodeList convert straight to a
// ScopeSource. A default-constructed value holds the first alternative, AllNodes, so moving the
// alternatives around would change what an unset source means in C++ code.
struct ScopeSource : std::variant<AllNodes, DisplayNodes, SelectedNodes, NodeList> {
  using variant::variant;
};
// Only the `nodes` case has a record to read; the other three are unit cases and their structs
// need no description. {"kind":"nodes","ids":["a","b"]} becomes a NodeList with those two ids.
constexpr auto describe(json::Tag<ScopeSource>) {
  return json::tagged<ScopeSource>(
             "ScopeSource", "kind", json::unit_case("all", "All", "The whole dataset."),
             json::unit_case("display", "Display",
                             "The applied display filters (node predicates and node set), at a view revision: "
                             "not\nthe camera rectangle."),
             json::unit_case("selection", "Selection",
                             "The selected node (or the node set when one exists), at a view revision."),
             json::struct_case("nodes", "Nodes", "These original node IDs (bounded)."))
      .deny_unknown_fields();
}

struct AllEdges {
  friend bool operator==(const AllEdges&, const AllEdges&) = default;
};
struct DisplayEdges {
  friend bool operator==(const DisplayEdges&, const DisplayEdges&) = default;
};
struct EdgeSelector {
  // The optional around the vector keeps two inputs apart: leaving `types` out gives std::nullopt,
  // while [] gives a present but empty list. Code that reads this has to check for presence before
  // looking at the size.
  std::optional<std::vector<std::string>> types;
  // Both bounds are texts, also when they count microseconds: "1700000000000000" decodes, the bare
  // number does not. The window is half-open, so with bounds "10" and "20" an edge at 19 is inside
  // and one at 20 is outside.
  std::optional<std::string> window_from;
  std::optional<std::string> window_to;
  std::optional<float> min_weight;
  friend bool operator==(const EdgeSelector&, const EdgeSelector&) = default;
};
// Every field has a default, so {"kind":"selector"} decodes with all four members empty. That is
// still an EdgeSelector and compares unequal to AllEdges.
constexpr auto describe(json::Tag<EdgeSelector>) {
  using R = EdgeSelector;
  return json::record<R>("Selector", json::field("types", &R::types).with_default(),
                         json::field("window_from", &R::window_from).with_default(),
                         json::field("window_to", &R::window_to).with_default(),
                         json::field("min_weight", &R::min_weight).with_default());
}

struct EdgeChoice : std::variant<AllEdges, DisplayEdges, EdgeSelector> {
  using variant::variant;
};
constexpr auto describe(json::Tag<EdgeChoice>) {
  return json::tagged<EdgeChoice>(
             "EdgeChoice", "kind",
             json::unit_case("all", "All", "Every edge whose endpoints are both in scope (node-induced)."),
             json::unit_case("display", "Display",
                             "The live view's edge selection (time window, edge types) at the expected revision."),
             json::struct_case("selector", "Selector",
                               "An explicit selection. Times are RFC 3339 or microseconds since the epoch as a "
                               "decimal\nstring; the window is half-open `[from, to)`."))
      .deny_unknown_fields();
}

// There is no `operation_id` here, unlike in the records that change the view, run an analysis or
// cancel a job.
struct ScopeCreateArgs {
  std::string session_id;
  // A default-constructed record would mean all nodes with all edges, but `source` and `edges` are
  // both required on the wire. A request that omits one is refused and does not silently cover the
  // whole dataset.
  ScopeSource source;
  EdgeChoice edges;
  // Whether a revision is needed depends on `source`, which a description of single fields cannot
  // express. A `display` source without one therefore decodes with std::nullopt here, and the
  // condition is judged later.
  std::optional<std::uint64_t> expected_view_revision;
  friend bool operator==(const ScopeCreateArgs&, const ScopeCreateArgs&) = default;
};
constexpr auto describe(json::Tag<ScopeCreateArgs>) {
  using R = ScopeCreateArgs;
  return json::record<R>(
             "ScopeCreateArgs", json::field("session_id", &R::session_id), json::field("source", &R::source),
             json::field("edges", &R::edges, "Which edges belong to the scope. Required: there is no implicit choice."),
             json::field("expected_view_revision", &R::expected_view_revision,
                         "Required for sources captured from the live view (`display`, `selection`).")
                 .with_default())
      .deny_unknown_fields();
}

// ---- queries -----------------------------------------------------------------------------

struct OrderBy {
  ColumnRef column;
  // False means ascending, the opposite sense to TopKQuery, where leaving its flag out gives the
  // highest values first.
  bool descending = false;
  friend bool operator==(const OrderBy&, const OrderBy&) = default;
};
// Read as an array, [{"kind":"degree","direction":"in"}, true] equals the object form with
// `descending` set to true, and dropping the second element leaves it false.
constexpr auto describe(json::Tag<OrderBy>) {
  return json::record<OrderBy>("OrderBy", json::field("column", &OrderBy::column),
                               json::field("descending", &OrderBy::descending).with_default())
      .deny_unknown_fields();
}

// Both ways of naming the node are optional, so a query with neither or with both still decodes,
// and the consumer has to deal with those combinations.
struct NodeQuery {
  std::optional<std::string> id;
  std::optional<std::string> label;
  std::vector<ColumnRef> columns;
  friend bool operator==(const NodeQuery&, const NodeQuery&) = default;
};
constexpr auto describe(json::Tag<NodeQuery>) {
  using R = NodeQuery;
  // `id` and `label` accept null, but `columns` is a plain vector with a default: it may be left
  // out, giving an empty list, while "columns":null is refused.
  return json::record<R>("Node", json::field("id", &R::id).with_default(),
                         json::field("label", &R::label).with_default(),
                         json::field("columns", &R::columns).with_default());
}
struct NeighborsQuery {
  std::string id;
  Direction direction = Direction::Out;
  std::optional<std::uint32_t> limit;
  // Neighbours are paged by position, unlike table rows, which continue from a cursor. The offset
  // is 64 bits wide while the limit is 32.
  std::optional<std::uint64_t> offset;
  // A bare ColumnRef and not an OrderBy, so the sender cannot choose the direction: the order is
  // descending.
  std::optional<ColumnRef> order_by;
  friend bool operator==(const NeighborsQuery&, const NeighborsQuery&) = default;
};
constexpr auto describe(json::Tag<NeighborsQuery>) {
  using R = NeighborsQuery;
  return json::record<R>(
      "Neighbors", json::field("id", &R::id), json::field("direction", &R::direction),
      json::field("limit", &R::limit).with_default(), json::field("offset", &R::offset).with_default(),
      json::field("order_by", &R::order_by, "Order neighbours by this column (descending); default: edge row order.")
          .with_default());
}
struct TableQuery {
  std::vector<ColumnRef> columns;
  std::optional<OrderBy> order_by;
  std::optional<std::uint32_t> limit;
  // Absent on the first page. The cursor is tied to the written form of the query, so a
  // continuation has to repeat the same columns and order.
  std::optional<std::string> cursor;
  friend bool operator==(const TableQuery&, const TableQuery&) = default;
};
// Changes here reach further than the request format. Writing emits every field, so renaming one,
// or adding an optional one that is written as null, alters the text that paging cursors are bound
// to.
constexpr auto describe(json::Tag<TableQuery>) {
  using R = TableQuery;
  return json::record<R>(
      "Table", json::field("columns", &R::columns), json::field("order_by", &R::order_by).with_default(),
      json::field("limit", &R::limit).with_default(),
      json::field("cursor", &R::cursor, "Continuation from a previous page of the same query.").with_default());
}
struct TopKQuery {
  ColumnRef column;
  // The zero is only the C++ initial value. `k` is required on the wire, and a sent 0 has the
  // right type, so it decodes and is left for the service to judge.
  std::uint32_t k = 0;
  // Leaving the flag out ranks from the highest value down. With the values 3, 9 and 5 and k = 2,
  // the default picks 9 and 5, and true picks 3 and 5.
  bool ascending = false;
  std::vector<ColumnRef> include;
  friend bool operator==(const TopKQuery&, const TopKQuery&) = default;
};
constexpr auto describe(json::Tag<TopKQuery>) {
  using R = TopKQuery;
  return json::record<R>("TopK", json::field("column", &R::column), json::field("k", &R::k),
                         json::field("ascending", &R::ascending).with_default(),
                         json::field("include", &R::include, "Extra columns to show for each ranked node.")
                             .with_default());
}

struct Query : std::variant<NodeQuery, NeighborsQuery, TableQuery, TopKQuery> {
  using variant::variant;
};
// The tags here and the texts returned by query_kind name the same four cases, so a new kind of
// query has to be added to the variant, to this list and to that function.
constexpr auto describe(json::Tag<Query>) {
  return json::tagged<Query>(
             "Query", "kind",
             json::struct_case("node", "Node",
                               "One node: its properties, degrees and the requested columns. Give an exact "
                               "original\n`id`, or a `label` to search (ambiguous labels return candidates)."),
             json::struct_case("neighbors", "Neighbors",
                               "Neighbours of a node inside the scope, with the edge rows that connect them."),
             json::struct_case("table", "Table", "Rows of the scope with explicit columns, in a stable order."),
             json::struct_case("top_k", "TopK",
                               "The k highest (or lowest) nodes of the scope by a column, computed inside Zorva."))
      .deny_unknown_fields();
}
// The tag of a query ("node", "neighbors", "table", "top_k").
std::string_view query_kind(const Query& q);

struct QueryArgs {
  std::string session_id;
  std::string scope_id;
  // `scope_id` stands beside the query and not inside it, so all four kinds run against a scope
  // that already has an id.
  Query query;
  friend bool operator==(const QueryArgs&, const QueryArgs&) = default;
};
constexpr auto describe(json::Tag<QueryArgs>) {
  using R = QueryArgs;
  return json::record<R>("QueryArgs", json::field("session_id", &R::session_id),
                         json::field("scope_id", &R::scope_id), json::field("query", &R::query))
      .deny_unknown_fields();
}

// ---- view patches ----------------------------------------------------------------------

struct ColorPatch {
  std::optional<ColumnRef> source;
  // A separate flag is needed because null cannot mean "remove": an optional field reads null the
  // same as absent, which leaves the mapping unchanged. `auto_domain` below, and `clear_field` and
  // `clear_color` in the later patches, exist for the same reason.
  bool clear = false;
  std::optional<std::string> palette;
  std::optional<std::string> scale;
  // The fixed-size array sets the length at two, lower bound first, but nothing in the type orders
  // the bounds: [5, 1] decodes as readily as [1, 5].
  std::optional<std::array<double, 2>> domain;
  bool auto_domain = false;
  std::optional<std::string> node_color;
  friend bool operator==(const ColorPatch&, const ColorPatch&) = default;
};
constexpr auto describe(json::Tag<ColorPatch>) {
  using R = ColorPatch;
  // The fields are described independently, so `source` together with "clear":true decodes, as
  // does `domain` with "auto_domain":true. Such contradictions have to be settled where the patch
  // is applied.
  return json::record<R>(
             "ColorPatch",
             json::field("source", &R::source, "What colours nodes; `{\"kind\":\"none\"}` via `clear: true` instead.")
                 .with_default(),
             json::field("clear", &R::clear, "Remove the colour mapping (one colour for every node).").with_default(),
             json::field("palette", &R::palette).with_default(), json::field("scale", &R::scale).with_default(),
             json::field("domain", &R::domain,
                         "`[min, max]` of the colour ramp; `auto_domain: true` returns to the data range.")
                 .with_default(),
             json::field("auto_domain", &R::auto_domain).with_default(),
             json::field("node_color", &R::node_color, "`#rrggbb` used while no column is mapped.").with_default())
      .deny_unknown_fields();
}

struct SizePatch {
  std::optional<ColumnRef> source;
  bool clear = false;
  std::optional<std::string> scale;
  // Index 0 is the smallest size and index 1 the largest. The values are single precision, while
  // the colour domain, which is in data units, uses double.
  std::optional<std::array<float, 2>> range_px;
  friend bool operator==(const SizePatch&, const SizePatch&) = default;
};
constexpr auto describe(json::Tag<SizePatch>) {
  using R = SizePatch;
  return json::record<R>(
             "SizePatch", json::field("source", &R::source).with_default(),
             json::field("clear", &R::clear).with_default(), json::field("scale", &R::scale).with_default(),
             json::field("range_px", &R::range_px, "Smallest and largest mapped node size in points.").with_default())
      .deny_unknown_fields();
}

struct LabelPatch {
  // Three states are needed here: none leaves labels as they are, true shows them and false hides
  // them. `clear_field` is a plain bool because false already means "do nothing".
  std::optional<bool> show;
  std::optional<std::string> field;
  bool clear_field = false;
  friend bool operator==(const LabelPatch&, const LabelPatch&) = default;
};
constexpr auto describe(json::Tag<LabelPatch>) {
  using R = LabelPatch;
  return json::record<R>(
             "LabelPatch", json::field("show", &R::show).with_default(),
             json::field("field", &R::field, "Node property to label with; `clear_field: true` returns to IDs.")
                 .with_default(),
             json::field("clear_field", &R::clear_field).with_default())
      .deny_unknown_fields();
}

struct EdgePatch {
  std::optional<bool> show;
  std::optional<float> width_px;
  // The 0–1 range appears only in the field's text. A value such as 1.5 decodes unchanged, so the
  // range check belongs to the code that applies the patch.
  std::optional<float> alpha;
  std::optional<std::string> color;
  bool clear_color = false;
  std::optional<bool> arrows;
  friend bool operator==(const EdgePatch&, const EdgePatch&) = default;
};
constexpr auto describe(json::Tag<EdgePatch>) {
  using R = EdgePatch;
  return json::record<R>(
             "EdgePatch", json::field("show", &R::show).with_default(),
             json::field("width_px", &R::width_px).with_default(),
             json::field("alpha", &R::alpha, "0–1.").with_default(),
             json::field("color", &R::color, "`#rrggbb`; `clear_color: true` returns edges to their nodes' colours.")
                 .with_default(),
             json::field("clear_color", &R::clear_color).with_default(),
             json::field("arrows", &R::arrows).with_default())
      .deny_unknown_fields();
}

struct SelectNode {
  std::string id;
  friend bool operator==(const SelectNode&, const SelectNode&) = default;
};
// The name "Node" is that of the case and not of the C++ type; NodeQuery and FrameNode use it too,
// so it does not identify a record on its own.
constexpr auto describe(json::Tag<SelectNode>) { return json::record<SelectNode>("Node", json::field("id", &SelectNode::id)); }
struct ClearSelection {
  friend bool operator==(const ClearSelection&, const ClearSelection&) = default;
};
// Deselecting is a case of its own because leaving out `selection` in a ViewPatch, or sending
// null, means no change. {"kind":"clear"} is the explicit request.
struct SelectionPatch : std::variant<SelectNode, ClearSelection> {
  using variant::variant;
};
constexpr auto describe(json::Tag<SelectionPatch>) {
  return json::tagged<SelectionPatch>("SelectionPatch", "kind", json::struct_case("node", "Node"),
                                      json::unit_case("clear", "Clear"))
      .deny_unknown_fields();
}

struct NeighborhoodFocus {
  std::string id;
  Direction direction = Direction::Out;
  // Required, despite the initializer. The 1–4 limit is stated in the text of the focus case and
  // not enforced by the type, so 0 or 9 decodes and has to be refused later.
  std::uint32_t hops = 0;
  friend bool operator==(const NeighborhoodFocus&, const NeighborhoodFocus&) = default;
};
constexpr auto describe(json::Tag<NeighborhoodFocus>) {
  using R = NeighborhoodFocus;
  return json::record<R>("Neighborhood", json::field("id", &R::id), json::field("direction", &R::direction),
                         json::field("hops", &R::hops));
}
struct PathFocus {
  std::string from;
  std::string to;
  friend bool operator==(const PathFocus&, const PathFocus&) = default;
};
constexpr auto describe(json::Tag<PathFocus>) {
  return json::record<PathFocus>("Path", json::field("from", &PathFocus::from), json::field("to", &PathFocus::to));
}
struct ClearFocus {
  friend bool operator==(const ClearFocus&, const ClearFocus&) = default;
};
struct FocusPatch : std::variant<NeighborhoodFocus, PathFocus, ClearFocus> {
  using variant::variant;
};
// `neighborhood` and `path` each replace the focus as a whole: the value holds one alternative at
// a time, so a patch cannot ask for both.
constexpr auto describe(json::Tag<FocusPatch>) {
  return json::tagged<FocusPatch>(
             "FocusPatch", "kind",
             json::struct_case("neighborhood", "Neighborhood", "Highlight the neighbourhood of `id` within `hops` (1–4)."),
             json::struct_case("path", "Path", "Highlight a shortest path between two nodes."),
             json::unit_case("clear", "Clear"))
      .deny_unknown_fields();
}

// Each member is optional so that "not mentioned" stays distinct from any value. {"labels":{}}
// gives a present LabelPatch that changes nothing and compares unequal to a patch without labels,
// although both have the same meaning.
struct ViewPatch {
  std::optional<ColorPatch> color;
  std::optional<SizePatch> size;
  std::optional<LabelPatch> labels;
  std::optional<EdgePatch> edges;
  std::optional<float> node_px;
  std::optional<SelectionPatch> selection;
  std::optional<FocusPatch> focus;
  // Absent leaves the filters alone, [] clears them, and a list replaces all of them. With filters
  // A and B active, sending only C leaves just C, so adding a filter means sending the existing
  // ones again.
  std::optional<std::vector<FilterPredicate>> filters;
  std::optional<std::string> layout_id;
  friend bool operator==(const ViewPatch&, const ViewPatch&) = default;
};
constexpr auto describe(json::Tag<ViewPatch>) {
  using R = ViewPatch;
  return json::record<R>(
             "ViewPatch", json::field("color", &R::color).with_default(),
             json::field("size", &R::size).with_default(), json::field("labels", &R::labels).with_default(),
             json::field("edges", &R::edges).with_default(),
             json::field("node_px", &R::node_px, "Base node size in points (0.5–40).").with_default(),
             json::field("selection", &R::selection).with_default(), json::field("focus", &R::focus).with_default(),
             json::field("filters", &R::filters, "Replace the display filters (`[]` clears them).").with_default(),
             json::field("layout_id", &R::layout_id,
                         "Show this stored layout (`layout_id` from `zorva_inspect` layouts) and make it active.")
                 .with_default())
      .deny_unknown_fields()
      .documented("Fields left out are unchanged. Every field is validated before anything changes.");
}

// ---- the tools' argument records -------------------------------------------------------

struct ViewApplyArgs {
  std::string session_id;
  std::string operation_id;
  // The revision the sender believes is current. It has no default, so leaving it out is an error
  // and is never read as revision 0.
  std::uint64_t expected_view_revision = 0;
  // In the array form this place cannot be dropped, because the required `patch` comes after it;
  // only trailing optional fields may be left off. Send null there for no label.
  std::optional<std::string> label;
  // Required, but {} satisfies it: every field of a ViewPatch has a default, so the result is a
  // patch that changes nothing.
  ViewPatch patch;
  bool allow_context_result = false;
  friend bool operator==(const ViewApplyArgs&, const ViewApplyArgs&) = default;
};
constexpr auto describe(json::Tag<ViewApplyArgs>) {
  using R = ViewApplyArgs;
  return json::record<R>(
             "ViewApplyArgs", json::field("session_id", &R::session_id),
             json::field("operation_id", &R::operation_id),
             json::field("expected_view_revision", &R::expected_view_revision),
             json::field("label", &R::label, "Shown in the app's history next to the change.").with_default(),
             json::field("patch", &R::patch),
             json::field("allow_context_result", &R::allow_context_result,
                         "Permit colouring/sizing a scoped view by a result computed on a different scope; "
                         "the\nlegend notes it.")
                 .with_default())
      .deny_unknown_fields();
}

struct FrameAll {
  friend bool operator==(const FrameAll&, const FrameAll&) = default;
};
struct FrameNode {
  std::string id;
  friend bool operator==(const FrameNode&, const FrameNode&) = default;
};
constexpr auto describe(json::Tag<FrameNode>) { return json::record<FrameNode>("Node", json::field("id", &FrameNode::id)); }
struct FrameNodes {
  std::vector<std::string> ids;
  friend bool operator==(const FrameNodes&, const FrameNodes&) = default;
};
constexpr auto describe(json::Tag<FrameNodes>) {
  return json::record<FrameNodes>("Nodes", json::field("ids", &FrameNodes::ids));
}
// Refers to a stored scope by id, where FrameNodes lists the node ids in the request itself.
struct FrameScope {
  std::string scope_id;
  friend bool operator==(const FrameScope&, const FrameScope&) = default;
};
constexpr auto describe(json::Tag<FrameScope>) {
  return json::record<FrameScope>("Scope", json::field("scope_id", &FrameScope::scope_id));
}
struct FrameTarget : std::variant<FrameAll, FrameNode, FrameNodes, FrameScope> {
  using variant::variant;
};
constexpr auto describe(json::Tag<FrameTarget>) {
  return json::tagged<FrameTarget>("FrameTarget", "kind", json::unit_case("all", "All", "The whole layout."),
                                   json::struct_case("node", "Node"), json::struct_case("nodes", "Nodes"),
                                   json::struct_case("scope", "Scope"))
      .deny_unknown_fields();
}

struct ViewFrameArgs {
  std::string session_id;
  std::string operation_id;
  std::uint64_t expected_view_revision = 0;
  FrameTarget target;
  // Leaving it out gives std::nullopt and not 0.1; the documented default is applied by the
  // consumer. Zero is a valid request for no margin, so test for presence and not for a nonzero
  // value.
  std::optional<double> padding_fraction;
  friend bool operator==(const ViewFrameArgs&, const ViewFrameArgs&) = default;
};
constexpr auto describe(json::Tag<ViewFrameArgs>) {
  using R = ViewFrameArgs;
  return json::record<R>(
             "ViewFrameArgs", json::field("session_id", &R::session_id),
             json::field("operation_id", &R::operation_id),
             json::field("expected_view_revision", &R::expected_view_revision), json::field("target", &R::target),
             json::field("padding_fraction", &R::padding_fraction,
                         "Margin around the target as a fraction of the view (0–0.45; default 0.1).")
                 .with_default())
      .deny_unknown_fields();
}

struct ViewPreviewArgs {
  std::string session_id;
  // Named without `expected_` because it selects which state to render, where the view-changing
  // records state a precondition on the current one.
  std::uint64_t view_revision = 0;
  std::optional<std::uint32_t> max_side_px;
  // None and 0 remain distinct after decoding. The bound in the text is 10000 ms here but 5000 ms
  // for JobsArgs, so the two fields cannot share one limit.
  std::optional<std::uint64_t> wait_ms;
  friend bool operator==(const ViewPreviewArgs&, const ViewPreviewArgs&) = default;
};
constexpr auto describe(json::Tag<ViewPreviewArgs>) {
  using R = ViewPreviewArgs;
  return json::record<R>(
             "ViewPreviewArgs", json::field("session_id", &R::session_id),
             json::field("view_revision", &R::view_revision,
                         "The revision to render; a newer view state is never rendered in its place."),
             json::field("max_side_px", &R::max_side_px,
                         "Longest side in pixels (default 1024, at most 1280). The aspect follows the canvas.")
                 .with_default(),
             json::field("wait_ms", &R::wait_ms,
                         "The adapter waits this long (≤ 10000 ms) for the image before returning the job.")
                 .with_default())
      .deny_unknown_fields();
}

struct ViewSaveArgs {
  std::string session_id;
  std::string operation_id;
  std::uint64_t view_revision = 0;
  std::string name;
  // Its presence is what asks for a replacement. Giving the fingerprint of the saved view ties the
  // request to the content the sender last saw, so a plain save of a new name leaves it out.
  std::optional<std::string> replace_fingerprint;
  friend bool operator==(const ViewSaveArgs&, const ViewSaveArgs&) = default;
};
constexpr auto describe(json::Tag<ViewSaveArgs>) {
  using R = ViewSaveArgs;
  return json::record<R>(
             "ViewSaveArgs", json::field("session_id", &R::session_id), json::field("operation_id", &R::operation_id),
             json::field("view_revision", &R::view_revision),
             json::field("name", &R::name, "Letters, digits, `-` and `_` (≤ 64)."),
             json::field("replace_fingerprint", &R::replace_fingerprint,
                         "Replace an existing saved view of this name; give its current fingerprint.")
                 .with_default())
      .deny_unknown_fields();
}

// All four fields are required: the transaction says what to undo, and the revision says which
// view state the sender assumes while doing it.
struct ViewUndoArgs {
  std::string session_id;
  std::string operation_id;
  std::string transaction_id;
  std::uint64_t expected_view_revision = 0;
  friend bool operator==(const ViewUndoArgs&, const ViewUndoArgs&) = default;
};
constexpr auto describe(json::Tag<ViewUndoArgs>) {
  using R = ViewUndoArgs;
  return json::record<R>("ViewUndoArgs", json::field("session_id", &R::session_id),
                         json::field("operation_id", &R::operation_id),
                         json::field("transaction_id", &R::transaction_id),
                         json::field("expected_view_revision", &R::expected_view_revision))
      .deny_unknown_fields();
}

struct RunLimits {
  std::optional<double> wall_seconds;
  // Text, unlike `wall_seconds`, which is a JSON number: "1073741824" decodes and 1073741824 is
  // refused as the wrong type. Parsing the digits is left to the consumer.
  std::optional<std::string> memory_bytes;
  friend bool operator==(const RunLimits&, const RunLimits&) = default;
};
constexpr auto describe(json::Tag<RunLimits>) {
  using R = RunLimits;
  return json::record<R>("RunLimits", json::field("wall_seconds", &R::wall_seconds).with_default(),
                         json::field("memory_bytes", &R::memory_bytes, "Decimal string (bytes).").with_default())
      .deny_unknown_fields();
}

struct AnalysisRunArgs {
  std::string session_id;
  std::string operation_id;
  std::string analysis;
  std::string scope_id;
  // Values stay as raw JSON because their types depend on the chosen analysis, and a misspelt
  // parameter name passes here, since the check for unknown fields covers the record's own keys.
  // The map sorts by key, so {"b":1,"a":2} and {"a":2,"b":1} compare equal and are written
  // identically.
  std::map<std::string, json::Value> parameters;
  std::optional<std::string> result_name;
  // Absent limits and {} decode differently, to no RunLimits and to one with both members empty.
  // Neither sets a limit, so check the inner members as well.
  std::optional<RunLimits> limits;
  friend bool operator==(const AnalysisRunArgs&, const AnalysisRunArgs&) = default;
};
constexpr auto describe(json::Tag<AnalysisRunArgs>) {
  using R = AnalysisRunArgs;
  return json::record<R>(
             "AnalysisRunArgs", json::field("session_id", &R::session_id),
             json::field("operation_id", &R::operation_id,
                         "Client-generated UUID; repeating it with identical arguments returns the original job."),
             json::field("analysis", &R::analysis), json::field("scope_id", &R::scope_id),
             json::field("parameters", &R::parameters,
                         "Typed parameters (see `zorva_capabilities` section `analyses`). Node lists are arrays "
                         "of\noriginal ID strings.")
                 .with_default(),
             json::field("result_name", &R::result_name,
                         "Store under this unique name; default: `<analysis>-agent-<random>`. An existing name "
                         "is\nnever overwritten (`OUTPUT_EXISTS`).")
                 .with_default(),
             json::field("limits", &R::limits).with_default())
      .deny_unknown_fields();
}

struct JobsArgs {
  std::string session_id;
  // A plain vector, so leaving the field out and sending [] give the same empty list, and both
  // mean every job of the session. A caller whose own selection turns out empty should not send it
  // expecting no jobs.
  std::vector<std::string> job_ids;
  std::optional<std::uint64_t> wait_ms;
  friend bool operator==(const JobsArgs&, const JobsArgs&) = default;
};
constexpr auto describe(json::Tag<JobsArgs>) {
  using R = JobsArgs;
  return json::record<R>(
             "JobsArgs", json::field("session_id", &R::session_id),
             json::field("job_ids", &R::job_ids, "Default: every job of this session (most recent first).")
                 .with_default(),
             json::field("wait_ms", &R::wait_ms, "Wait up to this long (≤ 5000) for any listed job to change state.")
                 .with_default())
      .deny_unknown_fields();
}

// `operation_id` comes last here but second in the other records that have one. All three fields
// are strings, so an array in the wrong order would still decode, with the ids in the wrong
// members.
struct JobCancelArgs {
  std::string session_id;
  std::string job_id;
  std::string operation_id;
  friend bool operator==(const JobCancelArgs&, const JobCancelArgs&) = default;
};
constexpr auto describe(json::Tag<JobCancelArgs>) {
  using R = JobCancelArgs;
  return json::record<R>("JobCancelArgs", json::field("session_id", &R::session_id),
                         json::field("job_id", &R::job_id), json::field("operation_id", &R::operation_id))
      .deny_unknown_fields();
}

// The only field is optional, so {} is a complete request.
struct SessionsArgs {
  std::optional<std::string> session_id;
  friend bool operator==(const SessionsArgs&, const SessionsArgs&) = default;
};
constexpr auto describe(json::Tag<SessionsArgs>) {
  return json::record<SessionsArgs>("SessionsArgs", json::field("session_id", &SessionsArgs::session_id).with_default())
      .deny_unknown_fields();
}

// The first enumerator is Schema, while an inspection without sections means `state`. A
// value-initialized InspectSection is therefore not the default; the consumer has to supply State
// itself.
enum class InspectSection : std::uint8_t { Schema, State, Results, Layouts, History };
constexpr auto describe(json::Tag<InspectSection>) {
  using E = InspectSection;
  return json::enumeration<E>("InspectSection", json::variant(E::Schema, "schema"), json::variant(E::State, "state"),
                              json::variant(E::Results, "results"), json::variant(E::Layouts, "layouts"),
                              json::variant(E::History, "history"));
}

struct InspectArgs {
  std::string session_id;
  // An empty list stands for the default, whether the field was left out or sent as []. The order
  // and any repeats sent by the caller are preserved.
  std::vector<InspectSection> sections;
  // Narrower than the offset of NeighborsQuery: 4294967296 fits there but not in this 32-bit
  // field.
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const InspectArgs&, const InspectArgs&) = default;
};
constexpr auto describe(json::Tag<InspectArgs>) {
  using R = InspectArgs;
  return json::record<R>("InspectArgs", json::field("session_id", &R::session_id),
                         json::field("sections", &R::sections, "Default: `state`.").with_default(),
                         json::field("offset", &R::offset).with_default(),
                         json::field("limit", &R::limit).with_default())
      .deny_unknown_fields();
}

enum class CapabilitySection : std::uint8_t { Summary, Analyses, Limits, Errors };
constexpr auto describe(json::Tag<CapabilitySection>) {
  using E = CapabilitySection;
  return json::enumeration<E>("CapabilitySection", json::variant(E::Summary, "summary"),
                              json::variant(E::Analyses, "analyses"), json::variant(E::Limits, "limits"),
                              json::variant(E::Errors, "errors"));
}

struct CapabilitiesArgs {
  std::optional<std::string> session_id;
  // None is kept apart from Summary even though both lead to the summary, so a request that leaves
  // the section out is written back with null and still compares equal after a second decode.
  std::optional<CapabilitySection> section;
  // Meant to go with the `analyses` section, but the pairing is not part of the shape: an analysis
  // name with another section, or with none, still decodes.
  std::optional<std::string> analysis;
  friend bool operator==(const CapabilitiesArgs&, const CapabilitiesArgs&) = default;
};
constexpr auto describe(json::Tag<CapabilitiesArgs>) {
  using R = CapabilitiesArgs;
  return json::record<R>(
             "CapabilitiesArgs",
             json::field("session_id", &R::session_id,
                         "Include this session's analysis catalog and dataset-specific choices.")
                 .with_default(),
             json::field("section", &R::section, "`summary` (default) or one detailed section.").with_default(),
             json::field("analysis", &R::analysis, "With `section: analyses`, describe only this analysis in full.")
                 .with_default())
      .deny_unknown_fields();
}

enum class ArtifactRepresentation : std::uint8_t { Metadata, Image };
constexpr auto describe(json::Tag<ArtifactRepresentation>) {
  using E = ArtifactRepresentation;
  return json::enumeration<E>("ArtifactRepresentation", json::variant(E::Metadata, "metadata"),
                              json::variant(E::Image, "image"));
}

struct ArtifactReadArgs {
  std::string session_id;
  std::string artifact_id;
  // Left out, it stays none and the consumer falls back to metadata, so image content has to be
  // asked for explicitly.
  std::optional<ArtifactRepresentation> representation;
  friend bool operator==(const ArtifactReadArgs&, const ArtifactReadArgs&) = default;
};
constexpr auto describe(json::Tag<ArtifactReadArgs>) {
  using R = ArtifactReadArgs;
  return json::record<R>("ArtifactReadArgs", json::field("session_id", &R::session_id),
                         json::field("artifact_id", &R::artifact_id),
                         json::field("representation", &R::representation,
                                     "`metadata` (default) or `image` (PNG content).")
                             .with_default())
      .deny_unknown_fields();
}

}  // namespace zorva::agent
