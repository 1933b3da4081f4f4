/*
 * Identifies the stored inputs of a view by the checksums in their array headers, without hashing
 * the data here. A layout contributes the checksum of its positions file, an analysis result a
 * digest over the files in its folder. The public functions differ in which inputs they gather,
 * and each starts from an empty map. An input that cannot be read simply has no entry.
 */
#include "zorva/workbench/files/fingerprints.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "zorva/base/hash.h"
#include "zorva/base/rng.h"
#include "zorva/store/array.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/files/saved_view.h"

namespace zorva::workbench::files {

namespace {

namespace stdfs = std::filesystem;

// A name that stays one path component inside the folder it names an entry of.
bool component(std::string_view name) { return files::plain_file_name(name); }

void add_layout(Fingerprints& out, const store::dataset::Dataset& ds, std::string_view slot) {
  // The name becomes part of a path, so one that could lead out of the layout folder is dropped
  // before any file is touched.
  if (!component(slot)) return;
  const stdfs::path file = ds.path / "derived" / "layout" / std::string(slot) / "positions.f32";
  auto header = store::array::read_header(file);
  if (header) out.insert_or_assign("layout:" + std::string(slot), hash::hex16(header->checksum));
}

void add_result(Fingerprints& out, const store::dataset::Dataset& ds, std::string_view name) {
  if (!component(name)) return;
  const stdfs::path folder = ds.path / "derived" / "analysis" / std::string(name);
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<stdfs::path> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified and the digest depends on order, so without the sort the same
  // files could give different fingerprints.
  std::sort(entries.begin(), entries.end());
  std::vector<std::uint64_t> sums;
  for (const auto& p : entries) {
    if (!stdfs::is_regular_file(p, ec)) continue;
    if (auto header = store::array::read_header(p)) sums.push_back(header->checksum);
  }
  // Without this, a folder holding no readable array would get the digest of the bare seed and
  // look like a real result.
  if (sums.empty()) return;
  out.insert_or_assign("analysis:" + std::string(name), hash::hex16(fingerprint_digest(sums)));
}

}  // namespace

// Chains each checksum into the running value, so order and repeats count. File names do not enter
// it. Changing the seed or the mixing makes every digest computed earlier stop matching.
std::uint64_t fingerprint_digest(std::span<const std::uint64_t> checksums) {
  std::uint64_t h = 0x5EED;
  for (const std::uint64_t v : checksums) h = rng::mix_seed(h, v);
  return h;
}

Fingerprints input_fingerprints(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout,
                                std::span<const std::string> results) {
  Fingerprints out;
  if (layout) add_layout(out, dataset, *layout);
  for (const auto& r : results) add_result(out, dataset, r);
  return out;
}

Fingerprints layout_fingerprint(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout) {
  Fingerprints out;
  if (layout) add_layout(out, dataset, *layout);
  return out;
}

Fingerprints all_input_fingerprints(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout,
                                    std::optional<std::string_view> result) {
  Fingerprints out;
  if (layout) add_layout(out, dataset, *layout);
  if (result) add_result(out, dataset, *result);
  return out;
}

}  // namespace zorva::workbench::files
