/*
 * Looks up analyses by name and explains why one cannot run on a dataset. The feature checks
 * compare what an analysis requires with what the dataset declares and holds, and join the gaps
 * into one message; check_features turns that message into an error. An analysis without a run
 * function answers with the not_available error.
 */
#include "zorva/analysis/registry.h"

#include <fmt/core.h>

#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::registry {

std::string_view needed_text(GraphFeature f) {
  switch (f) {
    case GraphFeature::Directed: return "a directed graph";
    case GraphFeature::WeightRole: return "a weight role";
    case GraphFeature::TimeRole: return "a time role";
    case GraphFeature::EdgeTypeRole: return "an edge-type role";
  }
  return {};
}

std::string_view dataset_text(GraphFeature f) {
  return f == GraphFeature::Directed ? "this graph is undirected" : "this dataset declares none";
}

// A role counts only when the manifest declares it and the dataset also holds its column; either
// one alone is reported as missing.
bool has_feature(const store::dataset::Dataset& ds, GraphFeature f) {
  const auto& roles = ds.manifest.edge_semantics;
  switch (f) {
    case GraphFeature::Directed: return ds.directed();
    case GraphFeature::WeightRole: return roles.weight.has_value() && ds.weight.has_value();
    case GraphFeature::TimeRole: return roles.time.has_value() && ds.t0.has_value();
    case GraphFeature::EdgeTypeRole: return roles.type.has_value() && ds.etype.has_value();
  }
  return false;
}

DatasetResult<result::AnalysisResult> AnalysisInterface::run(const RunContext& ctx) const {
  if (!run_fn) return fail(not_available(name));
  return run_fn(ctx);
}

std::string known_names() {
  std::string out;
  for (const auto* a : all()) {
    if (!out.empty()) out += ", ";
    out += a->name;
  }
  return out;
}

// The match is exact, case included, and the result is null when no name fits.
const AnalysisInterface* find_analysis(std::string_view name) {
  for (const auto* a : all())
    if (a->name == name) return a;
  return nullptr;
}

// Nothing returned means that all required features are there. For an undirected dataset without
// weights, an analysis needing both gives "needs a directed graph and a weight role; this graph is
// undirected, this dataset declares none".
std::optional<std::string> missing_features(const AnalysisInterface& analysis, const store::dataset::Dataset& ds) {
  std::string needed, have;
  for (GraphFeature f : analysis.required_features) {
    if (has_feature(ds, f)) continue;
    if (!needed.empty()) {
      needed += " and ";
      have += ", ";
    }
    needed += needed_text(f);
    have += dataset_text(f);
  }
  if (needed.empty()) return std::nullopt;
  return fmt::format("needs {}; {}", needed, have);
}

// Reads the parameter specs alone, not values given for a run. Each example part begins with its
// own space, so it can follow the analysis name directly: parameters a and b give "a=… b=…" after
// the name.
std::optional<std::string> missing_values(const AnalysisInterface& analysis) {
  std::string names, example;
  for (const ParamSpec& p : analysis.params()) {
    if (!p.needs_value) continue;
    names += fmt::format("{}`{}` ({})", names.empty() ? "" : " and ", p.name, p.help);
    example += fmt::format(" {}=\u2026", p.name);
  }
  if (names.empty()) return std::nullopt;
  return fmt::format("needs a value for {}: run it from a script, e.g. `analyze {}{}`", names, analysis.name, example);
}

// The message from missing_features starts with a verb, so the analysis name is put in front as
// its subject.
DatasetResult<void> check_features(const AnalysisInterface& analysis, const store::dataset::Dataset& ds) {
  if (auto missing = missing_features(analysis, ds))
    return fail(DatasetError::unsupported(fmt::format("`{}` {}", analysis.name, *missing)));
  return {};
}

DatasetError not_available(std::string_view name) {
  return DatasetError::unsupported(fmt::format("`{}` is not available in this build", name));
}

}  // namespace zorva::analysis::registry
