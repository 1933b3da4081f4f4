#pragma once
// Stored embeddings: the folder derived/index/<name> of a bundle with the vectors as one
// typed array of half-precision values (embedding.u16, one row of `dim` values per node)
// and their description (meta.json). A new embedding is built in a staging folder and
// swapped in whole, so a reader that has the old file mapped keeps a valid file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/store/array.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::embedding {

struct EmbeddingMeta {
  std::string name;
  std::string dataset_id;
  std::uint64_t dim = 0;
  std::uint64_t nodes = 0;
  std::string method;
  json::Value params;
  friend bool operator==(const EmbeddingMeta&, const EmbeddingMeta&) = default;
};
constexpr auto describe(json::Tag<EmbeddingMeta>) {
  using R = EmbeddingMeta;
  return json::record<R>("EmbeddingMeta", json::field("name", &R::name, "the index name"),
                         json::field("dataset_id", &R::dataset_id, "the dataset revision the vectors belong to"),
                         json::field("dim", &R::dim, "values per row"),
                         json::field("nodes", &R::nodes, "number of rows"),
                         json::field("method", &R::method, "the producing method"),
                         json::field("params", &R::params, "the method's effective parameters"));
}

// Immutable; shares its mapping, so copies are cheap and it may be read from many threads.
struct EmbeddingIndex {
  EmbeddingMeta meta;
  store::array::TypedArray<std::uint16_t> values;

  std::uint64_t dim() const { return meta.dim; }
  std::uint64_t nodes() const { return meta.nodes; }
  std::span<const std::uint16_t> row_bits(std::uint32_t node) const {
    return values.values().subspan(static_cast<std::size_t>(node) * meta.dim, meta.dim);
  }
  // The XXH3-64 of the payload as the file's header records it: the embedding's fingerprint.
  std::uint64_t fingerprint() const { return values.checksum(); }
};

// <bundle>/derived/index/<name>; touches nothing.
std::filesystem::path index_dir(const store::dataset::Dataset& dataset, std::string_view name);

// Writes `values` (meta.nodes * meta.dim half values) and meta.json into a staging folder
// and swaps it in for the folder of meta.name.
DatasetResult<void> write_index(const store::dataset::Dataset& dataset, const EmbeddingMeta& meta,
                                std::span<const std::uint16_t> values);

DatasetResult<EmbeddingIndex> read_index(const store::dataset::Dataset& dataset, std::string_view name);

// The row of `node` (below nodes()) decoded to single precision.
std::vector<float> row(const EmbeddingIndex& index, std::uint32_t node);
// Σ row[i] * query[i] over i below min(query length, dim), in index order from -0.0.
float dot_row(const EmbeddingIndex& index, std::uint32_t node, std::span<const float> query);

}  // namespace zorva::analysis::embedding
