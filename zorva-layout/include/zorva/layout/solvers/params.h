#pragma once
// The parameter records of the solvers: forces and step control, the coarsening and the
// level schedule of the multilevel layout, and the SNAP-tFDP / graph-NE epochs, with their
// JSON forms. The layout request holds them (zorva/layout/driver/params.h).
#include <cstdint>
#include <optional>
#include <variant>

#include "zorva/base/json.h"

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

constexpr auto describe(json::Tag<PmdsInit>) {
  return json::record<PmdsInit>("Pmds", json::field("pivots", &PmdsInit::pivots));
}
constexpr auto describe(json::Tag<SnapInit>) {
  return json::tagged<SnapInit>("SnapInit", "kind", json::struct_case("pmds", "Pmds"),
                                json::unit_case("random", "Random"));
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

}  // namespace zorva::layout
