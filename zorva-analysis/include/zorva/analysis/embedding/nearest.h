#pragma once
// Nearest-node search over a stored embedding: the nodes whose vectors are most like one
// node's, from the HNSW index kept beside the embedding when it was built from this very
// embedding (hnsw.json records the dataset revision and the embedding's fingerprint), or
// from an exact parallel scan otherwise; and the builder of that index.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::similar {

using HnswIndex = hnsw::Index;

inline constexpr std::string_view kHnswBase = "hnsw";
inline constexpr std::uint64_t kDefaultM = 16, kDefaultEf = 200;

// Whether a row's node is in the searched node's group; unknown when no group codes were given.
enum class SameGroup : std::uint8_t { Same, Different, Unknown };
// Its word in the tables that list similar nodes: "yes", "no" or "-".
const char* same_group_text(SameGroup same);

struct NearestRow {
  std::uint32_t node = 0;
  float similarity = 0.0f;
  std::uint32_t shared_neighbours = 0;
  SameGroup same_community = SameGroup::Unknown;
  friend bool operator==(const NearestRow&, const NearestRow&) = default;
};

struct NearestResult {
  std::vector<NearestRow> rows;  // most similar first
  std::uint64_t top_ties = 0;    // rows within 0.001 of the first, the first included
  bool approximate = false;      // the HNSW index answered
};

// The index stored beside `index` (read from one version of its folder): none when there
// is no readable hnsw.json, or it was written for another dataset revision, for other
// vectors than `index`'s, or without the checksums of its dump; a format error for an
// hnsw.json that is not JSON or a dump file whose checksum differs from the one recorded
// (naming the file); "HNSW load: {}" for a dump that cannot be read. The dump read and the
// index made from it are admitted against `memory` first.
DatasetResult<std::optional<HnswIndex>> open_hnsw(const store::dataset::Dataset& dataset,
                                                  const embedding::EmbeddingIndex& index,
                                                  const budget::SharedBudget& memory = budget::MemoryBudget::make_available());

// (node, similarity) of the k nodes whose rows have the highest positive dot product with
// node's row, highest first, equal similarities by smaller node; none for an all-zero row.
std::vector<std::pair<std::uint32_t, float>> exact_nearest(const embedding::EmbeddingIndex& index, std::uint32_t node,
                                                           std::uint64_t k);

// Hits of the index as (node, 1 - distance), in hit order.
std::vector<std::pair<std::uint32_t, float>> similarities(std::span<const hnsw::Hit> hits);
// One row per (node, similarity): neighbours shared with q on the stored symmetric
// projection, and whether the group codes agree.
std::vector<NearestRow> hit_details(std::span<const std::pair<std::uint32_t, float>> hits, std::uint32_t q,
                                    const store::dataset::Dataset& dataset,
                                    std::optional<std::span<const std::uint32_t>> groups);

// The k nodes most like `node` (below index.nodes()), through hnsw when given and it holds
// the node; the exact scan answers for a node the index was not built over. Never fails.
NearestResult nearest(const store::dataset::Dataset& dataset, const embedding::EmbeddingIndex& index,
                      const HnswIndex* hnsw, std::uint32_t node, std::uint64_t k,
                      std::optional<std::span<const std::uint32_t>> communities);

// Builds the index over the rows of the selected nodes (every node without a selection;
// all-zero rows are left out: they are like nothing), stores it (store_index) and returns
// the number of points. The rows copied and the index are admitted against `budget`
// before they are held.
DatasetResult<std::uint64_t> build_hnsw_index(const store::dataset::Dataset& dataset,
                                              const embedding::EmbeddingIndex& index,
                                              std::optional<std::span<const std::uint8_t>> selection, std::uint64_t m,
                                              std::uint64_t ef,
                                              const budget::SharedBudget& budget = budget::MemoryBudget::make_available());
// Writes the dump and hnsw.json (with the checksums of the dump and of the embedding)
// into a staging copy of the embedding's folder and swaps it in whole: a reader finds the
// earlier index or the new one, never a mix, and a failed or killed build leaves the
// earlier one as it was.
DatasetResult<void> store_index(const store::dataset::Dataset& dataset, const embedding::EmbeddingIndex& index,
                                const HnswIndex& built);

// The full check of every stored embedding and its index, for `verify`: a name readers
// accept, meta.json readable and of this dataset revision, embedding.u16 whole (checksum
// included) and as large as its meta says, one row per node, no
// other file than the index's own, and an index that hnsw.json describes read as
// open_hnsw reads it (its dump's checksums, then every record). The number of embeddings
// checked, or the first fault, naming its file. Each index read is admitted against `memory`.
DatasetResult<std::uint64_t> verify_indexes(const store::dataset::Dataset& dataset,
                                            const budget::SharedBudget& memory = budget::MemoryBudget::make_available());

}  // namespace zorva::analysis::similar
