// Reads an HNSW dump from fuzzed contents and searches what it accepted.
//
// Input: the graph file's bytes, "|ZV|", then the data file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorva/analysis/embedding/hnsw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find("|ZV|");
  const std::string_view graph = all.substr(0, cut);
  const std::string_view vectors = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 4);
  auto ix = zorva::analysis::hnsw::Index::from_bytes(
      {reinterpret_cast<const std::uint8_t*>(graph.data()), graph.size()},
      {reinterpret_cast<const std::uint8_t*>(vectors.data()), vectors.size()});
  if (!ix) return 0;
  std::vector<float> query(ix->dim(), 0.5f);
  for (std::size_t k : {1, 5, 40}) (void)ix->search(query, k, 16);
  if (!query.empty()) query[0] = -3.0f;
  (void)ix->search(query, 3, 64);
  (void)ix->graph_bytes();
  return 0;
}
