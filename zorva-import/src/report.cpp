#include "zorva/import/report.h"

#include <fmt/core.h>

#include <limits>

#include "zorva/store/dataset.h"

namespace zorva::import::pipeline {

std::uint64_t directed_duplicates(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours) {
  if (offsets.size() < 2) return 0;
  const std::size_t n = offsets.size() - 1;
  std::vector<std::uint32_t> last(n, std::numeric_limits<std::uint32_t>::max());
  std::uint64_t dups = 0;
  for (std::size_t u = 0; u < n; ++u) {
    for (std::uint64_t k = offsets[u]; k < offsets[u + 1] && k < neighbours.size(); ++k) {
      std::uint32_t v = neighbours[k];
      if (v >= n) continue;
      if (last[v] == u) {
        ++dups;
      } else {
        last[v] = static_cast<std::uint32_t>(u);
      }
    }
  }
  return dups;
}

std::uint64_t undirected_duplicates(std::uint64_t edges, std::uint64_t self_loops, std::uint64_t sym_arcs) {
  std::uint64_t minus = self_loops + sym_arcs / 2;
  return edges > minus ? edges - minus : 0;
}

LoopsAndDuplicates loop_and_duplicate_counts(const store::dataset::Dataset& ds) {
  LoopsAndDuplicates c;
  const auto& m = ds.manifest;
  c.self_loops = m.stats.self_loops;
  if (!m.directed) {
    c.duplicate_edges = undirected_duplicates(m.edge_count, m.stats.self_loops, m.stats.sym_arcs);
  } else if (m.node_count > 0) {
    c.duplicate_edges = directed_duplicates(ds.out_index.offsets.values(), ds.out_index.neighbours.values());
  }
  return c;
}

std::string summary_line(std::uint64_t nodes, std::uint64_t edges, const LoopsAndDuplicates& c) {
  int nonzero = (c.self_loops > 0) + (c.duplicate_edges > 0);
  const char* suffix = nonzero == 2 ? "; both kept" : nonzero == 1 ? "; kept" : "";
  return fmt::format("{} nodes, {} edges ({} self-loops, {} duplicate edges{})", nodes, edges, c.self_loops,
                     c.duplicate_edges, suffix);
}

DatasetResult<ImportReport> finish(const std::filesystem::path& destination, std::filesystem::path bundle,
                                   std::string format, bool directed, std::vector<std::string> notes,
                                   std::optional<std::string> layout, JoinMode join, Clock::time_point start) {
  (void)destination;
  auto ds = store::dataset::open(bundle);
  if (!ds) return fail(std::move(ds.error()));
  LoopsAndDuplicates c = loop_and_duplicate_counts(*ds);
  ImportReport r;
  r.nodes = ds->manifest.node_count;
  r.edges = ds->manifest.edge_count;
  notes.push_back(summary_line(r.nodes, r.edges, c));
  r.counts = ds->manifest.provenance.repairs;
  auto now = Clock::now();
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
