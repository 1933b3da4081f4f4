#pragma once
// Value sources: where the number or category behind a colour or size mapping comes from.
// JSON form: "None", {"NodeProperty": "age"}, {"Analysis": "leiden/community"}, "InDegree",
// "OutDegree". Text form (commands, panels): Source::parse / Source::to_text, which never
// fail and round-trip every source.
#include <string>
#include <string_view>
#include <variant>

#include "zorva/base/json.h"

namespace zorva::render::style {

// A node property name; the payload of NodeProperty (sources) and Prop (filter fields).
struct PropName {
  std::string name;
  friend bool operator==(const PropName&, const PropName&) = default;
};
// A stored analysis column reference: a result name, optionally "/" and a column name.
struct AnalysisRef {
  std::string reference;
  friend bool operator==(const AnalysisRef&, const AnalysisRef&) = default;
};
struct NoSource {
  friend bool operator==(const NoSource&, const NoSource&) = default;
};
struct InDegree {
  friend bool operator==(const InDegree&, const InDegree&) = default;
};
struct OutDegree {
  friend bool operator==(const OutDegree&, const OutDegree&) = default;
};

// Debug text of the payloads: the text in quotes (NodeProperty("age")).
inline std::string debug_fmt(const PropName& p, bool) { return format::debug_str(p.name); }
inline std::string debug_fmt(const AnalysisRef& a, bool) { return format::debug_str(a.reference); }

struct Source : std::variant<NoSource, PropName, AnalysisRef, InDegree, OutDegree> {
  using variant::variant;
  Source() : variant(NoSource{}) {}

  static Source none() { return NoSource{}; }
  static Source property(std::string name) { return PropName{std::move(name)}; }
  static Source analysis(std::string reference) { return AnalysisRef{std::move(reference)}; }
  static Source in_degree() { return InDegree{}; }
  static Source out_degree() { return OutDegree{}; }

  bool is_none() const { return std::holds_alternative<NoSource>(*this); }
  // The property name, or nullptr for another kind of source.
  const std::string* property_name() const;
  // The analysis column reference, or nullptr for another kind of source.
  const std::string* analysis_reference() const;

  // Total: "" and "none" give None, "in-degree"/"out-degree" the degrees, "analysis:<ref>"
  // an analysis column, "prop:<name>" and any other text a node property.
  static Source parse(std::string_view text);
  // The text that parse reads back as this source ("prop:" only where it is needed).
  std::string to_text() const;

  friend bool operator==(const Source& a, const Source& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

constexpr auto describe(json::Tag<Source>) {
  return json::external<Source>(
             "Source", json::unit_case("None", "None", "nothing is mapped"),
             json::newtype_case("NodeProperty", "NodeProperty", "a node property column, by name"),
             json::newtype_case("Analysis", "Analysis",
                                "a stored analysis column: result name, optionally / and column name"),
             json::unit_case("InDegree", "InDegree", "the node's in-degree"),
             json::unit_case("OutDegree", "OutDegree", "the node's out-degree"))
      .documented("where the mapped value comes from");
}

}  // namespace zorva::render::style

namespace zorva::json {

// The payloads travel as bare JSON strings.
template <>
struct Codec<render::style::PropName> {
  template <class De>
  static bool read(De& de, render::style::PropName& out) {
    return de.read_string(out.name, "a string");
  }
  static void write(Writer& w, const render::style::PropName& v) { w.string(v.name); }
};
template <>
struct Codec<render::style::AnalysisRef> {
  template <class De>
  static bool read(De& de, render::style::AnalysisRef& out) {
    return de.read_string(out.reference, "a string");
  }
  static void write(Writer& w, const render::style::AnalysisRef& v) { w.string(v.reference); }
};

}  // namespace zorva::json
