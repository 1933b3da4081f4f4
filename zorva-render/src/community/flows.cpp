/*
 * Counts how edges run between attribute buckets and community buckets, filling two matrices in
 * one pass: source attribute by target community, and source community by target attribute. Both
 * classifications are first flattened into one bucket per node and the edge range is checked
 * against those arrays; only then do the parallel tasks index them without further checks. Each
 * thread counts into its own pair of matrices, and these are summed at the end, so the totals do
 * not depend on scheduling.
 */
#include "zorva/render/community/flows.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "zorva/store/dataset.h"


namespace zorva::render::community {
namespace {

DatasetError invalid(std::string message) { return DatasetError::validation(std::move(message)); }

// Per-node bucket, so each edge costs two array reads per matrix instead of map lookups.
DatasetResult<std::vector<std::uint32_t>> buckets_of_nodes(const Classification& c, std::string_view what) {
  // Zero has to be refused first: the fallback bucket below is buckets - 1, which would wrap
  // around.
  if (c.buckets == 0) return tl::unexpected(invalid(fmt::format("the {} classification has no buckets", what)));
  if (c.buckets > 0xFFFFFFFFull)
    return tl::unexpected(invalid(fmt::format("the {} classification has {} buckets", what, c.buckets)));
  for (const auto& [code, bucket] : c.bucket_of)
    if (bucket >= c.buckets)
      return tl::unexpected(invalid(
          fmt::format("the {} classification maps code {} to bucket {} of {}", what, code, bucket, c.buckets)));
  // Codes without a mapping fall into the last bucket: with 4 buckets and the map {7: 0, 9: 1},
  // code 5 lands in bucket 3.
  const auto rest = static_cast<std::uint32_t>(c.buckets - 1);
  std::vector<std::uint32_t> out(c.codes.size(), rest);
  if (c.bucket_of.empty()) return out;
  // Codes repeat heavily: remember the last lookup.
  std::uint32_t last_code = 0, last_bucket = rest;
  // A flag rather than a sentinel code, since the first node may carry any 32-bit value, 0
  // included.
  bool have_last = false;
  for (std::size_t v = 0; v < c.codes.size(); ++v) {
    const std::uint32_t code = c.codes[v];
    if (!have_last || code != last_code) {
      const auto it = c.bucket_of.find(code);
      last_bucket = it == c.bucket_of.end() ? rest : static_cast<std::uint32_t>(it->second);
      last_code = code;
      have_last = true;
    }
    out[v] = last_bucket;
  }
  return out;
}

struct Partial {
  std::vector<std::uint64_t> sa, sc;
};

}  // namespace

DatasetResult<Flows> count_flows(const store::dataset::Dataset& dataset, const Classification& attribute,
                                 const Classification& community, std::uint64_t start, std::uint64_t end,
                                 std::uint64_t min_piece, const budget::SharedBudget& budget) {
  return count_flows(dataset.src.values(), dataset.dst.values(), attribute, community, start, end, min_piece,
                     budget);
}

DatasetResult<Flows> count_flows(std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                 const Classification& attribute, const Classification& community,
                                 std::uint64_t start, std::uint64_t end, std::uint64_t min_piece,
                                 const budget::SharedBudget& budget) {
  const std::uint64_t edges = std::min(sources.size(), targets.size());
  // The range is half-open; start == end passes and yields matrices of zeros.
  if (start > end || end > edges)
    return tl::unexpected(invalid(fmt::format("edge range {}..{} is outside the {} edges", start, end, edges)));
  const std::uint64_t na = attribute.buckets, nb = community.buckets;
  auto a_of = buckets_of_nodes(attribute, "attribute");
  if (!a_of) return tl::unexpected(a_of.error());
  auto b_of = buckets_of_nodes(community, "community");
  if (!b_of) return tl::unexpected(b_of.error());
  if (na * nb / nb != na || na * nb > (1ull << 32))
    return tl::unexpected(DatasetError::limit(fmt::format("{} x {} flow buckets are too many", na, nb)));

  // TBB needs a positive grain size, so a min_piece of 0 becomes 1.
  const std::uint64_t piece = std::max<std::uint64_t>(min_piece, 1);
  const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::uint64_t pieces = std::min((end - start) / piece + 1, threads);
  // Two matrices of 8-byte counts take 16 bytes a cell, and the extra set is the summed result: 3
  // pieces over 2 x 3 buckets reserve 4 * 6 * 16 = 384 bytes.
  auto reservation = budget::MemoryBudget::admit(budget, (pieces + 1) * na * nb * 16, "attribute flows");
  if (!reservation) return tl::unexpected(reservation.error());

  const std::vector<std::uint32_t>& av = *a_of;
  const std::vector<std::uint32_t>& bv = *b_of;
  // A node needs a bucket in both classifications, so the shorter one sets the bound.
  const std::uint64_t limit = std::min(av.size(), bv.size());
  bool out_of_range = false;
  for (std::uint64_t e = start; e < end && !out_of_range; ++e)
    out_of_range = sources[e] >= limit || targets[e] >= limit;
  if (out_of_range)
    return tl::unexpected(invalid(fmt::format("an edge names a node beyond the {} classified nodes", limit)));

  const std::size_t cells = static_cast<std::size_t>(na * nb);
  tbb::enumerable_thread_specific<Partial> partial([&] { return Partial{std::vector<std::uint64_t>(cells, 0),
                                                                        std::vector<std::uint64_t>(cells, 0)}; });
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(start, end, piece), [&](const auto& range) {
    Partial& p = partial.local();
    for (std::uint64_t e = range.begin(); e != range.end(); ++e) {
      const std::uint32_t s = sources[e], t = targets[e];
      // Rows are the source's bucket, columns the target's, so the row width differs: nb here, na
      // below. With na = 3, nb = 2, a source in attribute 1 and community 1 and a target in
      // attribute 2 and community 0 hit sa[1 * 2 + 0] = sa[2] and sc[1 * 3 + 2] = sc[5].
      ++p.sa[av[s] * nb + bv[t]];
      ++p.sc[bv[s] * na + av[t]];
    }
  });
  Flows flows{na, nb, std::vector<std::uint64_t>(cells, 0), std::vector<std::uint64_t>(cells, 0)};
  for (const Partial& p : partial)
    for (std::size_t i = 0; i < cells; ++i) {
      flows.source_attribute[i] += p.sa[i];
      flows.source_community[i] += p.sc[i];
    }
  return flows;
}

}  // namespace zorva::render::community
