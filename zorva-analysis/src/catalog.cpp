// The registry's catalog: every analysis in registry order. It is the one file of the
// framework that names the analyses, each of which describes itself beside its run.
#include "zorva/analysis/registry.h"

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
#include "structure/bowtie.h"
#include "zorva/analysis/structure/components.h"
#include "structure/condensation.h"
#include "structure/cores.h"
#include "zorva/analysis/structure/decompose.h"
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

std::span<const AnalysisInterface* const> all() { return kAnalyses; }

}  // namespace zorva::analysis::registry
