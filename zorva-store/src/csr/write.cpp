/*
 * Turns an edge list, given as two equally long spans of 32-bit node numbers, into per-node row
 * files inside a staged bundle. Sizes and ranges are checked first, because the later steps index
 * per-node arrays with the endpoints directly. Edges are then grouped into buckets of neighbouring
 * nodes, each bucket is counted and laid out by one task, and the finished buffers move into a
 * PendingFiles that writes them while the next arrays are computed. Functions that take a
 * PendingFiles leave record_all to the caller; the others call it before they return.
 */
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "array/guard.h"
#include "csr/parallel_scan.h"
#include "csr/partition.h"
#include "csr/pending_files.h"
#include "csr/topology_parts.h"
#include "zorva/store/csr.h"

namespace zorva::store::csr {

namespace {

// A range of this many items or fewer is not split further. It suits loops that spend a few
// instructions per item; the loop that merges whole rows uses kNodeGrain, since a single node
// there can stand for many arcs.
constexpr std::size_t kEdgeGrain = 65'536;
constexpr std::size_t kNodeGrain = 1'024;
constexpr std::size_t kSmallRow = 20;

// Sorts [first, last) ascending in place. It is called once per node, so rows of up to kSmallRow
// items are sorted by insertion, without the set-up of std::sort. For 5, 2, 4 the 2 moves in front
// of the 5, then the 4 shifts only the 5.
template <class T>
void sort_row(T* first, T* last) {
  if (first == last) return;  // also keeps `first + 1` off a null pointer
  if (last - first <= static_cast<std::ptrdiff_t>(kSmallRow)) {
    for (T* i = first + 1; i < last; ++i) {
      T v = *i;
      T* j = i;
      for (; j > first && *(j - 1) > v; --j) *j = *(j - 1);
      *j = v;
    }
  } else {
    std::sort(first, last);
  }
}

// Runs first in each impl below: later steps walk both arrays with one index and cast edge indexes
// to 32 bits. The lengths are compared before the edge limit, so testing `a` alone covers both
// arrays.
DatasetResult<void> check_sizes(std::uint64_t n, std::size_t a, std::size_t b) {
  if (n > kMaxNodes) {
    return fail(DatasetError::limit(fmt::format("{} nodes exceed the limit of {} nodes", n, kMaxNodes)));
  }
  if (a != b) return fail(DatasetError::validation("endpoint arrays differ in length"));
  if (a > kMaxEdges) {
    return fail(DatasetError::limit(fmt::format("{} edges exceed the limit of {} edges", a, kMaxEdges)));
  }
  return {};
}

// With n = 5 the value 4 passes and 5 is reported. With n = 0 an edge list passes only if it is
// empty.
DatasetResult<void> check_range(std::uint64_t n, std::span<const std::uint32_t> values) {
  auto bad = detail::first_at_or_above(values, n, kEdgeGrain);
  if (bad) {
    return fail(DatasetError::validation(fmt::format("endpoint {} out of range for {} nodes", values[*bad], n)));
  }
  return {};
}

// Counts per node; returns the n+1 prefix sums in `offsets` and the largest count.
template <class Count>
std::uint64_t prefix_sums(std::span<const Count> counts, std::span<std::uint64_t> offsets) {
  // Counts {2, 0, 3} give offsets {0, 2, 2, 5} and return 3. Row v is [offsets[v], offsets[v +
  // 1]), so an empty row has equal bounds. `offsets` needs one slot more than `counts`; the sum is
  // kept in 64 bits because many 32-bit counts can exceed 32.
  std::uint64_t run = 0, largest = 0;
  offsets[0] = 0;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    run += counts[v];
    largest = std::max<std::uint64_t>(largest, counts[v]);
    offsets[v + 1] = run;
  }
  return largest;
}

// Endpoints already checked against n. `has_edges`, when given, gets 1 for every node
// whose row is not empty (each node is written by one task only).
// Its three files are handed to `pending` to be finished and recorded.
DatasetResult<std::uint64_t> build_csr(bundle::StagedDir& staged, detail::PendingFiles& pending,
                                       std::string_view prefix, std::uint64_t n, std::span<const std::uint32_t> key,
                                       std::span<const std::uint32_t> other, std::span<std::uint8_t> has_edges = {}) {
  // For n = 3, key {1, 0, 1} and other {2, 2, 0}, the offsets are {0, 1, 3, 3}, the edge indexes
  // {1, 0, 2}, the neighbours {2, 2, 0}, and the result is 2, the longest row.
  const std::size_t m = key.size();

  const std::string off_rel = fmt::format("{}.off.u64", prefix);
  const std::string nbr_rel = fmt::format("{}.nbr.u32", prefix);
  const std::string eid_rel = fmt::format("{}.eid.u32", prefix);
  // All three paths are resolved before anything is queued, so a failure here leaves `pending` as
  // it was.
  auto off_path = staged.file_path(off_rel);
  if (!off_path) return fail(std::move(off_path.error()));
  auto nbr_path = staged.file_path(nbr_rel);
  if (!nbr_path) return fail(std::move(nbr_path.error()));
  auto eid_path = staged.file_path(eid_rel);
  if (!eid_path) return fail(std::move(eid_path.error()));
  detail::Buffer<std::uint64_t> offsets(static_cast<std::size_t>(n + 1));
  detail::Buffer<std::uint32_t> nbr_file(m);
  detail::Buffer<std::uint32_t> eid_file(m);
  // These spans point into the buffers and must not be used once the buffers have moved into
  // `pending` below.
  auto off = offsets.values();
  auto nbr = nbr_file.values();
  auto eid = eid_file.values();

  // Items keep edge order inside a bucket, so each row comes out in ascending edge
  // index without sorting.
  auto part = detail::partition_by_node<std::uint32_t>(
      n, m, [&](std::size_t e, auto&& sink) { sink(key[e], static_cast<std::uint32_t>(e)); });
  // One slot per bucket lets the tasks report their largest row without sharing a variable.
  std::vector<std::uint64_t> bucket_max(part.buckets(), 0);
  tbb::parallel_for(std::size_t{0}, part.buckets(), [&](std::size_t b) {
    const std::uint64_t base = part.first_node(b);
    // A bucket that starts at or past n has no node to lay out, and the unsigned n - base below
    // would wrap for it.
    if (base >= n) return;
    // The last bucket may be narrower than the others: with shift = 4, n = 40 and base = 32 this
    // is min(8, 16) = 8 nodes.
    const std::size_t width =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - base, std::uint64_t{1} << part.shift));
    // `cursor` serves twice: first as the row length of each node, then as the next free slot in
    // its row.
    std::vector<std::uint64_t> cursor(width, 0);
    const std::uint64_t lo = part.bucket_begin[b], hi = part.bucket_begin[b + 1];
    for (std::uint64_t i = lo; i < hi; ++i) ++cursor[part.local[i]];
    // The bucket's items start at lo in the partition and its rows start at lo in the output, so
    // buckets fill disjoint parts of `off` and `eid` without a prefix sum over all nodes. With lo
    // = 10 and counts {2, 0, 1} the row starts are 10, 12 and 12.
    std::uint64_t pos = lo, largest = 0;
    for (std::size_t k = 0; k < width; ++k) {
      largest = std::max(largest, cursor[k]);
      // Marks are only set, never cleared, so a second call with the same array adds to the marks
      // of the first.
      if (!has_edges.empty() && cursor[k] != 0) has_edges[base + k] = 1;
      off[base + k] = pos;
      pos += cursor[k];
      // From here the cursor holds the row start and advances as items are placed, while `off`
      // keeps the start itself.
      cursor[k] = off[base + k];
    }
    for (std::uint64_t i = lo; i < hi; ++i) eid[cursor[part.local[i]]++] = part.values[i];
    bucket_max[b] = largest;
  });
  // The tasks write only the starts of rows 0 to n - 1; this closes the last row. For n = 0 it is
  // the sole offset.
  off[n] = m;
  part = {};
  // With no buckets max_element would return the end, which must not be dereferenced.
  const std::uint64_t largest = bucket_max.empty() ? 0 : *std::max_element(bucket_max.begin(), bucket_max.end());
  // Neighbours are looked up through `eid`, so slot j of both files describes the same edge.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, kEdgeGrain), [&](const auto& r) {
    for (std::size_t j = r.begin(); j < r.end(); ++j) nbr[j] = other[eid[j]];
  });

  // The buffers now belong to the writing tasks. A disk error shows up in record_all, not in the
  // value returned here.
  pending.write_owned(off_rel, std::move(*off_path), std::move(offsets));
  pending.write_owned(nbr_rel, std::move(*nbr_path), std::move(nbr_file));
  pending.write_owned(eid_rel, std::move(*eid_path), std::move(eid_file));
  return largest;
}

// Builds one index on its own. `pending` is local, so on an early return its destructor waits for
// writes still running; the largest count is returned only after all three files are recorded.
DatasetResult<std::uint64_t> write_csr_impl(bundle::StagedDir& staged, std::string_view prefix, std::uint64_t n,
                                            std::span<const std::uint32_t> key, std::span<const std::uint32_t> other) {
  if (auto r = check_sizes(n, key.size(), other.size()); !r) return fail(std::move(r.error()));
  if (auto r = check_range(n, key); !r) return fail(std::move(r.error()));
  if (auto r = check_range(n, other); !r) return fail(std::move(r.error()));
  detail::PendingFiles pending;
  auto largest = build_csr(staged, pending, prefix, n, key, other);
  if (!largest) return largest;
  if (auto r = pending.record_all(staged); !r) return fail(std::move(r.error()));
  return largest;
}

// Builds the index by source and the index by target, and gathers the counts. When the endpoints
// are written here, their tasks hold only spans, so the memory behind `src` and `dst` must stay
// alive and unchanged until `pending` has been waited for, also after a failure.
DatasetResult<EdgeCounts> write_topology_impl(bundle::StagedDir& staged, std::uint64_t n,
                                              std::span<const std::uint32_t> src, std::span<const std::uint32_t> dst,
                                              detail::PendingFiles& pending, bool write_endpoints) {
  if (auto r = check_sizes(n, src.size(), dst.size()); !r) return fail(std::move(r.error()));
  if (auto r = check_range(n, src); !r) return fail(std::move(r.error()));
  if (auto r = check_range(n, dst); !r) return fail(std::move(r.error()));

  if (write_endpoints) {
    auto src_path = staged.file_path("topology/src.u32");
    if (!src_path) return fail(std::move(src_path.error()));
    auto dst_path = staged.file_path("topology/dst.u32");
    if (!dst_path) return fail(std::move(dst_path.error()));
    // Files go to disk while the next arrays are computed; they are recorded in the
    // order src, dst, out, in once all are finished.
    pending.write_later<std::uint32_t>("topology/src.u32", *src_path, src);
    pending.write_later<std::uint32_t>("topology/dst.u32", *dst_path, dst);
  }
  EdgeCounts c;
  // One byte per node, not vector<bool>: tasks may mark neighbouring nodes at the same time, and
  // packed bits would share a byte.
  std::vector<std::uint8_t> has_edges(static_cast<std::size_t>(n), 0);
  auto out = build_csr(staged, pending, "topology/out", n, src, dst, has_edges);
  if (!out) return fail(std::move(out.error()));
  c.max_out_degree = *out;
  // The same edges with the endpoints swapped. The first build has finished its marking by now, so
  // `has_edges` ends up covering both directions.
  auto in = build_csr(staged, pending, "topology/in", n, dst, src, has_edges);
  if (!in) return fail(std::move(in.error()));
  c.max_in_degree = *in;

  const std::size_t m = src.size();
  c.self_loops = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, m, kEdgeGrain), std::uint64_t{0},
      [&](const auto& r, std::uint64_t acc) {
        for (std::size_t e = r.begin(); e < r.end(); ++e) acc += src[e] == dst[e] ? 1 : 0;
        return acc;
      },
      std::plus<>());

  // A node is isolated when both its rows are empty.
  std::uint64_t touched = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, has_edges.size(), kEdgeGrain), std::uint64_t{0},
      [&](const auto& r, std::uint64_t acc) {
        for (std::size_t v = r.begin(); v < r.end(); ++v) acc += has_edges[v];
        return acc;
      },
      std::plus<>());
  // With n = 5 and the edges 0→1 and 3→3, nodes 0, 1 and 3 are marked and 2 are isolated; a self
  // loop alone keeps its node from counting.
  c.isolated_nodes = n - touched;
  return c;
}

// Works in two passes: the first sorts each node's arcs and counts distinct neighbours, which
// fixes the file sizes; the second merges arcs to the same neighbour. Edges 0→1, 1→0, 0→2 and 2→2
// give node 0 the neighbours 1 (multiplicity 2) and 2 (multiplicity 1), and four arcs in all,
// since the loop is dropped.
DatasetResult<SymCounts> write_symmetric_impl(bundle::StagedDir& staged, std::uint64_t n,
                                              std::span<const std::uint32_t> src, std::span<const std::uint32_t> dst,
                                              std::optional<EdgeWeights> weights, detail::PendingFiles& pending) {
  if (auto r = check_sizes(n, src.size(), dst.size()); !r) return fail(std::move(r.error()));
  if (weights && weights->values.size() != src.size()) {
    return fail(DatasetError::validation("edge weights differ in length from the endpoint arrays"));
  }
  if (auto r = check_range(n, src); !r) return fail(std::move(r.error()));
  if (auto r = check_range(n, dst); !r) return fail(std::move(r.error()));
  const std::size_t m = src.size();
  const std::size_t nn = static_cast<std::size_t>(n);

  // Packed arcs: neighbour in the high half, edge index in the low half. Two per
  // non-loop edge, grouped by node and sorted within each node's row.
  auto part = detail::partition_by_node<std::uint64_t>(n, m, [&](std::size_t e, auto&& sink) {
    std::uint32_t u = src[e], v = dst[e];
    if (u == v) return;
    // Sorting the packed value orders a row by neighbour first and edge index second, so parallel
    // edges end up side by side. Neighbour 3 over edge 7 packs to 0x300000007.
    sink(u, (std::uint64_t{v} << 32) | e);
    sink(v, (std::uint64_t{u} << 32) | e);
  });
  std::vector<std::uint32_t> arcs_of(nn, 0), distinct(nn, 0);
  tbb::parallel_for(std::size_t{0}, part.buckets(), [&](std::size_t b) {
    const std::uint64_t base = part.first_node(b);
    if (base >= n) return;
    const std::size_t width =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - base, std::uint64_t{1} << part.shift));
    const std::uint64_t lo = part.bucket_begin[b], hi = part.bucket_begin[b + 1];
    std::vector<std::uint64_t> start(width + 1, 0);
    // Counting one slot ahead lets the sum below run in place: counts {2, 1} stand as {0, 2, 1}
    // and become the bounds {0, 2, 3}. The plain count has to be copied to `arcs_of` before the
    // sum replaces it.
    for (std::uint64_t i = lo; i < hi; ++i) ++start[part.local[i] + 1];
    for (std::size_t k = 0; k < width; ++k) {
      arcs_of[base + k] = static_cast<std::uint32_t>(start[k + 1]);
      start[k + 1] += start[k];
    }
    std::vector<std::uint64_t> rows(hi - lo);
    // A copy without the closing bound moves during placement; `start` is still needed for the row
    // limits.
    std::vector<std::uint64_t> cursor(start.begin(), start.end() - 1);
    for (std::uint64_t i = lo; i < hi; ++i) rows[cursor[part.local[i]]++] = part.values[i];
    for (std::size_t k = 0; k < width; ++k) {
      std::uint64_t* first = rows.data() + start[k];
      std::uint64_t* last = rows.data() + start[k + 1];
      sort_row(first, last);
      std::uint32_t count = 0;
      for (std::uint64_t* a = first; a < last; ++a) {
        // A sorted row with neighbours 4, 4, 9 counts 2.
        if (a == first || (*a >> 32) != (*(a - 1) >> 32)) ++count;
      }
      distinct[base + k] = count;
    }
    // The sorted rows replace the bucket's own range, so `values` now holds all rows in node
    // order. The entries of `local` no longer match them.
    std::copy(rows.begin(), rows.end(), part.values.get() + lo);
  });
  part.local.reset();
  // Two sets of offsets are in use from here: `arc_off` bounds the unmerged rows in `arcs`,
  // `sym_off` the merged rows in the output.
  std::vector<std::uint64_t> arc_off(nn + 1);
  prefix_sums<std::uint32_t>(arcs_of, arc_off);
  arcs_of = {};
  // Points into `part`, which therefore has to live until the merge loop is done.
  const std::uint64_t* arcs = part.values.get();

  auto off_rel = std::string("topology/sym.off.u64");
  auto off_path = staged.file_path(off_rel);
  if (!off_path) return fail(std::move(off_path.error()));
  detail::Buffer<std::uint64_t> sym_off(nn + 1);
  SymCounts counts;
  counts.max_sym_degree = prefix_sums<std::uint32_t>(distinct, sym_off.values());
  counts.sym_arcs = sym_off[nn];
  distinct = {};
  const std::uint64_t k = counts.sym_arcs;

  auto nbr_path = staged.file_path("topology/sym.nbr.u32");
  if (!nbr_path) return fail(std::move(nbr_path.error()));
  auto mult_path = staged.file_path("topology/sym.mult.u32");
  if (!mult_path) return fail(std::move(mult_path.error()));
  detail::Buffer<std::uint32_t> nbr_file(static_cast<std::size_t>(k));
  detail::Buffer<std::uint32_t> mult_file(static_cast<std::size_t>(k));
  // Without weights these two stay empty, `wout` is not written and no weight file is queued.
  std::optional<std::filesystem::path> w_path;
  detail::Buffer<float> w_file;
  if (weights) {
    auto p = staged.file_path("topology/sym.w.f32");
    if (!p) return fail(std::move(p.error()));
    w_path = std::move(*p);
    w_file = detail::Buffer<float>(static_cast<std::size_t>(k));
  }
  auto nbr = nbr_file.values();
  auto mult = mult_file.values();
  std::span<float> wout = w_file.values();

  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nn, kNodeGrain), [&](const auto& r) {
    for (std::size_t v = r.begin(); v < r.end(); ++v) {
      // Each node writes only its slots from sym_off[v] to sym_off[v + 1], one per run of equal
      // neighbours, the number counted in the first pass. Tasks therefore never share a slot.
      std::uint64_t at = sym_off[v];
      const std::uint64_t* a = arcs + arc_off[v];
      const std::uint64_t* last = arcs + arc_off[v + 1];
      if (weights) {
        // Weights are looked up by edge index, far apart in memory.
        for (const std::uint64_t* p = a; p < last; ++p) __builtin_prefetch(&weights->values[*p & 0xffffffffu]);
      }
      while (a < last) {
        const std::uint64_t u = *a >> 32;
        const std::uint64_t* run_end = a;
        // NaN stands for "no weight yet". Weights 2, NaN, 3 give 5 under Sum and 2 otherwise, and
        // a run with only NaN weights stays NaN. The run is in edge index order, so a sum rounds
        // the same way however the nodes are split among threads.
        float combined = std::numeric_limits<float>::quiet_NaN();
        for (; run_end < last && (*run_end >> 32) == u; ++run_end) {
          if (!weights) continue;
          float w = weights->values[*run_end & 0xffffffffu];
          if (std::isnan(w)) continue;
          if (std::isnan(combined)) {
            combined = w;
          } else if (weights->rule == WeightRule::Sum) {
            combined += w;
          } else if (w < combined) {
            combined = w;
          }
        }
        nbr[at] = static_cast<std::uint32_t>(u);
        // Edges with a NaN weight are counted here too.
        mult[at] = static_cast<std::uint32_t>(run_end - a);
        if (weights) wout[at] = combined;
        ++at;
        a = run_end;
      }
    }
  });
  part = {};

  // Queued only after every path was resolved and every array filled.
  pending.write_owned(off_rel, std::move(*off_path), std::move(sym_off));
  pending.write_owned("topology/sym.nbr.u32", std::move(*nbr_path), std::move(nbr_file));
  pending.write_owned("topology/sym.mult.u32", std::move(*mult_path), std::move(mult_file));
  if (w_path) pending.write_owned("topology/sym.w.f32", std::move(*w_path), std::move(w_file));
  return counts;
}

}  // namespace

DatasetResult<std::uint64_t> write_csr(bundle::StagedDir& staged, std::string_view prefix, std::uint64_t n,
                                       std::span<const std::uint32_t> key, std::span<const std::uint32_t> other) {
  return store::detail::guarded(prefix, [&] { return write_csr_impl(staged, prefix, n, key, other); });
}

// Success here does not mean that the files are on disk: the caller still has to call record_all,
// and must keep `src` and `dst` alive until then.
DatasetResult<EdgeCounts> write_topology(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, detail::PendingFiles& pending) {
  return store::detail::guarded("the topology",
                                [&] { return write_topology_impl(staged, n, src, dst, pending, true); });
}

// Checks the pairs like write_topology does, but neither queues nor records the two endpoint
// files.
DatasetResult<EdgeCounts> write_topology_after_endpoints(bundle::StagedDir& staged, std::uint64_t n,
                                                         std::span<const std::uint32_t> src,
                                                         std::span<const std::uint32_t> dst,
                                                         detail::PendingFiles& pending) {
  return store::detail::guarded("the topology",
                                [&] { return write_topology_impl(staged, n, src, dst, pending, false); });
}

DatasetResult<EdgeCounts> write_topology(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst) {
  detail::PendingFiles pending;
  auto c = write_topology(staged, n, src, dst, pending);
  // On this return the destructor of `pending` waits, so no task is left reading `src` or `dst`.
  if (!c) return c;
  if (auto r = pending.record_all(staged); !r) return fail(std::move(r.error()));
  return c;
}

// Only owned buffers are queued, so `src`, `dst` and the weights may be released once this
// returns; the files still wait for record_all.
DatasetResult<SymCounts> write_symmetric(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, std::optional<EdgeWeights> weights,
                                         detail::PendingFiles& pending) {
  return store::detail::guarded("the symmetric projection",
                                [&] { return write_symmetric_impl(staged, n, src, dst, weights, pending); });
}

DatasetResult<SymCounts> write_symmetric(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, std::optional<EdgeWeights> weights) {
  detail::PendingFiles pending;
  auto c = write_symmetric(staged, n, src, dst, weights, pending);
  if (!c) return c;
  if (auto r = pending.record_all(staged); !r) return fail(std::move(r.error()));
  return c;
}

}  // namespace zorva::store::csr
