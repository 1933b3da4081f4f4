/*
 * Opens the arrays of a bundle's topology and checks them against the counts the caller gives
 * before handing them over. Array lengths and end offsets are compared first, which takes constant
 * time and makes the later indexing valid. The scans over whole arrays go through
 * array::check_values, with `when` passed on to it, and use the parallel scans of parallel_scan.h,
 * so the position in a message is the lowest bad one.
 */
#include <fmt/core.h>

#include "csr/parallel_scan.h"
#include "zorva/store/csr.h"

namespace zorva::store::csr {

namespace {

constexpr std::size_t kGrain = 65'536;

// Offsets that ascend keep every row inside the entry arrays once the first and last
// offsets are known to be in range.
DatasetResult<void> check_ascending(array::TypedArray<std::uint64_t>& off, std::uint64_t n, array::ValueChecks when) {
  return array::check_values(off, when, [o = off.unchecked_values(), n, path = off.path()]() -> DatasetResult<void> {
    // There are n tests over n + 1 offsets. Equal neighbours pass, since a node may have no
    // entries; offsets 0, 3, 2, 5 with n = 3 fail at node 1, because 3 > 2.
    auto bad = detail::first_bad(static_cast<std::size_t>(n), kGrain, [&](std::size_t v) { return o[v] > o[v + 1]; });
    if (bad) return fail(DatasetError::format(fmt::format("{}: row offsets decrease at node {}", path.string(), *bad)));
    return {};
  });
}

DatasetResult<void> check_below(array::TypedArray<std::uint32_t>& a, std::uint64_t limit, std::string_view what,
                                std::string_view count_name, array::ValueChecks when) {
  // The check holds `what` and `count_name` as views, so their text must live as long as the check
  // may run; the callers here pass literals.
  return array::check_values(
      a, when, [v = a.unchecked_values(), limit, what, count_name, path = a.path()]() -> DatasetResult<void> {
        auto bad = detail::first_at_or_above(v, limit, kGrain);
        if (bad) {
          return fail(DatasetError::format(fmt::format("{}: {} {} at position {} is not below the {} {}",
                                                       path.string(), what, v[*bad], *bad, count_name, limit)));
        }
        return {};
      });
}

DatasetError dimensions_differ(const std::filesystem::path& file) {
  return DatasetError::format(fmt::format("{}: CSR dimensions do not match counts", file.string()));
}

}  // namespace

DatasetResult<void> check_offsets(array::TypedArray<std::uint64_t>& off, std::uint64_t n, std::uint64_t m,
                                  array::ValueChecks when) {
  // The bound on n is tested first: at the largest 64-bit n, n + 1 would wrap to 0 and match an
  // empty array, and off[0] would then read past it.
  if (n >= kMaxNodes + 1 || off.count() != n + 1) return fail(dimensions_differ(off.path()));
  // With n = 3 and m = 5, offsets 0, 2, 2, 5 pass. Together with the ascending check, this keeps
  // each row within the m entries.
  if (off[0] != 0 || off[n] != m) {
    return fail(DatasetError::format(fmt::format("{}: CSR offsets do not span the edge range", off.path().string())));
  }
  return check_ascending(off, n, when);
}

DatasetResult<Csr> load_csr(const folder::Folder& bundle_dir, std::string_view prefix, std::uint64_t n,
                            std::uint64_t m, array::ValueChecks when) {
  Csr c;
  auto off = array::open<std::uint64_t>(bundle_dir, fmt::format("{}.off.u64", prefix));
  if (!off) return fail(std::move(off.error()));
  auto nbr = array::open<std::uint32_t>(bundle_dir, fmt::format("{}.nbr.u32", prefix));
  if (!nbr) return fail(std::move(nbr.error()));
  auto eid = array::open<std::uint32_t>(bundle_dir, fmt::format("{}.eid.u32", prefix));
  if (!eid) return fail(std::move(eid.error()));
  // Neighbours and edge indices are parallel arrays addressed by the same offsets, so both need
  // exactly m entries.
  if (nbr->count() != m) return fail(dimensions_differ(nbr->path()));
  if (eid->count() != m) return fail(dimensions_differ(eid->path()));
  if (auto r = check_offsets(*off, n, m, when); !r) return fail(std::move(r.error()));
  if (auto r = check_below(*nbr, n, "neighbour", "node count", when); !r) return fail(std::move(r.error()));
  if (auto r = check_below(*eid, m, "edge index", "edge count", when); !r) return fail(std::move(r.error()));
  c.offsets = std::move(*off);
  c.neighbours = std::move(*nbr);
  c.edge_indices = std::move(*eid);
  return c;
}

DatasetResult<SymProjection> load_symmetric(const folder::Folder& bundle_dir, std::uint64_t n,
                                            std::uint64_t sym_arcs, bool has_weights, array::ValueChecks when) {
  SymProjection s;
  auto off = array::open<std::uint64_t>(bundle_dir, "topology/sym.off.u64");
  if (!off) return fail(std::move(off.error()));
  auto nbr = array::open<std::uint32_t>(bundle_dir, "topology/sym.nbr.u32");
  if (!nbr) return fail(std::move(nbr.error()));
  auto mult = array::open<std::uint32_t>(bundle_dir, "topology/sym.mult.u32");
  if (!mult) return fail(std::move(mult.error()));
  // Without weights this stays default-constructed, and the weights file is not opened.
  array::TypedArray<float> w;
  if (has_weights) {
    auto opened = array::open<float>(bundle_dir, "topology/sym.w.f32");
    if (!opened) return fail(std::move(opened.error()));
    w = std::move(*opened);
  }
  const auto dims = [](const std::filesystem::path& file) {
    return DatasetError::format(fmt::format("{}: symmetric projection dimensions do not match counts", file.string()));
  };
  // The order of these tests matters: the last offset may be read only once the count is known to
  // be n + 1.
  if (n >= kMaxNodes + 1 || off->count() != n + 1 || (*off)[n] != sym_arcs) return fail(dims(off->path()));
  if (nbr->count() != sym_arcs) return fail(dims(nbr->path()));
  if (mult->count() != sym_arcs) return fail(dims(mult->path()));
  if (has_weights && w.count() != sym_arcs) return fail(dims(w.path()));
  // Ascending offsets that end at sym_arcs also keep the first one in range.
  if (auto r = check_ascending(*off, n, when); !r) return fail(std::move(r.error()));
  if (auto r = check_below(*nbr, n, "neighbour", "node count", when); !r) return fail(std::move(r.error()));
  // The arrays are moved out last, since the checks above still use them and their paths.
  s.offsets = std::move(*off);
  s.neighbours = std::move(*nbr);
  s.multiplicity = std::move(*mult);
  s.weights = std::move(w);
  return s;
}

}  // namespace zorva::store::csr
