#pragma once
// Edge-role declarations: which edge property holds the edge type, the weight and the
// time. An import's table set carries them; the dataset builder takes them unchanged.
// Read from text or from a parsed value (json::from_text / json::from_value) and written
// compact (json::to_compact) with absent roles and an absent end left out.
#include <optional>
#include <string>

#include "zorva/base/json.h"
#include "zorva/store/semantics.h"

namespace zorva::store::roles {

using semantics::TimeSemantics;
using semantics::WeightKind;

// The weight role: the property holding the weight and what it measures.
struct WeightDecl {
  std::string field;
  WeightKind kind = WeightKind::Count;
  friend bool operator==(const WeightDecl&, const WeightDecl&) = default;
};
constexpr auto describe(json::Tag<WeightDecl>) {
  using R = WeightDecl;
  return json::record<R>("WeightDecl", json::field("field", &R::field, "column holding the weight"),
                         json::field("kind", &R::kind, "how the weight values read"));
}

// The time role: start property, optional end property, and what the times mean.
struct TimeDecl {
  std::string start;
  std::optional<std::string> end;
  TimeSemantics semantics = TimeSemantics::Unknown;
  friend bool operator==(const TimeDecl&, const TimeDecl&) = default;
};
constexpr auto describe(json::Tag<TimeDecl>) {
  using R = TimeDecl;
  return json::record<R>("TimeDecl", json::field("start", &R::start, "column holding the (start) time"),
                         json::field("end", &R::end, "column holding the end time").with_default().skip_if_none(),
                         json::field("semantics", &R::semantics, "what the times mean"))
      .array_length_counts_elements();
}

// The role columns of edge records; every member optional, so {} declares no roles.
struct EdgeRoles {
  std::optional<std::string> type;
  std::optional<WeightDecl> weight;
  std::optional<TimeDecl> time;
  friend bool operator==(const EdgeRoles&, const EdgeRoles&) = default;
};
constexpr auto describe(json::Tag<EdgeRoles>) {
  using R = EdgeRoles;
  return json::record<R>("EdgeRoles",
                         json::field("type", &R::type, "column holding the edge type").with_default().skip_if_none(),
                         json::field("weight", &R::weight, "the weight role").with_default().skip_if_none(),
                         json::field("time", &R::time, "the time role").with_default().skip_if_none());
}

// True when no role is declared.
inline bool empty(const EdgeRoles& r) { return !r.type && !r.weight && !r.time; }

}  // namespace zorva::store::roles
