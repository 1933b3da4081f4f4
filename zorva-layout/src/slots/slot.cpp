/*
 * Stores, finds, loads and checks the layouts of a dataset, each in a folder of its own under
 * derived/layout, with a pointer file naming the active one. Saving stages all files of a slot,
 * commits them together and then moves the pointer. Reading goes through resolve, which maps a
 * requested name to the stored folder, and open_slot, which checks sizes and hub values before
 * anything is indexed by node. Listing skips slots it cannot use, whereas verify_slots reports the
 * first problem it meets.
 */
#include "zorva/layout/slots/slot.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "zorva/base/fs.h"
#include "zorva/base/geometry.h"
#include "zorva/store/array.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"

namespace zorva::layout::slot {

namespace {

namespace array = store::array;
namespace bundle = store::bundle;

// The presence of this file is what makes a folder a slot: exists looks for nothing else. The hub
// file is the only optional one.
constexpr std::string_view kMetaFile = "meta.json";
constexpr std::string_view kActiveFile = "active.json";
constexpr std::string_view kPositionsFile = "positions.f32";
constexpr std::string_view kStatusFile = "status.u8";
constexpr std::string_view kHubFile = "hub.u32";

// lstat does not follow links, so a link whose target is gone still counts as an entry.
bool entry_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The file metadata test: stat follows links, as a reader opening the file would.
bool file_reported(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

DatasetError no_such_layout(std::string_view name) {
  return DatasetError::validation(fmt::format("no `{}` layout in this dataset", name));
}

// The view points into the record when it has a slot name, so it must not outlive the record.
std::string_view stored_name(const LayoutMeta& m) { return m.slot.empty() ? default_name(m.algorithm_id) : m.slot; }

// Writes one array into the staging folder and then records it with the sum that writing returned,
// which fixes the order. count is in values of T, not in bytes or nodes; T also selects the
// element type written with the data.
template <class T>
DatasetResult<void> stage_array(bundle::StagedDir& staged, std::string_view rel, std::span<const std::byte> bytes,
                                std::uint64_t count) {
  auto path = staged.file_path(rel);
  if (!path) return fail(std::move(path.error()));
  auto sum = array::detail::write_whole(*path, array::ElementOf<T>::dtype, bytes, count);
  if (!sum) return fail(std::move(sum.error()));
  return staged.record_file(rel, *sum);
}

// "<slot>.old-<pid>": a copy a replacement could not remove. Not listed: it would show as a
// second slot holding the previous drawing.
bool replaced_copy(std::string_view name) {
  const auto at = name.rfind(".old-");
  // "a.old-12" is a leftover copy; "a.old-" without digits and ".old-12" without a slot name are
  // not. The last ".old-" decides when there are several.
  if (at == std::string_view::npos || at == 0 || at + 5 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 5), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path layout_dir(const Dataset& ds) { return ds.path / "derived" / "layout"; }

// Without a slash and without a leading dot, a name is always a single folder right below the
// layout directory: "..", "a/b" and the dotted staging folders are all refused.
bool valid_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '+' || c == '.';
  });
}

// Stricter than valid_name, and meant for names about to be stored or verified. Lookups use
// valid_name alone.
DatasetResult<void> check_name(std::string_view name) {
  if (!valid_name(name))
    return fail(DatasetError::validation(
        fmt::format("`{}`: layout slot names use letters, digits, `-`, `_`, `+` and `.`", name)));
  if (name == kNoLayout)
    return fail(DatasetError::validation(
        fmt::format("`{}` cannot name a layout slot: where a slot is chosen, it means no layout", name)));
  if (name.size() > bundle::kMaxStagedName)
    return fail(DatasetError::validation(fmt::format("`{}`: layout slot names hold at most {} bytes, this has {}", name,
                                                     bundle::kMaxStagedName, name.size())));
  return {};
}

std::string_view default_name(AlgorithmId id) { return meta::algorithm_id(id); }

// Does not look at the name's form. Callers that take names from outside go through resolve, which
// tests that first.
bool exists(const Dataset& ds, std::string_view name) {
  return file_reported(layout_dir(ds) / std::filesystem::path(name) / kMetaFile);
}

// Returns the folder to read, which can differ from the name asked for: with only "default"
// stored, "multilevel" yields "default". The reverse does not hold.
std::optional<std::string> resolve(const Dataset& ds, std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  if (exists(ds, name)) return std::string(name);
  if (name == "multilevel" && exists(ds, "default")) return std::string("default");
  return std::nullopt;
}

DatasetResult<LayoutMeta> read_meta(const Dataset& ds, std::string_view name) {
  auto folder = resolve(ds, name);
  if (!folder) return fail(no_such_layout(name));
  const std::filesystem::path file = layout_dir(ds) / *folder / kMetaFile;
  auto text = fs::read_whole(file);
  if (!text) return fail(DatasetError::io(file, std::move(text.error())));
  auto m = LayoutMeta::from_json(*text);
  if (!m) return fail(DatasetError::format(fmt::format("{}: {}", file.string(), m.error().text())));
  // Records may be stored with an empty slot name, so it is filled in here and callers can rely on
  // having one.
  if (m->slot.empty()) m->slot = default_name(m->algorithm_id);
  return std::move(*m);
}

// Meant for display and for choosing, so one damaged slot must not hide the others: unreadable
// records and those of another dataset are left out without an error. A layout directory that
// cannot be opened gives an empty list.
std::vector<LayoutMeta> list(const Dataset& ds) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(layout_dir(ds), ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (valid_name(name) && !replaced_copy(name) && exists(ds, name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified. Sorting here makes the first element a stable choice for
  // active_or_first.
  sort_slots(names);

  std::vector<LayoutMeta> out;
  for (const auto& name : names) {
    auto m = read_meta(ds, name);
    if (!m || m->dataset_id != ds.manifest.dataset_id) continue;
    out.push_back(std::move(*m));
  }
  return out;
}

// A missing pointer file selects the first listed slot, and no slot at all is a success with an
// empty value. A pointer that is unreadable, malformed or names a slot that is not stored is an
// error.
DatasetResult<std::optional<std::string>> active_or_first(const Dataset& ds) {
  const std::filesystem::path file = layout_dir(ds) / kActiveFile;
  if (auto text = fs::read_whole(file)) {
    // Another slot in its place would be used without a word: the pointer is refused instead.
    const auto damaged = [&](std::string_view why) {
      return DatasetError::format(fmt::format("{}: {}; choose the active layout again with `zorva-graph layouts "
                                              "--activate NAME`",
                                              file.string(), why));
    };
    auto a = meta::Active::from_json(*text);
    if (!a) return fail(damaged(fmt::format("not an active-layout record ({})", a.error().text())));
    if (!resolve(ds, a->slot))
      return fail(damaged(fmt::format("it names the layout `{}`, which is not stored", a->slot)));
    // The name is returned as recorded, not as the folder it resolves to.
    return std::optional<std::string>(a->slot);
  } else if (text.error().code() != std::errc::no_such_file_or_directory) {
    // Only a missing file leads on to the listing; any other read failure is reported.
    return fail(DatasetError::io(file, std::move(text.error())));
  }
  auto all = list(ds);
  if (all.empty()) return std::optional<std::string>();
  return std::optional<std::string>(all.front().slot);
}

// The lenient form of active_or_first: where that reports an error, the first listed slot is used
// instead. A success with an empty value is passed on as no name.
std::optional<std::string> active_name(const Dataset& ds) {
  if (auto a = active_or_first(ds)) return *a;
  auto all = list(ds);
  if (all.empty()) return std::nullopt;
  return all.front().slot;
}

namespace {

// The active-layout pointer, written without a look at the slot it names.
DatasetResult<void> write_active(const Dataset& ds, std::string_view name) {
  // The folder may not exist or may not be usable yet, so it is asked for before each write.
  auto folder = bundle::writable_folder(ds.path, "derived/layout");
  if (!folder) return fail(std::move(folder.error()));
  const std::filesystem::path& dir = *folder;

  // Through a temporary that an interrupt removes and the next writer sweeps when its
  // process died: the file is the old one or the whole new one, and nothing is left over.
  const std::filesystem::path target = dir / kActiveFile;
  if (auto w = fs::write_atomic(target, meta::Active{std::string(name)}.to_json()); !w)
    return fail(DatasetError::io(target, w.error()));
  return {};
}

// A slot's files opened and checked as loading needs them: metadata of this dataset,
// positions of every node, a status code per node and hub values that name nodes.
struct OpenedSlot {
  LayoutMeta meta;
  array::TypedArray<float> positions;
  array::TypedArray<std::uint8_t> status;
  // Empty when the slot has no hub file, which is not an error.
  std::optional<array::TypedArray<std::uint32_t>> hub;
};

// Opens the files and checks them against the dataset, metadata first, so that a slot of another
// revision is refused before its arrays are opened. The arrays are still the stored ones, not
// copies: callers take what they need and then finish with done_reading.
DatasetResult<OpenedSlot> open_slot(const Dataset& ds, std::string_view name) {
  auto m = read_meta(ds, name);
  if (!m) return fail(std::move(m.error()));
  if (m->dataset_id != ds.manifest.dataset_id) {
    return fail(DatasetError::validation("layout belongs to another dataset revision"));
  }
  // read_meta succeeded, so the name resolves.
  const std::filesystem::path folder = layout_dir(ds) / *resolve(ds, name);
  const std::uint64_t n = ds.node_count();

  auto positions = store::dataset::open_stored<float>(ds, folder / kPositionsFile);
  if (!positions) return fail(std::move(positions.error()));
  // Two floats per node: 3 nodes need exactly 6 values. More are refused as well as fewer.
  if (positions->count() != 2 * n) {
    return fail(store::dataset::refused(
        ds, *positions,
        DatasetError::format(fmt::format("{}: {} values for {} nodes, which need {}", (folder / kPositionsFile).string(),
                                         positions->count(), n, 2 * n))));
  }
  auto status = store::dataset::open_stored<std::uint8_t>(ds, folder / kStatusFile);
  if (!status) return fail(std::move(status.error()));
  // Readers index both lists by node: a short or crafted file must not lead them astray.
  if (status->count() != n) {
    return fail(store::dataset::refused(
        ds, *status,
        DatasetError::format(
            fmt::format("{}: {} status codes for {} nodes", (folder / kStatusFile).string(), status->count(), n))));
  }
  OpenedSlot out{std::move(*m), std::move(*positions), std::move(*status), std::nullopt};
  const std::filesystem::path hub_path = folder / kHubFile;
  // Testing for the file first separates a slot without hubs from one whose hub file fails to
  // open.
  if (file_reported(hub_path)) {
    auto hub = store::dataset::open_stored<std::uint32_t>(ds, hub_path);
    if (!hub) return fail(std::move(hub.error()));
    if (hub->count() != n) {
      return fail(store::dataset::refused(
          ds, *hub,
          DatasetError::format(fmt::format("{}: {} hub values for {} nodes", hub_path.string(), hub->count(), n))));
    }
    const auto v = hub->values();
    // kNoHub is the one value allowed outside 0 .. n - 1. Anything else there would lead a reader
    // past the end of the node arrays.
    const auto bad = std::find_if(v.begin(), v.end(), [&](std::uint32_t h) { return h != kNoHub && h >= n; });
    if (bad != v.end()) {
      return fail(store::dataset::refused(ds, *hub,
                                          DatasetError::format(fmt::format("{}: hub value {} of node {} is not a node index",
                                                                           hub_path.string(), *bad, bad - v.begin()))));
    }
    out.hub = std::move(*hub);
  }
  return out;
}

// A slot's files read as far as the reader needs (copied, or checked): each looked at once
// more, since a file changed meanwhile gave other values, and no longer watched.
DatasetResult<void> done_reading(const Dataset& ds, const OpenedSlot& slot) {
  if (auto ok = store::dataset::let_go(ds, slot.positions); !ok) return ok;
  if (auto ok = store::dataset::let_go(ds, slot.status); !ok) return ok;
  if (slot.hub)
    if (auto ok = store::dataset::let_go(ds, *slot.hub); !ok) return ok;
  return {};
}

}  // namespace

// Checks the name, then opens the whole slot, and moves the pointer last, so a failure at any step
// leaves the previous choice in place.
DatasetResult<void> set_active(const Dataset& ds, std::string_view name) {
  if (!resolve(ds, name)) return fail(no_such_layout(name));
  // A slot that would not load is never made active: every later open would meet its error.
  auto opened = open_slot(ds, name);
  if (!opened) return fail(std::move(opened.error()));
  if (auto ok = done_reading(ds, *opened); !ok) return ok;
  // Writes the name as asked. A pointer to "multilevel" that is served by the "default" folder
  // today still resolves once a real "multilevel" folder replaces it.
  return write_active(ds, name);
}

// Stores a result as a slot and makes it the active one. The files are staged and committed before
// the pointer is written, so the pointer never names a slot that failed to be stored. If only the
// pointer fails, the error is returned although the slot is already stored.
DatasetResult<void> save(const Dataset& ds, const LayoutResult& result) {
  const std::string name(stored_name(result.meta));
  // Checked before any folder is touched, because the name becomes part of a path.
  if (auto ok = check_name(name); !ok) return ok;
  auto folder = bundle::writable_folder(ds.path, "derived/layout");
  if (!folder) return fail(std::move(folder.error()));
  const std::filesystem::path& dir = *folder;
  auto staged = bundle::StagedDir::begin(dir / name);
  if (!staged) return fail(std::move(staged.error()));

  const auto& pos = result.positions;
  // The file is the positions' own bytes: x, y float pairs.
  static_assert(sizeof(pos[0]) == 2 * sizeof(float));
  if (auto r = stage_array<float>(*staged, kPositionsFile, std::as_bytes(std::span(pos)), 2 * pos.size()); !r) {
    return r;
  }
  const auto& st = result.status;
  if (auto r = stage_array<std::uint8_t>(*staged, kStatusFile, std::as_bytes(std::span(st)), st.size()); !r) return r;
  // Without hubs no file is written, and its absence is how open_slot recognises that case.
  if (result.hub) {
    const auto& hub = *result.hub;
    if (auto r = stage_array<std::uint32_t>(*staged, kHubFile, std::as_bytes(std::span(hub)), hub.size()); !r) {
      return r;
    }
  }
  // Written as held: an empty slot stays empty in the file.
  auto meta_path = staged->file_path(kMetaFile);
  if (!meta_path) return fail(std::move(meta_path.error()));
  if (auto w = bundle::write_synced(*meta_path, result.meta.to_json()); !w) return w;
  if (auto c = staged->commit(); !c) return fail(std::move(c.error()));

  // "default" is the multilevel slot's older name; the new slot supersedes it.
  if (name == "multilevel" && entry_exists(dir / "default")) {
    // A failed removal is not reported: the new slot is complete, and resolve tries the exact name
    // "multilevel" before it falls back to the older one.
    std::error_code ignored;
    std::filesystem::remove_all(dir / "default", ignored);
  }
  // Just written whole from the result, so not read back.
  return write_active(ds, name);
}

// Returns copies, so the result does not depend on the stored files afterwards.
DatasetResult<LayoutResult> load_positions(const Dataset& ds, std::string_view name) {
  auto opened = open_slot(ds, name);
  if (!opened) return fail(std::move(opened.error()));
  LayoutResult out;
  const auto v = opened->positions.values();
  out.positions.resize(v.size() / 2);
  // Node i owns values 2i and 2i + 1, so node 3 reads values 6 and 7. open_slot has made sure that
  // the count is even and covers every node.
  for (std::size_t i = 0; i < out.positions.size(); ++i) out.positions[i] = {v[2 * i], v[2 * i + 1]};
  const auto status = opened->status.values();
  out.status.assign(status.begin(), status.end());
  if (opened->hub) {
    const auto hub = opened->hub->values();
    out.hub = std::vector<std::uint32_t>(hub.begin(), hub.end());
  }
  // The copies hold what the files held, unless they changed while they were copied.
  if (auto ok = done_reading(ds, *opened); !ok) return fail(std::move(ok.error()));
  out.meta = std::move(opened->meta);
  return out;
}

// Builds a result in memory from supplied coordinates and writes nothing. The name is not checked
// here; save does that when the result is stored.
DatasetResult<LayoutResult> from_positions(const Dataset& ds, std::vector<Position> positions, std::string_view name,
                                           std::string_view source) {
  if (positions.size() != ds.node_count()) {
    return fail(DatasetError::validation(fmt::format("{} positions for {} nodes", positions.size(), ds.node_count())));
  }
  for (const auto& [x, y] : positions) {
    // A single NaN or infinite coordinate refuses the whole import, so the bounds computed below
    // come from finite values.
    if (!std::isfinite(x) || !std::isfinite(y)) return fail(DatasetError::validation("positions must be finite"));
  }
  LayoutResult out;
  LayoutMeta& m = out.meta;
  m.name = std::string(name);
  m.algorithm = fmt::format("imported positions ({})", source);
  m.algorithm_id = AlgorithmId::Imported;
  // Setting the slot makes save use the given name; left empty, it would fall back to the id of
  // the imported algorithm.
  m.slot = std::string(name);
  m.stochastic = false;
  m.version = 2;
  m.dataset_id = ds.manifest.dataset_id;
  m.projection = json::Value();
  m.params = json::Value::object({{"source", json::Value(std::string(source))}});
  m.components = 0;
  m.largest_component = 0;
  m.giant = json::Value();
  // Must come before the positions are moved into the result, as must the status list below, which
  // takes its size from them.
  m.bounds = meta::stored_bounds(positions);
  m.coordinate_system = "as supplied, +y up";
  m.wall_seconds = 0.0;
  m.status = "imported";
  m.backend = "none";
  m.fringe = json::Value();
  out.status.assign(positions.size(), 0);
  out.positions = std::move(positions);
  return out;
}

// Checks everything in the layout directory and returns the number of sound slots, or the first
// problem found. Unlike list it skips nothing silently except staging folders, pointer temporaries
// and leftover copies: a stray file is an error too.
DatasetResult<std::uint64_t> verify_slots(const Dataset& ds) {
  const std::filesystem::path dir = layout_dir(ds);
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  // A dataset without a layout directory is valid and has 0 slots.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(DatasetError::io(dir, IoError(ec)));
  // With the names in order, the problem reported first does not vary with the order the file
  // system lists them in.
  std::sort(names.begin(), names.end());
  const std::uint64_t n = ds.node_count();
  auto bad = [](const std::filesystem::path& p, std::string_view what) {
    return DatasetError::format(fmt::format("{}: {}", p.string(), what));
  };
  std::uint64_t slots = 0;
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    // Staging folders of writers, and the active file's temporaries.
    if (name.front() == '.' || name.starts_with("active.tmp") || replaced_copy(name)) continue;
    // The pointer file is no slot, so it is checked in its own way and does not add to the count.
    if (name == kActiveFile) {
      auto text = fs::read_whole(path);
      if (!text) return fail(DatasetError::io(path, std::move(text.error())));
      auto active = meta::Active::from_json(*text);
      if (!active) return fail(bad(path, active.error().text()));
      if (!resolve(ds, active->slot))
        return fail(bad(path, fmt::format("names the layout `{}`, which is not stored", active->slot)));
      continue;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is refused like any stray file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(bad(path, "not part of any layout slot"));
    // A folder no reader can name.
    if (auto ok = check_name(name); !ok) return fail(bad(path, ok.error().message()));
    auto text = fs::read_whole(path / kMetaFile);
    if (!text) return fail(DatasetError::io(path / kMetaFile, std::move(text.error())));
    auto m = LayoutMeta::from_json(*text);
    if (!m) return fail(bad(path / kMetaFile, m.error().text()));
    // Readers refuse another revision's slot (one copied in from another bundle), so it is
    // no sound part of this one.
    if (m->dataset_id != ds.manifest.dataset_id)
      return fail(DatasetError::validation(fmt::format(
          "{}: layout `{}` belongs to another dataset revision ({}, this bundle is {}); lay the bundle out again or "
          "remove {}",
          (path / kMetaFile).string(), name, m->dataset_id, ds.manifest.dataset_id, path.string())));
    auto pos = store::dataset::open_stored<float>(ds, path / kPositionsFile);
    if (!pos) return fail(std::move(pos.error()));
    // The same size rules as in open_slot: 2n position values, n status codes and, if present, n
    // hub values that are kNoHub or below n.
    if (pos->count() != 2 * n) return fail(bad(path / kPositionsFile, "positions do not cover every node"));
    auto status = store::dataset::open_stored<std::uint8_t>(ds, path / kStatusFile);
    if (!status) return fail(std::move(status.error()));
    if (status->count() != n)
      return fail(bad(path / kStatusFile, fmt::format("{} status codes for {} nodes", status->count(), n)));
    // Collects the names a slot folder may contain. The hub file joins only when it is there, and
    // the listing below refuses every entry that is not in the list.
    std::vector<std::string_view> own{kMetaFile, kPositionsFile, kStatusFile};
    if (file_reported(path / kHubFile)) {
      own.push_back(kHubFile);
      auto hub = store::dataset::open_stored<std::uint32_t>(ds, path / kHubFile);
      if (!hub) return fail(std::move(hub.error()));
      const auto values = hub->values();
      if (values.size() != n || std::any_of(values.begin(), values.end(), [&](std::uint32_t h) {
            return h != kNoHub && h >= n;
          }))
        return fail(bad(path / kHubFile, "hub values do not name a node for every node"));
    }
    for (std::filesystem::directory_iterator it(path, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (std::find(own.begin(), own.end(), entry) == own.end())
        return fail(bad(it->path(), fmt::format("not part of layout `{}`", name)));
    }
    // The loop above also ends when listing fails, so without this test a folder read only in part
    // would pass.
    if (ec) return fail(DatasetError::io(path, IoError(ec)));
    // Reached only after all checks of this folder have passed.
    ++slots;
  }
  return slots;
}

// Known algorithm names rank by their enum value, so reordering the enum changes the order of
// listings and which slot is picked when no pointer exists. Unknown names share the rank of
// Imported.
int slot_rank(std::string_view name) {
  if (name == "default") return 0;
  // The codes follow the order of the slots; imported positions rank with the other names.
  return static_cast<int>(json::value_of<AlgorithmId>(name).value_or(AlgorithmId::Imported));
}

// Equal ranks fall back to the name, which gives different names a definite order: "default"
// precedes any other name of rank 0 that sorts after it.
bool SlotOrder::operator()(std::string_view a, std::string_view b) const {
  const int ra = slot_rank(a);
  const int rb = slot_rank(b);
  return ra != rb ? ra < rb : a < b;
}

void sort_slots(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), SlotOrder{}); }

}  // namespace zorva::layout::slot
