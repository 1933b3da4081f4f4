#pragma once
// Parameter records read by the layout kernels. Reading and writing their JSON forms
// belongs to the layout driver.
#include <cstdint>
#include <optional>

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
};

// Start positions of a SNAP-tFDP or graph-NE run.
struct SnapInit {
  enum class Kind : std::uint8_t { Pmds, Random };
  Kind kind = Kind::Pmds;
  std::optional<std::uint64_t> pivots;  // Pmds only; none: the default count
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
};

}  // namespace zorva::layout
