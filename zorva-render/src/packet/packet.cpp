#include "zorva/render/packet/packet.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include "zorva/base/determinism.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/style/color.h"
#include "zorva/store/csr.h"
#include "scene/ops.h"
#include "spatial/walk.h"
#include "spatial/scratch.h"

namespace zorva::render::scene {

namespace {




using determinism::total_order_key;

std::uint64_t saturating_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint32_t color_of(const Scene& scene, std::uint32_t cell) {
  // A scene of another layout would index past its colours; draw those cells uncoloured.
  return cell < scene.cell_colors.size() ? scene.cell_colors[cell] : 0u;
}

float screen_length(const geometry::Position& a, const geometry::Position& b, float zoom, float diag) {
  const float dx = a[0] - b[0], dy = a[1] - b[1];
  const float len = std::sqrt(dx * dx + dy * dy) * zoom;
  return len > diag ? diag : len;  // a NaN diagonal keeps the length
}

// The positions of `len` shortest first (ties by position, under the IEEE total order),
// at least as far as a walk adding lengths passes `fill`: the positions past that point are
// left out. A histogram of the lengths' upper bits finds the bin where the summed lengths
// pass `fill` (with a margin for the order of the additions), so only the lengths up to
// that bin are sorted. When the walk could still reach past them after all, every
// position is sorted.
std::vector<std::uint32_t> shortest_first_within(std::span<const float> len, double fill) {
  const std::size_t k = len.size();
  // (length under the total order, position) packed in one u64: the sort compares plain
  // integers instead of looking lengths up.
  std::vector<std::uint64_t> packed(k);
  constexpr std::size_t kBins = 65536;
  tbb::enumerable_thread_specific<std::vector<double>> sums([] { return std::vector<double>(kBins, 0.0); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k, 8192), [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<double>& bin = sums.local();
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto biased = static_cast<std::uint32_t>(total_order_key(len[i])) ^ 0x80000000u;
      packed[i] = (std::uint64_t{biased} << 32) | i;
      bin[biased >> 16] += len[i];
    }
  });
  std::vector<double> bins(kBins, 0.0);
  for (const std::vector<double>& part : sums)
    for (std::size_t b = 0; b < kBins; ++b) bins[b] += part[b];
  std::uint64_t last_bin = kBins - 1;
  double cum = 0.0;
  for (std::size_t b = 0; b < kBins; ++b) {
    cum += bins[b];
    if (cum > fill * (1.0 + 1e-6)) {
      last_bin = b;
      break;
    }
  }
  auto sorted_positions = [](std::vector<std::uint64_t>& keys) {
    tbb::parallel_sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> order(keys.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 8192), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) order[i] = static_cast<std::uint32_t>(keys[i]);
    });
    return order;
  };
  if (last_bin + 1 < kBins) {
    // The head by bin (a counting sort), then each bin sorted on its own.
    std::vector<std::uint32_t> at(last_bin + 2, 0);
    for (const std::uint64_t key : packed)
      if ((key >> 48) <= last_bin) ++at[(key >> 48) + 1];
    for (std::size_t b = 0; b <= last_bin; ++b) at[b + 1] += at[b];
    std::vector<std::uint64_t> head(at[last_bin + 1]);
    std::vector<std::uint32_t> next(at.begin(), at.end() - 1);
    for (const std::uint64_t key : packed)
      if ((key >> 48) <= last_bin) head[next[key >> 48]++] = key;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, last_bin + 1, 64), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        if (at[b + 1] - at[b] > 65536)
          tbb::parallel_sort(head.begin() + at[b], head.begin() + at[b + 1]);
        else
          std::sort(head.begin() + at[b], head.begin() + at[b + 1]);
      }
    });
    std::vector<std::uint32_t> order(head.size());
    for (std::size_t i = 0; i < head.size(); ++i) order[i] = static_cast<std::uint32_t>(head[i]);
    double running = 0.0;
    for (const std::uint32_t i : order) {
      running += len[i];
      if (running > fill) return order;
    }
  }
  return sorted_positions(packed);
}

}  // namespace

GroupLookup lookup_groups(const spatial::SpatialIndex& index, const Packet& p) {
  GroupLookup l;
  const std::vector<spatial::SpatialCell>& cells = index.cells;
  const std::size_t n = std::min(p.groups.size(), p.group_cells.size());
  l.cells.assign(p.group_cells.begin(), p.group_cells.begin() + static_cast<std::ptrdiff_t>(n));
  std::sort(l.cells.begin(), l.cells.end());
  // Counted by depth, then placed, then each depth ordered.
  std::vector<std::uint8_t> depth(n, spatial::kMaxDepth + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const GroupIn& g = p.groups[i];
    if (p.group_cells[i] >= cells.size() || !std::isfinite(g.cx) || !std::isfinite(g.cy)) continue;
    const spatial::SpatialCell& c = cells[p.group_cells[i]];
    depth[i] = std::min<std::uint8_t>(c.depth, spatial::kMaxDepth);
    ++l.depth_start[depth[i] + 1];
    l.depth_side[depth[i]] = std::max(l.depth_side[depth[i]], c.side);
  }
  for (int d = 0; d <= spatial::kMaxDepth; ++d) l.depth_start[d + 1] += l.depth_start[d];
  l.by_depth.resize(l.depth_start.back());
  std::array<std::uint32_t, spatial::kMaxDepth + 1> next{};
  std::copy_n(l.depth_start.begin(), next.size(), next.begin());
  for (std::size_t i = 0; i < n; ++i)
    if (depth[i] <= spatial::kMaxDepth) l.by_depth[next[depth[i]]++] = static_cast<std::uint32_t>(i);
  for (int d = 0; d <= spatial::kMaxDepth; ++d)
    std::sort(l.by_depth.begin() + l.depth_start[d], l.by_depth.begin() + l.depth_start[d + 1],
              [&](std::uint32_t a, std::uint32_t b) {
                return p.groups[a].cx < p.groups[b].cx || (p.groups[a].cx == p.groups[b].cx && a < b);
              });
  return l;
}

PacketRects packet_rects(const std::array<double, 2>& center, double zoom, const std::array<float, 2>& viewport) {
  const geometry::Rect v = camera::world_rect({center, zoom}, {viewport[0], viewport[1]});
  const float w = v.width(), h = v.height();
  const geometry::Rect r{v.min_x - w * 0.5f, v.min_y - h * 0.5f, v.max_x + w * 0.5f, v.max_y + h * 0.5f};
  const geometry::Rect v10{v.min_x - w * 0.1f, v.min_y - h * 0.1f, v.max_x + w * 0.1f, v.max_y + h * 0.1f};
  return {v, r, v10};
}

std::uint8_t wanted_agg_depth(float root_px, EdgeKind prev_edge_kind, std::uint8_t prev_agg_depth) {
  const double d = std::round(std::log2(static_cast<double>(root_px) / 12.0));  // half away from zero
  std::uint8_t depth = !(d > 1.0) ? 1 : d >= 16.0 ? 16 : static_cast<std::uint8_t>(d);
  if (prev_edge_kind == EdgeKind::Aggregated) {
    const float s = root_px / std::ldexp(1.0f, prev_agg_depth);
    if (s >= 7.0588235f && s <= 20.400002f) depth = prev_agg_depth;
  }
  return depth;
}

namespace {

// What every step of one build reads.
struct Build {
  const SceneIndex& index;
  const Scene& scene;
  const PacketRequest& req;
  PacketRects rects;
  float zoom32;
  const spatial::SpatialIndex& six;
  std::span<const geometry::Position> pos;
  std::span<const std::uint32_t> src, dst;
  const filter::WindowSelection* sel;
};

// Groups too small on screen to be told apart: the hidden flag of every group slot (none
// without groups or hiding), and the hidden slots whose disc meets the view grown by a tenth.
std::vector<std::uint8_t> hide_small_groups(const Build& b, std::vector<std::uint32_t>& hidden_groups) {
  std::vector<std::uint8_t> hidden;
  const GroupIndex* groups = b.index.groups.get();
  if (!groups || !(b.req.hide_px > 0.0f)) return hidden;
  const std::size_t k = groups->radii.size();
  hidden.resize(k);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t g = r.begin(); g != r.end(); ++g) hidden[g] = b.req.hide_px > groups->radii[g] * 2.0f * b.zoom32;
  });
  const geometry::Rect& v10 = b.rects.view10;
  for (std::uint32_t g = 0; g < k; ++g) {
    if (!hidden[g]) continue;
    const float cx = groups->centroids[g][0], cy = groups->centroids[g][1], r = groups->radii[g];
    if (v10.min_x <= cx + r && v10.max_x >= cx - r && v10.min_y <= cy + r && v10.max_y >= cy - r)
      hidden_groups.push_back(g);
  }
  return hidden;
}

// The level-of-detail walk: the nodes drawn singly go into the packet, the cells drawn as
// groups are returned in emitted order.
std::vector<std::uint32_t> walk(const Build& b, const spatial::NodeFilter& filter, Packet& p) {
  style::PacketStats& st = p.stats;
  const float scale = std::max(b.req.node_px, 1.0f);
  const float crowd = b.req.crowd_scale * scale;
  const bool dense = st.nodes_in_region > b.req.node_budget / 2;
  spatial::WalkParams wp;
  wp.region = b.rects.region;
  wp.px_per_unit = b.zoom32;
  wp.merge_px = dense ? 0.375f * crowd : 0.0f;
  wp.node_px = scale;
  wp.crowd_px = crowd;
  wp.crowd_ratio = dense ? 6.0f : std::numeric_limits<float>::infinity();
  std::vector<std::uint32_t> cells;
  st.groups_budget = spatial::visible_walk(b.six, wp, b.rects.view, b.req.node_budget, filter, p.node_ids, cells);
  st.nodes_drawn = p.node_ids.size();
  return cells;
}

// One group record per emitted cell with members, counting only members that pass the
// filter (when `filtering`), in emitted order.
void add_groups(const Build& b, std::span<const std::uint32_t> cells, const spatial::NodeFilter& filter, bool filtering,
                Packet& p) {
  style::PacketStats& st = p.stats;
  std::vector<std::uint32_t> counts(cells.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const spatial::SpatialCell& c = b.six.cells[cells[i]];
      if (!filtering) {
        counts[i] = c.node_count();
        continue;
      }
      std::uint32_t n = 0;
      for (std::uint32_t j = c.node_start; j < c.node_end; ++j) n += filter.passes(b.six.order[j]);
      counts[i] = n;
    }
  });
  // The cells with members, in emitted order; their records are then filled on the pool
  // (the cell records are read scattered).
  std::vector<std::uint32_t> counted;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (counts[i] == 0) continue;
    counted.push_back(static_cast<std::uint32_t>(i));
    st.nodes_represented += counts[i];
  }
  p.groups.resize(counted.size());
  p.group_cells.resize(counted.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, counted.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      const std::uint32_t i = counted[j];
      const spatial::SpatialCell& c = b.six.cells[cells[i]];
      p.groups[j] = {c.centroid[0], c.centroid[1], c.spread, static_cast<float>(counts[i]), color_of(b.scene, cells[i])};
      p.group_cells[j] = cells[i];
    }
  });
  st.groups_drawn = p.groups.size();
  p.has_groups = !p.groups.empty();
  p.group_lookup = lookup_groups(b.six, p);
}

// How much the edges of one packet may take: the original-edge cap, the screen diagonal
// that caps each length, and the fill budget of summed on-screen length.
struct EdgeBudget {
  std::uint64_t cap = 0;
  float diag = 0.0f;
  double fill = 0.0;
};

EdgeBudget edge_budget(const PacketRequest& req) {
  const float w = req.viewport[0], h = req.viewport[1];
  EdgeBudget eb;
  eb.cap = saturating_u64(static_cast<double>(req.edge_budget) * (req.prev_edge_kind == EdgeKind::Original ? 1.25 : 1.0));
  eb.diag = std::sqrt(w * w + h * h);
  eb.fill = static_cast<double>(w * h) * req.px_length_factor / 3.0;
  return eb;
}

// The original edges that meet the region, with their segments (no endpoint lookups later),
// when the estimate allows collecting them and they all fit the cap; none otherwise, which
// sends the edges to aggregates.
struct Collected {
  std::vector<std::uint32_t> edges;
  std::vector<spatial::Segment> segs;
};

std::optional<Collected> collect_original_edges(const Build& b, std::uint64_t cap) {
  std::uint64_t settled = 0;
  const std::uint64_t est = spatial::estimate_in_rect(b.six, b.rects.region, &settled);
  const std::uint64_t cap8 = cap > std::numeric_limits<std::uint64_t>::max() / 8 ? std::numeric_limits<std::uint64_t>::max() : cap * 8;
  Collected c;
  if (est <= cap) {
    spatial::edges_in_rect(b.six, b.rects.region, b.pos, b.src, b.dst, cap, c.edges, &c.segs);
    return c;
  }
  // More settled edges than the cap: the collection would stop at the cap, so it is not run.
  if (est <= cap8 && settled <= cap && spatial::edges_in_rect(b.six, b.rects.region, b.pos, b.src, b.dst, cap, c.edges, &c.segs))
    return c;
  return std::nullopt;
}

// The collected edges that are drawn and their on-screen lengths, in collected order. One
// parallel pass tests and measures every edge; without a filter or an edge selection every
// edge is kept and the endpoints are not looked up at all.
struct Measured {
  std::vector<std::uint32_t> edges;
  std::vector<float> len;
};

Measured keep_and_measure(const Build& b, const spatial::NodeFilter& filter, Collected c, float diag) {
  const std::size_t nc = c.edges.size();
  Measured m;
  m.len.resize(nc);
  std::vector<std::uint8_t> ckeep(nc, 1);
  const analysis::view::BitSet* sel_edges = b.sel ? b.sel->edges.get() : nullptr;
  const analysis::view::BitSet* sel_base = b.sel ? b.sel->baseline.get() : nullptr;
  const bool test_edges = filter.active() || sel_edges != nullptr;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nc, 8192), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (test_edges)
        ckeep[i] = edge_drawn(c.edges[i], b.src, b.dst, [&](std::uint32_t n) { return filter.passes(n); }, sel_edges,
                              sel_base);
      if (ckeep[i]) {
        const spatial::Segment& s = c.segs[i];
        m.len[i] = screen_length({s[0], s[1]}, {s[2], s[3]}, b.zoom32, diag);
      }
    }
  });
  c.segs = {};
  if (test_edges) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < nc; ++i) {
      if (!ckeep[i]) continue;
      c.edges[k] = c.edges[i];
      m.len[k++] = m.len[i];
    }
    c.edges.resize(k);
    m.len.resize(k);
  }
  m.edges = std::move(c.edges);
  return m;
}

// The measured edges within the fill budget: all of them in collected order, or, when
// their lengths pass it, the shortest first as far as the budget goes.
std::vector<std::uint32_t> within_fill(Measured m, double fill, style::PacketStats& st) {
  double total = 0.0;
  for (float l : m.len) total += l;
  if (!(total > fill)) {
    st.edge_px_length = total;
    return std::move(m.edges);
  }
  double running = 0.0;
  const std::vector<std::uint32_t> order = shortest_first_within(m.len, fill);
  std::vector<std::uint32_t> within = take_within_budget<std::uint32_t>(
      order, [&](std::uint32_t i) { return static_cast<double>(m.len[i]); }, running, fill,
      [&](std::uint32_t i) { return m.edges[i]; });
  st.edges_omitted_density = m.edges.size() - within.size();
  st.edge_px_length = std::min(running, fill);
  return within;
}

// The original edges drawn one by one, or, in a baseline comparison, as connections
// coloured by whether they are new, gone or in both.
void draw_original_edges(const Build& b, const spatial::NodeFilter& filter, Collected c, const EdgeBudget& eb,
                         Packet& p) {
  std::vector<std::uint32_t> kept = within_fill(keep_and_measure(b, filter, std::move(c), eb.diag), eb.fill, p.stats);
  p.edge_kind = EdgeKind::Original;
  p.stats.edges_drawn = kept.size();
  const filter::WindowSelection* sel = b.sel;
  if (!sel || !sel->baseline) {
    p.edges = std::move(kept);
    return;
  }
  p.aggs.resize(kept.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), 8192), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t e = kept[i];
      const float now = (!sel->edges || sel->edges->test(e)) ? 1.0f : 0.0f;
      const float before = sel->baseline->test(e) ? 1.0f : 0.0f;
      const std::uint32_t color = style::diverging_color(now - before);
      const geometry::Position &a = b.pos[store::csr::index_below(b.src[e], b.pos.size())],
                               &d = b.pos[store::csr::index_below(b.dst[e], b.pos.size())];
      p.aggs[i] = {a[0], a[1], d[0], d[1], 1.0f, color, color};
    }
  });
}

// The cell centroids the aggregate pairs are read against, and whether the region holds
// every one of them (and so meets every pair; a NaN centroid never counts as held). The
// index's packed table when it has one, else one packed here: the two random reads per pair
// then hit a table a tenth the size of the cell records.
struct Centroids {
  std::vector<geometry::Position> packed;
  std::span<const geometry::Position> table;
  bool all_meet = false;
};

Centroids centroids_of(const Build& b) {
  Centroids c;
  const spatial::SpatialIndex& six = b.six;
  const geometry::Rect& region = b.rects.region;
  c.table = six.centroids;
  if (c.table.size() == six.cells.size()) {
    const geometry::Rect& cb = six.centroid_bounds;
    c.all_meet = six.centroids_finite && region.contains(cb.min_x, cb.min_y) && region.contains(cb.max_x, cb.max_y);
    return c;
  }
  c.packed.resize(six.cells.size());
  c.all_meet = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, c.packed.size(), 16384), true,
      [&](const tbb::blocked_range<std::size_t>& r, bool held) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          c.packed[i] = six.cells[i].centroid;
          held = held && region.contains(c.packed[i]);
        }
        return held;
      },
      [](bool x, bool y) { return x && y; });
  c.table = c.packed;
  return c;
}

// The pairs of an aggregate that meet the region, walked in their order (heaviest first):
// those drawn before the connection budget or the fill budget stops the walk, the number
// listed and the summed length drawn.
struct PairWalk {
  std::vector<std::uint32_t> drawn_at;
  std::uint64_t listed = 0;
  double running = 0.0;
};

PairWalk walk_pairs(const Build& b, const spatial::AggregatedEdges& agg, const Centroids& c, const EdgeBudget& eb,
                    style::PacketStats& st) {
  const std::span<const geometry::Position> centroid = c.table;
  const std::size_t np = agg.pairs.size();
  auto meets = [&](const spatial::CellPair& pr) {
    return c.all_meet || spatial::segment_hits_rect(centroid[pr.from], centroid[pr.to], b.rects.region);
  };
  // The centroids of a pair 16 ahead, read scattered, are fetched early.
  auto prefetch_ends = [&](std::size_t i, std::size_t end) {
    if (i >= end) return;
    __builtin_prefetch(&centroid[agg.pairs[i].from]);
    __builtin_prefetch(&centroid[agg.pairs[i].to]);
  };
  // Pairs are tested and measured on the pool a block at a time, ahead of the sequential
  // walk that adds up lengths; once the walk stops, the pairs left are only counted.
  constexpr std::size_t kBlock = 65536;
  std::vector<float> plen(std::min(np, kBlock));
  std::vector<std::uint8_t> hit(plen.size());
  PairWalk w;
  bool stopped = false;
  std::size_t i0 = 0;
  for (; i0 < np && !stopped; i0 += kBlock) {
    const std::size_t i1 = std::min(np, i0 + kBlock);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(i0, i1, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        prefetch_ends(i + 16, r.end());
        const auto& pr = agg.pairs[i];
        hit[i - i0] = meets(pr);
        if (hit[i - i0]) plen[i - i0] = screen_length(centroid[pr.from], centroid[pr.to], b.zoom32, eb.diag);
      }
    });
    for (std::size_t i = i0; i < i1; ++i) {
      if (!hit[i - i0]) continue;
      ++w.listed;
      st.edges_represented += agg.pairs[i].count;
      if (stopped) continue;
      if (w.drawn_at.size() >= b.req.agg_budget || w.running + plen[i - i0] > eb.fill) {
        stopped = true;
        continue;
      }
      w.running += plen[i - i0];
      w.drawn_at.push_back(static_cast<std::uint32_t>(i));
    }
  }
  using Tally = std::pair<std::uint64_t, std::uint64_t>;  // listed, represented
  const Tally rest = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(std::min(i0, np), np, 16384), Tally{0, 0},
      [&](const tbb::blocked_range<std::size_t>& r, Tally t) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          if (!c.all_meet) prefetch_ends(i + 16, r.end());
          if (!meets(agg.pairs[i])) continue;
          ++t.first;
          t.second += agg.pairs[i].count;
        }
        return t;
      },
      [](Tally x, const Tally& y) { return Tally{x.first + y.first, x.second + y.second}; });
  w.listed += rest.first;
  st.edges_represented += rest.second;
  return w;
}

// The aggregate connections of the nearest cached depth: the records of the pairs drawn,
// coloured by their cells, or by the change between baseline and window when split.
void draw_aggregates(const Build& b, const EdgeBudget& eb, Packet& p) {
  style::PacketStats& st = p.stats;
  const std::uint8_t d = wanted_agg_depth(b.six.cells[0].side * b.zoom32, b.req.prev_edge_kind, b.req.prev_agg_depth);
  st.agg_depth_wanted = d;
  const auto agg = nearest_aggregated_edges(b.index, d, b.req.selection);
  if (!agg) {
    st.agg_edges_pending = true;
    return;
  }
  st.agg_edges_pending = agg->depth != d;
  const Centroids c = centroids_of(b);
  const PairWalk w = walk_pairs(b, *agg, c, eb, st);
  const std::span<const geometry::Position> centroid = c.table;
  spatial::reserve_on_huge_pages(p.aggs, w.drawn_at.size());
  p.aggs.resize(w.drawn_at.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, w.drawn_at.size(), 8192), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      const std::uint32_t i = w.drawn_at[j];
      const auto& pr = agg->pairs[i];
      const auto &from = centroid[pr.from], &to = centroid[pr.to];
      std::uint32_t ca = color_of(b.scene, pr.from), cb = color_of(b.scene, pr.to);
      if (agg->split) {
        const auto& sp = (*agg->split)[i];
        const double sum = static_cast<double>(sp.baseline) + sp.current;
        ca = cb = style::diverging_color(
            static_cast<float>((static_cast<double>(sp.current) - sp.baseline) / (sum == 0.0 ? 1.0 : sum)));
      }
      p.aggs[j] = {from[0], from[1], to[0], to[1], static_cast<float>(pr.count), ca, cb};
    }
  });
  p.edge_kind = EdgeKind::Aggregated;
  p.agg_depth = agg->depth;
  st.agg_edges_omitted = w.listed - w.drawn_at.size();
  st.internal_edges = agg->internal_total;
  st.edge_px_length = w.running;
}

// Labels: nodes drawn singly inside the view, best keys first.
std::vector<std::uint32_t> pick_labels(const Build& b, std::span<const std::uint32_t> node_ids) {
  std::vector<std::uint32_t> cand = filter_in_rect(node_ids, b.pos, b.rects.view);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(b.req.label_count, cand.size()));
  const std::vector<float>* key = b.req.label_key.get();
  if (!key) {
    cand.resize(want);
    return cand;
  }
  auto value = [&](std::uint32_t n) { return n < key->size() ? total_order_key((*key)[n]) : INT32_MIN; };
  auto greater = [&](std::uint32_t x, std::uint32_t y) { return value(x) > value(y); };
  if (cand.size() > want) {
    std::nth_element(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(want), cand.end(), greater);
    cand.resize(want);
  }
  std::stable_sort(cand.begin(), cand.end(), greater);
  return cand;
}

}  // namespace

std::uint64_t build_bytes(const SceneIndex& index, const PacketRequest& req) {
  const std::uint64_t n = index.positions ? index.positions->size() : 0, m = index.sources().size();
  const std::uint64_t cells = index.spatial ? index.spatial->cells.size() : 1;
  const std::uint64_t nodes = std::min(n, req.node_budget), groups = std::min(cells, req.node_budget);
  // Each edge the region meets is collected with its segment, kept, measured and ordered
  // by length (id, segment, length, keep byte, packed key, order, bin head and next).
  const std::uint64_t collected = m * (4 + sizeof(spatial::Segment) + 4 + 1 + 8 + 4 + 8 + 4);
  // Aggregated edges: each edge's pair of cells while counting and sorting, the pairs, and
  // the connections drawn with where each is drawn.
  const std::uint64_t aggregated =
      m * (2 * sizeof(spatial::CellPair) + 8) + std::min(m, req.agg_budget) * (sizeof(AggIn) + 4);
  // The drawn nodes (walked, then kept), each cell's depth, count and drawn group with its
  // cell and lookup entries, and the labels.
  const std::uint64_t drawn =
      nodes * 2 * 4 + cells * (1 + 4 + 4) + groups * (sizeof(GroupIn) + 3 * 4) + std::min(n, req.label_count) * 8;
  return collected + aggregated + drawn + std::min(m, req.edge_budget) * 4;
}

Packet build(const SceneIndex& index, const Scene& scene, const PacketRequest& req) {
  Packet p;
  p.layout_key = index.layout_key;
  p.style_generation = scene.style_generation;
  p.selection_generation = selection_key(req.selection);
  p.center = req.center;
  p.zoom = req.zoom;
  if (!(req.zoom > 0.0) || !std::isfinite(req.zoom) || !std::isfinite(req.center[0]) ||
      !std::isfinite(req.center[1])) {
    // Nothing can be on screen; an empty region at the centre keeps the window asking.
    const auto cx = static_cast<float>(req.center[0]), cy = static_cast<float>(req.center[1]);
    p.region = {cx, cy, cx, cy};
    return p;
  }
  const Build b{.index = index,
                .scene = scene,
                .req = req,
                .rects = packet_rects(req.center, req.zoom, req.viewport),
                .zoom32 = static_cast<float>(req.zoom),
                .six = *index.spatial,
                .pos = *index.positions,
                .src = index.sources(),
                .dst = index.targets(),
                .sel = req.selection ? &*req.selection : nullptr};
  p.region = b.rects.region;
  p.stats.nodes_in_region = spatial::count_in_rect(b.six, b.rects.region, b.pos);

  const std::vector<std::uint8_t> hidden = hide_small_groups(b, p.hidden_groups);
  spatial::NodeFilter filter;
  if (b.sel && b.sel->nodes) filter.node_mask = *b.sel->nodes;
  if (index.groups) filter.group_slot = index.groups->slots;
  if (!hidden.empty()) filter.group_hidden = hidden;
  const bool filtering = b.sel != nullptr || std::find(hidden.begin(), hidden.end(), 1) != hidden.end();

  const std::vector<std::uint32_t> cells = walk(b, filter, p);
  add_groups(b, cells, filter, filtering, p);
  if (req.show_edges) {
    const EdgeBudget eb = edge_budget(req);
    if (std::optional<Collected> c = collect_original_edges(b, eb.cap))
      draw_original_edges(b, filter, std::move(*c), eb, p);
    else
      draw_aggregates(b, eb, p);
  }
  if (req.label_count > 0) p.labels = pick_labels(b, p.node_ids);
  p.stats.edge_budget_hit = false;
  return p;
}

}  // namespace zorva::render::scene
