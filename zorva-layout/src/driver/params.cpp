/*
 * Builds default layout parameters, converts them to and from JSON, and checks their ranges. The
 * algorithm is a variant whose index, not its type, tells the cases apart: 0 multilevel, 1 and 2
 * the two SNAP modes, 3 community. check_ranges tests the shared fields and hands the active
 * alternative to its own checks, stopping at the first bad field. from_text runs it after parsing,
 * while parameters built in code are unchecked until someone calls it.
 */
#include "zorva/layout/driver/params.h"

#include <fmt/core.h>

#include <cmath>

namespace zorva::layout {

namespace {

SnapParams graph_ne_defaults() {
  SnapParams p;
  p.epochs = 0;
  p.negatives = 5;
  p.alpha = 1.0;
  p.ne = true;
  return p;
}

std::string backticked(std::string_view field) { return fmt::format("`{}`", field); }

// How a caller names a field: its own option, or the field itself.
struct Namer {
  // Holds a reference, so a Namer must not outlive the FieldName it was made from.
  const FieldName& of;
  std::string operator()(std::string_view field) const { return of ? of(field) : backticked(field); }
};

DatasetError out_of_range(const Namer& name, std::string_view field, std::string_view range, std::string_view got) {
  return DatasetError::validation(fmt::format("{} must be {} (got {})", name(field), range, got));
}

std::string show(double v) { return fmt::format("{}", v); }
// Separate from the double overload so that 0.1f prints as 0.1; widened to double it would read
// 0.10000000149011612.
std::string show(float v) { return fmt::format("{}", v); }

// A finite value in [lo, hi].
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Reports the first field that fails, in the order written.
DatasetResult<void> check_force(const ForceParams& f, const Namer& name) {
  if (!(std::isfinite(f.ka) && f.ka > 0.0f)) return fail(out_of_range(name, "ka", "finite and greater than 0", show(f.ka)));
  if (!(std::isfinite(f.kr) && f.kr > 0.0f)) return fail(out_of_range(name, "kr", "finite and greater than 0", show(f.kr)));
  // HUGE_VAL means no upper limit, yet infinity is still refused because within also demands a
  // finite value.
  if (!within(f.kg, 0.0, HUGE_VAL)) return fail(out_of_range(name, "kg", "finite and at least 0", show(f.kg)));
  if (!within(f.theta, 0.0, HUGE_VAL)) return fail(out_of_range(name, "theta", "finite and at least 0", show(f.theta)));
  if (!(std::isfinite(f.eps) && f.eps > 0.0f)) {
    return fail(out_of_range(name, "eps", "finite and greater than 0", show(f.eps)));
  }
  if (!(std::isfinite(f.cooling) && f.cooling > 0.0f && f.cooling < 1.0f)) {
    return fail(out_of_range(name, "cooling", "between 0 and 1, both excluded", show(f.cooling)));
  }
  if (!(std::isfinite(f.tol) && f.tol > 0.0f))
    return fail(out_of_range(name, "tol", "finite and greater than 0", show(f.tol)));
  return {};
}

DatasetResult<void> check_multilevel(const MultilevelParams& m, const Namer& name) {
  if (auto r = check_force(m.force, name); !r) return r;
  if (m.coarsen.max_levels > kMaxLevels) {
    return fail(out_of_range(name, "max_levels", fmt::format("at most {}", kMaxLevels),
                             std::to_string(m.coarsen.max_levels)));
  }
  // within accepts both ends, so the second test is needed to shut out 1: 0.99 passes, 1.0 does
  // not.
  if (!within(m.coarsen.min_shrink, 0.0, 1.0) || m.coarsen.min_shrink >= 1.0) {
    return fail(out_of_range(name, "min_shrink", "at least 0 and below 1", show(m.coarsen.min_shrink)));
  }
  if (!within(m.coarsen.storage_factor, 1.0, HUGE_VAL)) {
    return fail(out_of_range(name, "storage_factor", "finite and at least 1", show(m.coarsen.storage_factor)));
  }
  // Just NaN is refused here; infinite and negative values pass.
  if (std::isnan(m.schedule.level_work)) return fail(out_of_range(name, "level_work", "a number", "NaN"));
  // Equal limits are allowed, and the message names both fields because either may be the one to
  // change.
  if (m.schedule.min_iterations > m.schedule.max_iterations) {
    return fail(DatasetError::validation(fmt::format("{} ({}) must not exceed {} ({})", name("min_iterations"),
                                                     m.schedule.min_iterations, name("max_iterations"),
                                                     m.schedule.max_iterations)));
  }
  return {};
}

DatasetResult<void> check_snap(const SnapParams& s, const Namer& name) {
  if (s.epochs > kMaxEpochs)
    return fail(out_of_range(name, "epochs", fmt::format("at most {}", kMaxEpochs), std::to_string(s.epochs)));
  if (s.negatives > 1000) return fail(out_of_range(name, "negatives", "at most 1000", std::to_string(s.negatives)));
  // The limit applies when the chosen init carries a pivot count; otherwise there is nothing to
  // check.
  if (auto p = s.init.pivots(); p && *p > kMaxPivots) {
    return fail(out_of_range(name, "pivots", fmt::format("at most {}", kMaxPivots), std::to_string(*p)));
  }
  if (!within(s.alpha, 0.0, HUGE_VAL)) return fail(out_of_range(name, "alpha", "finite and at least 0", show(s.alpha)));
  if (!within(s.beta, 0.0, HUGE_VAL)) return fail(out_of_range(name, "beta", "finite and at least 0", show(s.beta)));
  if (!within(s.exaggeration, 0.0, HUGE_VAL)) {
    return fail(out_of_range(name, "exaggeration", "finite and at least 0", show(s.exaggeration)));
  }
  if (!within(s.exaggeration_share, 0.0, 1.0)) {
    return fail(out_of_range(name, "exaggeration_share", "between 0 and 1", show(s.exaggeration_share)));
  }
  if (!(std::isfinite(s.initial_step) && s.initial_step > 0.0)) {
    return fail(out_of_range(name, "initial_step", "finite and greater than 0", show(s.initial_step)));
  }
  return {};
}

}  // namespace

// The alternative is chosen by index because 1 and 2 both hold SnapParams, which a type alone
// could not tell apart. Imported gets the multilevel defaults, as does an id that matches no case.
AlgorithmParams AlgorithmParams::default_for(meta::AlgorithmId id) {
  switch (id) {
    case meta::AlgorithmId::SnapTfdp: return AlgorithmParams(std::in_place_index<1>, SnapParams{});
    case meta::AlgorithmId::GraphNe: return AlgorithmParams(std::in_place_index<2>, graph_ne_defaults());
    case meta::AlgorithmId::CommunityFirst: return AlgorithmParams(std::in_place_index<3>, CommunityParams{});
    case meta::AlgorithmId::Multilevel:
    case meta::AlgorithmId::Imported: break;
  }
  return AlgorithmParams(std::in_place_index<0>, MultilevelParams{});
}

LayoutParams LayoutParams::for_algorithm(meta::AlgorithmId id) {
  LayoutParams p;
  p.algorithm = AlgorithmParams::default_for(id);
  return p;
}

// Goes through text and parses it again, so the value has the same shape as the written form.
// widen_f32 is set here but not in serialize, so float fields may be written differently by the
// two. If the parse fails, a default-constructed value is returned instead of an error.
json::Value LayoutParams::to_json() const {
  json::WriteOptions opts{false, format::FloatStyle::json()};
  opts.widen_f32 = true;
  auto v = json::parse(json::to_text(*this, opts));
  return v ? std::move(*v) : json::Value();
}

void LayoutParams::serialize(std::string& out) const {
  out += json::to_text(*this, json::WriteOptions{false, format::FloatStyle::json()});
}

// A range failure is repackaged as a JSON error, so callers handle one error type and never
// receive parameters that parsed but are out of range.
Result<LayoutParams, json::Error> LayoutParams::from_text(std::string_view text) {
  auto p = json::from_text<LayoutParams>(text);
  if (!p) return p;
  if (auto ok = check_ranges(*p); !ok) return fail(json::Error::custom(ok.error().message()));
  return p;
}

// Covers both SNAP modes and returns null for the other algorithms. The pointer refers into this
// object and is invalid once algorithm changes its alternative.
const SnapParams* LayoutParams::snap() const {
  if (algorithm.index() == 1) return &std::get<1>(algorithm);
  if (algorithm.index() == 2) return &std::get<2>(algorithm);
  return nullptr;
}

// Reuses the const lookup; casting const away is valid because this object is itself not const
// here.
SnapParams* LayoutParams::snap() {
  return const_cast<SnapParams*>(static_cast<const LayoutParams*>(this)->snap());
}

DatasetResult<void> check_ranges(const LayoutParams& p, const FieldName& field_name) {
  const Namer name{field_name};
  if (p.small_component > kMaxSmallComponent) {
    return fail(out_of_range(name, "small_component", fmt::format("at most {}", kMaxSmallComponent),
                             std::to_string(p.small_component)));
  }
  // The last branch takes whatever is left to be index 3. A new alternative needs its own branch
  // before it, or std::get<3> throws std::bad_variant_access.
  if (p.algorithm.index() == 0) {
    if (auto r = check_multilevel(std::get<0>(p.algorithm), name); !r) return r;
  } else if (const SnapParams* s = p.snap()) {
    if (auto r = check_snap(*s, name); !r) return r;
  } else {
    const CommunityParams& c = std::get<3>(p.algorithm);
    // Zero lies within the closed range, so it is excluded separately.
    if (!within(c.spread, 0.0, HUGE_VAL) || c.spread == 0.0f) {
      return fail(out_of_range(name, "spread", "finite and greater than 0", show(c.spread)));
    }
    if (c.sgd_epochs > kMaxEpochs) {
      return fail(out_of_range(name, "sgd_epochs", fmt::format("at most {}", kMaxEpochs), std::to_string(c.sgd_epochs)));
    }
    if (!within(c.radial_strength, 0.0, 1.0)) {
      return fail(out_of_range(name, "radial_strength", "between 0 and 1", show(c.radial_strength)));
    }
  }
  // Checked for every algorithm. Zero is allowed and makes reinsert put each leaf right on its
  // anchor.
  if (!within(p.fringe.leaf_spacing, 0.0, HUGE_VAL)) {
    return fail(out_of_range(name, "leaf_spacing", "finite and at least 0", show(p.fringe.leaf_spacing)));
  }
  // Both anchors are optional, and an absent one passes without a check.
  if (p.anchor && !within(p.anchor->weight, 0.0, 1.0)) {
    return fail(out_of_range(name, "weight", "between 0 and 1", show(p.anchor->weight)));
  }
  if (p.category_anchor && !within(p.category_anchor->strength, 0.0, 1.0)) {
    return fail(out_of_range(name, "strength", "between 0 and 1", show(p.category_anchor->strength)));
  }
  return {};
}

}  // namespace zorva::layout
