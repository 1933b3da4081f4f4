/*
 * Stores one embedding per name as a folder under derived/index, holding a JSON description and a
 * flat array of 16-bit half floats, and reads it back. Writing stages both files and publishes
 * them with a single commit; reading takes both from one version of the folder and checks them
 * against each other and the dataset before handing out an index. The row helpers decode half
 * floats on demand, so the index itself keeps the compact form.
 */
#include "zorva/analysis/embedding/index.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include "embedding/half.h"
#include "zorva/analysis/result.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::embedding {

namespace fsys = std::filesystem;

// Only joins the path: the name is not checked here, so read_index runs check_name before calling
// it.
fsys::path index_dir(const store::dataset::Dataset& dataset, std::string_view name) {
  return dataset.path / "derived" / "index" / std::string(name);
}

// The values must number dim * nodes, because read_index refuses any other count. An error before
// the commit returns without publishing the staged files.
DatasetResult<void> write_index(const store::dataset::Dataset& dataset, const EmbeddingMeta& meta,
                                std::span<const std::uint16_t> values) {
  if (auto ok = result::check_name(meta.name); !ok) return ok;
  auto folder = store::bundle::writable_folder(dataset.path, "derived/index");
  if (!folder) return fail(std::move(folder.error()));
  auto staged = store::bundle::StagedDir::begin(*folder / meta.name);
  if (!staged) return fail(std::move(staged.error()));
  auto array_path = staged->file_path("embedding.u16");
  if (!array_path) return fail(std::move(array_path.error()));
  if (auto sum = store::array::write_file<std::uint16_t>(*array_path, values); !sum) return fail(std::move(sum.error()));
  auto meta_path = staged->file_path("meta.json");
  if (!meta_path) return fail(std::move(meta_path.error()));
  if (auto ok = store::bundle::write_synced(*meta_path, json::to_pretty(meta)); !ok) return ok;
  if (auto done = staged->commit(); !done) return fail(std::move(done.error()));
  return {};
}

DatasetResult<EmbeddingIndex> read_index(const store::dataset::Dataset& dataset, std::string_view name) {
  if (auto ok = result::check_name(name); !ok) return fail(std::move(ok.error()));
  const fsys::path dir = index_dir(dataset, name);
  struct stat st {};
  // Any stat failure, not just an absent folder, is reported as a missing result.
  if (::stat(dir.c_str(), &st) != 0) return fail(result::missing_result(dataset.path, name));
  // The description and the vectors of one version, even while a writer swaps another in.
  return store::folder::read_one_version(dir, [&](const store::folder::Folder& folder) -> DatasetResult<EmbeddingIndex> {
    auto bytes = folder.read_file("meta.json");
    if (!bytes) return fail(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto meta = json::from_text<EmbeddingMeta>(text);
    if (!meta)
      return fail(DatasetError::format(fmt::format("{}: embedding meta: {}", folder.full("meta.json").string(),
                                                   meta.error().text())));
    // Checked before the array is opened, so a stale embedding gets the advice to recompute rather
    // than a size error.
    if (meta->dataset_id != dataset.manifest.dataset_id)
      return fail(DatasetError::validation(
          fmt::format("embedding `{}` belongs to another dataset revision; recompute it", name)));
    auto values = store::dataset::open_stored<std::uint16_t>(dataset, folder, "embedding.u16");
    if (!values) return fail(std::move(values.error()));
    // A meta whose rows are not the dataset's nodes would send readers past the array.
    unsigned __int128 want = static_cast<unsigned __int128>(meta->dim) * meta->nodes;
    // The product is taken in 128 bits because a 64-bit one could wrap: 2^32 * 2^32 would become 0
    // and match an empty array.
    if (want != values->count() || meta->nodes != dataset.node_count())
      return fail(store::dataset::refused(
          dataset, *values,
          DatasetError::format(
              fmt::format("{}: embedding size does not match its meta", folder.full("embedding.u16").string()))));
    return EmbeddingIndex{std::move(*meta), std::move(*values)};
  });
}

std::vector<float> row(const EmbeddingIndex& index, std::uint32_t node) {
  std::vector<float> out;
  out.reserve(index.dim());
  for (std::uint16_t h : index.row_bits(node)) out.push_back(half::f16_value(h));
  return out;
}

// Only the common prefix counts: a 100-value query against a 128-value row ignores the last 28
// components.
float dot_row(const EmbeddingIndex& index, std::uint32_t node, std::span<const float> query) {
  const auto bits = index.row_bits(node);
  const std::size_t len = std::min<std::size_t>(bits.size(), query.size());
  // Negative zero is the exact identity of float addition; starting from +0 would turn a sum of -0
  // terms into +0. With no common components the result is -0, which compares equal to 0.
  float s = -0.0f;
  for (std::size_t i = 0; i < len; ++i) s += half::f16_value(bits[i]) * query[i];
  return s;
}

}  // namespace zorva::analysis::embedding
