/*
 * Takes leaves and connector groups out of a graph's core, and later places them around the core
 * nodes once those have positions. strip marks who leaves and records the anchors, leaf_lists
 * regroups the leaf anchors into one list per anchor, and reinsert uses both to write the
 * remaining positions. drop_split_groups can thin out a list of groups, reporting the released
 * members through a mask. The anchors in the plan must be nodes with positions, because reinsert
 * reads them unchecked. Ties and angles depend on node indices and keys alone, which keeps the
 * placement repeatable.
 */
#include "zorva/layout/driver/fringe.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/determinism.h"

namespace zorva::layout::fringe {

// Keeps the groups whose anchors all carry one label, sliding them down in their old order. A
// group that spans labels is dropped and its members get 1 in member_mask; other mask entries are
// left as the caller set them. Anchors labelled 4, 4 stay together, anchors labelled 4, 9 release
// the group.
void drop_split_groups(std::vector<FringeGroup>& groups, std::span<const std::uint32_t> labels,
                       std::span<std::uint8_t> member_mask) {
  std::size_t kept = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    FringeGroup& group = groups[g];
    bool same = true;
    if (!group.anchors.empty()) {
      const std::uint32_t label = labels[group.anchors[0]];
      same = std::all_of(group.anchors.begin(), group.anchors.end(),
                         [&](std::uint32_t a) { return labels[a] == label; });
    }
    if (same) {
      // The test avoids move-assigning a group to itself, which could leave its vectors empty.
      if (kept != g) groups[kept] = std::move(group);
      ++kept;
    } else {
      for (const std::uint32_t m : group.members) member_mask[m] = 1;
    }
  }
  groups.resize(kept);
}

bool LeafOrder::operator()(std::uint32_t a, std::uint32_t b) const {
  const double ka = keys[a];
  const double kb = keys[b];
  // NaN keys sort last and fall back to the index among themselves. Comparing them with < directly
  // would break the strict weak ordering that std::stable_sort requires.
  if (std::isnan(ka)) return std::isnan(kb) && a < b;
  if (std::isnan(kb)) return true;
  const auto ta = determinism::total_order_key(ka);
  const auto tb = determinism::total_order_key(kb);
  return ta != tb ? ta < tb : a < b;
}

void sort_leaves(std::span<std::uint32_t> leaves, std::span<const double> keys) {
  std::stable_sort(leaves.begin(), leaves.end(), LeafOrder{keys});
}

}  // namespace zorva::layout::fringe

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/structure/decompose.h"
#include "zorva/base/rng.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/store/props.h"

namespace zorva::layout::fringe {

namespace {

// Turn in radians from one spiral point to the next, about 137.5 degrees, so consecutive points do
// not line up in spokes.
constexpr float kGolden = 2.399963f;

DatasetResult<std::vector<double>> leaf_values(const store::dataset::Dataset& ds, const std::string& ref,
                                               const budget::SharedBudget& memory) {
  const std::size_t n = ds.node_count();
  if (ref.size() >= 9 && ref.starts_with("analysis:")) {
    const auto [name, column] = analysis::result::split_column_ref(std::string_view(ref).substr(9));
    // Read in place: the doubles are all the plan keeps of the column.
    auto opened = analysis::result::map_column(ds, name, column);
    if (!opened) return fail(std::move(opened.error()));
    std::vector<double> v = analysis::column::to_f64_vec(opened->data);
    // LeafOrder indexes the values by node, so a column of another length is refused here.
    if (v.size() != n) {
      return fail(DatasetError::validation(fmt::format("analysis `{}` column `{}` has {} values, expected {}", name,
                                                       opened->meta.name, v.size(), n)));
    }
    return v;
  }
  const auto& fields = ds.node_props.fields;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].name == ref) return store::props::numeric_values(ds.node_props, f, {memory, "the leaf order"});
  }
  return fail(DatasetError::validation(fmt::format("no node property `{}`", ref)));
}

}  // namespace

// Gives a node a repeatable angle from 0 up to just below a full turn, in tenths of a degree: a
// remainder of 900 is a quarter turn, about 1.571.
float start_angle(std::uint32_t x) {
  const std::uint64_t h = rng::mix_seed(0xFA11, x);
  return static_cast<float>(h % 3600) / 3600.0f * 6.2831855f;
}

DatasetResult<FringePlan> strip(const store::dataset::Dataset& ds, const FringeParams& params,
                                const budget::SharedBudget& memory) {
  const std::size_t n = ds.node_count();
  FringePlan plan;
  plan.in_core.assign(n, 1);
  plan.leaf_anchor.assign(n, kNoAnchor);
  const auto& sym = ds.sym_projection;
  const auto deg = [&](std::uint32_t v) { return sym.row_neighbours(v).size(); };
  if (params.strip_leaves) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const auto v = static_cast<std::uint32_t>(i);
        // One read of the row: its only neighbour is taken from the row whose length was seen.
        const auto row = sym.row_neighbours(v);
        if (row.size() != 1) continue;
        const std::uint32_t other = store::csr::index_below(row[0], n);
        // Two nodes joined only to each other both have one neighbour, and one must stay as the
        // anchor. With nodes 3 and 7, node 3 sees 7 > 3 and is skipped, while 7 hangs from 3.
        if (other > v && deg(other) == 1) continue;
        plan.leaf_anchor[v] = other;
      }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) plan.in_core[i] = plan.leaf_anchor[i] == kNoAnchor ? 1 : 0;
    });
  }
  if (params.strip_connectors) {
    // Aliasing constructor with an empty owner: the handle points at ds but neither owns nor
    // deletes it, so ds must outlive every use of adj.
    const std::shared_ptr<const store::dataset::Dataset> handle(std::shared_ptr<const store::dataset::Dataset>(), &ds);
    const auto adj = analysis::view::symmetric_adjacency(analysis::view::whole(handle));
    const auto groups = analysis::decompose::classify(adj, params.connector_max_degree, store::dataset::id_ranks(ds));
    std::vector<std::vector<std::uint32_t>> members(groups.sizes.size());
    // Ascending v leaves each member list sorted, which the binary search below relies on, and
    // puts the smallest index in m[0].
    for (std::uint32_t v = 0; v < n; ++v) {
      if (groups.group[v] >= 0) members[static_cast<std::size_t>(groups.group[v])].push_back(v);
    }
    std::vector<std::uint8_t> is_anchor(n, 0);
    for (auto& m : members) {
      if (m.size() < 2) continue;
      // The first member's neighbours serve as anchors for the whole group. Once a group with
      // anchors 5 and 6 is accepted, a later group containing 5 is refused, so an anchor never
      // leaves the core in this loop.
      const auto row = adj.row(m[0]);
      // Rows read from a file changed under the map may name a member among its own anchors.
      const bool ok = std::all_of(row.begin(), row.end(),
                                  [&](std::uint32_t a) {
                                    return plan.in_core[a] == 1 && !std::binary_search(m.begin(), m.end(), a);
                                  }) &&
                      std::all_of(m.begin(), m.end(), [&](std::uint32_t v) { return plan.in_core[v] == 1 && !is_anchor[v]; });
      if (!ok) continue;
      for (const std::uint32_t v : m) plan.in_core[v] = 0;
      for (const std::uint32_t a : row) is_anchor[a] = 1;
      plan.connector_groups.push_back(FringeGroup{std::move(m), std::vector<std::uint32_t>(row.begin(), row.end())});
    }
  }
  // A leaf hangs from a node of the core. Rows read from a file changed under the map need
  // not agree with each other; a leaf they would hang elsewhere stays in the core.
  std::vector<std::uint32_t> stray;
  // Strays are collected first and restored afterwards, so each test sees in_core as the steps
  // above left it. Restoring inside this loop would make the result depend on index order when one
  // leaf hangs from another.
  for (std::uint32_t v = 0; v < n; ++v)
    if (plan.leaf_anchor[v] != kNoAnchor && plan.in_core[plan.leaf_anchor[v]] == 0) stray.push_back(v);
  for (const std::uint32_t v : stray) {
    plan.leaf_anchor[v] = kNoAnchor;
    plan.in_core[v] = 1;
  }
  if (params.leaf_order) {
    auto v = leaf_values(ds, *params.leaf_order, memory);
    if (!v) return fail(std::move(v.error()));
    plan.leaf_values = std::move(*v);
  }
  return plan;
}

// Counting sort by anchor: count into the slot after each anchor, sum, then fill. If nodes 1 and 2
// hang from 0 and node 4 from 3, with five nodes, offsets become 0, 2, 2, 2, 3, 3 and leaves 1, 2,
// 4. Each list comes out in ascending node order.
LeafLists leaf_lists(std::span<const std::uint32_t> leaf_anchor) {
  const std::size_t n = leaf_anchor.size();
  LeafLists l;
  l.offsets.assign(n + 1, 0);
  for (const std::uint32_t a : leaf_anchor) {
    if (a != kNoAnchor) ++l.offsets[a + 1];
  }
  for (std::size_t i = 0; i < n; ++i) l.offsets[i + 1] += l.offsets[i];
  l.leaves.resize(l.offsets[n]);
  // Write cursors are a copy of the starts, so offsets stays intact for the caller.
  std::vector<std::uint64_t> fill(l.offsets.begin(), l.offsets.end() - 1);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (leaf_anchor[v] != kNoAnchor) l.leaves[fill[leaf_anchor[v]]++] = v;
  }
  return l;
}

void reinsert(const store::dataset::Dataset& ds, const FringePlan& plan, const LeafLists& lists,
              std::span<Position> positions, std::span<const std::uint32_t> local,
              std::span<const std::uint32_t> core, std::span<const std::uint32_t> groups, float leaf_spacing) {
  const auto& sym = ds.sym_projection;
  const std::uint64_t n = ds.node_count();
  float x0 = HUGE_VALF, y0 = HUGE_VALF, x1 = -HUGE_VALF, y1 = -HUGE_VALF;
  for (const std::uint32_t v : core) {
    const Position& p = positions[local[v]];
    if (!std::isnan(p[0])) {
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
    }
    if (!std::isnan(p[1])) {
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
  }
  const float area = std::max(0.0f, (x1 - x0) * (y1 - y0));
  // Typical spacing of the core: 100 nodes in a 50 by 50 box give 5. An empty core leaves the box
  // inverted and its area infinite, so the size test is what selects 1 there; a flat box falls
  // back to 1 as well.
  const float s = core.size() >= 2 && area > 0.0f ? std::sqrt(area / static_cast<float>(core.size())) : 1.0f;

  for (const std::uint32_t gi : groups) {
    const FringeGroup& g = plan.connector_groups[gi];
    float cx = 0.0f, cy = 0.0f;
    for (const std::uint32_t a : g.anchors) {
      cx += positions[local[a]][0];
      cy += positions[local[a]][1];
    }
    cx /= static_cast<float>(g.anchors.size());
    cy /= static_cast<float>(g.anchors.size());
    const float t0 = start_angle(g.members[0]);
    for (std::size_t i = 0; i < g.members.size(); ++i) {
      // The square root keeps the area per member even. With s = 5 the first radii are about 1.77
      // and 3.06; the added 0.5 keeps the first member off the centroid.
      const float r = std::sqrt(static_cast<float>(i) + 0.5f) * (0.5f * s);
      const float a = t0 + static_cast<float>(i) * kGolden;
      positions[local[g.members[i]]] = {cx + r * std::cos(a), cy + r * std::sin(a)};
    }
  }

  std::vector<std::uint32_t> leaves;
  // Places the leaves of one anchor, whose own position must already be written. That is why the
  // groups are laid out before the calls below.
  const auto place = [&](std::uint32_t a) {
    const std::uint64_t b = lists.offsets[a], e = lists.offsets[a + 1];
    if (b == e) return;
    // Sorting works on a copy, since lists is const; the buffer is reused between anchors.
    leaves.assign(lists.leaves.begin() + static_cast<std::ptrdiff_t>(b), lists.leaves.begin() + static_cast<std::ptrdiff_t>(e));
    if (plan.leaf_values) sort_leaves(leaves, *plan.leaf_values);
    const Position p = positions[local[a]];
    std::size_t k = 0;
    float mx = 0.0f, my = 0.0f;
    for (const std::uint32_t stored : sym.row_neighbours(a)) {
      const std::uint32_t w = store::csr::index_below(stored, n);
      // Leaves have no settled position yet and would distort the mean of the neighbours.
      if (plan.leaf_anchor[w] != kNoAnchor) continue;
      mx += positions[local[w]][0];
      my += positions[local[w]][1];
      ++k;
    }
    const float v = s * leaf_spacing;
    const float t0 = start_angle(a);
    float cx = p[0], cy = p[1], gap = 1.0f;
    if (k > 0) {
      mx /= static_cast<float>(k);
      my /= static_cast<float>(k);
      float dx = p[0] - mx, dy = p[1] - my;
      const float len = std::sqrt(dx * dx + dy * dy);
      if (len > 0.000001f) {
        dx /= len;
        dy /= len;
      } else {
        dx = std::cos(t0);
        dy = std::sin(t0);
      }
      // Moves the leaf disc away from the neighbours' mean, far enough to clear the anchor. For 4
      // leaves and v = 2 the shift is 6, while the outermost leaf lies about 3.74 from the disc's
      // centre.
      const float shift = std::sqrt(static_cast<float>(leaves.size())) * v + v;
      cx = p[0] + shift * dx;
      cy = p[1] + shift * dy;
      gap = 0.0f;
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      // With no other neighbours the leaves circle the anchor itself, and gap = 1 widens the first
      // radius from about 0.71 v to 1.22 v.
      const float r = std::sqrt(static_cast<float>(i) + 0.5f + gap) * v;
      const float ang = t0 + static_cast<float>(i) * kGolden;
      positions[local[leaves[i]]] = {cx + r * std::cos(ang), cy + r * std::sin(ang)};
    }
  };
  for (const std::uint32_t a : core) place(a);
  for (const std::uint32_t gi : groups) {
    for (const std::uint32_t m : plan.connector_groups[gi].members) place(m);
  }
}

}  // namespace zorva::layout::fringe
