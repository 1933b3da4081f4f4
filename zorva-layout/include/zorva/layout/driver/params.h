#pragma once
// The layout request and every record inside it, with their JSON forms: the value form
// stored in a slot's metadata, the compact text form of a layout command, and the reader.
// The solvers' records and the community-first layout's sit beside them
// (zorva/layout/solvers/params.h, zorva/layout/community/params.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/layout/community/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/layout/solvers/params.h"

namespace zorva::layout {

// Leaf and connector stripping.
struct FringeParams {
  bool strip_leaves = false;
  bool strip_connectors = false;
  std::optional<std::string> leaf_order;
  std::uint64_t connector_max_degree = 64;
  float leaf_spacing = 0.25f;
  friend bool operator==(const FringeParams&, const FringeParams&) = default;
};

// A stored layout to stay close to.
struct AnchorParams {
  std::optional<std::string> bundle;  // none: the dataset being laid out
  std::string slot;
  double weight = 0.8;
  friend bool operator==(const AnchorParams&, const AnchorParams&) = default;
};

// Categories of a grouping moved into regions of their own.
struct CategoryAnchor {
  std::string property;
  float strength = 0.5f;
  friend bool operator==(const CategoryAnchor&, const CategoryAnchor&) = default;
};

// The four computing algorithms with their parameters; the two SNAP kinds share a record.
struct AlgorithmParams : std::variant<MultilevelParams, SnapParams, SnapParams, CommunityParams> {
  using std::variant<MultilevelParams, SnapParams, SnapParams, CommunityParams>::variant;
  using std::variant<MultilevelParams, SnapParams, SnapParams, CommunityParams>::operator=;

  // The default set of an algorithm; imported gives the multilevel set.
  static AlgorithmParams default_for(meta::AlgorithmId id);
  meta::AlgorithmId id() const { return static_cast<meta::AlgorithmId>(index()); }
};

// One layout request.
struct LayoutParams {
  std::uint64_t seed = 1;
  std::optional<std::string> weight_field;
  std::uint64_t small_component = 64;
  AlgorithmParams algorithm;
  FringeParams fringe;
  std::optional<std::string> slot_name;
  std::optional<AnchorParams> anchor;
  std::optional<CategoryAnchor> category_anchor;

  friend bool operator==(const LayoutParams&, const LayoutParams&) = default;

  // The default request of an algorithm: seed 1, small components up to 64 nodes.
  static LayoutParams for_algorithm(meta::AlgorithmId id);

  // Value form: objects with keys in byte order, 32-bit floats widened.
  json::Value to_json() const;
  // Compact text form, keys in declaration order, shortest floats; appended to `out`.
  void serialize(std::string& out) const;
  // The error's text() is "{message} at line {L} column {C}".
  static Result<LayoutParams, json::Error> from_text(std::string_view text);

  // The snap record of a snap-tfdp or graph-ne request, else null.
  const SnapParams* snap() const;
  SnapParams* snap();
};

// How a caller that fills fields from options of its own names a field in its errors.
using FieldName = std::function<std::string(std::string_view field)>;

// The value ranges a run needs, checked when a request is read or assembled: a
// Validation error naming the field (as `field`, or as field_name gives it) and its
// range, or nothing.
DatasetResult<void> check_ranges(const LayoutParams& params, const FieldName& field_name = {});

// Largest `max_levels`: level numbers above it would collide with the status codes.
inline constexpr std::uint64_t kMaxLevels = 253;
// Largest `epochs`: the step schedules hold one double per epoch.
inline constexpr std::uint32_t kMaxEpochs = 1000000;
// Largest `small_component`: such components use the quadratic small-graph layout.
inline constexpr std::uint64_t kMaxSmallComponent = 10000;
// Largest explicit `pivots`.
inline constexpr std::uint64_t kMaxPivots = 1024;

constexpr auto describe(json::Tag<AlgorithmParams>) {
  return json::tagged<AlgorithmParams>("AlgorithmParams", "kind", json::struct_case("multilevel", "Multilevel"),
                                       json::struct_case("snap-tfdp", "SnapTfdp"),
                                       json::struct_case("graph-ne", "GraphNe"),
                                       json::struct_case("community-first", "CommunityFirst"));
}

constexpr auto describe(json::Tag<FringeParams>) {
  using R = FringeParams;
  return json::record<R>("FringeParams", json::field("strip_leaves", &R::strip_leaves).with_default(),
                         json::field("strip_connectors", &R::strip_connectors).with_default(),
                         json::field("leaf_order", &R::leaf_order).with_default(),
                         json::field("connector_max_degree", &R::connector_max_degree).with_default(),
                         json::field("leaf_spacing", &R::leaf_spacing).with_default());
}

constexpr auto describe(json::Tag<AnchorParams>) {
  using R = AnchorParams;
  return json::record<R>("AnchorParams", json::field("bundle", &R::bundle), json::field("slot", &R::slot),
                         json::field("weight", &R::weight));
}

constexpr auto describe(json::Tag<CategoryAnchor>) {
  using R = CategoryAnchor;
  return json::record<R>("CategoryAnchor", json::field("property", &R::property),
                         json::field("strength", &R::strength));
}

constexpr auto describe(json::Tag<LayoutParams>) {
  using R = LayoutParams;
  return json::record<R>("LayoutParams", json::field("seed", &R::seed), json::field("weight_field", &R::weight_field),
                         json::field("small_component", &R::small_component),
                         json::field("algorithm", &R::algorithm).with_default(),
                         json::field("fringe", &R::fringe).with_default(),
                         json::field("slot_name", &R::slot_name).with_default(),
                         json::field("anchor", &R::anchor).with_default(),
                         json::field("category_anchor", &R::category_anchor).with_default());
}

}  // namespace zorva::layout
