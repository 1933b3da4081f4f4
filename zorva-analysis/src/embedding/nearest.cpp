#include "zorva/analysis/embedding/nearest.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/determinism.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::similar {

namespace fsys = std::filesystem;

namespace {

using Pair = std::pair<std::uint32_t, float>;

bool ranks_before(const Pair& a, const Pair& b) { return determinism::ranks_before(a.second, a.first, b.second, b.first); }

// Keeps the k best pairs by the ranking order.
void keep_best(std::vector<Pair>& pairs, std::uint64_t k) {
  if (pairs.size() <= k) return;
  std::nth_element(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(k), pairs.end(), ranks_before);
  pairs.resize(k);
}

std::string fingerprint_text(std::uint64_t checksum) { return fmt::format("{:016x}", checksum); }

}  // namespace

DatasetResult<std::optional<HnswIndex>> open_hnsw(const store::dataset::Dataset& dataset, std::string_view name) {
  const fsys::path dir = embedding::index_dir(dataset, name);
  const fsys::path file = dir / "hnsw.json";
  auto text = fs::read_whole(file);
  if (!text) return std::optional<HnswIndex>();
  auto doc = json::parse(*text);
  if (!doc) return fail(DatasetError::format(fmt::format("{}: {}", file.string(), doc.error().text())));
  const json::Value* id = doc->is_object() ? doc->find("dataset_id") : nullptr;
  const json::Value* made_from = doc->is_object() ? doc->find("embedding_xxh3") : nullptr;
  if (!id || !id->is_string() || id->as_string() != dataset.manifest.dataset_id) return std::optional<HnswIndex>();
  // An index built from an earlier embedding of the same revision is as stale as one of
  // another revision.
  auto header = store::array::read_header(dir / "embedding.u16");
  if (!made_from || !made_from->is_string() || !header || made_from->as_string() != fingerprint_text(header->checksum))
    return std::optional<HnswIndex>();
  auto loaded = HnswIndex::read_dump(dir, kHnswBase);
  if (!loaded) return fail(DatasetError::other(fmt::format("HNSW load: {}", loaded.error())));
  return std::optional<HnswIndex>(std::move(*loaded));
}

std::vector<Pair> exact_nearest(const embedding::EmbeddingIndex& index, std::uint32_t node, std::uint64_t k) {
  const std::vector<float> query = embedding::row(index, node);
  if (k == 0 || std::all_of(query.begin(), query.end(), [](float x) { return x == 0.0f; })) return {};
  std::vector<Pair> pairs = determinism::ordered_collect<Pair>(
      index.nodes(), [&](std::size_t lo, std::size_t hi, std::vector<Pair>& out) {
        for (std::size_t i = lo; i < hi; ++i) {
          const auto v = static_cast<std::uint32_t>(i);
          if (v == node) continue;
          const float s = embedding::dot_row(index, v, query);
          if (!(s > 0.0f)) continue;
          out.push_back({v, s});
          if (out.size() > 4 * k) keep_best(out, k);
        }
        keep_best(out, k);
      });
  std::sort(pairs.begin(), pairs.end(), ranks_before);
  pairs.resize(std::min<std::size_t>(pairs.size(), k));
  return pairs;
}

std::vector<Pair> similarities(std::span<const hnsw::Hit> hits) {
  std::vector<Pair> out;
  out.reserve(hits.size());
  for (const hnsw::Hit& h : hits) out.push_back({static_cast<std::uint32_t>(h.id), 1.0f - h.distance});
  return out;
}

std::vector<NearestRow> hit_details(std::span<const Pair> hits, std::uint32_t q, const store::dataset::Dataset& dataset,
                                    std::optional<std::span<const std::uint32_t>> groups) {
  const auto& sym = dataset.sym_projection;
  const auto mine = sym.row_neighbours(q);
  std::vector<NearestRow> rows;
  rows.reserve(hits.size());
  for (const auto& [node, similarity] : hits) {
    const auto theirs = sym.row_neighbours(node);
    std::uint32_t shared = 0;
    for (std::size_t i = 0, j = 0; i < mine.size() && j < theirs.size();) {
      if (mine[i] < theirs[j]) {
        ++i;
      } else if (theirs[j] < mine[i]) {
        ++j;
      } else {
        ++shared;
        ++i;
        ++j;
      }
    }
    std::uint8_t same = 2;
    if (groups && q < groups->size() && node < groups->size()) same = (*groups)[q] == (*groups)[node] ? 1 : 0;
    rows.push_back({node, similarity, shared, same});
  }
  return rows;
}

NearestResult nearest(const store::dataset::Dataset& dataset, const embedding::EmbeddingIndex& index,
                      const HnswIndex* hnsw, std::uint32_t node, std::uint64_t k,
                      std::optional<std::span<const std::uint32_t>> communities) {
  NearestResult out;
  k = std::min<std::uint64_t>(k, index.nodes());
  std::vector<Pair> kept;
  if (hnsw && hnsw->dim() == index.dim()) {
    out.approximate = true;
    const std::vector<float> query = embedding::row(index, node);
    const auto hits = hnsw->search(query, k + 1, std::max<std::uint64_t>(4 * k + 4, 64));
    for (const Pair& p : similarities(hits)) {
      // A point of another node count, the query itself, and what is not similar at all
      // (which the exact scan never lists either) are left out.
      if (p.first == node || p.first >= index.nodes() || !(p.second > 0.0f) || kept.size() >= k) continue;
      kept.push_back(p);
    }
  } else {
    kept = exact_nearest(index, node, k);
  }
  out.rows = hit_details(kept, node, dataset, communities);
  if (!out.rows.empty()) {
    const float first = out.rows.front().similarity;
    for (const NearestRow& r : out.rows) out.top_ties += (first - r.similarity) < 0.001f;
  }
  return out;
}

DatasetResult<std::uint64_t> build_hnsw_index(const store::dataset::Dataset& dataset,
                                              const embedding::EmbeddingIndex& index,
                                              std::optional<std::span<const std::uint8_t>> selection, std::uint64_t m,
                                              std::uint64_t ef) {
  if (m < hnsw::kMinM || m > hnsw::kMaxM)
    return fail(DatasetError::validation(
        fmt::format("`m` must lie in [{}, {}], got {} (it is stored in one byte)", hnsw::kMinM, hnsw::kMaxM, m)));
  const std::size_t dim = index.dim();
  const std::vector<std::uint32_t> chosen = determinism::ordered_collect<std::uint32_t>(
      index.nodes(), [&](std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& out) {
        for (std::size_t v = lo; v < hi; ++v) {
          if (selection && (v >= selection->size() || !(*selection)[v])) continue;
          const auto bits = index.row_bits(static_cast<std::uint32_t>(v));
          // +0 and -0 alike: a row with no non-zero component.
          if (std::any_of(bits.begin(), bits.end(), [](std::uint16_t h) { return (h & 0x7fffu) != 0; }))
            out.push_back(static_cast<std::uint32_t>(v));
        }
      });
  std::vector<float> vectors(chosen.size() * dim);
  std::vector<std::uint64_t> ids(chosen.begin(), chosen.end());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chosen.size(), 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto row = embedding::row(index, chosen[i]);
      std::copy(row.begin(), row.end(), vectors.begin() + static_cast<std::ptrdiff_t>(i * dim));
    }
  });
  const HnswIndex built =
      HnswIndex::build(std::move(vectors), std::move(ids), dim, static_cast<std::uint32_t>(m), ef);

  const fsys::path dir = embedding::index_dir(dataset, index.meta.name);
  if (auto ok = built.write_dump(dir, kHnswBase); !ok)
    return fail(DatasetError::other(fmt::format("HNSW dump: {}", ok.error())));
  const json::Value described = json::Value::object({
      {"dataset_id", json::Value(dataset.manifest.dataset_id)},
      {"ef_construction", json::Value(ef)},
      {"embedding_xxh3", json::Value(fingerprint_text(index.fingerprint()))},
      {"m", json::Value(m)},
      {"points", json::Value(static_cast<std::uint64_t>(built.points()))},
  });
  if (auto ok = fs::write_atomic(dir / "hnsw.json", json::to_compact(described)); !ok)
    return fail(DatasetError::io(dir, ok.error()));
  return static_cast<std::uint64_t>(built.points());
}

}  // namespace zorva::analysis::similar
