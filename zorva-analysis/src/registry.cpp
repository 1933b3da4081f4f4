#include "zorva/analysis/registry.h"

#include <fmt/format.h>

#include <array>

#include "zorva/analysis/centrality/betweenness.h"
#include "zorva/analysis/centrality/closeness.h"
#include "zorva/analysis/centrality/clustering.h"
#include "zorva/analysis/centrality/degree.h"
#include "zorva/analysis/centrality/dist.h"
#include "zorva/analysis/centrality/eigenvector.h"
#include "zorva/analysis/centrality/hits.h"
#include "zorva/analysis/centrality/hyperball.h"
#include "zorva/analysis/centrality/katz.h"
#include "zorva/analysis/centrality/pagerank.h"
#include "zorva/analysis/centrality/ppr.h"
#include "zorva/analysis/community/infomap.h"
#include "zorva/analysis/community/leiden.h"
#include "zorva/analysis/community/louvain.h"
#include "zorva/analysis/community/roles.h"
#include "zorva/analysis/embedding/cands.h"
#include "zorva/analysis/embedding/fastrp.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/bowtie.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/analysis/structure/condensation.h"
#include "zorva/analysis/structure/cores.h"
#include "zorva/analysis/structure/decompose.h"
#include "zorva/analysis/structure/densest.h"
#include "zorva/analysis/structure/klcore.h"
#include "zorva/analysis/structure/maglap.h"
#include "zorva/analysis/structure/null.h"
#include "zorva/analysis/structure/oddball.h"
#include "zorva/analysis/structure/reciprocity.h"
#include "zorva/analysis/structure/triads.h"
#include "zorva/analysis/structure/truss.h"
#include "zorva/analysis/temporal/temporal.h"

namespace zorva::analysis::registry {

namespace {

constexpr GraphFeature kDirected[] = {GraphFeature::Directed};
constexpr GraphFeature kTime[] = {GraphFeature::TimeRole};
constexpr std::string_view kFastrp[] = {"fastrp"};

struct Entry {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::span<const GraphFeature> features;
  bool standard;
  bool experimental;
  std::span<const std::string_view> prerequisites;
};

// The catalog, in registry order.
constexpr Entry kCatalog[] = {
    {"degree", "Degree",
     "Out- and in-degree (edge counts, loops once each way) and, with a weight role, strength",
     {}, true, false, {}},
    {"dist", "Degree distributions",
     "CCDFs of degree (and strength) with maximum-likelihood power-law, log-normal and cutoff fits and likelihood-ratio verdicts",
     {}, true, false, {}},
    {"decompose", "Core / fringe",
     "Source/sink/transit roles, the in>0∧out>0 core, the 2-core, leaves by hub, and connector groups with identical neighbour sets",
     {}, true, false, {}},
    {"wcc", "Weak components",
     "Weakly connected components (direction ignored), by decreasing size",
     {}, true, false, {}},
    {"scc", "Strong components",
     "Strongly connected components, by decreasing size (weak components when undirected)",
     {}, true, false, {}},
    {"bowtie", "Bow-tie",
     "Giant strongly connected component, what feeds it (IN), what it feeds (OUT), tendrils, tubes and the rest, with hop distance to the giant component",
     kDirected, true, false, {}},
    {"condensation", "Condensation depth",
     "Position in the DAG of strongly connected components: longest path from a source component (depth) and to a sink component (height)",
     kDirected, false, false, {}},
    {"reciprocity", "Reciprocity",
     "Share of links returned, globally as Garlaschelli–Loffredo ρ (corrected for density) and per node",
     kDirected, true, false, {}},
    {"cores", "k-cores and onion layers",
     "Core number (largest k with the node in the k-core) and onion layer of the symmetric projection; filter `analysis:cores >= k` shows the k-core",
     {}, true, false, {}},
    {"klcore", "Directed (k,l)-cores",
     "Membership of the directed (k,l)-core (≥k in-neighbours and ≥l out-neighbours inside it), and the frontier: the largest l for each k",
     kDirected, false, false, {}},
    {"pagerank", "PageRank",
     "Stationary visit probability of a random walk with teleportation",
     {}, true, false, {}},
    {"ppr", "Personalised PageRank",
     "Where random walks from the seed nodes end up (forward: where their flow goes; reverse: what feeds them), by local push touching only the neighbourhood",
     {}, false, false, {}},
    {"hits", "HITS hubs and authorities",
     "Authorities are pointed to by good hubs, hubs point to good authorities; optionally computed within each group of a partition (edges between groups ignored)",
     kDirected, false, false, {}},
    {"katz", "Katz centrality",
     "Walks of every length arriving at a node, each step damped by α (below 1/λmax); stays meaningful on near-acyclic graphs where eigenvector centrality degenerates",
     {}, false, false, {}},
    {"eigenvector", "Eigenvector centrality",
     "Principal eigenvector of the adjacency matrix by power iteration (in-edges when directed, as networkx); scores are zero outside the dominant component",
     {}, false, false, {}},
    {"hyperball", "Distances and harmonic centrality",
     "Ball sizes per node: harmonic centrality, h-hop and total reach, the distance distribution and the effective diameter. Exact (a breadth-first search from every node) on small graphs; HyperBall estimates on large ones (per-node relative error about 1.04/√registers)",
     {}, false, false, {}},
    {"closeness", "Closeness centrality",
     "Inverse mean hop distance to the nodes that reach a node, scaled by the share it is reached from (Wasserman–Faust, as networkx); exact on small graphs, pivot-sampled on large ones",
     {}, false, false, {}},
    {"betweenness", "Betweenness (KADABRA)",
     "Normalised betweenness estimated by adaptive shortest-path sampling: every node within ε of its true value with probability 1 − δ. Directed graphs follow edge direction. Restrict with --scope (e.g. the core) on very large graphs",
     {}, false, false, {}},
    {"clustering", "Clustering coefficient",
     "Local clustering coefficient (share of a node's neighbour pairs that are linked) on the undirected simple projection, with average clustering and transitivity",
     {}, false, false, {}},
    {"truss", "k-truss",
     "Truss number of every edge (largest k with the edge in a subgraph where each edge closes ≥ k−2 triangles) and of every node (its highest edge), on the symmetric projection",
     {}, false, false, {}},
    {"densest", "Densest subgraph",
     "Greedy++ densest subgraph of the symmetric projection (|E|/|V|), and for directed graphs the [x,y]-core with the largest x·y (sources S, targets T; |E(S,T)|/√(|S||T|), a 2-approximation)",
     {}, false, false, {}},
    {"triads", "Triad census",
     "Counts of the 16 directed triad classes: exact up to `exact-limit` edges, else wedge sampling with standard errors; `null=R` adds z-scores against R degree-preserving replicas (exact mode). Use --scope to restrict to a core",
     {}, false, false, {}},
    {"fastrp", "FastRP embedding",
     "Node embeddings by fast random projection over the symmetric projection (k hops), stored as an f16 matrix for similarity search (`similar`, Find similar)",
     {}, false, false, {}},
    {"cands", "Correct & Smooth labels",
     "Predict a categorical node property where it is missing: nearest class centroid on the FastRP embedding, then residual correction and smoothing over the graph. Reports held-out accuracy of the base and final predictions",
     {}, false, false, kFastrp},
    {"oddball", "Egonet outliers (OddBall)",
     "Egonet size and edge count per node, the fitted power law E ≈ C·N^β, and each node's departure from it (stars and near-cliques score high); plot ego_nodes against ego_edges on log axes in Charts",
     {}, false, false, {}},
    {"temporal", "Temporal analytics",
     "Time slices (`slice=7d`): per-slice metrics and Leiden communities, community births, deaths, merges and splits with bootstrap significance, rising nodes, change points, MIDAS-R edge anomaly scores and a check of how much time order constrains paths",
     kTime, false, false, {}},
    {"maglap", "Magnetic Laplacian (experimental)",
     "Lowest eigenvectors of the magnetic Laplacian (charge q): a direction-aware spectral embedding. Experimental prototype, up to 100 000 nodes; scope it to a core",
     kDirected, false, true, {}},
    {"leiden", "Leiden communities",
     "Parallel Leiden on the symmetric projection: well-connected communities by modularity or CPM, with the hierarchy of passes and a quality panel",
     {}, true, false, {}},
    {"leiden_ladder", "Leiden resolution ladder",
     "Leiden at a series of resolutions: one partition per γ, with community counts, quality and the agreement (NMI) between neighbouring rungs",
     {}, false, false, {}},
    {"leiden_stability", "Leiden seed stability",
     "Leiden with several seeds: agreement between runs (NMI), the most typical run as a consensus partition, and per node the share of runs that agree with it",
     {}, false, false, {}},
    {"infomap", "Infomap (map equation)",
     "Modules of directed flow by the two-level map equation with teleportation, comparable with Leiden; capped at `max-nodes` (use --scope decompose/core on large graphs) and a time budget",
     {}, false, false, {}},
    {"roles", "Participation roles",
     "Guimerà–Amaral roles from within-group degree z and participation coefficient (in, out and both), and participation over a categorical attribute",
     {}, false, false, {}},
    {"mixing", "Mixing and assortativity",
     "Group × group edge counts against the degree-corrected expectation, Newman's assortativity, and local assortativity per node",
     {}, false, false, {}},
    {"louvain", "Louvain communities",
     "Modularity communities on the symmetric projection (sequential Louvain; Leiden is faster and guarantees connected communities)",
     {}, false, false, {}},
    {"null", "Null-model z-scores",
     "Reciprocity, degree assortativity, rich-club density, modularity of a partition and (optionally) transitivity against degree-preserving randomised replicas",
     {}, false, false, {}},
};
static_assert(std::size(kCatalog) == 35);

// The analyses built into this program: their parameter lists and runs.
struct Built {
  std::string_view name;
  std::vector<ParamSpec> (*params)();
  RunFn run;
};
const Built kBuilt[] = {
    {"degree", nullptr, &degree::run},
    {"wcc", nullptr, &components::run_wcc},
    {"scc", nullptr, &components::run_scc},
    {"bowtie", nullptr, &bowtie::run},
    {"condensation", nullptr, &condensation::run},
    {"reciprocity", nullptr, &reciprocity::run},
    {"cores", nullptr, &cores::run},
    {"klcore", &klcore::params, &klcore::run},
    {"densest", &densest::params, &densest::run},
    {"decompose", &decompose::params, &decompose::run},
    {"leiden", &leiden::leiden_params, &leiden::leiden_run},
    {"leiden_ladder", &leiden::ladder_params, &leiden::ladder_run},
    {"leiden_stability", &leiden::stability_params, &leiden::stability_run},
    {"louvain", &louvain::params, &louvain::run},
    {"infomap", &infomap::params, &infomap::run},
    {"roles", &roles::params, &roles::run},
    {"mixing", &mixing::params, &mixing::run},
    {"temporal", &temporal::params, &temporal::run},
    {"clustering", &centrality::clustering_params, &centrality::clustering},
    {"truss", nullptr, &truss::run},
    {"triads", &triads::params, &triads::run},
    {"null", &null::params, &null::run},
    {"oddball", nullptr, &oddball::run},
    {"maglap", &maglap::params, &maglap::run},
    {"fastrp", &fastrp::params, &fastrp::run},
    {"cands", &cands::params, &cands::run},
    {"dist", &dist::params, &dist::run},
    {"pagerank", &pagerank::params, &pagerank::run},
    {"ppr", &ppr::params, &ppr::run},
    {"hits", &hits::params, &hits::run},
    {"katz", &katz::params, &katz::run},
    {"eigenvector", &eigenvector::params, &eigenvector::run},
    {"closeness", &closeness::params, &closeness::run},
    {"hyperball", &hyperball::params, &hyperball::run},
    {"betweenness", &betweenness::params, &betweenness::run},
};

const std::array<AnalysisInterface, 35> kAnalyses = [] {
  std::array<AnalysisInterface, 35> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Entry& e = kCatalog[i];
    out[i] = AnalysisInterface{e.name, e.title, e.description, nullptr, e.prerequisites, e.features,
                               e.standard, e.experimental, nullptr};
    for (const Built& b : kBuilt)
      if (b.name == e.name) {
        out[i].param_list = b.params;
        out[i].run_fn = b.run;
      }
  }
  return out;
}();

const std::array<const AnalysisInterface*, 35> kPointers = [] {
  std::array<const AnalysisInterface*, 35> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = &kAnalyses[i];
  return out;
}();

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

std::span<const AnalysisInterface* const> all() { return kPointers; }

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
