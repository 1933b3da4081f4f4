// A real bundle of 100,000 generated nodes opened in a window from code: its stored layout
// loads, the style resolves, a packet is built for a camera, and what is under the pointer
// agrees with a brute-force search over every node, group and edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "workbench_fixture.h"
#include "zorva/gen/bundle.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/picking.h"

namespace zorva::workbench::testing {
namespace {

using state::PickHit;

// Blocks of nodes on a grid, each node jittered around its block's centre.
std::vector<std::array<float, 2>> block_positions(const store::dataset::Dataset& ds) {
  const auto idx = std::find_if(ds.node_props.fields.begin(), ds.node_props.fields.end(),
                                [](const auto& f) { return f.name == "planted_block"; }) -
                   ds.node_props.fields.begin();
  auto blocks = store::props::numeric_values(ds.node_props, static_cast<std::size_t>(idx));
  EXPECT_TRUE(blocks);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<float> jitter(-30.0f, 30.0f);
  std::vector<std::array<float, 2>> out;
  for (std::uint64_t v = 0; v < ds.node_count(); ++v) {
    const double b = (*blocks)[v];
    const double cell = b >= 0 ? b : 1000 + static_cast<double>(v % 97);
    const float cx = static_cast<float>(std::fmod(cell, 16.0) * 100.0), cy = static_cast<float>(std::floor(cell / 16.0) * 100.0);
    const float x = cx + jitter(rng);
    out.push_back({x, cy + jitter(rng)});
  }
  return out;
}

class BigBundle : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir("zorva-workbench-big");
    gen::GeneratorParams p;
    p.nodes = 100000;
    p.edges = 300000;
    auto built = gen::build_bundle(p, *dir_ / "big.zorva");
    ASSERT_TRUE(built) << built.error().text();
    auto ds = store::dataset::open(*built);
    ASSERT_TRUE(ds) << ds.error().text();
    save_slot(*ds, "blocks", block_positions(*ds));
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    WindowTest::SetUp();
    state_->canvas_size = state_->visible_size = {1920.0f, 1080.0f};
    open(*dir_ / "big.zorva");
  }
  static inline testkit::TempDir* dir_ = nullptr;
};

bool shown(const window::OpenView& v, std::uint32_t node) {
  if (!v.filter_result || !v.filter_result->nodes) return true;
  return ((*v.filter_result->nodes)[node / 64] >> (node % 64)) & 1u;
}

// The rules of picking, searched the slow way: every group, every node, every edge.
std::optional<PickHit> brute_pick(const state::WindowState& s, std::array<float, 2> p) {
  const window::OpenView& v = *s.view;
  const auto& packet = *v.packet;
  const auto& index = *v.positions->spatial;
  const auto& pos = *v.positions->positions;
  const auto& scene = *v.style_result;
  const double zoom = v.camera.zoom, ppp = s.pixels_per_point, node_px = v.style.base_node_px;
  const auto to_screen = [&](double x, double y) {
    return std::array<double, 2>{s.canvas_size[0] / 2.0 + (x - v.camera.center[0]) * zoom,
                                 s.canvas_size[1] / 2.0 - (y - v.camera.center[1]) * zoom};
  };
  const auto sdist = [&](double x, double y) {
    const auto q = to_screen(x, y);
    return std::hypot(q[0] - p[0], q[1] - p[1]);
  };
  const double wx = v.camera.center[0] + (p[0] - s.canvas_size[0] / 2.0) / zoom;
  const double wy = v.camera.center[1] - (p[1] - s.canvas_size[1] / 2.0) / zoom;
  std::optional<std::size_t> group;
  double gd = 0;
  for (std::size_t i = 0; i < packet.groups.size(); ++i) {
    const auto& cell = index.cells[packet.group_cells[i]];
    const double radius = std::max(cell.side * 0.5 * 1.4142135 * zoom + 0.5 * node_px * ppp, 6.0);
    const double d = sdist(packet.groups[i].cx, packet.groups[i].cy);
    if (d <= radius && (!group || d < gd)) {
      group = i;
      gd = d;
    }
  }
  double m = 1.0;
  if (!packet.has_groups) {
    const double w = packet.region.max_x - packet.region.min_x, h = packet.region.max_y - packet.region.min_y;
    const double n = std::max<double>(static_cast<double>(packet.stats.nodes_in_region), 1.0);
    m = std::clamp(std::sqrt(w * h * packet.zoom * packet.zoom / n) / (6.0 * node_px * ppp), 1.0, 3.5);
  }
  double mark = 1.0;
  for (const auto& mk : scene.marks) mark = std::max<double>(mark, mk.size);
  const double r = std::max(std::max(node_px, static_cast<double>(v.style.size.max_px)) * 0.5 * m * mark * ppp + 2.0, 8.0) / zoom;
  // The nearest node whose own reach holds the pointer; none folded into a drawn group.
  const auto folded = [&](std::uint32_t node) {
    const std::uint8_t mk = scene.mark_bytes && node < scene.mark_bytes->size() ? (*scene.mark_bytes)[node] : 0;
    if (mk != 0 || !packet.has_groups) return false;
    for (const auto c : packet.group_cells) {
      const auto& cell = index.cells[c];
      if (cell.depth == 0 || (index.keys[node] >> (32 - 2 * cell.depth)) == cell.code) return true;
    }
    return false;
  };
  std::optional<std::uint32_t> best;
  double bd = std::numeric_limits<double>::infinity();
  for (std::uint32_t node = 0; node < pos.size(); ++node) {
    const double dx = pos[node][0] - wx, dy = pos[node][1] - wy;
    if (dx * dx + dy * dy > r * r || !shown(v, node)) continue;
    const double d = sdist(pos[node][0], pos[node][1]);
    if (d > bd || folded(node)) continue;
    double drawn = node_px;
    const float value = scene.size_values ? (*scene.size_values)[node] : NAN;
    if (!std::isnan(value)) {
      const double a = v.style.size.min_px, b = v.style.size.max_px;
      drawn = std::sqrt(a * a + std::clamp<double>(value, 0, 1) * (b * b - a * a));
    }
    if (d > std::max(m * drawn * 0.5 * ppp + 2.0, 8.0)) continue;
    best = node;
    bd = d;
  }
  if (best) {
    if (group && gd <= bd) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};
    return PickHit{PickHit::Kind::Node, *best};
  }
  if (group) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};
  if (v.style.show_edges && packet.edge_kind == render::scene::EdgeKind::Original) {
    const double t = 4.0 / zoom;
    const auto src = v.dataset->src.values(), dst = v.dataset->dst.values();
    std::optional<std::uint32_t> edge;
    double ed = t;
    for (std::uint32_t e = 0; e < src.size(); ++e) {
      if (!shown(v, src[e]) || !shown(v, dst[e])) continue;
      const double ax = pos[src[e]][0], ay = pos[src[e]][1], bx = pos[dst[e]][0], by = pos[dst[e]][1];
      const double sx = bx - ax, sy = by - ay, len2 = sx * sx + sy * sy;
      const double u = len2 > 0 ? std::clamp(((wx - ax) * sx + (wy - ay) * sy) / len2, 0.0, 1.0) : 0.0;
      const double d = std::hypot(ax + u * sx - wx, ay + u * sy - wy);
      if (d <= ed) {
        ed = d;
        edge = e;
      }
    }
    if (edge) return PickHit{PickHit::Kind::Edge, *edge};
  }
  return std::nullopt;
}

// Pointers over the canvas, some of them right on nodes of the packet.
std::vector<std::array<float, 2>> pointers(const state::WindowState& s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> x(0, s.canvas_size[0]), y(0, s.canvas_size[1]);
  std::vector<std::array<float, 2>> out;
  for (int i = 0; i < 150; ++i) out.push_back({x(rng), y(rng)});
  const auto& pos = *s.view->positions->positions;
  const auto& nodes = s.view->packet->node_ids;
  for (std::size_t i = 0; i < nodes.size() && i < 150 * 37; i += 37) {
    const auto& p = pos[nodes[i]];
    out.push_back({static_cast<float>(s.canvas_size[0] / 2.0 + (p[0] - s.view->camera.center[0]) * s.view->camera.zoom + 1.0),
                   static_cast<float>(s.canvas_size[1] / 2.0 - (p[1] - s.view->camera.center[1]) * s.view->camera.zoom)});
  }
  return out;
}

// Pointers on the packet's drawn groups, on nodes folded into them and halfway between
// neighbouring groups.
std::vector<std::array<float, 2>> group_pointers(const state::WindowState& s) {
  const auto& packet = *s.view->packet;
  const auto& index = *s.view->positions->spatial;
  std::vector<std::array<float, 2>> out;
  const auto at = [&](double x, double y) {
    const auto q = state::world_to_screen(s, {x, y});
    out.push_back({static_cast<float>(q[0]), static_cast<float>(q[1])});
  };
  for (std::size_t i = 0; i < packet.groups.size(); i += 97) {
    const auto& g = packet.groups[i];
    at(g.cx, g.cy);
    const auto& cell = index.cells[packet.group_cells[i]];
    const auto& p = (*s.view->positions->positions)[index.order[cell.node_start]];
    at(p[0], p[1]);
    if (i + 1 < packet.groups.size()) at((g.cx + packet.groups[i + 1].cx) / 2.0, (g.cy + packet.groups[i + 1].cy) / 2.0);
  }
  return out;
}

struct Kinds {
  int node = 0, edge = 0, group = 0, none = 0;
};

Kinds compare_with_brute_force(const state::WindowState& s, unsigned seed) {
  Kinds seen;
  auto all = pointers(s, seed);
  if (s.view->packet->has_groups) {
    const auto on_groups = group_pointers(s);
    all.insert(all.end(), on_groups.begin(), on_groups.end());
  }
  for (const auto& p : all) {
    const auto got = state::pick_at(s, p);
    EXPECT_EQ(got, brute_pick(s, p)) << p[0] << "," << p[1];
    if (!got) {
      ++seen.none;
    } else if (got->kind == PickHit::Kind::Node) {
      ++seen.node;
    } else if (got->kind == PickHit::Kind::Edge) {
      ++seen.edge;
    } else {
      ++seen.group;
    }
  }
  return seen;
}

TEST_F(BigBundle, OpensWithItsLayoutStyleAndAPacketForTheCamera) {
  const auto& v = *state_->view;
  EXPECT_EQ(v.dataset->node_count(), 100000u);
  EXPECT_EQ(v.layout_name, "blocks");
  ASSERT_TRUE(v.positions && v.style_result && v.packet);
  EXPECT_EQ(v.packet->layout_key, v.positions->layout_key);
  EXPECT_EQ(v.style.label_field, "label");
  EXPECT_EQ(state_->notices.front().text, "opened " + v.dataset->manifest.name + " (100000 nodes, " +
                                              std::to_string(v.dataset->edge_count()) + " edges)");
  EXPECT_EQ(v.node_degrees->size(), 100000u);
  // The whole graph in view (within the packet's budgets, every node drawn singly).
  auto whole = compare_with_brute_force(*state_, 1);
  EXPECT_GT(whole.node, 0);
  // Close on one block, coloured by region, edges shown: nodes and edges under the pointer.
  run("color region\nshow edges\nlook 300 200 40");
  ASSERT_FALSE(state_->view->packet->has_groups);
  ASSERT_EQ(state_->view->packet->edge_kind, render::scene::EdgeKind::Original);
  auto close = compare_with_brute_force(*state_, 2);
  EXPECT_GT(close.node, 0);
  EXPECT_GT(close.edge, 0);
  // A packet of many drawn groups, as a graph past the node budget gets: overview, and close
  // on one block where groups and single nodes lie side by side.
  const auto with_budget = [&](std::uint64_t budget) {
    auto job = state::packet_job(*state_);
    job.request.node_budget = budget;
    state_->view->packet =
        std::make_shared<const render::scene::Packet>(render::scene::build(*job.positions, *job.scene, job.request));
  };
  Kinds grouped;
  for (const char* camera : {"fit", "look 300 200 6"}) {
    SCOPED_TRACE(camera);
    run(camera);
    with_budget(3000);
    ASSERT_GT(state_->view->packet->groups.size(), 200u);
    const auto seen = compare_with_brute_force(*state_, 4);
    grouped.node += seen.node;
    grouped.group += seen.group;
    grouped.none += seen.none;
  }
  EXPECT_GT(grouped.group, 0);
  EXPECT_GT(grouped.node, 0);
  EXPECT_GT(grouped.none, 0);
  run("look 300 200 40");
  // Hidden nodes never win: a filter hides most of them.
  run("filter score >= 0.5");
  ASSERT_TRUE(state_->view->filter_result);
  auto filtered = compare_with_brute_force(*state_, 3);
  EXPECT_GT(filtered.node + filtered.edge, 0);
  // The labels of the packet's nodes arrive, at most 4000 per request.
  state::request_labels(*state_);
  settle();
  EXPECT_FALSE(state_->view->label_cache.empty());
  EXPECT_TRUE(state_->view->labels_pending.empty());
}

}  // namespace
}  // namespace zorva::workbench::testing
