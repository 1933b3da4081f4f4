#pragma once
// The layout request and every record inside it, with their JSON forms: the value form
// stored in a slot's metadata, the compact text form of a layout command, and the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/base/json.h"
#include "zorva/control-api/error.h"
#include "zorva/layout/slots/meta.h"

namespace zorva::layout {

// How repulsion scales with node degree (stored as one byte).
enum class Repulsion : std::uint8_t {
  Unit = 0,
  Linear = 1,
  Fa2 = 2,
};
constexpr auto describe(json::Tag<Repulsion>) {
  return json::enumeration<Repulsion>("Repulsion", json::variant(Repulsion::Unit, "unit", "Unit", "charges are the node masses"),
                                      json::variant(Repulsion::Linear, "linear", "Linear", "mass against weighted degree, scaled by their mean ratio"),
                                      json::variant(Repulsion::Fa2, "fa2", "Fa2", "charges are mass plus weighted degree"));
}

// Forces and step control of the spring-electrical solver. Defaults are the
// multilevel defaults.
struct ForceParams {
  float ka = 1.0f;       // attraction
  float kr = 1.0f;       // repulsion
  float kg = 0.01f;      // gravity per unit of mass
  float theta = 0.8f;    // Barnes-Hut opening parameter
  float eps = 0.01f;     // softening length (used squared)
  float cooling = 0.9f;  // step factor of the solver loop
  float tol = 0.002f;    // convergence tolerance relative to the natural length
  Repulsion repulsion = Repulsion::Unit;
  friend bool operator==(const ForceParams&, const ForceParams&) = default;
};

// Start positions of a SNAP-tFDP or graph-NE run.
struct PmdsInit {
  std::optional<std::uint64_t> pivots;  // none: the default count
  friend bool operator==(const PmdsInit&, const PmdsInit&) = default;
};
struct RandomInit {
  friend bool operator==(const RandomInit&, const RandomInit&) = default;
};
struct SnapInit : std::variant<PmdsInit, RandomInit> {
  using std::variant<PmdsInit, RandomInit>::variant;
  bool is_pmds() const { return index() == 0; }
  std::optional<std::uint64_t> pivots() const {
    return is_pmds() ? std::get<0>(*this).pivots : std::nullopt;
  }
};

// One record for SNAP-tFDP and graph-NE (`ne`). Defaults are the snap-tfdp defaults.
struct SnapParams {
  std::uint32_t epochs = 50;
  std::uint32_t negatives = 3;
  double alpha = 0.1;
  double beta = 8.0;
  SnapInit init;
  std::uint64_t gpu_min_nodes = 20000;
  bool deterministic = false;
  bool ne = false;
  double exaggeration = 12.0;
  double exaggeration_share = 0.25;
  double initial_step = 1.0;
  friend bool operator==(const SnapParams&, const SnapParams&) = default;
};

// How the multilevel hierarchy is built.
struct CoarsenParams {
  std::uint64_t coarsest = 64;
  std::uint64_t max_levels = 40;
  double min_shrink = 0.2;
  double storage_factor = 4.0;
  friend bool operator==(const CoarsenParams&, const CoarsenParams&) = default;
};

// Iterations per level of the multilevel layout.
struct Schedule {
  std::uint32_t coarsest_iterations = 400;
  double level_work = 3e7;
  std::uint32_t min_iterations = 20;
  std::uint32_t max_iterations = 250;
  std::uint32_t skip_finest = 0;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct MultilevelParams {
  ForceParams force;
  CoarsenParams coarsen;
  Schedule schedule;
  friend bool operator==(const MultilevelParams&, const MultilevelParams&) = default;
};

// Pull of the nodes inside a community towards a radius given by their role.
enum class RadialRole : std::uint8_t { OutShare = 0, Depth = 1 };

struct CommunityParams {
  std::string partition = "leiden";
  float spread = 1.25f;
  std::uint32_t sgd_epochs = 60;
  bool hyperbolic = false;
  std::uint64_t snap_min_nodes = 2000;
  std::optional<RadialRole> radial;
  float radial_strength = 0.7f;
  friend bool operator==(const CommunityParams&, const CommunityParams&) = default;
};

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

// The value ranges a run needs, checked when a request is read or assembled: a
// Validation error naming the field and its range, or nothing.
DatasetResult<void> check_ranges(const LayoutParams& params);

// Largest `max_levels`: level numbers above it would collide with the status codes.
inline constexpr std::uint64_t kMaxLevels = 253;
// Largest `epochs`: the step schedules hold one double per epoch.
inline constexpr std::uint32_t kMaxEpochs = 1000000;
// Largest `small_component`: such components use the quadratic small-graph layout.
inline constexpr std::uint64_t kMaxSmallComponent = 10000;
// Largest explicit `pivots`.
inline constexpr std::uint64_t kMaxPivots = 1024;

constexpr auto describe(json::Tag<PmdsInit>) {
  return json::record<PmdsInit>("Pmds", json::field("pivots", &PmdsInit::pivots));
}
constexpr auto describe(json::Tag<SnapInit>) {
  return json::tagged<SnapInit>("SnapInit", "kind", json::struct_case("pmds", "Pmds"),
                                json::unit_case("random", "Random"));
}

constexpr auto describe(json::Tag<RadialRole>) {
  return json::enumeration<RadialRole>("RadialRole", json::variant(RadialRole::OutShare, "out-share", "OutShare"),
                                       json::variant(RadialRole::Depth, "depth", "Depth"));
}

constexpr auto describe(json::Tag<ForceParams>) {
  using R = ForceParams;
  return json::record<R>("ForceParams", json::field("ka", &R::ka), json::field("kr", &R::kr),
                         json::field("kg", &R::kg), json::field("theta", &R::theta), json::field("eps", &R::eps),
                         json::field("cooling", &R::cooling), json::field("tol", &R::tol),
                         json::field("repulsion", &R::repulsion).with_default());
}

constexpr auto describe(json::Tag<CoarsenParams>) {
  using R = CoarsenParams;
  return json::record<R>("CoarsenParams", json::field("coarsest", &R::coarsest),
                         json::field("max_levels", &R::max_levels), json::field("min_shrink", &R::min_shrink),
                         json::field("storage_factor", &R::storage_factor));
}

constexpr auto describe(json::Tag<Schedule>) {
  using R = Schedule;
  return json::record<R>("Schedule", json::field("coarsest_iterations", &R::coarsest_iterations),
                         json::field("level_work", &R::level_work), json::field("min_iterations", &R::min_iterations),
                         json::field("max_iterations", &R::max_iterations),
                         json::field("skip_finest", &R::skip_finest));
}

constexpr auto describe(json::Tag<MultilevelParams>) {
  using R = MultilevelParams;
  return json::record<R>("MultilevelParams", json::field("force", &R::force), json::field("coarsen", &R::coarsen),
                         json::field("schedule", &R::schedule));
}

constexpr auto describe(json::Tag<SnapParams>) {
  using R = SnapParams;
  return json::record<R>("SnapParams", json::field("epochs", &R::epochs), json::field("negatives", &R::negatives),
                         json::field("alpha", &R::alpha), json::field("beta", &R::beta),
                         json::field("init", &R::init),
                         json::field("gpu_min_nodes", &R::gpu_min_nodes),
                         json::field("deterministic", &R::deterministic), json::field("ne", &R::ne).with_default(),
                         json::field("exaggeration", &R::exaggeration).with_default(),
                         json::field("exaggeration_share", &R::exaggeration_share).with_default(),
                         json::field("initial_step", &R::initial_step).with_default());
}

constexpr auto describe(json::Tag<CommunityParams>) {
  using R = CommunityParams;
  return json::record<R>("CommunityParams", json::field("partition", &R::partition),
                         json::field("spread", &R::spread), json::field("sgd_epochs", &R::sgd_epochs),
                         json::field("hyperbolic", &R::hyperbolic), json::field("snap_min_nodes", &R::snap_min_nodes),
                         json::field("radial", &R::radial).with_default(),
                         json::field("radial_strength", &R::radial_strength).with_default());
}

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
