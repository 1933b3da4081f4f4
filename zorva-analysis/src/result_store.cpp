/*
 * Stores analysis results as folders under a dataset bundle's `derived/analysis` and reads them
 * back. Writing checks the whole result in memory first, then writes its column files and JSON
 * texts in parallel into a staged folder and commits that last. Opening a column, a result or its
 * tables goes through open_meta, which refuses a bad name, layout version, dataset revision or
 * column name before a data file is touched. The listing and verifying functions walk the same
 * folder but differ on failure: list skips what it can't use, unreadable collects errors, and
 * verify_stored stops at the first.
 */
#include <fmt/core.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/result.h"
#include "zorva/store/bundle.h"
#include "zorva/base/threads.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::result {

namespace {

namespace fsys = std::filesystem;
using store::dataset::Dataset;

// Node and edge columns must match the dataset's own counts. An Other column has no count to
// match, so its declared `len` stands in, and length_fault is then left with one comparison that
// can fail.
std::uint64_t expected_length(const Dataset& ds, const ColumnMeta& c) {
  switch (c.entity) {
    case EntityKind::Node: return ds.node_count();
    case EntityKind::Edge: return ds.edge_count();
    case EntityKind::Other: break;
  }
  return c.len;
}

// A column of `got` values against its entity's length and the `len` its record gives,
// each named with its own number: the text of the first that disagrees, or none.
std::optional<std::string> length_fault(const Dataset& ds, std::string_view result, const ColumnMeta& c,
                                        std::uint64_t got) {
  // The entity's count is tested first, so it wins when both disagree. With 10 nodes, 9 values
  // report "expected 10" whatever `len` says; 10 values with a `len` of 9 pass the first test and
  // fail the second.
  const std::uint64_t expected = expected_length(ds, c);
  if (got != expected)
    return fmt::format("analysis `{}` column `{}` has {} values, expected {}", result, c.name, got, expected);
  if (got != c.len)
    return fmt::format("analysis `{}` column `{}` has {} values, its meta.json says {}", result, c.name, got, c.len);
  return std::nullopt;
}

// Checks of a stored or about-to-be-stored column's length against its entity and its len.
DatasetResult<void> check_length(const Dataset& ds, std::string_view result, const ColumnMeta& c, std::uint64_t got) {
  if (auto fault = length_fault(ds, result, c, got)) return fail(DatasetError::format(std::move(*fault)));
  return {};
}

// A column `score` of dtype `f64` lives in `score.f64`. write builds the same name for its staged
// files, so the two formats must change together or stored columns are no longer found.
fsys::path column_file(const fsys::path& dir, const ColumnMeta& c) { return dir / fmt::format("{}.{}", c.name, c.dtype); }

// Parses only. The version, dataset id and column names still have to be checked by the caller
// before the Meta is used to open files.
Result<Meta, json::Error> parse_meta(std::string_view text) { return json::from_text<Meta>(text); }

// The columns of a Meta read from disk name files: each must be a plain name.
DatasetResult<void> check_column_names(const Meta& m) {
  for (const auto& c : m.columns)
    if (auto ok = check_name(c.name); !ok) return ok;
  return {};
}

}  // namespace

DatasetResult<void> check_name(std::string_view name) {
  // The name becomes one path component. Leaving out `/` keeps it inside its folder, and refusing
  // a leading dot rules out `.` and `..` as well as hidden names, which stored_names takes for
  // staging folders. The explicit ASCII ranges don't depend on the locale; an empty name fails
  // before `front` is called.
  const bool ok = !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == '-' || ch == '.';
  });
  if (ok) return {};
  return fail(DatasetError::validation(
      fmt::format("`{}`: result and column names use letters, digits, `_`, `-` and `.`", name)));
}

// Stricter than check_name by a length limit, counted in bytes, that applies to the result's
// folder name but not to column names. Reading uses check_name alone.
DatasetResult<void> check_result_name(std::string_view name) {
  if (auto ok = check_name(name); !ok) return ok;
  if (name.size() > store::bundle::kMaxStagedName)
    return fail(DatasetError::validation(fmt::format("`{}`: result names hold at most {} bytes, this has {}", name,
                                                     store::bundle::kMaxStagedName, name.size())));
  return {};
}

// Joins the path and checks nothing, so a name that comes from outside must pass check_name before
// the path is used.
fsys::path result_dir(const fsys::path& bundle, std::string_view name) {
  return bundle / "derived" / "analysis" / std::string(name);
}

// The checks run before anything is created on disk, so a refused result leaves the bundle as it
// was. After them the order is fixed: stage, write all files, record the columns, commit.
DatasetResult<void> write(const Dataset& ds, const AnalysisResult& result) {
  const Meta& meta = result.meta;
  if (auto ok = check_result_name(meta.name); !ok) return ok;
  if (meta.dataset_id != ds.manifest.dataset_id)
    return fail(DatasetError::validation(
        fmt::format("result `{}` was computed for another dataset revision", meta.name)));
  // The loops below index `result.data` by positions in `meta.columns`, so unequal counts would
  // read past the end or drop data.
  if (meta.columns.size() != result.data.size() || meta.tables.size() != result.tables.size())
    return fail(DatasetError::other(fmt::format("result `{}` lists other columns or tables than it holds", meta.name)));
  for (std::size_t i = 0; i < meta.columns.size(); ++i) {
    const ColumnMeta& c = meta.columns[i];
    if (auto ok = check_name(c.name); !ok) return ok;
    // Two columns of one name would share one file.
    for (std::size_t j = 0; j < i; ++j)
      if (meta.columns[j].name == c.name)
        return fail(DatasetError::validation(fmt::format("result `{}` has two columns named `{}`", meta.name, c.name)));
    if (auto ok = check_length(ds, meta.name, c, column::length(result.data[i])); !ok) return ok;
    // The declared dtype becomes the file's extension and is what readers later pass to open the
    // file, so it has to be the type of the values really held.
    if (c.dtype != column::dtype_text(result.data[i]))
      return fail(DatasetError::other(
          fmt::format("analysis `{}` column `{}` is declared {} but holds {}", meta.name, c.name, c.dtype,
                      column::dtype_text(result.data[i]))));
  }

  auto folder = store::bundle::writable_folder(ds.path, "derived/analysis");
  if (!folder) return fail(std::move(folder.error()));
  auto staged = store::bundle::StagedDir::begin(*folder / meta.name);
  if (!staged) return fail(std::move(staged.error()));
  // Every file of the result is written and flushed at the same time: most of a small
  // analysis's run is the wait for each file to reach the disk, and the waits overlap.
  // The folder is renamed into place only once all of them are on disk.
  const std::size_t n = meta.columns.size();
  // Paths are worked out here, on the calling thread, and not changed once the writers start, so
  // the writers can read them without a lock.
  std::vector<std::string> rels(n);
  std::vector<fsys::path> paths(n);
  for (std::size_t i = 0; i < n; ++i) {
    rels[i] = fmt::format("{}.{}", meta.columns[i].name, meta.columns[i].dtype);
    auto path = staged->file_path(rels[i]);
    if (!path) return fail(std::move(path.error()));
    paths[i] = std::move(*path);
  }
  std::vector<std::pair<fsys::path, std::string>> texts;
  if (!result.tables.empty()) {
    auto path = staged->file_path("tables.json");
    if (!path) return fail(std::move(path.error()));
    // Made in one block of the size execute admitted, not grown by doubling.
    std::string text;
    text.reserve(tables_bytes(result.tables).text);
    json::Writer w(text, json::WriteOptions::pretty_print());
    json::Codec<std::vector<Table>>::write(w, result.tables);
    texts.emplace_back(std::move(*path), std::move(text));
  }
  {
    // Written for every result, even one with no columns or tables, so there is at least one job.
    auto path = staged->file_path("meta.json");
    if (!path) return fail(std::move(path.error()));
    texts.emplace_back(std::move(*path), json::to_pretty(meta));
  }
  // Jobs number the columns first, then the texts. With 3 columns and some tables there are 5:
  // jobs 0 to 2 are columns, job 3 is `texts[0]` (tables.json) and job 4 is `texts[1]`
  // (meta.json).
  const std::size_t jobs = n + texts.size();
  // Sized in full before a thread starts: each job fills just its own slot, so no lock is needed
  // and the vector must not grow meanwhile.
  std::vector<std::optional<DatasetResult<std::uint64_t>>> sums(jobs);
  {
    std::vector<std::thread> writers;
    // With the room reserved, push_back can't fail on allocation while threads are running;
    // destroying a std::thread that was not joined ends the process.
    writers.reserve(jobs);
    auto write_one = [&](std::size_t i) {
      const fsys::path& path = i < n ? paths[i] : texts[i - n].first;
      // An exception that leaves a thread's function ends the process, so both handlers turn it
      // into an error in the job's slot. The same lambda also runs on the calling thread, where
      // this keeps the remaining jobs going.
      try {
        if (i < n) {
          sums[i] = column::write_file(path, result.data[i]);
        } else if (auto ok = store::bundle::write_synced(path, texts[i - n].second); !ok) {
          sums[i] = fail(std::move(ok.error()));
        } else {
          // Only marks success: the sums of the text files are not recorded below.
          sums[i] = std::uint64_t{0};
        }
      } catch (const std::exception& e) {
        sums[i] = fail(DatasetError::other(fmt::format("{}: {}", path.string(), e.what())));
      } catch (...) {
        sums[i] = fail(DatasetError::other(path.string() + ": write failed"));
      }
    };
    for (std::size_t i = 0; i < jobs; ++i) {
      auto t = threads::start("result-write", [&write_one, i] { write_one(i); }, [](std::string_view) {});
      if (t) {
        writers.push_back(std::move(*t));
      } else {
        write_one(i);  // no thread to be had: this one is written here
      }
    }
    // The writers hold references to `paths`, `texts`, `sums` and `result`, so they must be done
    // before a slot is read or the function returns. After this each slot holds a value, which the
    // double dereferences below rely on.
    for (auto& w : writers) w.join();
  }
  // Failures in file order: the first column's before any later file's.
  for (std::size_t i = 0; i < jobs; ++i)
    if (!*sums[i]) return fail(std::move(sums[i]->error()));
  // Just the columns are recorded, each with the sum its writer returned; `**` goes through the
  // optional and then the result.
  for (std::size_t i = 0; i < n; ++i)
    if (auto ok = staged->record_file(rels[i], **sums[i]); !ok) return ok;
  auto committed = staged->commit();
  if (!committed) return fail(std::move(committed.error()));
  return {};
}

// The gate that open_column, map_column, load and load_tables pass first. A Meta it returns has
// the current layout version, this dataset's id and plain column names; the column files
// themselves are not looked at.
DatasetResult<Meta> open_meta(const Dataset& ds, std::string_view name) {
  if (auto ok = check_name(name); !ok) return fail(std::move(ok.error()));
  const fsys::path file = result_dir(ds.path, name) / "meta.json";
  auto text = store::bundle::read_whole(file);
  if (!text) {
    // A failed read has two meanings. With no result folder the caller gets the command that would
    // make the result; with a folder whose meta.json can't be read, the read error itself is kept.
    if (!stored(ds.path, name)) return fail(missing_result(ds.path, name));
    return fail(std::move(text.error()));
  }
  auto meta = parse_meta(*text);
  if (!meta) return fail(DatasetError::format(fmt::format("{}: {}", file.string(), meta.error().text())));
  if (meta->version != kLayoutVersion)
    return fail(DatasetError::unsupported(
        fmt::format("analysis `{}` uses result layout v{}; run it again", name, meta->version)));
  if (meta->dataset_id != ds.manifest.dataset_id)
    return fail(DatasetError::validation(fmt::format("analysis `{}` belongs to another dataset revision", name)));
  // A crafted meta.json must not name files outside the result's folder.
  if (auto ok = check_column_names(*meta); !ok) return fail(std::move(ok.error()));
  return std::move(*meta);
}

DatasetResult<std::vector<Table>> load_tables(const Dataset& ds, std::string_view name) {
  // Called for its checks alone; the Meta is dropped.
  if (auto meta = open_meta(ds, name); !meta) return fail(std::move(meta.error()));
  const fsys::path file = result_dir(ds.path, name) / "tables.json";
  std::error_code ec;
  // write makes tables.json only when there are tables, so its absence means an empty list. The
  // link itself is examined, not its target, so a dangling link counts as present and goes on to
  // the read instead of passing for "no tables".
  if (!fsys::exists(fsys::symlink_status(file, ec))) return std::vector<Table>{};
  auto text = store::bundle::read_whole(file);
  if (!text) return fail(std::move(text.error()));
  auto tables = json::from_text<std::vector<Table>>(*text);
  if (!tables) return fail(DatasetError::format(tables.error().text()));
  return std::move(*tables);
}

// Without a dataset id, results of any revision are returned. Entries whose meta.json is missing,
// unparsable or of another layout are passed over silently; unreadable is where their errors can
// be had. A bundle with no analysis folder gives an empty list.
std::vector<Meta> list(const fsys::path& bundle, const std::optional<std::string>& dataset_id) {
  std::vector<Meta> out;
  std::error_code ec;
  fsys::directory_iterator it(bundle / "derived" / "analysis", ec);
  if (ec) return out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto text = store::bundle::read_whole(it->path() / "meta.json");
    if (!text) continue;
    auto meta = parse_meta(*text);
    if (!meta || meta->version != kLayoutVersion) continue;
    if (dataset_id && meta->dataset_id != *dataset_id) continue;
    out.push_back(std::move(*meta));
  }
  // Directory order is unspecified, so the sort makes the output repeatable. It goes by the name
  // inside meta.json, not by the folder's name.
  std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return a.name < b.name; });
  return out;
}

// No column given means the first one, while a given name must match exactly, an empty one
// included. The pointer leads into `meta`, so it is good only while that Meta lives and its
// columns are left alone.
const ColumnMeta* find_column(const Meta& meta, std::optional<std::string_view> column) {
  if (!column) return meta.columns.empty() ? nullptr : &meta.columns.front();
  for (const auto& c : meta.columns)
    if (c.name == *column) return &c;
  return nullptr;
}

// Worked out from the record alone, without opening the file, so the cost of a column can be known
// before it is read.
std::uint64_t opened_bytes(const ColumnMeta& column) {
  // A damaged length is asked for in full rather than wrapped round.
  const std::uint64_t len = std::min(column.len, std::numeric_limits<std::uint64_t>::max() / 8);
  if (column.dtype == "u8") return len;
  if (column.dtype == "u32" || column.dtype == "f32") return len * 4;
  return len * 8;  // u64, i64 and f64; any other dtype is refused before it is read
}

std::uint64_t names_bytes(std::span<const std::string> names) {
  // The capacity of an empty string is what fits inside the object itself; longer names also need
  // a heap block of their size plus a terminator. Where that room is 15 and a string object takes
  // 32 bytes, names of 5 and 20 bytes count 2 * 32 + 21 = 85.
  const std::size_t inline_room = std::string().capacity();
  std::uint64_t bytes = names.size() * sizeof(std::string);
  for (const std::string& s : names)
    if (s.size() > inline_room) bytes += s.size() + 1;
  return bytes;
}

namespace {

struct MappedChosen {
  Meta meta;
  ColumnMeta column;
  MappedColumn data;
};

// The column open_column opens, its file checked and mapped.
DatasetResult<MappedChosen> map_chosen(const Dataset& ds, std::string_view name,
                                       std::optional<std::string_view> column) {
  auto meta = open_meta(ds, name);
  if (!meta) return fail(std::move(meta.error()));
  const ColumnMeta* chosen = find_column(*meta, column);
  if (!chosen)
    return fail(DatasetError::validation(
        fmt::format("analysis `{}` has no column `{}`", name, column ? *column : std::string_view())));
  // The length is not compared here: open_column checks it on its copy and map_column on the
  // mapping.
  auto mapped = column::open_file(ds, column_file(result_dir(ds.path, name), *chosen), chosen->dtype);
  if (!mapped) return fail(std::move(mapped.error()));
  // `chosen` points into the Meta's own columns, so it is copied before the Meta is moved out on
  // the next line.
  ColumnMeta chosen_copy = *chosen;
  return MappedChosen{std::move(*meta), std::move(chosen_copy), std::move(*mapped)};
}

}  // namespace

// Returns values copied out of the mapping, along with the whole Meta. map_column below skips the
// copy and returns the mapping with the column's record only.
DatasetResult<OpenedColumn> open_column(const Dataset& ds, std::string_view name,
                                        std::optional<std::string_view> column) {
  auto mapped = map_chosen(ds, name, column);
  if (!mapped) return fail(std::move(mapped.error()));
  auto owned = column::to_owned(ds, mapped->data);
  if (!owned) return fail(std::move(owned.error()));
  ColumnData data = std::move(*owned);
  if (auto ok = check_length(ds, mapped->meta.name, mapped->column, column::length(data)); !ok)
    return fail(std::move(ok.error()));
  return OpenedColumn{std::move(mapped->meta), std::move(mapped->column), std::move(data)};
}

DatasetResult<LoadedColumn> map_column(const Dataset& ds, std::string_view name,
                                       std::optional<std::string_view> column) {
  auto mapped = map_chosen(ds, name, column);
  if (!mapped) return fail(std::move(mapped.error()));
  if (auto ok = check_length(ds, mapped->meta.name, mapped->column, column::length(mapped->data)); !ok)
    return fail(std::move(ok.error()));
  return LoadedColumn{std::move(mapped->column), std::move(mapped->data)};
}

DatasetResult<LoadedResult> load(const Dataset& ds, std::string_view name) {
  auto meta = open_meta(ds, name);
  if (!meta) return fail(std::move(meta.error()));
  LoadedResult out;
  const fsys::path dir = result_dir(ds.path, name);
  for (const auto& c : meta->columns) {
    // Columns tied to neither nodes nor edges are left out, though the returned Meta still lists
    // them. `out.columns` can therefore be shorter than `out.meta.columns`, and positions in the
    // two need not agree.
    if (c.entity == EntityKind::Other) continue;
    auto mapped = column::open_file(ds, column_file(dir, c), c.dtype);
    if (!mapped) return fail(std::move(mapped.error()));
    if (auto ok = check_length(ds, meta->name, c, column::length(*mapped)); !ok)
      return fail(std::visit([&](const auto& a) { return store::dataset::refused(ds, a, std::move(ok.error())); }, *mapped));
    out.columns.push_back(LoadedColumn{c, std::move(*mapped)});
  }
  // Moved only now, because the loop reads the Meta's columns and name.
  out.meta = std::move(*meta);
  return out;
}

// Tells whether a folder of that name is there, not whether its contents can be read. The name is
// checked before the path is built, and a bad name simply counts as not stored. `stat` follows
// links, so a link to a folder counts too.
bool stored(const fsys::path& bundle, std::string_view name) {
  struct stat st {};
  return check_name(name) && ::stat(result_dir(bundle, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that is itself a registered analysis needs only `--only`. Any other must have been chosen
// by the user, so the hint leaves the analysis open and passes the name with `--name`.
DatasetError missing_result(const fsys::path& bundle, std::string_view name) {
  const std::string shown = bundle.string();
  const std::string makes =
      registry::find_analysis(name) != nullptr
          ? fmt::format("`zorva-graph analyze {} --only {}`", shown, name)
          : fmt::format("`zorva-graph analyze {} --only <analysis> --name {}`", shown, name);
  return DatasetError::validation(fmt::format("no stored result `{}` in {}; {} makes it", name, shown, makes));
}

// Goes by folder names without opening meta.json, so damaged results are included; unreadable and
// verify_stored depend on that to find them.
std::vector<std::string> stored_names(const fsys::path& bundle) {
  std::vector<std::string> out;
  std::error_code ec;
  fsys::directory_iterator it(bundle / "derived" / "analysis", ec);
  if (ec) return out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Hidden entries are staging folders of writers.
    if (!name.empty() && name.front() != '.' && it->is_directory(ec)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Tries open_meta on each folder and keeps the failures. Column files are not opened, so damage
// there shows up in verify_stored instead.
std::vector<std::pair<std::string, DatasetError>> unreadable(const Dataset& ds) {
  std::vector<std::pair<std::string, DatasetError>> out;
  for (const std::string& name : stored_names(ds.path)) {
    auto meta = open_meta(ds, name);
    if (meta) continue;
    // A result of another revision is stale, not damaged: list leaves it out on purpose.
    const fsys::path file = result_dir(ds.path, name) / "meta.json";
    // open_meta's error doesn't say by itself that the result is merely stale, so the file is
    // parsed again to find out. A result of an older layout is still reported, whatever its
    // revision.
    if (auto text = store::bundle::read_whole(file)) {
      auto parsed = parse_meta(*text);
      if (parsed && parsed->version == kLayoutVersion && parsed->dataset_id != ds.manifest.dataset_id) continue;
    }
    out.emplace_back(name, std::move(meta.error()));
  }
  return out;
}

namespace {

// Separates three outcomes: a value when `open` succeeds, an empty optional when nothing of that
// name is stored or it belongs to another revision, and an error for the rest. The revision is
// looked up only after a failure, so a successful open pays for no second read.
template <class Opened, class Open>
DatasetResult<std::optional<Opened>> if_stored(const Dataset& ds, std::string_view name, Open&& open) {
  if (!stored(ds.path, name)) return std::optional<Opened>();
  auto opened = open();
  if (opened) return std::optional<Opened>(std::move(*opened));
  // Not usable here, but nothing is wrong with it: another revision's result.
  if (auto text = store::bundle::read_whole(result_dir(ds.path, name) / "meta.json")) {
    auto parsed = parse_meta(*text);
    if (parsed && parsed->version == kLayoutVersion && parsed->dataset_id != ds.manifest.dataset_id)
      return std::optional<Opened>();
  }
  return fail(std::move(opened.error()));
}

}  // namespace

// A missing column in a stored result of this revision is still an error; the empty optional
// speaks for the result as a whole.
DatasetResult<std::optional<OpenedColumn>> open_column_if_stored(const Dataset& ds, std::string_view name,
                                                                 std::optional<std::string_view> column) {
  return if_stored<OpenedColumn>(ds, name, [&] { return open_column(ds, name, column); });
}

DatasetResult<std::optional<LoadedColumn>> map_column_if_stored(const Dataset& ds, std::string_view name,
                                                                std::optional<std::string_view> column) {
  return if_stored<LoadedColumn>(ds, name, [&] { return map_column(ds, name, column); });
}

// Checks results in name order and returns how many there were, 0 for a bundle with none. It
// repeats open_meta's checks itself so that the messages can name the file or folder at fault.
DatasetResult<std::uint64_t> verify_stored(const Dataset& ds) {
  const std::vector<std::string> names = stored_names(ds.path);
  for (const std::string& name : names) {
    const fsys::path dir = result_dir(ds.path, name);
    // A folder no reader can name.
    if (auto ok = check_name(name); !ok)
      return fail(DatasetError::validation(fmt::format("{}: {}", dir.string(), ok.error().message())));
    const fsys::path file = dir / "meta.json";
    auto text = store::bundle::read_whole(file);
    if (!text) return fail(std::move(text.error()));
    auto meta = parse_meta(*text);
    if (!meta) return fail(DatasetError::format(fmt::format("{}: {}", file.string(), meta.error().text())));
    if (meta->version != kLayoutVersion)
      return fail(DatasetError::unsupported(
          fmt::format("{}: analysis `{}` uses result layout v{}; run it again", file.string(), name, meta->version)));
    // Every reader refuses another revision's result (one copied in from another bundle,
    // or written under a bundle's earlier identity), so it is no sound part of this one.
    if (meta->dataset_id != ds.manifest.dataset_id)
      return fail(DatasetError::validation(fmt::format(
          "{}: analysis `{}` belongs to another dataset revision ({}, this bundle is {}); run it again or remove {}",
          file.string(), name, meta->dataset_id, ds.manifest.dataset_id, dir.string())));
    if (auto ok = check_column_names(*meta); !ok) return fail(std::move(ok.error()));
    // Gathers the file names this result accounts for; the walk at the end refuses whatever else
    // lies in the folder. tables.json joins only if meta.json lists tables, so a stray one is
    // refused too.
    std::set<std::string, std::less<>> own{"meta.json"};
    if (!meta->tables.empty()) {
      own.insert("tables.json");
      auto tables = store::bundle::read_whole(dir / "tables.json");
      if (!tables) return fail(std::move(tables.error()));
      auto parsed = json::from_text<std::vector<Table>>(*tables);
      if (!parsed)
        return fail(DatasetError::format(fmt::format("{}: {}", (dir / "tables.json").string(), parsed.error().text())));
      if (parsed->size() != meta->tables.size())
        return fail(DatasetError::format(fmt::format("{}: {} tables, meta.json lists {}", (dir / "tables.json").string(),
                                                     parsed->size(), meta->tables.size())));
    }
    // Unlike load, this opens the Other columns as well, comparing them with their declared `len`.
    for (const ColumnMeta& c : meta->columns) {
      const fsys::path path = column_file(dir, c);
      own.insert(path.filename().string());
      auto mapped = column::open_file(ds, path, c.dtype);
      if (!mapped) return fail(std::move(mapped.error()));
      if (auto fault = length_fault(ds, meta->name, c, column::length(*mapped)))
        return fail(DatasetError::format(fmt::format("{}: {}", path.string(), *fault)));
    }
    std::error_code ec;
    for (fsys::directory_iterator it(dir, ec); !ec && it != fsys::directory_iterator(); it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (!own.contains(entry))
        return fail(DatasetError::format(fmt::format("{}: not part of result `{}`", it->path().string(), name)));
    }
    // A failure to open or advance the walk ends the loop early, so without this test a half-read
    // folder would pass as complete.
    if (ec) return fail(DatasetError::io(dir, IoError(ec)));
  }
  return names.size();
}

// Splits at the first slash: `a` gives `a` and no column, `a/b/c` gives `a` and `b/c`, and `a/`
// gives `a` and an empty name, which find_column looks up rather than taking the first column. The
// parts are views into `ref` and must not outlive its text.
std::pair<std::string_view, std::optional<std::string_view>> split_column_ref(std::string_view ref) {
  const auto slash = ref.find('/');
  if (slash == std::string_view::npos) return {ref, std::nullopt};
  return {ref.substr(0, slash), ref.substr(slash + 1)};
}

// Builds references that split_column_ref and find_column resolve back to the same column. The
// bare result name is used just for position 0 among all columns, since that is find_column's
// default: if an edge column comes first, a node column after it is written `result/column`.
std::vector<NodeColumnRef> node_column_refs(const std::vector<Meta>& metas) {
  std::vector<NodeColumnRef> out;
  for (const auto& m : metas)
    for (std::size_t i = 0; i < m.columns.size(); ++i) {
      if (m.columns[i].entity != EntityKind::Node) continue;
      out.push_back({i == 0 ? m.name : fmt::format("{}/{}", m.name, m.columns[i].name), m.columns[i]});
    }
  return out;
}

}  // namespace zorva::analysis::result
