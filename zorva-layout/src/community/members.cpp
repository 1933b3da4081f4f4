// The members of one community inside its disc: their graph, the small-community layouts,
// the fit into the disc, the radial roles and the pull towards them.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "community/community.h"
#include "zorva/layout/solvers/multilevel.h"
#include "zorva/store/dataset.h"

namespace zorva::layout::community {

// Keeps the neighbours' order and repeats: a neighbour listed twice gives two entries. A node that
// lists itself gives an entry pointing back to its own index.
graph::Row local_row(std::span<const std::uint32_t> neighbours,
                     std::span<const std::uint32_t> members) {
  graph::Row row;
  for (const std::uint32_t v : neighbours) {
    // With a single member one comparison replaces the search, and the only possible local index
    // is 0.
    if (members.size() == 1) {
      if (members[0] == v) row.emplace_back(0u, 1.0f);
      continue;
    }
    const auto it = std::lower_bound(members.begin(), members.end(), v);
    if (it != members.end() && *it == v) {
      row.emplace_back(static_cast<std::uint32_t>(it - members.begin()), 1.0f);
    }
  }
  return row;
}

// Reads the offsets at `node` and `node + 1`, so both arrays need one entry more than there are
// nodes. Three outgoing and one incoming entry give {0.75, 4}.
std::pair<float, float> out_share(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint32_t node) {
  const std::uint64_t out = out_offsets[node + 1] - out_offsets[node];
  const std::uint64_t in = in_offsets[node + 1] - in_offsets[node];
  const auto total = static_cast<float>(out + in);
  const float share = total > 0.0f ? static_cast<float>(out) / total : 0.5f;
  return {share, total};
}

float depth_role(double depth, double top) {
  // Written as a negation so that NaN, which fails every comparison, takes this branch together
  // with negative depths.
  if (!(depth >= 0.0)) return 0.5f;
  // The caller keeps `top` at 1 or more, which rules out a division by zero. Depth 1 with `top` 4
  // gives 0.75.
  return static_cast<float>(1.0 - depth / top);
}

DatasetResult<std::optional<std::vector<float>>> role_values(const store::dataset::Dataset& ds,
                                                             std::optional<RadialRole> radial) {
  // An empty optional is a success here, and callers then leave out the radial pull.
  if (!radial) return std::optional<std::vector<float>>();
  const std::size_t n = ds.node_count();
  std::vector<float> roles(n);
  if (*radial == RadialRole::OutShare && !ds.directed()) {
    // Each undirected edge leaves and enters both its ends: every node's out-degree is its
    // in-degree, and none is a source or a sink whichever end its file wrote first.
    std::fill(roles.begin(), roles.end(), 0.5f);
    return std::optional<std::vector<float>>(std::move(roles));
  }
  if (*radial == RadialRole::OutShare) {
    const auto out = ds.out_index.offsets.values();
    const auto in = ds.in_index.offsets.values();
    // Each range writes its own part of `roles`, so the loop needs no synchronisation.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t v = r.begin(); v != r.end(); ++v) roles[v] = out_share(out, in, static_cast<std::uint32_t>(v)).first;
    });
    return std::optional<std::vector<float>>(std::move(roles));
  }
  // Read in place: only the doubles are kept.
  auto column = analysis::result::map_column_if_stored(ds, "condensation", "depth");
  if (!column) return fail(std::move(column.error()));  // stored but unreadable: said as it is
  // A depth column that does not cover every node cannot give every node a role.
  if (!*column || analysis::column::length((*column)->data) != n) {
    return fail(DatasetError::validation("the depth role needs the `condensation` analysis; run it first"));
  }
  const std::vector<double> depth = analysis::column::to_f64_vec((*column)->data);
  double top = 0.0;
  for (const double d : depth) {
    if (!std::isnan(d)) top = std::max(top, d);
  }
  // If no node is deeper than 0, `top` becomes 1 and the nodes at depth 0 get role 1. Depths {0,
  // 1, 2} give roles {1, 0.5, 0}.
  top = std::max(1.0, top);
  for (std::size_t v = 0; v < n; ++v) roles[v] = depth_role(depth[v], top);
  return std::optional<std::vector<float>>(std::move(roles));
}

// Row k belongs to members[k], so the positions laid out from this graph can be matched to the
// members by index. The members have to be ascending for `local_row`.
LayoutGraph member_graph(const store::dataset::Dataset& ds, std::span<const std::uint32_t> members) {
  std::vector<graph::Row> rows(members.size());
  for (std::size_t k = 0; k < members.size(); ++k)
    rows[k] = local_row(ds.sym_projection.row_neighbours(members[k]), members);
  return graph::from_rows(std::move(rows), std::vector<float>(members.size(), 1.0f));
}

void fit_to_disc(std::span<Position> p, float radius) {
  const std::size_t m = p.size();
  if (m == 0) return;
  float sx = 0.0f, sy = 0.0f;
  for (const Position& q : p) {
    sx += q[0];
    sy += q[1];
  }
  const float ox = sx / static_cast<float>(m);
  const float oy = sy / static_cast<float>(m);
  std::vector<double> d(m);
  for (std::size_t k = 0; k < m; ++k) d[k] = std::sqrt((p[k][0] - ox) * (p[k][0] - ox) + (p[k][1] - oy) * (p[k][1] - oy));
  // With 40 members this picks index 38 of the ascending distances. Members beyond the percentile
  // may end outside the disc: if it is 2 and the radius 10, the scale is 5 and a member at 3 lands
  // at 15.
  const float q = static_cast<float>(determinism::select_total_order(d, std::min(m - 1, 95 * m / 100)));
  // The floor keeps the scale finite when all members share one point; their offsets from the mean
  // are then 0 and stay on the centre.
  const float s = radius / std::max(q, 1e-6f);
  for (Position& v : p) v = Position{(v[0] - ox) * s, (v[1] - oy) * s};
}

// Expects positions relative to the disc centre. Positions are indexed by place in the community,
// roles by node number, hence the step through `members`.
void radial_pull(std::span<Position> p, std::span<const std::uint32_t> members, std::span<const float> roles,
                 float radius, float strength) {
  const std::size_t m = std::min(p.size(), members.size());
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint32_t u = members[k];
    const float rho0 = std::sqrt(p[k][0] * p[k][0] + p[k][1] * p[k][1]);
    // NaN roles count as 0.
    const float a = std::min(1.0f, roles[u] > 0.0f ? roles[u] : 0.0f);
    float dx, dy;
    if (rho0 > 1e-6f) {
      dx = p[k][0] / rho0;
      dy = p[k][1] / rho0;
    } else {
      // A point on the centre has no direction to keep, so its node number supplies one and
      // stacked members spread out in the same way on each run.
      const float theta = static_cast<float>(u) * 2.399963f;
      dx = std::cos(theta);
      dy = std::sin(theta);
    }
    // Blends the target and the present distance along an unchanged direction. Role 0.25, radius
    // 10, strength 0.5 and distance 8 give 0.5 * 10 * 0.5 + 8 * 0.5 = 6.5. The square root makes
    // the area inside the target circle proportional to the role.
    const float rho = std::sqrt(a) * radius * strength + rho0 * (1.0f - strength);
    p[k] = Position{dx * rho, dy * rho};
  }
}

// Called from several threads at once: it reads `s` and returns its own vector. The seed depends
// on the community number, not on the thread or the order of calls.
std::vector<Position> layout_small_community(std::uint32_t c, const SmallShared& s) {
  const auto members = s.members.subspan(s.offsets[c], s.offsets[c + 1] - s.offsets[c]);
  const std::size_t m = members.size();
  if (m == 0) return {};
  // Returns before the pull, so a lone member stays on the disc centre whatever its role.
  if (m == 1) return {Position{0.0f, 0.0f}};
  const std::uint64_t seed = rng::mix_seed(s.seed, c);
  const ForceParams force;  // the multilevel defaults, whatever the request
  std::vector<Position> pos;
  if (m <= 64) {
    pos = multilevel::layout_small(member_graph(*s.ds, members), force, seed, 200);
  } else {
    auto r = multilevel::run_quiet(member_graph(*s.ds, members), force, CoarsenParams{}, seed, Schedule{}, seed,
                                   s.cancel);
    if (r) {
      pos = std::move(r->positions);
    } else {
      // Fitting leaves these stacked points on the centre; with roles present, the pull then fans
      // them out by node number.
      pos.assign(m, Position{0.0f, 0.0f});
    }
  }
  fit_to_disc(pos, s.radii[c]);
  if (s.roles != nullptr) radial_pull(pos, members, *s.roles, s.radii[c], s.radial_strength);
  return pos;
}

}  // namespace zorva::layout::community
