/*
 * Opens a bundle folder as a Dataset and tells later whether the files on disk are still the ones
 * that were opened. Opening starts with the manifest, whose paths, file sizes and counts are
 * checked before they are used to open the arrays, id columns and property tables. Afterwards
 * check_unchanged looks at the folder and then at the mapped files, and reads the manifest again
 * only to explain a change. StoredReads follows further mappings through weak references under a
 * mutex and remembers the first change reported when one is released. The rest orders nodes by id
 * and turns ids into text or numbers.
 */
#include "zorva/store/dataset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fmt/core.h>

#include "array/guard.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "csr/parallel_scan.h"
#include "zorva/store/builder.h"

namespace zorva::store::dataset {

namespace {

constexpr std::size_t kGrain = 65'536;

// Files the manifest names outside its "files" map (property shards and dictionaries)
// must stay inside the bundle too.
DatasetResult<void> check_entity_paths(const schema::EntitySchema& entity, std::string_view entity_path) {
  // Shard paths are taken from the manifest as they stand, so each is tested before it is joined
  // to the folder.
  for (const auto& shard : entity.shards) {
    if (!manifest::is_bundle_relative(shard.path)) {
      return fail(DatasetError::format(
          fmt::format("property shard `{}` of the manifest is not a path inside the bundle", shard.path)));
    }
  }
  for (const auto& f : entity.fields) {
    // A dictionary's path is not listed but built from the field name, which is manifest text as
    // well, so the finished path is what gets tested. Fields of other kinds are skipped.
    if (f.type.kind() != schema::PropType::Kind::Categorical) continue;
    std::string dict = props::dictionary_path(entity_path, f.name);
    if (!manifest::is_bundle_relative(dict)) {
      return fail(DatasetError::format(
          fmt::format("dictionary `{}` of the manifest is not a path inside the bundle", dict)));
    }
  }
  return {};
}

// Every endpoint must name a node: engines index per-node arrays with them unchecked.
DatasetResult<void> check_endpoints(array::TypedArray<std::uint32_t>& a, std::string_view rel, std::uint64_t n,
                                    array::ValueChecks when) {
  // The lambda holds the view and n by value and does not refer to `a`, which open_impl moves into
  // the dataset afterwards. `rel` is only a view, so callers pass text that outlives the check,
  // such as the literals in open_impl.
  return array::check_values(a, when, [v = a.unchecked_values(), rel, n]() -> DatasetResult<void> {
    auto bad = csr::detail::first_at_or_above(v, n, kGrain);
    if (bad) {
      return fail(DatasetError::format(
          fmt::format("{}: endpoint {} of edge {} is not below the node count {}", rel, v[*bad], *bad, n)));
    }
    return {};
  });
}

// Opens a column with one value per edge. The count must equal m exactly, because a column shares
// its index with the endpoint arrays: value i belongs to edge i.
template <class T>
DatasetResult<array::TypedArray<T>> open_role(const folder::Folder& dir, std::string_view rel, std::uint64_t m) {
  auto a = array::open<T>(dir, rel);
  if (!a) return fail(std::move(a.error()));
  if (a->count() != m) {
    return fail(DatasetError::format(fmt::format("{}: {} values for {} edges", rel, a->count(), m)));
  }
  return std::move(*a);
}

}  // namespace

DatasetError not_a_dataset(const std::filesystem::path& bundle_path) {
  return DatasetError::format(fmt::format("{} is not a Zorva dataset", bundle_path.string()));
}

// Returns the manifest only once its format, paths, listed files and counts have passed. No array
// is opened here, so a bundle that does not fit is turned down after reading one file and the
// status of the others.
DatasetResult<manifest::Manifest> read_manifest(const folder::Folder& bundle) {
  auto text = bundle.read_file(manifest::kFileName);
  if (!text) return fail(std::move(text.error()));
  auto parsed = manifest::Manifest::parse(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!parsed) {
    return fail(DatasetError::format(
        fmt::format("{}: {}", bundle.full(manifest::kFileName).string(), parsed.error().text())));
  }
  const manifest::Manifest& m = *parsed;
  const std::filesystem::path& bundle_path = bundle.path();

  // The name is compared before the version, since a version number says nothing until the format
  // is known.
  if (m.format != manifest::kFormatName) return fail(not_a_dataset(bundle_path));
  if (m.format_version != manifest::kFormatVersion) {
    return fail(DatasetError::unsupported(
        fmt::format("{}: bundle format v{} (this build reads v{}); re-import the source data with this version",
                    bundle_path.string(), m.format_version, manifest::kFormatVersion)));
  }
  if (m.index_width != manifest::kIndexWidth) {
    return fail(DatasetError::unsupported(fmt::format("index width {}", m.index_width)));
  }

  // Nothing listed is touched before every key is known to stay inside the bundle.
  if (auto r = manifest::check_file_keys(m); !r) return fail(std::move(r.error()));
  if (auto r = check_entity_paths(m.nodes, "props/nodes"); !r) return fail(std::move(r.error()));
  if (auto r = check_entity_paths(m.edges, "props/edges"); !r) return fail(std::move(r.error()));
  for (const auto& [rel, entry] : m.files) {
    auto st = bundle.stat(rel);
    if (!st) return fail(std::move(st.error()));
    const auto size = static_cast<std::uint64_t>(st->st_size);
    // Compares sizes without reading contents, so a file that was cut short is reported here,
    // before it is mapped.
    if (size != entry.bytes) {
      return fail(DatasetError::format(fmt::format("{}: {} bytes, manifest says {}", rel, size, entry.bytes)));
    }
  }

  // Both counts are bounded before open_impl uses them as array lengths and value limits. A count
  // equal to its limit still passes.
  if (m.node_count > builder::kMaxNodes) {
    return fail(DatasetError::format(
        fmt::format("node count {} exceeds the limit of {}", m.node_count, builder::kMaxNodes)));
  }
  if (m.edge_count > builder::kMaxEdges) {
    return fail(DatasetError::format(
        fmt::format("edge count {} exceeds the limit of {}", m.edge_count, builder::kMaxEdges)));
  }
  return std::move(*parsed);
}

namespace {

// Fills a local Dataset step by step and returns it only at the end; on an early return the parts
// opened so far are released with it.
DatasetResult<Dataset> open_impl(const folder::Folder& bundle, array::ValueChecks when,
                                 const budget::SharedBudget& memory) {
  Dataset ds;
  auto checked = read_manifest(bundle);
  if (!checked) return fail(std::move(checked.error()));
  ds.manifest = std::move(*checked);
  // `m` refers to the dataset's own manifest, because `checked` has been moved from.
  const manifest::Manifest& m = ds.manifest;
  const std::uint64_t n = m.node_count;
  const std::uint64_t e = m.edge_count;

  auto src = array::open<std::uint32_t>(bundle, "topology/src.u32");
  if (!src) return fail(std::move(src.error()));
  auto dst = array::open<std::uint32_t>(bundle, "topology/dst.u32");
  if (!dst) return fail(std::move(dst.error()));
  // Both lengths are compared with the manifest before any value is checked or any edge number is
  // used as an index.
  for (const auto* a : {&*src, &*dst})
    if (a->count() != e)
      return fail(DatasetError::format(fmt::format("{}: endpoint arrays do not match edge count", a->path().string())));
  if (auto r = check_endpoints(*src, "topology/src.u32", n, when); !r) return fail(std::move(r.error()));
  if (auto r = check_endpoints(*dst, "topology/dst.u32", n, when); !r) return fail(std::move(r.error()));
  ds.src = std::move(*src);
  ds.dst = std::move(*dst);

  // These two prefixes are the ones write_topology_impl passes to build_csr: the edges by source,
  // then the same edges by target.
  auto out = csr::load_csr(bundle, "topology/out", n, e, when);
  if (!out) return fail(std::move(out.error()));
  ds.out_index = std::move(*out);
  auto in = csr::load_csr(bundle, "topology/in", n, e, when);
  if (!in) return fail(std::move(in.error()));
  ds.in_index = std::move(*in);

  const auto& sem = m.edge_semantics;
  // The arc count comes from the manifest because it does not follow from e: self loops are
  // dropped and parallel edges merged. The three edges 0→1, 1→0 and 2→2 leave two arcs. Weights
  // are asked for only when the edges have a weight.
  auto sym = csr::load_symmetric(bundle, n, m.stats.sym_arcs, sem.weight.has_value(), when);
  if (!sym) return fail(std::move(sym.error()));
  ds.sym_projection = std::move(*sym);

  if (sem.type) {
    // A code is looked up in the names (and counts) unchecked by readers.
    const std::size_t names = sem.type->names.size();
    // Codes run from 0 to names - 1 and kNoType is reserved, so there may be at most kNoType
    // names; the highest code is then kNoType - 1.
    if (sem.type->counts.size() != names || names > builder::kNoType) {
      return fail(DatasetError::format(fmt::format("{}: edge type names and counts do not match",
                                                   bundle.full(manifest::kFileName).string())));
    }
    auto a = open_role<std::uint16_t>(bundle, builder::kEtypeFile, e);
    if (!a) return fail(std::move(a.error()));
    auto checked = array::check_values(*a, when, [v = a->unchecked_values(), names]() -> DatasetResult<void> {
      // With three names the codes 0 to 2 pass and 3 is reported, while kNoType passes whatever
      // the number of names.
      auto bad = csr::detail::first_bad(v.size(), kGrain,
                                        [&](std::size_t i) { return v[i] != builder::kNoType && v[i] >= names; });
      if (bad) {
        return fail(DatasetError::format(fmt::format("{}: type code {} of edge {} names no edge type",
                                                     builder::kEtypeFile, v[*bad], *bad)));
      }
      return {};
    });
    if (!checked) return fail(std::move(checked.error()));
    ds.etype = std::move(*a);
  }
  // Only the length is checked. A NaN weight is accepted; write_symmetric_impl skips such a weight
  // when it combines parallel edges.
  if (sem.weight) {
    auto a = open_role<float>(bundle, builder::kWeightFile, e);
    if (!a) return fail(std::move(a.error()));
    ds.weight = std::move(*a);
  }
  if (sem.time) {
    auto a = open_role<std::int64_t>(bundle, builder::kT0File, e);
    if (!a) return fail(std::move(a.error()));
    ds.t0 = std::move(*a);
    // An end time exists only if the manifest declares one; otherwise `t1` stays empty and readers
    // have to test for it.
    if (sem.time->end) {
      auto b = open_role<std::int64_t>(bundle, builder::kT1File, e);
      if (!b) return fail(std::move(b.error()));
      ds.t1 = std::move(*b);
    }
  }

  auto node_ids = ids::open_column(bundle, "ids/node", m.nodes.id_type, n);
  if (!node_ids) return fail(std::move(node_ids.error()));
  ds.node_id_column = std::move(*node_ids);
  auto sorted = ids::open_sorted_index(bundle, n);
  if (!sorted) return fail(std::move(sorted.error()));
  ds.node_sorted = std::move(*sorted);
  // Without explicit ids the column stays empty and edge_id_text makes a name from the edge index.
  if (m.edge_ids == manifest::EdgeIdSource::Explicit) {
    auto edge_ids = ids::open_column(bundle, "ids/edge", m.edges.id_type, e);
    if (!edge_ids) return fail(std::move(edge_ids.error()));
    ds.edge_id_column = std::move(*edge_ids);
  }

  // The tables' category names are copied out and held as long as the dataset.
  const budget::SharedBudget names = budget::MemoryBudget::given_or_available(memory);
  // Both tables are opened against the same budget, so their names count towards one limit.
  auto node_props = props::open_table(bundle, "props/nodes", m.nodes.fields, m.nodes.shards, names);
  if (!node_props) return fail(std::move(node_props.error()));
  ds.node_props = std::move(*node_props);
  auto edge_props = props::open_table(bundle, "props/edges", m.edges.fields, m.edges.shards, names);
  if (!edge_props) return fail(std::move(edge_props.error()));
  ds.edge_props = std::move(*edge_props);

  ds.path = bundle.path();
  // The folder is kept along with the path: check_unchanged asks it whether the path still leads
  // to the same place.
  ds.folder = bundle;
  ds.numeric_id = parse_numeric_id(m.dataset_id);
  return ds;
}

}  // namespace

DatasetResult<Dataset> open(const folder::Folder& bundle, array::ValueChecks when, const budget::SharedBudget& memory) {
  return store::detail::guarded("the opened dataset", [&] { return open_impl(bundle, when, memory); });
}

// Turns the path into a Folder and leaves the rest to the overload above, which reads the manifest
// and every array through that one Folder.
DatasetResult<Dataset> open(const std::filesystem::path& bundle_path, array::ValueChecks when,
                            const budget::SharedBudget& memory) {
  return folder::read_one_version(bundle_path,
                                  [when, &memory](const folder::Folder& bundle) { return open(bundle, when, memory); });
}

namespace {

// Every array the dataset maps, in the order of its fields, until `f` gives something.
template <class F>
auto first_of_arrays(const Dataset& ds, F f) -> decltype(f(ds.src)) {
  // Starts out empty. `f` must return the same optional type for arrays of every element type. A
  // mapped array added to Dataset has to be added here as well, or failed_value_check and
  // check_mapped_files will not see it.
  decltype(f(ds.src)) found;
  auto look = [&](const auto& a) {
    // Once something is found, `f` is not called again and the remaining looks do nothing.
    if (!found) found = f(a);
  };
  auto look_ids = [&](const ids::IdColumn& c) {
    // All four are visited without asking which of them the id type uses, so `f` has to accept an
    // array that was left empty.
    look(c.offsets);
    look(c.data);
    look(c.i64s);
    look(c.u64s);
  };
  look(ds.src);
  look(ds.dst);
  for (const csr::Csr* c : {&ds.out_index, &ds.in_index}) {
    look(c->offsets);
    look(c->neighbours);
    look(c->edge_indices);
  }
  look(ds.sym_projection.offsets);
  look(ds.sym_projection.neighbours);
  look(ds.sym_projection.multiplicity);
  look(ds.sym_projection.weights);
  if (ds.etype) look(*ds.etype);
  if (ds.weight) look(*ds.weight);
  if (ds.t0) look(*ds.t0);
  if (ds.t1) look(*ds.t1);
  look_ids(ds.node_id_column);
  look(ds.node_sorted);
  if (ds.edge_id_column) look_ids(*ds.edge_id_column);
  return found;
}

}  // namespace

// When several checks have failed, this gives the first in field order, not the first in time.
std::optional<DatasetError> Dataset::failed_value_check() const {
  return first_of_arrays(*this, [](const auto& a) { return a.check_failure(); });
}

// Reads the manifest afresh and compares dataset ids. A manifest that cannot be read or parsed
// counts as a different bundle, so callers get a plain yes or no and no error. The folder is asked
// first, because a replaced one settles the answer without a read.
bool same_bundle(const folder::Folder& bundle, std::string_view dataset_id) {
  if (bundle.replaced()) return false;
  auto text = bundle.read_file(manifest::kFileName);
  if (!text) return false;
  auto now = manifest::Manifest::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  return now && now->dataset_id == dataset_id;
}

// Holds the mapping only weakly, so recording a read does not keep its file mapped. A change found
// while the mapping lives is seen by first_change; one found at its release arrives through the
// callback. A null mapping is ignored.
void StoredReads::keep(const std::shared_ptr<const array::detail::ReadMapping>& mapping, std::filesystem::path path) {
  if (!mapping) return;
  // Read until its last reader let it go: a change by then is what the run read.
  array::detail::on_release(*mapping, [self = weak_from_this(), path](const std::string& why) {
    if (const auto reads = self.lock()) {
      std::lock_guard lock(reads->mutex_);
      if (!reads->let_go_changed_) reads->let_go_changed_ = changed_on_disk(path, why);
    }
  });
  std::lock_guard lock(mutex_);
  // Dropping expired entries on each call keeps the list from growing with every read. The same
  // mapping kept twice has two entries.
  std::erase_if(kept_, [](const Kept& k) { return k.mapping.expired(); });
  kept_.push_back({mapping, std::move(path)});
}

// A map is looked at outside the lock: the look's hold may be the map's last, whose release
// tells this record of a change.
std::optional<DatasetError> StoredReads::first_change() {
  // Copies the list under the lock and looks at the copies without it. An entry that expires in
  // between is skipped, as its release callback is what reports a change.
  std::vector<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [](const Kept& k) { return k.mapping.expired(); });
    kept = kept_;
  }
  for (const Kept& k : kept)
    if (const auto held = k.mapping.lock())
      if (auto why = array::detail::mapping_change(*held)) return changed_on_disk(k.path, *why);
  // Read last, so that it includes a change reported by a mapping released during the loop above.
  std::lock_guard lock(mutex_);
  return let_go_changed_;
}

// Looks only at mappings still alive for this one path; a change noted at an earlier release is
// left to first_change. Paths are compared as written, so `a/b` and `a/./b` count as different.
std::optional<DatasetError> StoredReads::change_of(const std::filesystem::path& path) {
  std::vector<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    kept = kept_;
  }
  for (const Kept& k : kept)
    if (k.path == path)
      if (const auto held = k.mapping.lock())
        if (auto why = array::detail::mapping_change(*held)) return changed_on_disk(k.path, *why);
  return std::nullopt;
}

// For a reader that is done with a mapping: looks at the file one last time and then stops
// following it. If the file has changed, the entry and its callback stay in place, so first_change
// goes on reporting it. A null or unrecorded mapping gives no error.
std::optional<DatasetError> StoredReads::let_go(const std::shared_ptr<const array::detail::ReadMapping>& mapping) {
  if (!mapping) return std::nullopt;
  // Two pointers share an owner when neither orders before the other. This compares a weak pointer
  // without locking it, so no extra hold on a mapping arises under the mutex.
  const auto same = [&](const Kept& k) { return !k.mapping.owner_before(mapping) && !mapping.owner_before(k.mapping); };
  std::filesystem::path path;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), same);
    if (it == kept_.end()) return std::nullopt;
    // The path is copied because the list may change once the lock is released, which would leave
    // `it` dangling.
    path = it->path;
  }
  if (auto why = array::detail::mapping_change(*mapping)) return changed_on_disk(path, *why);
  // What the reader took is sound; what the file does from now on is no longer read.
  array::detail::on_release(*mapping, {});
  std::lock_guard lock(mutex_);
  // Searches again instead of using the earlier position, and removes every entry of this mapping
  // if it was kept more than once.
  std::erase_if(kept_, same);
  return std::nullopt;
}

namespace {

// A static inside the function is built on first use, so the watch can be set during start-up of
// other sources. Access to it is not synchronised: set it while no other thread is reading.
std::function<void(const std::filesystem::path&)>& read_watch() {
  static std::function<void(const std::filesystem::path&)> watch;
  return watch;
}

}  // namespace

// Replaces the earlier watch; an empty function turns watching off.
void watch_reads(std::function<void(const std::filesystem::path&)> watch) { read_watch() = std::move(watch); }

void note_read(const std::filesystem::path& file) {
  if (const auto& watch = read_watch()) watch(file);
}

// Notes the read even when `mapping` is null, in which case keep() records nothing.
// `ds.stored_reads` must be set.
void detail::stored_read(const Dataset& ds, const std::shared_ptr<const array::detail::ReadMapping>& mapping,
                         const std::filesystem::path& path) {
  ds.stored_reads->keep(mapping, path);
  note_read(path);
}

// Looks at the mapped arrays, then the property shards, then the stored reads, and returns the
// first change found.
DatasetResult<void> check_mapped_files(const Dataset& ds) {
  auto changed = first_of_arrays(ds, [](const auto& a) -> std::optional<DatasetError> {
    auto why = a.change();
    if (!why) return std::nullopt;
    return changed_on_disk(a.path(), *why);
  });
  if (changed) return fail(std::move(*changed));
  // Property shards are mapped while their batches are read or cached: each is looked at
  // against its status when the dataset was opened.
  for (const props::PropTable* t : {&ds.node_props, &ds.edge_props}) {
    for (std::size_t i = 0; i < t->shards.size(); ++i)
      if (auto why = props::shard_change(*t, i)) return fail(changed_on_disk(t->folder.full(t->shards[i].path), *why));
  }
  // This also fails for a file that is no longer mapped, if it had changed by the time its mapping
  // was released.
  if (auto stored = ds.stored_reads->first_change()) return fail(std::move(*stored));
  return {};
}

// `consequence` is placed directly after the closing bracket, so a non-empty one has to bring its
// own comma or space. An empty one leaves "since); open it again".
DatasetError no_longer_opened(const std::filesystem::path& bundle, std::string_view consequence) {
  return DatasetError::other(fmt::format("{} is no longer the bundle that was opened (it was replaced, moved or removed "
                                         "since){}; open it again to work on what is there now",
                                         format::shown(bundle.native()), consequence));
}

DatasetResult<void> check_unchanged(const Dataset& ds) {
  // Moved away, or another folder put at its path (a re-import swaps one in): what was read
  // is no longer what the path names, and files read later from the folder are gone.
  if (ds.folder.replaced()) return fail(no_longer_opened(ds.path, ""));
  // Unchanged files end the check here without reading the manifest. After a change the manifest
  // picks the message: another dataset id means another bundle now lies in this folder, while the
  // same id passes on the error of the file itself.
  auto files = check_mapped_files(ds);
  if (files) return files;
  // Changed in place: by another dataset's files copied over them, or damaged.
  if (!same_bundle(ds)) return fail(no_longer_opened(ds.path, ""));
  return files;
}

// The last gate before results are committed. The cancel flag is tested first, so a cancelled run
// skips the file checks. begin_commit comes last, so a commit is not begun for a dataset that has
// changed; it gets the flag again because the run may be cancelled during those checks. Null `ds`
// or `record` skips its step.
DatasetResult<void> ready_to_commit(const Dataset* ds, progress::ProgressState* record,
                                    const std::atomic<bool>* cancel) {
  if (progress::cancelled(cancel)) return fail(DatasetError::cancelled());
  if (ds != nullptr)
    if (auto ok = check_unchanged(*ds); !ok) return ok;
  if (record != nullptr && !record->begin_commit(cancel)) return fail(DatasetError::cancelled());
  return {};
}

// Orders nodes by their ids, not their indexes. It is false for a == b without reading an id, as a
// strict order for sorting requires.
bool id_before(const Dataset& ds, std::uint32_t a, std::uint32_t b) {
  return a != b && ids::compare(ids::id_at(ds.node_id_column, a), ids::id_at(ds.node_id_column, b)) < 0;
}

std::vector<std::uint32_t> id_ranks(const Dataset& ds) {
  const std::uint64_t n = ds.node_count();
  const auto sorted = ds.node_sorted.values();
  std::vector<std::uint32_t> rank(n, 0);
  // Inverts the sorted index: {2, 0, 1} gives the ranks {1, 2, 0}, so two nodes can be ordered by
  // comparing numbers instead of ids. The loop stops at the shorter of the two lengths, and a node
  // that is not listed keeps rank 0.
  for (std::uint64_t i = 0; i < sorted.size() && i < n; ++i) rank[csr::index_below(sorted[i], n)] = static_cast<std::uint32_t>(i);
  return rank;
}

// Reads hexadecimal digits of either case after an optional plus sign: "1f" gives 31. Empty text,
// a lone "+", any other character (as in "0x1f") and a value over 128 bits all give 0, so 0 does
// not tell a failure from a real zero.
U128 parse_numeric_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  U128 v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    // Tests the value and not the number of digits, so leading zeros do not count towards the 32
    // digits that fit.
    if (v >> 124) return 0;  // another digit would not fit in 128 bits
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace zorva::store::dataset

namespace zorva::store::ids {

std::string node_id_text(const dataset::Dataset& ds, std::uint32_t node) {
  return id_text(id_at(ds.node_id_column, node));
}

std::string edge_id_text(const dataset::Dataset& ds, std::uint32_t edge) {
  // Edge 7 of a dataset without its own edge ids is shown as "e7".
  if (!ds.edge_id_column) return fmt::format("e{}", edge);
  return id_text(id_at(*ds.edge_id_column, edge));
}

}  // namespace zorva::store::ids
