#include "zorva/analysis/embedding/nearest.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "zorva/analysis/params.h"
#include "zorva/analysis/result.h"
#include "zorva/base/determinism.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/json.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"
#include "zorva/store/folder.h"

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

constexpr std::string_view kDescription = "hnsw.json";
std::string graph_file() { return fmt::format("{}.hnsw.graph", kHnswBase); }
std::string data_file() { return fmt::format("{}.hnsw.data", kHnswBase); }

// Puts every file of the index folder but the index's own into the staging folder: hard
// links where the file system allows them, copies elsewhere. The vectors linked must be
// the ones the index was built from.
DatasetResult<void> keep_embedding(const fsys::path& dir, store::bundle::StagedDir& staged,
                                   const embedding::EmbeddingIndex& index) {
  const std::string own[] = {std::string(kDescription), graph_file(), data_file()};
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec); !ec && it != fsys::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(std::begin(own), std::end(own), name) != std::end(own)) continue;
    if (!it->is_regular_file(ec) || it->is_symlink(ec))
      return fail(DatasetError::validation(
          fmt::format("{}: not a file of an embedding index; move it away", it->path().string())));
    auto to = staged.file_path(name);
    if (!to) return fail(std::move(to.error()));
    if (::link(it->path().c_str(), to->c_str()) != 0) {
      std::error_code copied;
      fsys::copy_file(it->path(), *to, copied);
      if (copied) return fail(DatasetError::io(*to, IoError(copied)));
      if (auto ok = fs::fsync_file(*to); !ok) return fail(DatasetError::io(*to, ok.error()));
    }
  }
  if (ec) return fail(DatasetError::io(dir, IoError(ec)));
  auto header = store::array::read_header(staged.staging() / "embedding.u16");
  if (!header) return fail(std::move(header.error()));
  if (header->checksum != index.fingerprint())
    return fail(DatasetError::validation(fmt::format(
        "embedding `{}` changed while its index was built; build the index again", index.meta.name)));
  return {};
}

}  // namespace

namespace {

// The index in `dir` built for revision `dataset_id` from the vectors of `fingerprint`.
DatasetResult<std::optional<HnswIndex>> read_hnsw(const fsys::path& dir, std::string_view dataset_id,
                                                  std::uint64_t fingerprint, std::uint64_t dim,
                                                  const budget::SharedBudget& memory) {
  using Opened = std::optional<HnswIndex>;
  // The description and both dump files of one version, even while `index` swaps a new one in.
  return store::folder::read_one_version(dir, [&](const store::folder::Folder& folder) -> DatasetResult<Opened> {
    auto text = folder.read_file(kDescription);
    if (!text) return Opened();
    auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!doc)
      return fail(DatasetError::format(fmt::format("{}: {}", folder.full(kDescription).string(), doc.error().text())));
    auto text_of = [&](std::string_view key) -> std::optional<std::string> {
      const json::Value* v = doc->is_object() ? doc->find(key) : nullptr;
      if (!v || !v->is_string()) return std::nullopt;
      return v->as_string();
    };
    // Another revision, another embedding (an earlier one of the same revision), or a
    // description without the checksums of its dump: stale, not used.
    if (text_of("dataset_id") != dataset_id) return Opened();
    if (text_of("embedding_xxh3") != hash::hex16(fingerprint)) return Opened();
    const auto graph_sum = text_of("graph_xxh3"), data_sum = text_of("data_xxh3");
    if (!graph_sum || !data_sum) return Opened();
    // Both dump files are read whole and the index made from them: all of it is admitted
    // before any is held, the index by its own record sizes for the points and M written.
    const auto count_of = [&](std::string_view key) -> std::uint64_t {
      const json::Value* v = doc->is_object() ? doc->find(key) : nullptr;
      return v && v->is_u64() ? v->as_u64() : 0;
    };
    const std::uint64_t dump_bytes = fs::size_if_known(folder.full(graph_file())).value_or(0) +
                                     fs::size_if_known(folder.full(data_file())).value_or(0);
    auto held = budget::MemoryBudget::admit(
        memory, dump_bytes + HnswIndex::build_bytes(count_of("points"), dim, static_cast<std::uint32_t>(count_of("m"))),
        fmt::format("reading the HNSW index of {} points", count_of("points")));
    if (!held)
      return fail(DatasetError::admission(held.error().message() +
                                          "; run it where more memory is free"));
    auto checked = [&](std::string_view rel, const std::string& recorded) -> DatasetResult<std::vector<std::uint8_t>> {
      auto bytes = folder.read_file(rel);
      if (!bytes) return fail(std::move(bytes.error()));
      const std::string found = hash::hex16(hash::xxh3_64(bytes->data(), bytes->size()));
      if (found != recorded)
        return fail(DatasetError::format(fmt::format("{}: checksum mismatch ({} records {}, file {})",
                                                     folder.full(rel).string(), kDescription, recorded, found)));
      return std::move(*bytes);
    };
    auto graph = checked(graph_file(), *graph_sum);
    if (!graph) return fail(std::move(graph.error()));
    auto data = checked(data_file(), *data_sum);
    if (!data) return fail(std::move(data.error()));
    auto loaded = HnswIndex::from_bytes(*graph, *data);
    if (!loaded) return fail(DatasetError::other(fmt::format("HNSW load: {}", loaded.error())));
    return Opened(std::move(*loaded));
  });
}

}  // namespace

DatasetResult<std::optional<HnswIndex>> open_hnsw(const store::dataset::Dataset& dataset,
                                                  const embedding::EmbeddingIndex& index,
                                                  const budget::SharedBudget& memory) {
  return read_hnsw(embedding::index_dir(dataset, index.meta.name), dataset.manifest.dataset_id, index.fingerprint(),
                   index.dim(), memory);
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
    SameGroup same = SameGroup::Unknown;
    if (groups && q < groups->size() && node < groups->size())
      same = (*groups)[q] == (*groups)[node] ? SameGroup::Same : SameGroup::Different;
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
  // An index built over a scope, or without the node's all-zero row, knows nothing of a
  // node outside it: searching with that node's vector would rank only the index's points
  // and pass them off as the nearest of all.
  if (hnsw && hnsw->dim() == index.dim() && hnsw->contains(node)) {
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
                                              std::uint64_t ef, const budget::SharedBudget& budget) {
  if (m < hnsw::kMinM || m > hnsw::kMaxM)
    return fail(DatasetError::validation(
        fmt::format("`m` must lie in [{}, {}], got {} (it is stored in one byte)", hnsw::kMinM, hnsw::kMaxM, m)));
  // The breadth of the candidate list each insertion keeps.
  const registry::ParamRange breadth{1.0, std::numeric_limits<double>::infinity(), false, true};
  if (auto ok = registry::check_range("ef", breadth, static_cast<double>(ef), std::to_string(ef)); !ok)
    return fail(std::move(ok.error()));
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
  // An empty index would answer every later query with nothing.
  if (chosen.empty())
    return fail(DatasetError::validation(
        selection ? "the scope selects no node with a non-zero embedding: there is nothing to index"
                  : "no node has a non-zero embedding: there is nothing to index"));
  // The rows copied out of the embedding and the index built over them are admitted
  // before either is held.
  auto held = budget::MemoryBudget::admit(budget, HnswIndex::build_bytes(chosen.size(), dim, static_cast<std::uint32_t>(m)),
                                          fmt::format("the HNSW index of {} nodes", chosen.size()));
  if (!held)
    return fail(DatasetError::admission(held.error().message() +
                                        "; index fewer nodes with --scope, or run it where more memory is free"));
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
  if (auto ok = store_index(dataset, index, built); !ok) return fail(std::move(ok.error()));
  return static_cast<std::uint64_t>(built.points());
}

DatasetResult<void> store_index(const store::dataset::Dataset& dataset, const embedding::EmbeddingIndex& index,
                                const HnswIndex& built) {
  const fsys::path dir = embedding::index_dir(dataset, index.meta.name);
  // The new index goes into a copy of the folder (its other files linked, not copied),
  // which replaces the folder whole: the earlier index serves readers until then.
  if (auto folder = store::bundle::writable_folder(dataset.path, "derived/index"); !folder)
    return fail(std::move(folder.error()));
  auto staged = store::bundle::StagedDir::begin(dir);
  if (!staged) return fail(std::move(staged.error()));
  if (auto ok = keep_embedding(dir, *staged, index); !ok) return ok;
  if (auto ok = built.write_dump(staged->staging(), kHnswBase); !ok)
    return fail(DatasetError::other(fmt::format("HNSW dump: {}", ok.error())));
  auto graph_sum = store::bundle::hash_file(staged->staging() / graph_file());
  if (!graph_sum) return fail(std::move(graph_sum.error()));
  auto data_sum = store::bundle::hash_file(staged->staging() / data_file());
  if (!data_sum) return fail(std::move(data_sum.error()));
  const json::Value described = json::Value::object({
      {"data_xxh3", json::Value(hash::hex16(*data_sum))},
      {"dataset_id", json::Value(dataset.manifest.dataset_id)},
      {"ef_construction", json::Value(built.ef_construction())},
      {"embedding_xxh3", json::Value(hash::hex16(index.fingerprint()))},
      {"graph_xxh3", json::Value(hash::hex16(*graph_sum))},
      {"m", json::Value(static_cast<std::uint64_t>(built.m()))},
      {"points", json::Value(static_cast<std::uint64_t>(built.points()))},
  });
  auto path = staged->file_path(kDescription);
  if (!path) return fail(std::move(path.error()));
  if (auto ok = store::bundle::write_synced(*path, json::to_compact(described)); !ok) return ok;
  // Nothing is placed into a bundle replaced or changed meanwhile: the staged copy goes.
  if (auto ok = store::dataset::check_unchanged(dataset); !ok) return ok;
  if (auto done = staged->commit(); !done) return fail(std::move(done.error()));
  return {};
}

DatasetResult<std::uint64_t> verify_indexes(const store::dataset::Dataset& dataset, const budget::SharedBudget& memory) {
  const fsys::path root = dataset.path / "derived" / "index";
  std::vector<std::string> names;
  std::error_code ec;
  for (fsys::directory_iterator it(root, ec); !ec && it != fsys::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Hidden entries are staging folders of writers.
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  if (ec == std::errc::no_such_file_or_directory) ec.clear();  // nothing indexed yet
  if (ec) return fail(DatasetError::io(root, IoError(ec)));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fsys::path dir = root / name;
    // A folder no reader can name.
    if (auto ok = result::check_name(name); !ok)
      return fail(DatasetError::validation(fmt::format("{}: {}", dir.string(), ok.error().message())));
    auto text = store::bundle::read_whole(dir / "meta.json");
    if (!text) return fail(std::move(text.error()));
    auto meta = json::from_text<embedding::EmbeddingMeta>(*text);
    if (!meta)
      return fail(DatasetError::format(fmt::format("{}: {}", (dir / "meta.json").string(), meta.error().text())));
    // Readers refuse another revision's embedding (one copied in from another bundle), so
    // it is no sound part of this one.
    if (meta->dataset_id != dataset.manifest.dataset_id)
      return fail(DatasetError::validation(fmt::format(
          "{}: embedding `{}` belongs to another dataset revision ({}, this bundle is {}); recompute it or remove {}",
          (dir / "meta.json").string(), name, meta->dataset_id, dataset.manifest.dataset_id, dir.string())));
    auto values = store::dataset::open_stored<std::uint16_t>(dataset, dir / "embedding.u16");
    if (!values) return fail(std::move(values.error()));
    if (static_cast<unsigned __int128>(meta->dim) * meta->nodes != values->count() ||
        meta->nodes != dataset.node_count())
      return fail(DatasetError::format(
          fmt::format("{}: embedding size does not match its meta", (dir / "embedding.u16").string())));
    const std::string own[] = {"meta.json", "embedding.u16", std::string(kDescription), graph_file(), data_file()};
    for (fsys::directory_iterator it(dir, ec); !ec && it != fsys::directory_iterator(); it.increment(ec)) {
      if (std::find(std::begin(own), std::end(own), it->path().filename().string()) == std::end(own))
        return fail(DatasetError::format(fmt::format("{}: not part of embedding `{}`", it->path().string(), name)));
    }
    if (ec) return fail(DatasetError::io(dir, IoError(ec)));
    // Read as a reader reads it; without hnsw.json readers scan, and a stale description
    // is not used.
    auto opened = read_hnsw(dir, meta->dataset_id, values->checksum(), meta->dim, memory);
    if (!opened) return fail(std::move(opened.error()));
  }
  return names.size();
}

const char* same_group_text(SameGroup same) {
  switch (same) {
    case SameGroup::Same: return "yes";
    case SameGroup::Different: return "no";
    case SameGroup::Unknown: break;
  }
  return "-";
}

}  // namespace zorva::analysis::similar
