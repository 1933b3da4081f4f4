/*
 * Plain value records say which values to read and how to filter nodes and edges. A Predicate
 * pairs a field choice with an operator and an operand; an EdgeView carries optional time windows
 * and edge types. Nothing here touches a dataset, so names and operands are checked only when the
 * filter functions receive them.
 */
#pragma once
// The style records the filter and column modules read, in the style module's shapes.
// Held here only until the style module's headers are in the tree; then this header
// includes them instead.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::render::style {

struct PropName {
  std::string name;
  friend bool operator==(const PropName&, const PropName&) = default;
};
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

struct Source : std::variant<NoSource, PropName, AnalysisRef, InDegree, OutDegree> {
  using variant::variant;
  Source() : variant(NoSource{}) {}
  static Source analysis(std::string reference) { return AnalysisRef{std::move(reference)}; }
  friend bool operator==(const Source& a, const Source& b) {
    // The casts select std::variant's comparison; a plain a == b would call this operator again
    // without end. The alternative counts too: PropName "x" differs from AnalysisRef "x".
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

struct FilterField : std::variant<PropName, AnalysisRef, InDegree, OutDegree> {
  using variant::variant;
  // Without this constructor the default would be the first alternative, a PropName with an empty
  // name.
  FilterField() : variant(InDegree{}) {}
  friend bool operator==(const FilterField& a, const FilterField& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

enum class Op : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Contains, IsNull, NotNull };

struct Predicate {
  FilterField field;
  Op op = Op::Eq;
  // Kept as text because its type depends on the field: degrees need a number, properties their
  // declared type.
  std::string value;
  friend bool operator==(const Predicate&, const Predicate&) = default;
};

using TimeWindow = std::pair<std::int64_t, std::int64_t>;

struct EdgeView {
  std::optional<TimeWindow> window;
  std::optional<TimeWindow> baseline;
  std::optional<std::vector<std::string>> types;
  friend bool operator==(const EdgeView&, const EdgeView&) = default;
};

}  // namespace zorva::render::style
