#include "zorva/analysis/registry.h"

#include <fmt/core.h>

#include <array>

#include "centrality/betweenness.h"
#include "centrality/closeness.h"
#include "centrality/clustering.h"
#include "centrality/degree.h"
#include "centrality/dist.h"
#include "centrality/eigenvector.h"
#include "centrality/hits.h"
#include "centrality/hyperball.h"
#include "centrality/katz.h"
#include "centrality/pagerank.h"
#include "centrality/ppr.h"
#include "community/infomap.h"
#include "community/leiden_engine.h"
#include "community/louvain.h"
#include "community/roles.h"
#include "embedding/cands.h"
#include "embedding/fastrp.h"
#include "zorva/analysis/run.h"
#include "structure/bowtie.h"
#include "zorva/analysis/structure/components.h"
#include "structure/condensation.h"
#include "structure/cores.h"
#include "zorva/analysis/structure/decompose.h"
#include "zorva/store/dataset.h"
#include "structure/densest.h"
#include "structure/klcore.h"
#include "structure/maglap.h"
#include "structure/null.h"
#include "structure/oddball.h"
#include "structure/reciprocity.h"
#include "structure/triads.h"
#include "structure/truss.h"
#include "temporal/temporal.h"

namespace zorva::analysis::registry {

namespace {

// The catalog, in registry order; each analysis describes itself beside its run.
constinit const AnalysisInterface* const kAnalyses[] = {
    &degree::kInterface,
    &dist::kInterface,
    &decompose::kInterface,
    &components::kWcc,
    &components::kScc,
    &bowtie::kInterface,
    &condensation::kInterface,
    &reciprocity::kInterface,
    &cores::kInterface,
    &klcore::kInterface,
    &pagerank::kInterface,
    &ppr::kInterface,
    &hits::kInterface,
    &katz::kInterface,
    &eigenvector::kInterface,
    &hyperball::kInterface,
    &closeness::kInterface,
    &betweenness::kInterface,
    &centrality::kClustering,
    &truss::kInterface,
    &densest::kInterface,
    &triads::kInterface,
    &fastrp::kInterface,
    &cands::kInterface,
    &oddball::kInterface,
    &temporal::kInterface,
    &maglap::kInterface,
    &leiden::kLeiden,
    &leiden::kLadder,
    &leiden::kStability,
    &infomap::kInterface,
    &roles::kInterface,
    &mixing::kInterface,
    &louvain::kInterface,
    &null::kInterface,
};

}  // namespace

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

std::span<const AnalysisInterface* const> all() { return kAnalyses; }

std::string known_names() {
  std::string out;
  for (const auto* a : all()) {
    if (!out.empty()) out += ", ";
    out += a->name;
  }
  return out;
}

const AnalysisInterface* find_analysis(std::string_view name) {
  for (const auto* a : all())
    if (a->name == name) return a;
  return nullptr;
}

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

DatasetResult<void> check_features(const AnalysisInterface& analysis, const store::dataset::Dataset& ds) {
  if (auto missing = missing_features(analysis, ds))
    return fail(DatasetError::unsupported(fmt::format("`{}` {}", analysis.name, *missing)));
  return {};
}

DatasetError not_available(std::string_view name) {
  return DatasetError::unsupported(fmt::format("`{}` is not available in this build", name));
}

}  // namespace zorva::analysis::registry
