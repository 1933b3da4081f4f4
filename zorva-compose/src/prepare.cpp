/*
 * Turns a saved composition and its dataset into the PreparedScene that tiles are drawn from, and
 * makes a composition from an on-screen view. Fingerprints tie a composition to its inputs:
 * composition_from_view stores what load_inputs reads from file headers, and prepare_scene refuses
 * to go on when changed_inputs finds a difference. prepare_scene works in a fixed order, since
 * assign_lanes needs the ID ranks and the edge list. It packs each parallel edge's place into a
 * 64-bit lane, which lane_bend unpacks, and lane_bounds allows for the same fan. One memory
 * reservation grows through the stages and moves into the scene.
 */
#include "zorva/compose/prepare.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/core.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "zorva/analysis/result.h"
#include "zorva/base/hash.h"
#include "zorva/base/rng.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/color.h"
#include "zorva/store/array.h"
#include "zorva/store/dataset.h"

namespace zorva::compose {

namespace prepare {

// A lane word holds two (place, count) pairs of 16 bits each. Nearly straight edges read the low
// half, the place among all edges of the node pair; curved ones read the high half, the place
// among edges of the same orientation, because opposite orientations already bow apart.
double lane_bend(EdgeLane lane, double curvature, bool from_larger_id) {
  const bool straight = std::abs(curvature) < 0.08;
  const double j = static_cast<double>((lane >> (straight ? 0 : 32)) & 0xffff);
  const double n = static_cast<double>((lane >> (straight ? 16 : 48)) & 0xffff);
  double offset = j - 0.5 * (n - 1);
  // Straight edges fan by their place in the pair, which is counted from the smaller ID.
  if (straight && from_larger_id) offset = -offset;
  // The whole fan spans at most 0.6, and neighbours lie at most 0.16 apart. With n = 5 the spacing
  // is 0.15, so the outermost edges bend 0.3 either way; with n = 3 it is 0.16. The test on n also
  // keeps n = 1 from dividing by zero.
  const double spacing = n >= 2 ? std::min(0.6 / (n - 1), 0.16) : 0.16;
  return curvature + offset * spacing;
}

namespace {

// Grows `box` to hold the bow from a to b that bends by `bend` (its apex bend × |ab| / 2 to
// the right of ab on screen): the quadratic through a, the control point and b.
void hold_bow(geometry::Rect& box, const geometry::Position& a, const geometry::Position& b, double bend) {
  const double p0[2] = {a[0], a[1]}, p1[2] = {b[0], b[1]};
  // Screen y runs down, so the screen's right of ab is (dy, -dx) in the plane.
  const double q[2] = {(p0[0] + p1[0]) / 2 + bend * (p1[1] - p0[1]), (p0[1] + p1[1]) / 2 - bend * (p1[0] - p0[0])};
  float* lo[2] = {&box.min_x, &box.min_y};
  float* hi[2] = {&box.max_x, &box.max_y};
  for (int k = 0; k < 2; ++k) {
    // On each axis the quadratic turns where its derivative is zero, at t = (p0 - q) / den. A zero
    // den means the coordinate is linear in t, so its extremes are the ends, which the caller's
    // box must already hold.
    const double den = p0[k] - 2 * q[k] + p1[k];
    if (den == 0) continue;
    const double t = (p0[k] - q[k]) / den;
    // A turn outside the open interval is not on the drawn curve; the negated form drops a NaN t
    // too. For p0 = p1 = 0 and q = 2, t is 0.5 and v is 1, half of the control point's offset.
    if (!(t > 0 && t < 1)) continue;
    const double v = (1 - t) * (1 - t) * p0[k] + 2 * t * (1 - t) * q[k] + t * t * p1[k];
    // Outward to the float beside it, so the box never cuts the apex by rounding.
    constexpr float inf = std::numeric_limits<float>::infinity();
    *lo[k] = std::min(*lo[k], std::nextafter(static_cast<float>(v), -inf));
    *hi[k] = std::max(*hi[k], std::nextafter(static_cast<float>(v), inf));
  }
}

}  // namespace

// Returns `box` grown for the node pairs joined by two or more edges. It goes by the
// multiplicities of the whole dataset, so the result does not depend on the scope.
geometry::Rect lane_bounds(const store::dataset::Dataset& ds, std::span<const geometry::Position> positions,
                           geometry::Rect box, float curvature) {
  const auto& sym = ds.sym_projection;
  const std::uint64_t n = std::min<std::uint64_t>(ds.node_count(), positions.size());
  const auto finite = [&](std::uint32_t v) { return std::isfinite(positions[v][0]) && std::isfinite(positions[v][1]); };
  for (std::uint32_t lo = 0; lo < n; ++lo) {
    const store::csr::RowBounds b = sym.bounds(lo);
    const auto row = store::csr::row_of(sym.neighbours.values(), b);
    const auto many = store::csr::row_of(sym.multiplicity.values(), b);
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::uint32_t hi = row[k];
      // The symmetric projection lists a pair from both ends, so taking only hi > lo handles it
      // once and passes over self-loops. Nodes without a finite position are left out, as they
      // would spoil the box.
      if (hi <= lo || hi >= n || many[k] < 2 || !finite(lo) || !finite(hi)) continue;
      // A group of k edges fans min(0.3, 0.08 (k - 1)) either way of the look's bend; fewer
      // of the pair's edges in scope fan less far.
      const double fan = std::min(0.3, 0.08 * static_cast<double>(many[k] - 1));
      // An undirected lane bends from its end of the smaller ID; a directed pair's two
      // orientations bend to either side.
      const bool lo_first = store::dataset::id_before(ds, lo, hi);
      const auto& from = positions[lo_first ? lo : hi];
      const auto& to = positions[lo_first ? hi : lo];
      const double reach = std::abs(curvature) + fan;
      // With curvature 0.2 and three edges the fan is 0.16: an undirected pair is held between
      // bends 0.04 and 0.36, a directed one between -0.36 and 0.36.
      const double bends[2] = {ds.directed() ? -reach : curvature - fan, ds.directed() ? reach : curvature + fan};
      for (const double bend : bends) hold_bow(box, from, to, bend);
    }
  }
  return box;
}

// Each step uses the hash so far as the seed for the next checksum, so callers must pass a fixed
// order. Changing the start value or the mixing would make every saved analysis fingerprint
// differ.
std::uint64_t fold_checksums(const std::vector<std::uint64_t>& checksums) {
  std::uint64_t h = 24301;
  for (std::uint64_t c : checksums) h = rng::mix_seed(h, c);
  return h;
}

namespace {

// Must spell the key just as load_inputs does, or lookups in a composition's fingerprints would
// find nothing.
std::string layout_key(const Composition& c) { return "layout:" + c.layout; }

// The checksum the positions file's header holds for these positions.
std::string positions_fingerprint(std::span<const std::array<float, 2>> positions) {
  return hash::hex16(store::array::checksum(std::as_bytes(positions)));
}

}  // namespace

// True also when the composition has no fingerprint for its layout, as there is then nothing for
// the positions to contradict.
bool records_positions(const Composition& c, std::span<const std::array<float, 2>> positions) {
  const auto it = c.fingerprints.find(layout_key(c));
  return it == c.fingerprints.end() || it->second == positions_fingerprint(positions);
}

// Nothing here fails: an input that is absent or unreadable simply gets no entry, and
// changed_inputs later reports the gap as "missing". Only headers are read, so this stays cheap
// for large arrays.
Fingerprints load_inputs(const store::dataset::Dataset& ds, const std::optional<std::string>& slot,
                         const std::vector<std::string>& results) {
  Fingerprints out;
  if (slot) {
    auto h = store::array::read_header(layout::slot::layout_dir(ds) / *slot / "positions.f32");
    if (h) out.emplace("layout:" + *slot, hash::hex16(h->checksum));
  }
  for (const std::string& name : results) {
    std::error_code ec;
    std::filesystem::directory_iterator it(analysis::result::result_dir(ds.path, name), ec);
    if (ec) continue;
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      files.push_back(it->path());
    }
    // Directory order is unspecified, and the fold depends on order, so sorting by file name gives
    // the same files the same fingerprint on every run.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::uint64_t> sums;
    for (const auto& f : files) {
      if (auto h = store::array::read_header(f)) sums.push_back(h->checksum);
    }
    // A result with no readable header gets no entry, rather than the fold of an empty list, which
    // would look like a real fingerprint.
    if (!sums.empty()) out.emplace("analysis:" + name, hash::hex16(fold_checksums(sums)));
  }
  return out;
}

std::vector<std::string> referenced_results(const Composition& c) {
  return zorva::render::style::referenced_results(c.style, c.scope.filters);
}

// Compares in both directions and returns each differing key with a reason; an empty list means
// that all inputs match. The first loop finds recorded inputs that are gone or different, the
// second finds inputs in use that the composition never recorded.
std::vector<std::pair<std::string, std::string>> changed_inputs(const Composition& c,
                                                                const store::dataset::Dataset& ds) {
  Fingerprints now = load_inputs(ds, c.layout, referenced_results(c));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : c.fingerprints) {
    auto it = now.find(key);
    if (it == now.end()) {
      out.emplace_back(key, "missing");
    } else if (it->second != value) {
      out.emplace_back(key, "recomputed since");
    }
  }
  for (const auto& [key, value] : now) {
    if (!c.fingerprints.contains(key)) out.emplace_back(key, "not recorded");
  }
  return out;
}

Composition composition_from_view(const store::dataset::Dataset& ds, std::string name, const ViewCapture& v) {
  Composition c;
  c.schema = kSchema;
  c.name = std::move(name);
  c.dataset_id = ds.manifest.dataset_id;
  c.layout = v.layout;
  c.scope.filters = v.filters;
  c.scope.edges = v.edges;
  c.style = v.style;
  c.mode = Mode::Image;
  c.time = 0.0;
  c.seed = 1;
  c.zorva_version = std::string(kZorvaVersion);
  // The floors of 1 here and on the canvas size keep a zero dimension from becoming a division by
  // zero below.
  const double W = std::max<std::uint32_t>(c.output.width, 1), H = std::max<std::uint32_t>(c.output.height, 1);
  const double w = std::max(double{v.canvas_width}, 1.0), h = std::max(double{v.canvas_height}, 1.0);
  const double z = v.zoom;
  // Camera zoom is counted for a frame 1080 units high. A 1000 by 900 canvas at zoom 1, going to a
  // 16:9 output, gives zx = 1920 / 1000 = 1.92 and zy = 1080 / 900 = 1.2; the smaller is taken so
  // the whole canvas stays in the picture.
  const double zx = (W / H * 1080.0) / (w / z), zy = 1080.0 / (h / z);
  const double Z = std::isnan(zy) ? zx : std::min(zx, zy);
  c.camera.center = v.center;
  c.camera.zoom = Z;
  // Sizes grow by the same ratio as the zoom, so nodes keep their proportion to the layout. Going
  // from zoom 2 to 2.4 turns a node scale of 1 into 1.2; the edge width uses this value before it
  // is clamped.
  const double s = v.node_scale * Z / z;
  c.look.node_scale = static_cast<float>(std::clamp(s, 0.05, 20.0));
  c.look.edge_width = static_cast<float>(std::clamp(s * v.style.edge_px, 0.2, 8.0));
  c.look.edges = v.style.show_edges;
  c.fingerprints = load_inputs(ds, c.layout, zorva::render::style::referenced_results(c.style, c.scope.filters));
  return c;
}

}  // namespace prepare

namespace render {
namespace {

namespace rs = zorva::render::scene;
namespace rsp = zorva::render::spatial;

// When this is false no selection is made at all, and prepare_scene takes every node and edge.
bool has_scope(const Scope& s) {
  return !s.filters.empty() || s.edges.window || s.edges.baseline || s.edges.types;
}

// Index 70 is bit 6 of word 1. There is no range check, so `words` must cover i.
bool bit(const std::vector<std::uint64_t>& words, std::uint64_t i) { return (words[i >> 6] >> (i & 63)) & 1u; }

// Needs p.edges and p.id_ranks filled. It marks edges of multiple pairs in parallel, gathers them,
// sorts them so each pair is one run, then numbers each run. Only edges in scope count: a pair
// with a single edge left gets no lane.
void assign_lanes(const store::dataset::Dataset& ds, PreparedScene& p) {
  const std::vector<std::uint32_t>& rank = p.id_ranks;
  struct Candidate {
    std::uint64_t pair;
    bool forward;
    std::uint32_t edge;
  };
  const auto& sym = ds.sym_projection;
  // Bytes rather than std::vector<bool>, whose packed bits threads could not write side by side
  // without a race.
  std::vector<std::uint8_t> is_candidate(p.edges.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, p.edges.size()), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint32_t e = p.edges[i];
      const auto [s, t] = store::dataset::edge_ends(ds, e);
      if (s == t) continue;
      const std::uint32_t lo = std::min(s, t), hi = std::max(s, t);
      const store::csr::RowBounds b = sym.bounds(lo);
      const auto row = store::csr::row_of(sym.neighbours.values(), b);
      // The binary search relies on each row's neighbours being in ascending order.
      auto at = std::lower_bound(row.begin(), row.end(), hi);
      if (at != row.end() && *at == hi &&
          store::csr::row_of(sym.multiplicity.values(), b)[static_cast<std::size_t>(at - row.begin())] > 1) {
        is_candidate[i] = 1;
      }
    }
  });
  std::vector<Candidate> cands;
  for (std::size_t i = 0; i < p.edges.size(); ++i) {
    if (!is_candidate[i]) continue;
    const std::uint32_t e = p.edges[i];
    const auto [s, t] = store::dataset::edge_ends(ds, e);
    // An undirected edge has no orientation of its own: it is drawn from its end of the
    // smaller ID; a directed one is forward when it leaves that end.
    cands.push_back({(std::uint64_t{std::min(s, t)} << 32) | std::max(s, t), !ds.directed() || rank[s] < rank[t], e});
  }
  // Ending on the edge index makes the order total, so the unstable parallel sort gives the same
  // lanes every time. Backward edges come first within a pair.
  tbb::parallel_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.pair != b.pair) return a.pair < b.pair;
    if (a.forward != b.forward) return !a.forward;
    return a.edge < b.edge;
  });
  for (std::size_t i = 0; i < cands.size();) {
    std::size_t j = i;
    while (j < cands.size() && cands[j].pair == cands[i].pair) ++j;
    const std::uint64_t n = j - i;
    if (n >= 2) {
      std::uint64_t f = 0;
      for (std::size_t k = i; k < j; ++k) f += cands[k].forward ? 1 : 0;
      std::uint64_t fwd = 0, bwd = 0;
      for (std::size_t k = i; k < j; ++k) {
        const std::uint64_t pos = k - i;
        const bool forward = cands[k].forward;
        const std::uint64_t within = forward ? fwd++ : bwd++;
        const std::uint64_t count = forward ? f : n - f;
        // Take one backward and two forward edges. The last in order has place 2 of 3 in the low
        // half and, among the forward ones, place 1 of 2 in the high half. The low fields stop at
        // 65535 so they cannot spill into their neighbours.
        p.lanes.emplace(cands[k].edge, std::min<std::uint64_t>(pos, 65535) | (std::min<std::uint64_t>(n, 65535) << 16) |
                                           ((within & 0xffff) << 32) | ((count & 0xffff) << 48));
      }
    }
    i = j;
  }
}

}  // namespace

ComposeResult<PreparedScene> prepare_scene(const DatasetHandle& dataset, const Composition& c, const Stage& stage,
                                           const LayoutIndex& layout_index, const budget::SharedBudget& memory) {
  const store::dataset::Dataset& ds = *dataset;
  auto report = [&](const char* s) {
    if (stage) stage(s);
  };
  if (c.dataset_id != ds.manifest.dataset_id) {
    return fail(ComposeError::dependency("the composition belongs to another version of this dataset"));
  }
  if (auto changed = prepare::changed_inputs(c, ds); !changed.empty()) {
    std::string list;
    for (const auto& [key, why] : changed) list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", key, why);
    return fail(ComposeError::dependency("inputs changed since the composition was saved: " + list));
  }

  LayoutIndex built = layout_index;
  // The window may still show the positions of before the layout was computed again.
  if (built && built->positions && !prepare::records_positions(c, *built->positions)) built.reset();
  // The positions and their index, when they are read here, before they are.
  const std::string held_label = fmt::format("the scene of {}", ds.manifest.name);
  const std::uint64_t n = ds.node_count(), m = ds.edge_count();
  // Nothing is counted for an index the caller handed in and that was kept. `indexed` remains the
  // base to which the later stages add their own needs.
  std::uint64_t indexed = built ? 0 : n * sizeof(geometry::Position) + rsp::build_bytes(n, m);
  auto held = budget::MemoryBudget::admit(memory, indexed, held_label);
  if (!held) return fail(ComposeError::zorva(held.error()));
  // The index's cells once the build has counted them.
  const rsp::Admit admit_cells{[&](std::uint64_t bytes) -> DatasetResult<void> {
    // grow_to takes the new total, not an increment, so `indexed` is updated here for the larger
    // request that follows.
    indexed = n * sizeof(geometry::Position) + bytes;
    return held->grow_to(indexed, held_label);
  }};
  if (!built) {
    report("reading layout");
    auto loaded = layout::slot::load_positions(ds, c.layout);
    if (!loaded) return fail(ComposeError::zorva(loaded.error()));
    auto positions = std::make_shared<std::vector<std::array<float, 2>>>(std::move(loaded->positions));
    report("indexing layout");
    auto made = rs::build_spatial_index(1, dataset, positions, admit_cells);
    if (!made) return fail(ComposeError::zorva(made.error()));
    built = std::make_shared<const rs::SceneIndex>(std::move(*made));
  }
  const rs::SceneIndex& index = *built;

  // The style's columns, the scope's values and bits, each node's colour, size and place in
  // the drawing order, the edges in scope, and the lanes' candidates, flags and map.
  {
    const std::uint64_t scope = has_scope(c.scope) ? zorva::render::filter::window_bytes(ds, c.scope.filters, n, m) : 0;
    // That is 16 bytes a node and 89 an edge: 1,000 nodes and 10,000 edges ask for 906,000 bytes.
    const std::uint64_t lists = n * (4 + 4 + 2 * 4) + m * (2 * 4 + 1 + 2 * 16 + 48);
    if (auto grown = held->grow_to(indexed + rs::resolve_bytes(index, c.style) + scope + lists, held_label); !grown)
      return fail(ComposeError::zorva(grown.error()));
  }
  report("mapping style");
  auto resolved = rs::resolve_style_columns(index, 1, c.style, {held->budget(), held_label});
  if (!resolved) return fail(ComposeError::zorva(resolved.error()));
  const rs::Scene& sc = *resolved;

  report("applying scope");
  PreparedScene p;
  std::optional<zorva::render::filter::WindowSelection> sel;
  if (has_scope(c.scope)) {
    auto s = zorva::render::filter::apply_window(ds, c.scope.filters, c.scope.edges, nullptr, 1, {held->budget(), held_label});
    if (!s) return fail(ComposeError::zorva(s.error()));
    sel = std::move(*s);
    if (c.scope.edges.baseline) p.notes.push_back("Difference-map edge colours are not drawn; edges use their nodes' colours.");
  }

  p.layout = c.layout;
  p.node_colors.resize(n);
  p.node_sizes.resize(n);
  const auto& st = c.style;
  // The vectors are already at full size and each iteration writes only its own index, so no
  // locking is needed.
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n), [&](const auto& r) {
    for (std::uint64_t v = r.begin(); v < r.end(); ++v) {
      const auto col = rs::node_color(sc, static_cast<std::uint32_t>(v));
      p.node_colors[v] = zorva::render::style::pack_rgba(col);
      p.node_sizes[v] = rs::node_size(sc, static_cast<std::uint32_t>(v), st.base_node_px, st.size.min_px, st.size.max_px);
    }
  });
  p.id_ranks = store::dataset::id_ranks(ds);
  const std::uint8_t* marks = sc.mark_bytes && !sc.mark_bytes->empty() ? sc.mark_bytes->data() : nullptr;
  for (std::uint64_t v = 0; v < n; ++v) {
    if (!sel || bit(*sel->nodes, v)) p.nodes.push_back(static_cast<std::uint32_t>(v));
  }
  // A NaN compares false both ways and would break the strict weak ordering the sort requires; as
  // infinity it ties with its like, and the ID rank decides.
  auto total = [](float f) {
    // The total order of floats: NaNs after everything.
    return std::isnan(f) ? std::numeric_limits<float>::infinity() : f;
  };
  // Later nodes are painted over earlier ones: marked nodes end up above unmarked ones, and larger
  // above smaller within each group.
  tbb::parallel_sort(p.nodes.begin(), p.nodes.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool ma = marks && marks[a] != 0, mb = marks && marks[b] != 0;
    if (ma != mb) return !ma;
    const float sa = total(p.node_sizes[a]), sb = total(p.node_sizes[b]);
    if (sa != sb) return sa < sb;
    return p.id_ranks[a] < p.id_ranks[b];
  });
  for (std::uint64_t e = 0; e < m; ++e) {
    if (sel) {
      const auto [s, t] = store::dataset::edge_ends(ds, static_cast<std::uint32_t>(e));
      if (!bit(*sel->nodes, s) || !bit(*sel->nodes, t)) continue;
      // An edge of the baseline stays even when the window itself does not hold it.
      if (sel->edges && !sel->edges->test(e) && !(sel->baseline && sel->baseline->test(e))) continue;
    }
    p.edges.push_back(static_cast<std::uint32_t>(e));
  }

  report("assigning lanes");
  assign_lanes(ds, p);

  if (st.edge_color) {
    const auto& e = *st.edge_color;
    p.edge_color = zorva::render::style::pack_rgba({e[0], e[1], e[2], 1.0f});
  }
  if (sc.mark_bytes) p.marks = sc.mark_bytes;
  p.dataset = dataset;
  p.positions = index.positions;
  p.bounds = prepare::lane_bounds(ds, *index.positions, index.bounds, c.look.curvature);
  p.fingerprints = c.fingerprints;
  // A report names the version of the layout drawn, even one written since the check.
  if (auto it = p.fingerprints.find(prepare::layout_key(c)); it != p.fingerprints.end() && index.positions) {
    it->second = prepare::positions_fingerprint(*index.positions);
  }
  // A dim of 0.5 gives 0.575 and a dim of 1 gives 0.15, so unmarked edges fade without vanishing.
  p.unmarked_edge_alpha = sc.unmarked_dim > 0.0f ? 1.0f - 0.85f * sc.unmarked_dim : 1.0f;
  // The reservation goes with the scene, so its memory stays counted for as long as the scene
  // keeps it.
  p.memory = std::move(*held);
  return p;
}

}  // namespace render
}  // namespace zorva::compose
