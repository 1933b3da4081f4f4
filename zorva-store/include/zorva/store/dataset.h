#pragma once
// Opening a bundle: the parsed manifest plus read-only, memory-mapped views of every
// topology, role and ID array and the opened property tables. Opening checks structure
// (format, version, index width, listed file sizes, array dimensions and the ranges of
// offsets and indices that later reads trust), never checksums, and changes nothing on
// disk. The range checks over whole arrays may instead run at each array's first read
// (array::ValueChecks). A Dataset is immutable and may be read from any thread; share it
// through DatasetHandle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/store/array.h"
#include "zorva/store/csr.h"
#include "zorva/store/folder.h"
#include "zorva/store/ids.h"
#include "zorva/store/manifest.h"
#include "zorva/store/props.h"

namespace zorva::store::dataset {

using U128 = unsigned __int128;

// The stored results a run maps from its bundle after the open (analysis columns, layouts,
// embeddings), which check_unchanged looks at as at the dataset's own arrays: a result cut
// or rewritten under its map while the run reads it gives zeros or other values just the
// same. Each is looked at while its readers hold it, and once more when the last of them lets
// it go; a reader that copies what it needs lets it go at once (let_go). Shared by the
// dataset's holders and safe from any thread.
class StoredReads : public std::enable_shared_from_this<StoredReads> {
 public:
  void keep(const std::shared_ptr<const array::detail::ReadMapping>& mapping, std::filesystem::path path);
  // The error naming the first file changed since it was mapped, of those held now and of
  // those let go after they changed.
  std::optional<DatasetError> first_change();
  // Looks at the file of `mapping` now and lets it go when it is as it was; the error
  // naming it otherwise (it stays kept, so every later check says so too).
  std::optional<DatasetError> let_go(const std::shared_ptr<const array::detail::ReadMapping>& mapping);
  // The error naming `path` when a held map of it finds it changed.
  std::optional<DatasetError> change_of(const std::filesystem::path& path);

 private:
  struct Kept {
    std::weak_ptr<const array::detail::ReadMapping> mapping;  // its readers hold it
    std::filesystem::path path;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
  std::optional<DatasetError> let_go_changed_;  // the first file let go after it changed
};

struct Dataset {
  std::filesystem::path path;  // as the caller gave it
  folder::Folder folder;       // the version opened, held: later reads come from it too
  manifest::Manifest manifest;
  U128 numeric_id = 0;  // dataset_id read as hexadecimal; 0 when unreadable

  array::TypedArray<std::uint32_t> src;
  array::TypedArray<std::uint32_t> dst;
  csr::Csr out_index;
  csr::Csr in_index;
  csr::SymProjection sym_projection;

  std::optional<array::TypedArray<std::uint16_t>> etype;  // with a type role
  std::optional<array::TypedArray<float>> weight;         // with a weight role
  std::optional<array::TypedArray<std::int64_t>> t0;      // with a time role
  std::optional<array::TypedArray<std::int64_t>> t1;      // with a time role that has an end

  ids::IdColumn node_id_column;
  array::TypedArray<std::uint32_t> node_sorted;
  std::optional<ids::IdColumn> edge_id_column;  // only with explicit edge IDs

  props::PropTable node_props;
  props::PropTable edge_props;

  // What was read from the bundle since: see open_stored.
  std::shared_ptr<StoredReads> stored_reads = std::make_shared<StoredReads>();

  std::uint64_t node_count() const { return manifest.node_count; }
  std::uint64_t edge_count() const { return manifest.edge_count; }
  bool directed() const { return manifest.directed; }
  // The error of the first deferred range check that has run and failed, if any: what a
  // failed read threw, for callers whose work turned the throw into another error.
  std::optional<DatasetError> failed_value_check() const;
};

// Which of a node's edges a degree counts: its out-edges, its in-edges, or both.
enum class DegreeKind : std::uint8_t { Out, In, Total };

// The node's degree of `kind`, read from the two offset lists. An undirected dataset's
// edges keep only the order their file gave them, so there every kind is the node's one
// degree: out + in of that order, a loop counting twice. Every reader that shows or compares
// degrees goes through here, so none shows the stored order as a direction.
inline std::uint64_t degree(const Dataset& ds, DegreeKind kind, std::uint32_t node) {
  const std::uint64_t out = ds.out_index.degree(node), in = ds.in_index.degree(node);
  if (kind == DegreeKind::Total || !ds.directed()) return out + in;
  return kind == DegreeKind::Out ? out : in;
}

// Edge e's source and target (e must be an edge of it), each read below the node count
// (csr::index_below): a file rewritten under the map gives other nodes, never one past the
// arrays a reader keeps per node.
inline std::pair<std::uint32_t, std::uint32_t> edge_ends(const Dataset& ds, std::uint32_t e) {
  const std::uint64_t n = ds.node_count();
  return {csr::index_below(ds.src[e], n), csr::index_below(ds.dst[e], n)};
}

// A node's index follows the order in which its file first named it, so neither an index
// nor an edge's stored ends may decide what a reader shows of an undirected graph, nor a tie:
// these order nodes by their IDs (texts bytewise, numbers by value), which no order of the
// file can move.
//
// Whether node a's ID sorts before node b's; both must be nodes of `ds`.
bool id_before(const Dataset& ds, std::uint32_t a, std::uint32_t b);
// Each node's place in ID order (the inverse of `node_sorted`), for sorts that break many ties.
std::vector<std::uint32_t> id_ranks(const Dataset& ds);
// Edge e's ends as its graph means them: source then target on a directed dataset; on an
// undirected one the end with the smaller ID first, whichever end its file wrote first.
inline std::pair<std::uint32_t, std::uint32_t> meant_ends(const Dataset& ds, std::uint32_t e) {
  auto [s, t] = edge_ends(ds, e);
  if (!ds.directed() && id_before(ds, t, s)) std::swap(s, t);
  return {s, t};
}

// One open dataset shared read-only by its holders; the last one unmaps the files.
using DatasetHandle = std::shared_ptr<const Dataset>;

// Whether the folder at the path of `bundle` is still that folder (when it is held) with a
// manifest of the dataset `dataset_id`: the check before anything is written into a bundle
// opened earlier. One replaced, moved, removed or copied over by another dataset's files
// is not.
bool same_bundle(const folder::Folder& bundle, std::string_view dataset_id);
// The same for the bundle `ds` was opened from.
inline bool same_bundle(const Dataset& ds) { return same_bundle(ds.folder, ds.manifest.dataset_id); }
// Whether every file `ds` maps is as it was mapped (its arrays, its property shards against
// their status at the open, the stored results read since: StoredReads): a file shrunk or
// rewritten in place gives other values on its next read (zeros where it was cut short), and
// so does a property shard or array a read found cut, whatever its status on disk says now.
// A format error naming the first changed file otherwise.
DatasetResult<void> check_mapped_files(const Dataset& ds);
using array::changed_on_disk;
// The error for a bundle that is no longer the one opened at `bundle`; `consequence`
// (", so nothing was written to it") follows the reason.
DatasetError no_longer_opened(const std::filesystem::path& bundle, std::string_view consequence);
// The check work passes before it reads an open dataset (a query, a job) and before it
// stores or writes what it computed: the folder opened is still the one at its path, and
// every file it maps is as it was mapped. A bundle moved, or replaced at its path by another
// folder, is no longer the one opened (no_longer_opened). When a file was changed in place,
// the error says why: another dataset's files were copied over the bundle
// (no_longer_opened), or it names the changed file (check_mapped_files). One file-status
// call per mapped file, and two for the folder.
DatasetResult<void> check_unchanged(const Dataset& ds);

// Opens the stored array `rel` below `dir` (a result's column, a layout's positions, an
// embedding), a file of `ds`'s bundle, as array::open_checked opens it, and keeps it among the
// files the run read (StoredReads), so that check_unchanged looks at it too for as long as
// it is held. Every reader of a stored array opens it here, and one that copies it lets it
// go once it has (let_go).
template <array::Element T>
DatasetResult<array::TypedArray<T>> open_stored(const Dataset& ds, const folder::Folder& dir, std::string_view rel);
template <array::Element T>
DatasetResult<array::TypedArray<T>> open_stored(const Dataset& ds, const std::filesystem::path& file) {
  return open_stored<T>(ds, folder::Folder(), file.native());
}
// For a reader that has copied what it needs of a stored array opened with open_stored: the
// copy holds what the file held when it was checked (and the check passed), or the error
// naming the file changed meanwhile. The file no longer needs looking at.
template <array::Element T>
DatasetResult<void> let_go(const Dataset& ds, const array::TypedArray<T>& a) {
  if (auto changed = ds.stored_reads->let_go(a.mapping())) return fail(std::move(*changed));
  return {};
}
// For a reader that refuses a stored array opened with open_stored (too few values, values
// that name no node): the error naming the file when it changed since it was opened, which
// is then what the reader met; `why` otherwise, and the file is no longer looked at.
template <array::Element T>
DatasetError refused(const Dataset& ds, const array::TypedArray<T>& a, DatasetError why) {
  if (auto changed = ds.stored_reads->let_go(a.mapping())) return std::move(*changed);
  return why;
}
// For tests: `watch` is told of every file a run maps past its bundle's open (each file
// open_stored keeps, once it is mapped and checked and before anything of it is read; an
// input a command reads where it lies), so that a test can change it there. Set before any
// other thread runs.
void watch_reads(std::function<void(const std::filesystem::path&)> watch);
// Tells the watch, if any, of `file`.
void note_read(const std::filesystem::path& file);
namespace detail {
void stored_read(const Dataset& ds, const std::shared_ptr<const array::detail::ReadMapping>& mapping,
                 const std::filesystem::path& path);
}

template <array::Element T>
DatasetResult<array::TypedArray<T>> open_stored(const Dataset& ds, const folder::Folder& dir, std::string_view rel) {
  auto a = array::open_checked<T>(dir, rel);
  if (!a) {
    // Opened again after it changed under an earlier map: named as the change it is.
    if (auto changed = ds.stored_reads->change_of(dir.full(rel))) return fail(std::move(*changed));
    return a;
  }
  detail::stored_read(ds, a->mapping(), a->path());
  return a;
}

// The one step before a run commits what it made from `ds` (puts its files in place, stores
// a result in the bundle): the cancelled error when its Cancel was asked (`record` and
// `cancel`, either may be null for a run nobody cancels), check_unchanged's error when a
// file it read changed meanwhile (none for a run that read no dataset); otherwise the run
// commits, its record closed to Cancel from here on (ProgressState::begin_commit), so that
// a run said to be cancelled has committed nothing and one that committed is done.
DatasetResult<void> ready_to_commit(const Dataset* ds, progress::ProgressState* record,
                                    const std::atomic<bool>* cancel);

// Reads "manifest.json" and makes the open's checks that map no array: format, version,
// index width, listed paths and file sizes, node and edge count limits.
DatasetResult<manifest::Manifest> read_manifest(const folder::Folder& bundle);
// The format error "{} is not a Zorva dataset" for a folder that holds no bundle.
DatasetError not_a_dataset(const std::filesystem::path& bundle_path);

// Opens and validates the bundle at `bundle_path`, one version whole even while a writer
// swaps another in (folder::read_one_version). With ValueChecks::OnFirstRead, a read of a
// topology or type array that fails its range check throws array::ValueCheckFailed
// carrying the error the open would have returned.
DatasetResult<Dataset> open(const std::filesystem::path& bundle_path,
                            array::ValueChecks when = array::ValueChecks::AtOpen);
// The same on a folder already chosen; every file is read through it.
DatasetResult<Dataset> open(const folder::Folder& bundle, array::ValueChecks when = array::ValueChecks::AtOpen);

// For readers that take a whole bundle's bytes (export, analyses, layouts): checks that
// the manifest's inventory lists every file the dataset reads, and that every
// inventoried file matches its checksum (an array file also its own header's). Returns
// the number of inventoried files.
DatasetResult<std::uint64_t> verify_files(const Dataset& ds);

// The full audit: verify_files, with no file in the data folders left out of the
// inventory, then topology, symmetric projection, edge roles, IDs and
// property shards, each group checked against the others and the manifest. The five
// lines of the groups passed, or the first failure. Reads only; what reading a shard in a
// foreign form copies is admitted in `memory` while the shard is checked.
DatasetResult<std::vector<std::string>> verify(const Dataset& ds, const budget::SharedBudget& memory = {});

// The manifest's dataset_id as an unsigned hexadecimal number (one optional leading
// '+'); 0 when empty, not hexadecimal or wider than 128 bits.
U128 parse_numeric_id(std::string_view text);

}  // namespace zorva::store::dataset

namespace zorva::store::ids {

// A node's ID as text.
std::string node_id_text(const dataset::Dataset& ds, std::uint32_t node);
// An edge's ID as text, or "e{index}" when the dataset keeps no edge IDs.
std::string edge_id_text(const dataset::Dataset& ds, std::uint32_t edge);

}  // namespace zorva::store::ids
