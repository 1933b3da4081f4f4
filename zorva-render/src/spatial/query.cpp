#include "zorva/render/spatial/query.h"
#include "zorva/store/csr.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace zorva::render::spatial {

namespace {

// Walks the cells meeting `r` from the root; visit(cell index, cell, wholly inside)
// returns whether to push the cell's children, or stops the walk by returning Stop.
enum class Next { Skip, Open, Stop };

template <class Visit>
bool walk(const SpatialIndex& index, const Rect& r, Visit visit) {
  if (index.cells.empty()) return true;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t ci = stack.back();
    stack.pop_back();
    const SpatialCell& c = index.cells[ci];
    if (!meets(r, c)) continue;
    const Next next = visit(ci, c, holds(r, c));
    if (next == Next::Stop) return false;
    if (next == Next::Open)
      for (std::uint32_t child : c.children)
        if (child != kNoCell) stack.push_back(child);
  }
  return true;
}

// The own edges of a grid cell that meet r, in edge_order order. A segment from square A
// to square B lies within half a square (Chebyshev) of the segment between their centres,
// so a bucket whose centre segment misses r grown by half a square (and a margin for ends
// just outside their square and for rounding) holds no edge meeting r; the edges of the
// other buckets are tested one by one.
void grid_edges_in_rect(const SpatialIndex& index, const EdgeGrid& grid, const Rect& r, std::vector<std::uint32_t>& hits,
                        std::vector<Segment>* segs) {
  const SpatialCell& c = index.cells[grid.cell];
  const float sub = c.side / static_cast<float>(kEdgeGridSide);
  const float grow = 0.5f * sub + 4.0f * index.side / 65535.0f +
                     1e-5f * (std::fabs(c.x) + std::fabs(c.y) + c.side + std::fabs(r.min_x) + std::fabs(r.min_y));
  const Rect wide{r.min_x - grow, r.min_y - grow, r.max_x + grow, r.max_y + grow};
  auto centre = [&](std::uint32_t square) {
    return Position{c.x + (static_cast<float>(square % kEdgeGridSide) + 0.5f) * sub,
                 c.y + (static_cast<float>(square / kEdgeGridSide) + 0.5f) * sub};
  };
  constexpr std::uint32_t kSquares = kEdgeGridSide * kEdgeGridSide;
  const std::size_t nb = grid.bucket_ids.size();
  std::vector<std::uint8_t> open(nb);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nb, 2048), [&](const tbb::blocked_range<std::size_t>& br) {
    for (std::size_t b = br.begin(); b != br.end(); ++b) {
      const std::uint32_t id = grid.bucket_ids[b];
      open[b] = id == kOpenBucket || segment_hits_rect(centre(id / kSquares), centre(id % kSquares), wide);
    }
  });
  std::vector<std::uint32_t> tested;
  for (std::size_t b = 0; b < nb; ++b)
    if (open[b]) tested.push_back(static_cast<std::uint32_t>(b));
  // Hits marked in a bit set over the cell's run (with the entry of each position), then
  // read back in position order, which is edge_order order.
  const std::uint32_t n = c.edge_count();
  std::vector<std::uint64_t> marks((n + 63) / 64, 0);
  // Read only where marked, so left uninitialised: only the pages of hits are touched.
  const std::unique_ptr<std::uint32_t[]> entry_at(new std::uint32_t[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tested.size(), 16), [&](const tbb::blocked_range<std::size_t>& br) {
    for (std::size_t t = br.begin(); t != br.end(); ++t) {
      const std::uint32_t b = tested[t];
      for (std::uint32_t j = grid.bucket_start[b]; j < grid.bucket_start[b + 1]; ++j) {
        const Segment& sg = grid.segments[j];
        if (!segment_hits_rect({sg[0], sg[1]}, {sg[2], sg[3]}, r)) continue;
        const std::uint32_t at = grid.positions[j];
        entry_at[at] = j;
        std::atomic_ref<std::uint64_t>(marks[at >> 6]).fetch_or(std::uint64_t{1} << (at & 63), std::memory_order_relaxed);
      }
    }
  });
  constexpr std::size_t kWords = 1024;  // words per block of the read-back
  const std::size_t nblocks = (marks.size() + kWords - 1) / kWords;
  std::vector<std::size_t> first(nblocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, nblocks, [&](std::size_t k) {
    std::size_t count = 0;
    for (std::size_t w = k * kWords; w < std::min(marks.size(), (k + 1) * kWords); ++w) count += std::popcount(marks[w]);
    first[k + 1] = count;
  });
  for (std::size_t k = 0; k < nblocks; ++k) first[k + 1] += first[k];
  hits.resize(first[nblocks]);
  if (segs) segs->resize(first[nblocks]);
  tbb::parallel_for(std::size_t{0}, nblocks, [&](std::size_t k) {
    std::size_t out = first[k];
    for (std::size_t w = k * kWords; w < std::min(marks.size(), (k + 1) * kWords); ++w) {
      for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        const auto at = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        hits[out] = index.edge_order[c.edge_start + at];
        if (segs) (*segs)[out] = grid.segments[entry_at[at]];
        ++out;
      }
    }
  });
}

}  // namespace

bool point_in_polygon(std::span<const Position> polygon, float px, float py) {
  bool inside = false;
  const std::size_t n = polygon.size();
  if (n == 0) return false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = polygon[i][0], yi = polygon[i][1], xj = polygon[j][0], yj = polygon[j][1];
    if ((py < yi) != (py < yj) && px < (py - yi) * (xj - xi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

std::uint64_t count_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions) {
  std::uint64_t count = 0;
  walk(index, r, [&](std::uint32_t, const SpatialCell& c, bool inside) {
    if (inside) {
      count += c.node_count();
      return Next::Skip;
    }
    if (!c.is_leaf()) return Next::Open;
    for (std::uint32_t i = c.node_start; i < c.node_end; ++i) count += r.contains(positions[index.order[i]]);
    return Next::Skip;
  });
  return count;
}

std::uint64_t estimate_in_rect(const SpatialIndex& index, const Rect& r, std::uint64_t* settled) {
  std::uint64_t count = 0, inside_count = 0;
  walk(index, r, [&](std::uint32_t, const SpatialCell& c, bool inside) {
    if (inside) {
      count += c.subtree_edges;
      inside_count += c.subtree_edges;
      return Next::Skip;
    }
    count += c.edge_count();
    return Next::Open;
  });
  if (settled) *settled = inside_count;
  return count;
}

bool nodes_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                   std::vector<std::uint32_t>& out, std::uint64_t limit) {
  return walk(index, r, [&](std::uint32_t, const SpatialCell& c, bool inside) {
    if (inside) {
      if (out.size() + std::uint64_t{c.node_count()} > limit) return Next::Stop;
      out.insert(out.end(), index.order.begin() + c.node_start, index.order.begin() + c.node_end);
      return Next::Skip;
    }
    if (!c.is_leaf()) return Next::Open;
    for (std::uint32_t i = c.node_start; i < c.node_end; ++i) {
      const std::uint32_t node = index.order[i];
      if (!r.contains(positions[node])) continue;
      if (out.size() >= limit) return Next::Stop;
      out.push_back(node);
    }
    return Next::Skip;
  });
}

bool edges_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                   std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                   std::uint64_t limit, std::vector<std::uint32_t>& out, std::vector<Segment>* segments) {
  // The walk lists the cells with own edges in walk order as pieces: a wholly inside cell
  // is one piece appended whole, a cut cell with an edge grid one piece answered by its
  // grid, any other cut cell pieces of at most kPiece edges. The cut pieces are tested on
  // the pool (a view cuts many cells, each too small to split), each into lists of its
  // own; then the pieces are appended in walk order, cut at the limit, also in parallel.
  constexpr std::uint32_t kPiece = 8192;
  struct Piece {
    std::uint32_t cell;
    std::uint32_t first, last;  // positions in edge_order
    bool inside;
    std::vector<std::uint32_t> hits;  // cut pieces: the edges that meet r
    std::vector<Segment> segs;        // and their segments, when asked for
  };
  std::vector<Piece> pieces;
  walk(index, r, [&](std::uint32_t ci, const SpatialCell& c, bool inside) {
    if (c.edge_count() == 0) return Next::Open;
    if (inside || edge_grid_of(index, ci)) {
      pieces.push_back({ci, c.edge_start, c.edge_end, inside, {}, {}});  // a cut one: by its grid
    } else {
      for (std::uint32_t f = c.edge_start; f < c.edge_end; f += std::min(kPiece, c.edge_end - f))
        pieces.push_back({ci, f, f + std::min(kPiece, c.edge_end - f), false, {}, {}});
    }
    return Next::Open;
  });
  auto segment_of = [&](std::uint32_t e) {
    const Position &a = positions[store::csr::index_below(sources[e], positions.size())],
                   &b = positions[store::csr::index_below(targets[e], positions.size())];
    return Segment{a[0], a[1], b[0], b[1]};
  };
  // The pieces are tested in waves, in walk order, each wave holding enough edges to
  // fill what room the limit leaves: once a wave passes the limit, the pieces after it
  // cannot be appended and are not tested.
  std::vector<std::uint64_t> at(pieces.size() + 1, out.size());  // where each piece's entries go
  bool complete = true;
  std::size_t done = 0;
  while (done < pieces.size() && complete) {
    const std::uint64_t room = limit > at[done] ? limit - at[done] : 0;
    std::size_t end = done;
    for (std::uint64_t most = 0; end < pieces.size() && most <= std::max<std::uint64_t>(room, 65536); ++end)
      most += pieces[end].last - pieces[end].first;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(done, end, 1), [&](const tbb::blocked_range<std::size_t>& pr) {
      for (std::size_t k = pr.begin(); k != pr.end(); ++k) {
        Piece& p = pieces[k];
        if (p.inside) continue;
        if (const EdgeGrid* grid = edge_grid_of(index, p.cell)) {
          grid_edges_in_rect(index, *grid, r, p.hits, segments ? &p.segs : nullptr);
          continue;
        }
        // In batches whose endpoint positions are prefetched together: the reads are
        // scattered, and waiting for them one edge at a time dominates.
        constexpr std::uint32_t kBatch = 16;
        for (std::uint32_t i0 = p.first; i0 < p.last; i0 += kBatch) {
          const std::uint32_t i1 = std::min(p.last, i0 + kBatch);
          for (std::uint32_t i = i0; i < i1; ++i) {
            const std::uint32_t e = index.edge_order[i];
            __builtin_prefetch(&positions[sources[e]]);
            __builtin_prefetch(&positions[targets[e]]);
          }
          for (std::uint32_t i = i0; i < i1; ++i) {
            const std::uint32_t e = index.edge_order[i];
            const Segment s = segment_of(e);
            if (!segment_hits_rect({s[0], s[1]}, {s[2], s[3]}, r)) continue;
            p.hits.push_back(e);
            if (segments) p.segs.push_back(s);
          }
        }
      }
    });
    for (; done < end; ++done) {
      const Piece& p = pieces[done];
      const std::uint64_t n = p.inside ? p.last - p.first : p.hits.size();
      const std::uint64_t left = limit > at[done] ? limit - at[done] : 0;
      if (n > left) complete = false;
      at[done + 1] = at[done] + std::min(n, left);
    }
  }
  pieces.resize(done);  // the untested rest adds nothing
  at.resize(done + 1);
  const std::size_t base = out.size();
  out.resize(at.back());
  if (segments) segments->resize(segments->size() + (at.back() - base));
  const std::size_t seg_base = segments ? segments->size() - (at.back() - base) : 0;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const tbb::blocked_range<std::size_t>& pr) {
    for (std::size_t k = pr.begin(); k != pr.end(); ++k) {
      const Piece& p = pieces[k];
      const std::size_t n = at[k + 1] - at[k];
      if (n == 0) continue;
      std::uint32_t* dst = out.data() + at[k];
      if (p.inside) {
        std::copy_n(index.edge_order.data() + p.first, n, dst);
        if (segments) {
          Segment* to = segments->data() + seg_base + (at[k] - base);
          for (std::size_t i0 = 0; i0 < n; i0 += 16) {
            const std::size_t i1 = std::min(n, i0 + 16);
            for (std::size_t i = i0; i < i1; ++i) {  // the positions prefetched a batch ahead
              __builtin_prefetch(&positions[sources[dst[i]]]);
              __builtin_prefetch(&positions[targets[dst[i]]]);
            }
            for (std::size_t i = i0; i < i1; ++i) to[i] = segment_of(dst[i]);
          }
        }
      } else {
        std::copy_n(p.hits.data(), n, dst);
        if (segments) std::copy_n(p.segs.data(), n, segments->data() + seg_base + (at[k] - base));
      }
    }
  });
  return complete;
}

void sample_nodes_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                          std::uint64_t stride, std::vector<std::uint32_t>& out) {
  const std::uint64_t k = stride == 0 ? 1 : stride;
  walk(index, r, [&](std::uint32_t, const SpatialCell& c, bool inside) {
    if (!inside && !c.is_leaf()) return Next::Open;
    for (std::uint64_t i = (c.node_start + k - 1) / k * k; i < c.node_end; i += k) {
      const std::uint32_t node = index.order[i];
      if (inside || r.contains(positions[node])) out.push_back(node);
    }
    return Next::Skip;
  });
}

void sample_edges_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                          std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                          std::uint64_t stride, std::vector<std::uint32_t>& out) {
  const std::uint64_t k = stride == 0 ? 1 : stride;
  walk(index, r, [&](std::uint32_t, const SpatialCell& c, bool inside) {
    for (std::uint64_t i = (c.edge_start + k - 1) / k * k; i < c.edge_end; i += k) {
      const std::uint32_t e = index.edge_order[i];
      if (inside || segment_hits_rect(positions[store::csr::index_below(sources[e], positions.size())],
                                      positions[store::csr::index_below(targets[e], positions.size())], r))
        out.push_back(e);
    }
    return Next::Open;
  });
}

std::vector<std::uint32_t> nodes_in_polygon(const SpatialIndex& index, std::span<const Position> polygon,
                                            std::span<const Position> positions) {
  std::vector<std::uint32_t> result;
  if (polygon.size() < 3) return result;
  constexpr float inf = std::numeric_limits<float>::infinity();
  Rect box{inf, inf, -inf, -inf};
  for (const Position& p : polygon) {
    box.min_x = std::fmin(box.min_x, p[0]);
    box.max_x = std::fmax(box.max_x, p[0]);
    box.min_y = std::fmin(box.min_y, p[1]);
    box.max_y = std::fmax(box.max_y, p[1]);
  }
  std::vector<std::uint32_t> candidates;
  nodes_in_rect(index, box, positions, candidates, std::numeric_limits<std::uint64_t>::max());
  std::vector<std::uint8_t> inside(candidates.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& br) {
                      for (std::size_t i = br.begin(); i != br.end(); ++i) {
                        const Position& p = positions[candidates[i]];
                        inside[i] = point_in_polygon(polygon, p[0], p[1]);
                      }
                    });
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (inside[i]) result.push_back(candidates[i]);
  tbb::parallel_sort(result.begin(), result.end());
  return result;
}

}  // namespace zorva::render::spatial
