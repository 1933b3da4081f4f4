/*
 * Audits an opened bundle against its manifest and against itself, then prints one "ok" line per
 * check passed. The checks run from the files inward: presence, checksums, the two edge indexes,
 * the symmetric projection, the sorted node IDs and last the property row counts. The first check
 * to fail ends the audit with its error, and the lines gathered until then are not printed. Long
 * scans are split over threads, and several of them share one search for the lowest failing index.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "zorva/cli/cmd_inspect.h"
#include "zorva/store/array.h"
#include "zorva/store/ids.h"

namespace zorva::cli {

namespace {

using store::dataset::Dataset;
// 1 << 16 is 65536 entries: a range no longer than this is not split further, so a scan of a small
// bundle runs as one task.
constexpr std::size_t kGrain = 1 << 16;

// The whole file, mapped read-only for one checksum.
class Mapped {
 public:
  static DatasetResult<Mapped> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // The error is read before close, which may overwrite errno.
      const IoError e = IoError::last();
      ::close(fd);
      return fail(DatasetError::io(path, e));
    }
    Mapped m;
    m.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps the null pointer and gives an empty
    // span.
    if (m.size_ > 0) {
      void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        const IoError e = IoError::last();
        ::close(fd);
        return fail(DatasetError::io(path, e));
      }
      // The mapping outlives the descriptor, which is closed next.
      m.data_ = static_cast<const std::byte*>(p);
    }
    ::close(fd);
    return m;
  }
  // Emptying the source leaves one owner, so the range is unmapped once.
  Mapped(Mapped&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  ~Mapped() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
  }
  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  Mapped() = default;
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// A typed array is recorded by its payload checksum, any other file by its whole contents.
DatasetResult<void> check_file(const std::filesystem::path& full, std::string_view rel, std::uint64_t expected) {
  auto m = Mapped::open(full);
  if (!m) return fail(std::move(m.error()));
  const auto bytes = m->bytes();
  // The size test comes first because `first` needs at least kHeaderSize bytes. A shorter file, or
  // one whose header does not parse, is summed whole.
  const bool typed = bytes.size() >= store::array::kHeaderSize &&
                     store::array::parse_header(full, bytes.first(store::array::kHeaderSize)).has_value();
  std::uint64_t sum = store::array::checksum(typed ? bytes.subspan(store::array::kHeaderSize) : bytes);
  // A file recorded whole that happens to be a typed array still matches.
  if (sum != expected && typed) sum = store::array::checksum(bytes);
  if (sum != expected) return fail(DatasetError::validation(fmt::format("{}: checksum mismatch", rel)));
  return {};
}

// Finds the lowest index below `n` for which `bad` holds, or nothing, as when `n` is 0. `bad` runs
// on several threads at once, at most once per index, and indexes past a found one may go
// untested. With bad entries at 70000 and 200000, finding 200000 first stores it, the later find
// of 70000 replaces it, and blocks that begin above 70000 are then skipped.
template <class Pred>
std::optional<std::uint64_t> first_bad(std::uint64_t n, Pred&& bad) {
  std::atomic<std::uint64_t> first{UINT64_MAX};
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kGrain), [&](const tbb::blocked_range<std::uint64_t>& r) {
    // A stale value here can only be too high, which costs extra work but does not skip a lower
    // index.
    if (r.begin() > first.load(std::memory_order_relaxed)) return;
    for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
      if (bad(i)) {
        std::uint64_t cur = first.load();
        // A failed exchange reloads `cur`, so the loop ends once `i` is stored or a lower index is
        // already there.
        while (i < cur && !first.compare_exchange_weak(cur, i)) {
        }
        return;
      }
    }
  });
  const std::uint64_t f = first.load();
  if (f == UINT64_MAX) return std::nullopt;
  return f;
}

// Every row of an index must list the edges of its node, each edge exactly once.
DatasetResult<void> check_index(const Dataset& ds, const store::csr::Csr& index, bool by_source,
                                std::string_view name) {
  const std::uint64_t n = ds.node_count(), m = ds.edge_count();
  const auto src = ds.src.values(), dst = ds.dst.values();
  const auto off = index.offsets.values();
  const auto nbr = index.neighbours.values();
  const auto eid = index.edge_indices.values();
  auto bad_row = first_bad(n, [&](std::uint64_t v) {
    for (std::uint64_t k = off[v]; k < off[v + 1]; ++k) {
      const std::uint32_t e = eid[k];
      // Tested first, since `e` is used next to index src and dst.
      if (e >= m) return true;
      // Edge 7 from node 2 to node 5 has to stand in row 2 of the out index with neighbour 5, and
      // in row 5 of the in index with neighbour 2.
      const std::uint32_t key = by_source ? src[e] : dst[e];
      const std::uint32_t other = by_source ? dst[e] : src[e];
      if (key != v || nbr[k] != other) return true;
    }
    return false;
  });
  if (bad_row)
    return fail(DatasetError::validation(
        fmt::format("{} index: row of node {} does not match the edge endpoints", name, *bad_row)));
  // The rows hold m entries together, so no repeat also means no edge is left out.
  std::vector<std::atomic<std::uint8_t>> seen(m);
  // The exchange returns the earlier mark, so of two entries for one edge the one handled second
  // is reported. Which entry that is can vary between runs. The row check above has to come first,
  // as it refuses edge numbers that would fall outside `seen`.
  auto twice = first_bad(m, [&](std::uint64_t k) { return seen[eid[k]].exchange(1) != 0; });
  if (twice)
    return fail(DatasetError::validation(fmt::format("{} index lists edge {} twice", name, eid[*twice])));
  return {};
}

}  // namespace

DatasetResult<std::vector<std::string>> audit_bundle(const Dataset& ds) {
  std::vector<std::string> lines;
  const auto& files = ds.manifest.files;
  for (const auto& [rel, entry] : files) {
    std::error_code ec;
    // With an error code passed in, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!std::filesystem::is_regular_file(ds.path / rel, ec))
      return fail(DatasetError::validation(fmt::format("{}: inventoried file is missing", rel)));
  }
  lines.push_back(fmt::format("{} inventoried files present", files.size()));

  std::vector<std::pair<std::string, std::uint64_t>> list;
  for (const auto& [rel, entry] : files) list.emplace_back(rel, entry.checksum);
  // Each task writes just its own slot, so no lock is needed, and the loop below reports the first
  // failure in manifest order, whichever task ended first.
  std::vector<std::optional<DatasetError>> errors(list.size());
  tbb::parallel_for(std::size_t{0}, list.size(), [&](std::size_t i) {
    if (auto r = check_file(ds.path / list[i].first, list[i].first, list[i].second); !r) errors[i] = r.error();
  });
  for (auto& e : errors)
    if (e) return fail(std::move(*e));
  lines.push_back(fmt::format("{} checksums match", files.size()));

  if (auto r = check_index(ds, ds.out_index, true, "out"); !r) return fail(std::move(r.error()));
  if (auto r = check_index(ds, ds.in_index, false, "in"); !r) return fail(std::move(r.error()));
  lines.push_back(fmt::format("out and in indexes agree with the {} edges", ds.edge_count()));

  // Every edge that is not a loop gives one end to each of its two nodes.
  const auto src = ds.src.values(), dst = ds.dst.values();
  const std::uint64_t loops = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, src.size(), kGrain), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
        for (std::size_t e = r.begin(); e != r.end(); ++e) acc += src[e] == dst[e];
        return acc;
      },
      std::plus<>());
  const auto mult = ds.sym_projection.multiplicity.values();
  const std::uint64_t ends = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, mult.size(), kGrain), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc += mult[i];
        return acc;
      },
      std::plus<>());
  // With 5 edges of which 1 is a loop, the projection has to hold 2 * (5 - 1) = 8 ends. Parallel
  // edges share one neighbour entry and are counted through its multiplicity.
  const std::uint64_t expected = 2 * (ds.edge_count() - loops);
  if (ends != expected)
    return fail(DatasetError::validation(
        fmt::format("symmetric projection covers {} edge ends, expected {}", ends, expected)));
  if (loops != ds.manifest.stats.self_loops)
    return fail(DatasetError::validation(
        fmt::format("the edges hold {} self-loops, the manifest says {}", loops, ds.manifest.stats.self_loops)));
  const auto& sym = ds.sym_projection;
  // Comparing with >= refuses equal neighbours as well as falling ones: a row of 3, 7, 7 fails at
  // the second 7.
  auto bad_sym = first_bad(ds.node_count(), [&](std::uint64_t v) {
    auto row = sym.row_neighbours(static_cast<std::uint32_t>(v));
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i] == v || (i > 0 && row[i - 1] >= row[i])) return true;
    return false;
  });
  if (bad_sym)
    return fail(DatasetError::validation(
        fmt::format("symmetric projection: row of node {} is not sorted, distinct and loop-free", *bad_sym)));
  lines.push_back(fmt::format("symmetric projection covers {} edge ends", ends));

  const auto sorted = ds.node_sorted.values();
  const auto& col = ds.node_id_column;
  auto bad_id = first_bad(sorted.size(), [&](std::uint64_t i) {
    // An entry past the node count is refused before its own ID is looked up.
    if (sorted[i] >= ds.node_count()) return true;
    return i > 0 && store::ids::compare(store::ids::id_at(col, sorted[i - 1]), store::ids::id_at(col, sorted[i])) >= 0;
  });
  if (bad_id)
    return fail(DatasetError::validation(
        fmt::format("node ID index: entry {} is out of order or repeats an ID", *bad_id)));
  lines.push_back(fmt::format("node ID index sorted and unique over {} IDs", sorted.size()));

  // Without property fields the row count does not matter, so a bundle that has none passes here.
  if (ds.node_props.row_count() != ds.node_count() && !ds.node_props.fields.empty())
    return fail(DatasetError::validation(fmt::format("node property shards hold {} rows for {} nodes",
                                                     ds.node_props.row_count(), ds.node_count())));
  if (ds.edge_props.row_count() != ds.edge_count() && !ds.edge_props.fields.empty())
    return fail(DatasetError::validation(fmt::format("edge property shards hold {} rows for {} edges",
                                                     ds.edge_props.row_count(), ds.edge_count())));
  lines.push_back(fmt::format("property shards cover {} node fields and {} edge fields", ds.node_props.fields.size(),
                              ds.edge_props.fields.size()));
  return lines;
}

CommandResult<> run_verify(const cmd::Verify& c, RunClock::time_point run_start) {
  auto ds = store::dataset::open(c.dataset);
  if (!ds) return fail(error::from_dataset_error(std::move(ds.error())));
  auto lines = audit_bundle(*ds);
  if (!lines) return fail(error::from_dataset_error(std::move(lines.error())));
  std::string out;
  for (const auto& l : *lines) out += fmt::format("ok  {}\n", l);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
