// Nodes like one node in the stored "fastrp" embedding, and two-hop link candidates.
#include <fmt/format.h>

#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"

namespace zorva::workbench::jobs {

namespace {

constexpr std::string_view kEmbedding = "fastrp";
constexpr std::uint64_t kLinkBudget = 50'000'000;

// The nearest-neighbour index of a dataset as the window caches it: the index, or the
// knowledge that the embedding has none, for the embedding of that checksum. A new run of
// the embedding leaves the cached index describing other vectors.
struct CachedIndex {
  std::uint64_t embedding = 0;
  std::optional<analysis::similar::HnswIndex> index;
};

// What community_codes holds: a copy of the scene's codes, else the stored column's copy
// and the codes made from it.
std::uint64_t codes_bytes(const SimilarInput& input) {
  if (input.codes) return input.codes->size() * sizeof(std::uint32_t);
  const store::dataset::Dataset& ds = *input.dataset;
  auto meta = analysis::result::open_meta(ds, "leiden");
  const auto* column = meta ? analysis::result::find_column(*meta, std::nullopt) : nullptr;
  if (!column) return 0;
  return analysis::result::opened_bytes(*column) + ds.node_count() * sizeof(std::uint32_t);
}

// The scene's grouping, else the first column of the stored "leiden" result when it holds
// group numbers; none otherwise.
std::optional<std::vector<std::uint32_t>> community_codes(const SimilarInput& input) {
  if (input.codes) return *input.codes;
  auto column = analysis::result::open_column(*input.dataset, "leiden", std::nullopt);
  if (!column) return std::nullopt;
  return analysis::column::to_u32_codes(column->data);
}

}  // namespace

DatasetResult<JobMessage> nearest_neighbours(const SimilarInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "nearest neighbours in the embedding");
  const store::dataset::Dataset& ds = *input.dataset;
  auto embedding = analysis::embedding::read_index(ds, kEmbedding);
  if (!embedding) return fail(std::move(embedding.error()));
  if (input.node >= embedding->nodes())
    return fail(DatasetError::validation(fmt::format("node {} has no row in the embedding `{}`", input.node, kEmbedding)));
  auto held = admit_job_memory(input.budget, codes_bytes(input),
                               fmt::format("the nodes like node {} among {} nodes", input.node, ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  std::shared_ptr<const CachedIndex> cached = std::static_pointer_cast<const CachedIndex>(input.cached_index);
  if (cached && cached->embedding != embedding->fingerprint()) cached.reset();
  if (!cached) {
    auto opened = analysis::similar::open_hnsw(ds, *embedding, held->budget);
    if (!opened) return fail(std::move(opened.error()));
    auto fresh = std::make_shared<CachedIndex>();
    fresh->embedding = embedding->fingerprint();
    fresh->index = std::move(*opened);
    cached = std::move(fresh);
  }
  const auto codes = community_codes(input);
  std::optional<std::span<const std::uint32_t>> groups;
  if (codes) groups = std::span<const std::uint32_t>(*codes);
  const auto* hnsw = cached->index ? &*cached->index : nullptr;
  analysis::similar::NearestResult found =
      analysis::similar::nearest(ds, *embedding, hnsw, input.node, input.count, groups);
  auto result = std::make_shared<SimilarResult>();
  result->node = input.node;
  for (const auto& r : found.rows)
    result->rows.push_back({r.node, r.similarity, r.shared_neighbours, r.same_community});
  result->ties = found.top_ties;
  result->approximate = found.approximate;
  result->dataset_id = input.dataset_id;
  result->embedding = std::move(cached);
  return JobMessage{msg::SimilarNodes{std::move(result)}};
}

DatasetResult<JobMessage> two_hop_candidates(const SuggestInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "two-hop candidates (Adamic–Adar)");
  auto held = admit_job_memory(input.budget, analysis::query::two_hop_bytes(*input.dataset, input.node, kLinkBudget),
                               fmt::format("the link candidates of node {}", input.node));
  if (!held) return fail(std::move(held.error()));
  auto found = analysis::query::two_hop_candidates(*input.dataset, input.node, input.count, kLinkBudget);
  if (!found) return fail(std::move(found.error()));
  auto result = std::make_shared<SuggestedResult>();
  for (const auto& c : found->candidates)
    result->rows.push_back({c.node, c.adamic_adar, c.resource_allocation, c.common});
  result->truncated = found->truncated;
  return JobMessage{msg::SuggestedLinks{input.node, std::move(result), input.dataset}};
}

}  // namespace zorva::workbench::jobs
