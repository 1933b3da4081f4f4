#pragma once
// Edge semantics: which edge roles a dataset has (edge type, weight, time) and what the
// builder learnt about each while writing the role columns. Written once into the
// manifest under "edge_semantics" and, compact, into the text hashed for the dataset
// identity; so key order, left-out roles and number forms are part of that identity.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::store::semantics {

// What a weight measures. The first three are tie strengths (larger = stronger tie).
enum class WeightKind : std::uint8_t { Count, Similarity, Strength, Distance, Cost };
constexpr auto describe(json::Tag<WeightKind>) {
  return json::enumeration<WeightKind>(
      "WeightKind", json::variant(WeightKind::Count, "count", "Count", "a count of interactions"),
      json::variant(WeightKind::Similarity, "similarity", "Similarity", "a similarity"),
      json::variant(WeightKind::Strength, "strength", "Strength", "a tie strength"),
      json::variant(WeightKind::Distance, "distance", "Distance", "a distance"),
      json::variant(WeightKind::Cost, "cost", "Cost", "a cost"));
}

// How a distance derives from a weight. Only derived, never declared.
enum class DistanceRule : std::uint8_t { Inverse, NegLogShare, Identity };
constexpr auto describe(json::Tag<DistanceRule>) {
  return json::enumeration<DistanceRule>(
      "DistanceRule", json::variant(DistanceRule::Inverse, "inverse", "Inverse"),
      json::variant(DistanceRule::NegLogShare, "neg-log-share", "NegLogShare"),
      json::variant(DistanceRule::Identity, "identity", "Identity"));
}

// What the times of the time role mean; recorded and reported, never interpreted.
enum class TimeSemantics : std::uint8_t { Event, ValidInterval, ObservedFirst, ObservedInterval, Unknown };
constexpr auto describe(json::Tag<TimeSemantics>) {
  return json::enumeration<TimeSemantics>(
      "TimeSemantics", json::variant(TimeSemantics::Event, "event", "Event", "the moment of an event"),
      json::variant(TimeSemantics::ValidInterval, "valid-interval", "ValidInterval", "the interval the edge holds"),
      json::variant(TimeSemantics::ObservedFirst, "observed-first", "ObservedFirst", "when first observed"),
      json::variant(TimeSemantics::ObservedInterval, "observed-interval", "ObservedInterval",
                    "from first to last observation"),
      json::variant(TimeSemantics::Unknown, "unknown", "Unknown", "not stated"));
}

// "count", "similarity" and "strength" are tie strengths; "distance" and "cost" are not.
bool is_tie_strength(WeightKind kind);
// The rule the builder records: identity for distances and costs, inverse otherwise.
DistanceRule distance_rule_for(WeightKind kind);

// The edge-type role. Code i in "topology/etype.u16" is names[i]; 65535 is no type.
struct EdgeTypeInfo {
  std::string field;
  std::vector<std::string> names;     // in order of first appearance
  std::vector<std::uint64_t> counts;  // one per name
  std::uint64_t nulls = 0;
  friend bool operator==(const EdgeTypeInfo&, const EdgeTypeInfo&) = default;
};
constexpr auto describe(json::Tag<EdgeTypeInfo>) {
  using R = EdgeTypeInfo;
  return json::record<R>("EdgeTypeInfo", json::field("field", &R::field, "the edge property holding the type"),
                         json::field("names", &R::names, "distinct type names, by first appearance"),
                         json::field("counts", &R::counts, "edges per type name"),
                         json::field("nulls", &R::nulls, "edges without a type"));
}

// The weight role. min and max come from the 64-bit weights, before narrowing to f32.
struct WeightInfo {
  std::string field;
  WeightKind kind = WeightKind::Count;
  DistanceRule distance = DistanceRule::Inverse;
  std::uint64_t nulls = 0;
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const WeightInfo&, const WeightInfo&) = default;
};
constexpr auto describe(json::Tag<WeightInfo>) {
  using R = WeightInfo;
  return json::record<R>("WeightInfo", json::field("field", &R::field, "the edge property holding the weight"),
                         json::field("kind", &R::kind, "what the weight measures"),
                         json::field("distance", &R::distance, "how a distance derives from the weight"),
                         json::field("nulls", &R::nulls, "edges without a usable weight"),
                         json::field("min", &R::min, "smallest weight"),
                         json::field("max", &R::max, "largest weight"));
}

// The time role, in microseconds since the Unix epoch.
struct TimeInfo {
  std::string start;
  std::optional<std::string> end;
  TimeSemantics semantics = TimeSemantics::Unknown;
  std::uint64_t nulls = 0;
  std::optional<std::int64_t> min_us;
  std::optional<std::int64_t> max_us;
  friend bool operator==(const TimeInfo&, const TimeInfo&) = default;
};
constexpr auto describe(json::Tag<TimeInfo>) {
  using R = TimeInfo;
  return json::record<R>("TimeInfo", json::field("start", &R::start, "the property holding the start time"),
                         json::field("end", &R::end, "the property holding the end time"),
                         json::field("semantics", &R::semantics, "what the times mean"),
                         json::field("nulls", &R::nulls, "edges without a start time"),
                         json::field("min_us", &R::min_us, "earliest start"),
                         json::field("max_us", &R::max_us, "latest start or end"));
}

// The roles of a dataset; an absent member means no such role.
struct EdgeSemantics {
  std::optional<EdgeTypeInfo> type;
  std::optional<WeightInfo> weight;
  std::optional<TimeInfo> time;
  friend bool operator==(const EdgeSemantics&, const EdgeSemantics&) = default;
};
constexpr auto describe(json::Tag<EdgeSemantics>) {
  using R = EdgeSemantics;
  return json::record<R>("EdgeSemantics",
                         json::field("type", &R::type, "the edge-type role").with_default().skip_if_none(),
                         json::field("weight", &R::weight, "the weight role").with_default().skip_if_none(),
                         json::field("time", &R::time, "the time role").with_default().skip_if_none());
}

// The compact text hashed into the dataset identity.
inline std::string to_compact_json(const EdgeSemantics& s) { return json::to_compact(s); }

// ---- what the builder collects while it writes the role columns ------------------------

// Codes of the type role, in edge-row order.
class EdgeTypeCollector {
 public:
  static constexpr std::uint16_t kNoType = 0xFFFF;
  static constexpr std::size_t kMaxNames = 65535;

  explicit EdgeTypeCollector(std::string field) { info_.field = std::move(field); }

  // The code of a row's type name (none: no type). A 65536th distinct name fails with
  // "edge row {row}: more than 65535 edge types".
  DatasetResult<std::uint16_t> add(std::uint64_t row, std::optional<std::string_view> name);
  // Type names of non-text values: "false"/"true", integers in decimal.
  static std::string name_of(bool v) { return v ? "true" : "false"; }
  static std::string name_of(std::int64_t v);
  static std::string name_of(std::uint64_t v);

  const EdgeTypeInfo& info() const { return info_; }
  EdgeTypeInfo take() { return std::move(info_); }

 private:
  EdgeTypeInfo info_;
  std::unordered_map<std::string, std::uint16_t> codes_;
};

// The weight role: nulls, min and max over the 64-bit weights.
class WeightCollector {
 public:
  WeightCollector(std::string field, WeightKind kind);
  // The value for "topology/weight.f32": the weight narrowed, NaN for none or NaN.
  float add(std::optional<double> weight);
  WeightInfo finish() const;

 private:
  WeightInfo info_;
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
};

// Microseconds from a count of `unit`: "s", "ms", "us", and nanoseconds for any other
// text, as the property column stores it. Products saturate; nanoseconds round towards
// minus infinity.
std::int64_t to_micros(std::int64_t value, std::string_view unit);

// The time role: nulls, min_us and max_us.
class TimeCollector {
 public:
  static constexpr std::int64_t kNull = std::numeric_limits<std::int64_t>::min();

  TimeCollector(std::string start, std::optional<std::string> end, TimeSemantics semantics);
  // Takes one edge's start and end in microseconds (none: missing). A start equal to the
  // column's null marker counts as missing.
  void add(std::optional<std::int64_t> start_us, std::optional<std::int64_t> end_us);
  TimeInfo finish() const;

 private:
  TimeInfo info_;
  std::int64_t min_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace zorva::store::semantics
