/*
 * Builds the report an import returns once its bundle is in place. finish reads the manifest back
 * from the destination, has loop_and_duplicate_counts work out the self-loops and duplicate edges,
 * and appends a summary line to the notes it was given. An undirected graph is counted from
 * manifest figures alone, while a directed one has its out index opened and scanned in parallel.
 * The first read that fails ends the report with its error.
 */
#include "zorva/import/report.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "zorva/store/array.h"
#include "zorva/store/bundle.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/store/folder.h"

namespace zorva::import::pipeline {

// Counts the arcs of a row beyond the first to the same target: a row with targets 3, 5, 3, 3
// gives 2. A repeated self-loop counts too. offsets has one entry more than there are nodes, so
// fewer than two entries means no rows.
std::uint64_t directed_duplicates(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours) {
  if (offsets.size() < 2) return 0;
  const std::size_t n = offsets.size() - 1;
  // Each thread marks the targets of the rows it takes with the row's node; a mark left
  // by another row of the same thread never equals the node at hand.
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> marks(
      [n] { return std::vector<std::uint32_t>(n, std::numeric_limits<std::uint32_t>::max()); });
  // The range is split between rows, never inside one, so all targets of a row meet the same marks
  // and the total does not depend on how the threads share the work.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 4096), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& rows, std::uint64_t dups) {
        std::vector<std::uint32_t>& last = marks.local();
        for (std::size_t u = rows.begin(); u < rows.end(); ++u) {
          const store::csr::RowBounds row = store::csr::row_bounds(offsets, u, neighbours.size());
          for (std::uint64_t k = row.first; k < row.last; ++k) {
            std::uint32_t v = neighbours[k];
            // A target outside 0 to n - 1 has no entry in the marks and is passed over uncounted.
            if (v >= n) continue;
            if (last[v] == u) {
              ++dups;
            } else {
              last[v] = static_cast<std::uint32_t>(u);
            }
          }
        }
        return dups;
      },
      std::plus<>());
}

std::uint64_t undirected_duplicates(std::uint64_t edges, std::uint64_t self_loops, std::uint64_t sym_arcs) {
  // With 10 edges, 2 self-loops and 12 sym_arcs, 2 + 6 = 8 edges are accounted for and 2 are
  // duplicates. The comparison below keeps the unsigned subtraction from wrapping when these
  // figures exceed the edge count.
  std::uint64_t minus = self_loops + sym_arcs / 2;
  return edges > minus ? edges - minus : 0;
}

DatasetResult<LoopsAndDuplicates> loop_and_duplicate_counts(const store::folder::Folder& bundle,
                                                            const store::manifest::Manifest& m) {
  LoopsAndDuplicates c;
  c.self_loops = m.stats.self_loops;
  if (!m.directed) {
    c.duplicate_edges = undirected_duplicates(m.edge_count, m.stats.self_loops, m.stats.sym_arcs);
  } else if (m.node_count > 0) {
    auto offsets = store::array::open<std::uint64_t>(bundle, "topology/out.off.u64");
    if (!offsets) return fail(std::move(offsets.error()));
    auto neighbours = store::array::open<std::uint32_t>(bundle, "topology/out.nbr.u32");
    if (!neighbours) return fail(std::move(neighbours.error()));
    c.duplicate_edges = directed_duplicates(offsets->values(), neighbours->values());
  }
  return c;
}

std::string summary_line(std::uint64_t nodes, std::uint64_t edges, const LoopsAndDuplicates& c) {
  // One self-loop and no duplicates end in "; kept", both kinds present in "; both kept", and
  // neither adds nothing.
  int nonzero = (c.self_loops > 0) + (c.duplicate_edges > 0);
  const char* suffix = nonzero == 2 ? "; both kept" : nonzero == 1 ? "; kept" : "";
  return fmt::format("{} nodes, {} edges ({} self-loops, {} duplicate edges{})", nodes, edges, c.self_loops,
                     c.duplicate_edges, suffix);
}

DatasetResult<ImportReport> finish(const std::filesystem::path& destination, std::filesystem::path bundle,
                                   std::string format, bool directed, std::vector<std::string> notes,
                                   std::optional<std::string> layout, JoinMode join, Clock::time_point start) {
  // The bundle was just written and checked on the way: its manifest and out index give
  // the counts without the open's checks of every array. Read where it was put, in the
  // folder its claim holds, whatever its path leads to now.
  const zorva::fs::Place placed = store::bundle::destination_place(destination);
  const store::folder::Folder folder(placed.dir.reach(placed.name));
  auto m = store::dataset::read_manifest(folder);
  if (!m) return fail(std::move(m.error()));
  auto counted = loop_and_duplicate_counts(folder, *m);
  if (!counted) return fail(std::move(counted.error()));
  const LoopsAndDuplicates& c = *counted;
  ImportReport r;
  r.nodes = m->node_count;
  r.edges = m->edge_count;
  notes.push_back(summary_line(r.nodes, r.edges, c));
  r.counts = std::move(m->provenance.repairs);
  auto now = Clock::now();
  // The clock is read after the counting, so the time includes it. A start that is not before now
  // gives 0 rather than a negative time.
  r.seconds = now > start ? std::chrono::duration<double>(now - start).count() : 0.0;
  r.dataset = std::move(bundle);
  r.join = join;
  r.format = std::move(format);
  r.directed = directed;
  r.self_loops = c.self_loops;
  r.duplicate_edges = c.duplicate_edges;
  r.layout = std::move(layout);
  r.notes = std::move(notes);
  return r;
}

}  // namespace zorva::import::pipeline
