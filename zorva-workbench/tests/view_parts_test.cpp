// The parts of an open view: packet requests and the packet builder, labels, picking at the
// edges of its rules, the starters' bookkeeping and the exports' scopes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "workbench_fixture.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/testkit/gate.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/image_state.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"

namespace zorva::workbench::testing {
namespace {

class ViewParts : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open(small_bundle());
  }
  window::OpenView& view() { return *state_->view; }
  // The packets built after the change: one when a request went, none otherwise.
  std::uint64_t requests_after(const std::function<void()>& change) {
    settle();
    change();
    state::request_packet(*state_);
    EXPECT_FALSE(view().force_packet);
    EXPECT_TRUE(testkit::wait_until([&] { return state_->packets_in_flight->load() == 0; }));
    std::uint64_t built = 0;
    while (auto m = state_->job_rx.try_receive()) {
      built += std::holds_alternative<jobs::msg::PacketReady>(*m);
      state::apply_message(*state_, std::move(*m));
    }
    return built;
  }
};

TEST_F(ViewParts, PacketRequestsOnlyWhenTheViewLeavesThePacket) {
  settle();
  ASSERT_TRUE(view().packet);
  const auto region = view().packet_region;
  const double z = view().packet_zoom;
  const auto c = view().camera.center;
  // Inside the region, at the packet's zoom: nothing.
  EXPECT_EQ(requests_after([&] {}), 0u);
  // Zoom factors 1.35 and 0.75 are still inside the band; beyond them a request goes.
  for (const double f : {1.35, 0.75}) {
    EXPECT_EQ(requests_after([&] { view().camera.zoom = z * f; }), 0u) << f;
  }
  EXPECT_EQ(requests_after([&] { view().camera.zoom = z * 1.36; }), 1u);
  settle();
  // A pan that pushes the visible rectangle past a side of the region asks again.
  EXPECT_EQ(requests_after([&] {
              view().camera.zoom = view().packet_zoom;
              view().camera.center = {c[0] + (region.max_x - region.min_x), c[1]};
            }),
            1u);
  settle();
  // A forced request goes even for an unchanged view, and clears the flag.
  EXPECT_EQ(requests_after([&] { view().force_packet = true; }), 1u);
  settle();
}

// A change of what a packet holds asks for a new one with the camera still inside the
// installed packet, however it was made; the new packet holds the change.
TEST_F(ViewParts, AChangeOfWhatAPacketHoldsAsksForANewPacketInPlace) {
  const struct {
    const char* what;
    std::function<void(state::WindowState&)> change;
  } cases[] = {
      {"edges switched", [](state::WindowState& s) { s.view->style.show_edges = !s.view->style.show_edges; }},
      {"edges switched back", [](state::WindowState& s) { s.view->style.show_edges = !s.view->style.show_edges; }},
      {"labels switched", [](state::WindowState& s) { s.view->style.show_labels = !s.view->style.show_labels; }},
      {"node size", [](state::WindowState& s) { s.view->style.base_node_px += 1.0f; }},
      {"pixels per point", [](state::WindowState& s) { s.pixels_per_point *= 2.0f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(requests_after([&] { c.change(*state_); }), 1u);
    ASSERT_TRUE(view().packet);
    EXPECT_EQ(view().packet->edge_kind != render::scene::EdgeKind::None, view().style.show_edges)
        << "the packet follows the edges switch";
    // Once built, the same view asks for nothing more.
    EXPECT_EQ(requests_after([] {}), 0u);
  }
}

// The free part of the canvas lies off the window's centre (panels on one side): a pan
// that takes that part past the packet's side asks again, though the rectangle around
// the drawn centre would still fit.
TEST_F(ViewParts, APanThatTakesTheFreePartPastThePacketAsksAgain) {
  settle();
  ASSERT_TRUE(view().packet);
  state_->visible_size = {400.0f, 300.0f};
  state_->visible_offset = {0.0f, 0.0f};
  view().force_packet = true;
  settle();
  const auto region = view().packet_region;
  const double z = view().camera.zoom;
  const double hy = 300.0 * 0.5 / z;
  // The free part 150 pixels above the window's centre; the camera moved up to 20 pixels
  // short of where the free part's top would leave the region.
  state_->visible_offset = {0.0f, -150.0f};
  const double top = region.max_y - hy;
  EXPECT_EQ(requests_after([&] { view().camera.center[1] = top - 20.0 / z; }), 0u);
  EXPECT_EQ(requests_after([&] { view().camera.center[1] = top + 20.0 / z; }), 1u);
}

// A narrow free part far off the window's centre (a wide window docked beside it): the
// packet built for it holds it, so the unchanged view asks for nothing more.
TEST_F(ViewParts, AFreePartFarOffTheCentreIsHeldByItsOwnPacket) {
  settle();
  ASSERT_TRUE(view().packet);
  for (const std::array<float, 2> offset : {std::array{-202.0f, -92.0f}, std::array{300.0f, 0.0f}, std::array{0.0f, 500.0f}}) {
    SCOPED_TRACE(::testing::PrintToString(offset));
    state_->visible_size = {52.0f, 408.0f};
    state_->visible_offset = offset;
    EXPECT_EQ(requests_after([&] { view().force_packet = true; }), 1u);
    EXPECT_EQ(requests_after([] {}), 0u);
  }
}

TEST_F(ViewParts, ThePacketBuilderBuildsOnlyTheNewestOfABurst) {
  settle();
  auto [tx, rx] = jobs::make_channel<jobs::PacketJob>();
  auto [results, inbox] = jobs::make_channel<jobs::JobMessage>();
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(5);
  for (int i = 0; i < 5; ++i) {
    auto job = state::packet_job(*state_);
    job.request.zoom = view().camera.zoom * (i + 1);
    tx.send(std::move(job));
  }
  tx = jobs::Sender<jobs::PacketJob>();  // the window goes: the builder ends after the burst
  using Builder = void (*)(jobs::Receiver<jobs::PacketJob>, jobs::JobSender,
                           std::shared_ptr<std::atomic<std::uint64_t>>);
  std::thread builder(static_cast<Builder>(jobs::view_packet), std::move(rx), results, in_flight);
  builder.join();
  int packets = 0;
  while (auto m = inbox.try_receive()) {
    if (auto* p = std::get_if<jobs::msg::PacketReady>(&*m)) {
      ++packets;
      EXPECT_DOUBLE_EQ(p->packet->zoom, view().camera.zoom * 5);
    }
  }
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(in_flight->load(), 0u);
}

// A picture's packet is built for the picture's camera, wherever the canvas looks.
TEST_F(ViewParts, APicturePacketShowsItsOwnCameraNotTheCanvas) {
  settle();
  const auto xy = circle_positions(40);
  const auto has = [](const render::scene::Packet& p, std::uint32_t node) {
    return std::find(p.node_ids.begin(), p.node_ids.end(), node) != p.node_ids.end();
  };
  // The canvas close in on node 0; nodes 0 and 20 lie about 20 units apart.
  view().camera.center = {xy[0][0], xy[0][1]};
  view().camera.zoom = 400.0;
  view().force_packet = true;
  settle();
  ASSERT_TRUE(view().packet);
  ASSERT_TRUE(has(*view().packet, 0));
  ASSERT_FALSE(has(*view().packet, 20));
  const auto installed = view().packet;

  const budget::SharedBudget roomy;
  const auto far = *state::picture_packet(*state_, {xy[20][0], xy[20][1]}, 200.0, {400.0f, 300.0f}, 1.0f, roomy);
  ASSERT_TRUE(far);
  EXPECT_TRUE(has(*far, 20));
  EXPECT_FALSE(has(*far, 0));
  EXPECT_DOUBLE_EQ(far->zoom, 200.0);
  EXPECT_TRUE(far->labels.empty());
  // The whole ring at a small zoom: every node, with the edge detail of that zoom computed.
  const auto whole = *state::picture_packet(*state_, {0.0, 0.0}, 0.5, {64.0f, 48.0f}, 1.0f, roomy);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->stats.agg_edges_pending);
  double shown = static_cast<double>(whole->node_ids.size());
  for (const auto& g : whole->groups) shown += g.count;
  EXPECT_EQ(shown, 40.0);
  // The canvas's own packet is left as it was.
  EXPECT_EQ(view().packet, installed);
  // Nothing to draw without a scene of the positions.
  view().style_result.reset();
  EXPECT_FALSE(*state::picture_packet(*state_, {0.0, 0.0}, 1.0, {64.0f, 48.0f}, 1.0f, roomy));
}

// A picture with more edges than it draws shows its level of group edges, which it computes
// in the budget it is given when the layout's cache lacks them.
TEST_F(ViewParts, APicturesGroupEdgesAreAdmittedInItsBudget) {
  settle();
  jobs::PacketJob job = state::packet_job(*state_);
  render::scene::PacketRequest& r = job.request;
  r.center = {0.0, 0.0};
  r.zoom = 0.5;
  r.viewport = {64.0f, 48.0f};
  r.edge_budget = 4;
  r.show_edges = true;
  r.prev_edge_kind = render::scene::EdgeKind::None;
  const auto& positions = *view().positions;
  std::uint64_t need = 0;
  for (const bool fits : {false, true}) {
    SCOPED_TRACE(fits ? "fits" : "one byte short");
    const std::uint8_t depth = render::scene::build(positions, *view().style_result, r).stats.agg_depth_wanted;
    if (!fits) {
      ASSERT_FALSE(render::scene::cached_aggregated_edges(positions, depth, r.selection));
      const auto adds = render::scene::aggregated_bytes(positions, depth, r.selection, false);
      need = adds.kept + adds.working;
      ASSERT_GT(need, 0u);
    }
    const auto budget = budget::MemoryBudget::make(fits ? need : need - 1, [] { return std::uint64_t{0}; });
    const auto built = state::picture_build(view(), r, budget);
    EXPECT_EQ(budget->reserved(), 0u);
    if (!fits) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().kind(), DatasetError::Kind::Admission);
      EXPECT_NE(built.error().text().find(fmt::format("the group edges at depth {} needs", depth)), std::string::npos)
          << built.error().text();
      EXPECT_FALSE(render::scene::cached_aggregated_edges(positions, depth, r.selection));
      continue;
    }
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(budget->peak(), need);
    EXPECT_EQ(built->edge_kind, render::scene::EdgeKind::Aggregated);
    EXPECT_FALSE(built->stats.agg_edges_pending);
    EXPECT_TRUE(render::scene::cached_aggregated_edges(positions, depth, r.selection));
  }
}

TEST_F(ViewParts, LabelsAreAskedOnceAndOnlyWithALabelField) {
  settle();
  EXPECT_FALSE(view().style.label_field);
  run("select 3");
  EXPECT_TRUE(view().labels_pending.empty());
  EXPECT_TRUE(view().label_cache.empty());
  view().style.label_field = "label";
  view().label_cache.emplace(5, "kept");  // a label read before is not asked again
  state::request_labels(*state_);
  const auto pending = view().labels_pending;
  EXPECT_TRUE(pending.count(3));
  EXPECT_FALSE(pending.count(5));
  state::request_labels(*state_);  // all pending: nothing more is asked
  EXPECT_EQ(view().labels_pending, pending);
  settle();
  EXPECT_TRUE(view().labels_pending.empty()) << state_->notices.back().text;
  ASSERT_TRUE(view().label_cache.count(3));
  EXPECT_EQ(view().label_cache.at(3), "n3");
  EXPECT_EQ(view().label_cache.at(5), "kept");
  // A label field no property has asks nothing.
  run("label-field nothing");
  EXPECT_TRUE(view().label_cache.empty());
  EXPECT_TRUE(view().labels_pending.empty());
}

TEST_F(ViewParts, PickingAtTheEdgesOfItsRules) {
  settle();
  // One drawn group: the root cell, at the camera's centre, drawn as a dot.
  const auto& index = *view().positions->spatial;
  auto packet = std::make_shared<render::scene::Packet>(*view().packet);
  packet->groups = {{static_cast<float>(view().camera.center[0]), static_cast<float>(view().camera.center[1]), 0, 40, 0}};
  packet->group_cells = {static_cast<std::uint32_t>(index.cells.size() - 1)};  // a leaf: a tiny side
  packet->has_groups = true;
  view().packet = packet;
  run("node-px 0");
  view().packet = packet;
  const float cx = state_->canvas_size[0] / 2, cy = state_->canvas_size[1] / 2;
  const auto leaf = index.cells.back();
  const double radius = std::max(leaf.side * 0.5 * 1.4142135 * view().camera.zoom, 6.0);
  const auto on = state::pick_at(*state_, {static_cast<float>(cx + radius), cy});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->kind, state::PickHit::Kind::Group);
  const auto beyond = state::pick_at(*state_, {static_cast<float>(cx + radius + 0.001 + radius * 1e-6), cy});
  EXPECT_FALSE(beyond && beyond->kind == state::PickHit::Kind::Group);

  // A node inside a drawn aggregate cell is never picked; a marked one is.
  packet->group_cells = {0};  // the root: every node is inside
  packet->groups[0].cx = packet->groups[0].cy = 1e6f;
  view().packet = packet;
  const auto& pos = (*view().positions->positions)[5];
  const auto at5 = state::world_to_screen(*state_, {pos[0], pos[1]});
  const std::array<float, 2> p5{static_cast<float>(at5[0]), static_cast<float>(at5[1])};
  auto hit = state::pick_at(*state_, p5);
  EXPECT_FALSE(hit && hit->kind == state::PickHit::Kind::Node);
  run("select 5\nmark m");
  view().packet = packet;
  hit = state::pick_at(*state_, p5);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (state::PickHit{state::PickHit::Kind::Node, 5}));

  // A node of size 1 point is still picked 8 pixels away.
  run("mark-remove m\nnode-px 1\nfit");
  settle();
  const auto& p = (*view().positions->positions)[7];
  const auto s7 = state::world_to_screen(*state_, {p[0], p[1]});
  hit = state::pick_at(*state_, {static_cast<float>(s7[0] + 7.9), static_cast<float>(s7[1])});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 7u);

  // A filter that shows none of them: never a hidden node; with edges hidden, no edge.
  run("filter score > 100");
  hit = state::pick_at(*state_, {static_cast<float>(s7[0]), static_cast<float>(s7[1])});
  EXPECT_FALSE(hit && hit->kind == state::PickHit::Kind::Node);
  run("clear filters\nhide edges");
  for (float x = 0; x < state_->canvas_size[0]; x += 13) {
    const auto h = state::pick_at(*state_, {x, cy});
    EXPECT_FALSE(h && h->kind == state::PickHit::Kind::Edge);
  }
}

TEST_F(ViewParts, ALargeNodeWinsOverASmallNeighboursCentre) {
  // Node 39 is marked ten times larger; its nearest neighbour on screen stays small. A pointer
  // inside the large disc but nearer the small node's centre is still on a node, never on an
  // edge or nothing.
  run("select 39\nmark big size=10");
  settle();
  const auto& pos = *view().positions->positions;
  std::uint32_t near = 0;
  double gap = std::numeric_limits<double>::infinity();
  for (std::uint32_t n = 0; n < 39; ++n) {
    const double d = std::hypot(pos[n][0] - pos[39][0], pos[n][1] - pos[39][1]);
    if (d < gap) gap = d, near = n;
  }
  view().camera.zoom = 30.0 / gap;  // the two centres 30 pixels apart
  settle();
  const auto big = state::world_to_screen(*state_, {pos[39][0], pos[39][1]});
  const auto small = state::world_to_screen(*state_, {pos[near][0], pos[near][1]});
  const double dx = (small[0] - big[0]) / 30.0, dy = (small[1] - big[1]) / 30.0;
  // 10 x 4 points / 2 = 20 points of reach for the large node, 8 pixels for the small one.
  for (const double d : {3.0, 12.0, 16.0, 18.0, 19.5}) {
    const std::array<float, 2> p{static_cast<float>(big[0] + dx * d), static_cast<float>(big[1] + dy * d)};
    const auto hit = state::pick_at(*state_, p);
    ASSERT_TRUE(hit) << d << " pixels from the large node";
    EXPECT_EQ(*hit, (state::PickHit{state::PickHit::Kind::Node, 39})) << d << " pixels from the large node";
  }
}

TEST_F(ViewParts, StartersKeepTheirKeysAndNumbers) {
  settle();
  // The regions grid follows the canvas size in points.
  run("color label\nshow contours");
  const std::pair<std::array<float, 2>, std::string> grids[] = {
      {{1920, 1080}, "|320x180"}, {{30, 1080}, "|8x180"}, {{100, 1080}, "|16x180"}, {{4000, 1080}, "|400x180"}};
  for (const auto& [size, tail] : grids) {
    settle();
    state_->canvas_size = size;
    state_->interaction_until = window::Clock::now();
    state::start_layer_jobs(*state_);
    ASSERT_TRUE(view().regions.in_flight) << tail;
    EXPECT_NE(view().regions.in_flight->find(tail), std::string::npos) << *view().regions.in_flight;
    // In flight: a moved view starts nothing more.
    const auto key = *view().regions.in_flight;
    view().camera.center[0] += 1;
    state::start_layer_jobs(*state_);
    EXPECT_EQ(view().regions.in_flight, key);
  }
  settle();
  state_->pixels_per_point = 2;
  state_->canvas_size = {1920, 1080};
  state::start_layer_jobs(*state_);
  EXPECT_NE(view().regions.in_flight->find("|160x90"), std::string::npos);
  settle();
  // While the user moves the view, no regions job starts.
  state_->interaction_until = window::Clock::now() + std::chrono::seconds(60);
  state::start_layer_jobs(*state_);
  EXPECT_FALSE(view().regions.in_flight);
  state_->pixels_per_point = 1;
  state_->canvas_size = {800, 600};

  // An empty display filter starts no job, drops the result and still counts a request.
  const auto generation = view().filter_generation;
  state::start_filter_job(*state_);
  EXPECT_GT(view().filter_generation, generation);
  EXPECT_FALSE(view().filter_result);

  // One meta-node: no count job; the counts of 65 take the first 64.
  run("set replace nodes 1 2\nmeta-node a");
  EXPECT_FALSE(view().meta_edges);
  for (int i = 0; i < 65; ++i) run("set replace nodes " + std::to_string(i % 40) + "\nmeta-node g" + std::to_string(i));
  settle();
  ASSERT_TRUE(view().meta_edges);
  EXPECT_EQ(view().meta_edges->k, 64u);

  // A chart request equal to one in flight starts nothing.
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"score", true}});
  const auto key = state_->panels.charts.in_flight;
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"score", true}});
  EXPECT_EQ(state_->panels.charts.in_flight, key);
  EXPECT_EQ(key.front(), view().dataset->manifest.dataset_id + "|score:true|0|" + std::to_string(view().node_set->serial));
  settle();

  // Communities over time waits for a stored "temporal" result.
  state::start_community_tracking_job(*state_);
  EXPECT_FALSE(state_->panels.tracks_busy);

  // A path to an ID that is not a node.
  state::start_path_job(*state_, 1, "nope");
  EXPECT_EQ(state_->notices.back().text, "node `nope` not found");

  // Two layout loads in a row: only the second is installed; a cached slot needs no job.
  state::start_load_layout(*state_, "test", false);
  const auto jobs_before = state_->jobs.handles.size();
  EXPECT_EQ(state_->job_rx.pending(), 1u);  // the cached positions, sent at once
  EXPECT_EQ(state_->jobs.handles.size(), jobs_before);
  settle();
  EXPECT_EQ(view().layout_name, "test");
}

TEST_F(ViewParts, ExportScopesAndRefusals) {
  settle();
  const auto notice_after = [&](const std::function<void()>& f) {
    const auto n = state_->notices.size();
    f();
    return state_->notices.size() > n ? state_->notices.back().text : std::string();
  };
  const std::pair<const char*, bool> names[] = {{"g.GEXF", true},   {"g.GraphML", true}, {".gexf", false},
                                                {"g.gexf.txt", false}, {"gexf", false}, {"..", false}};
  for (const auto& item : names) {
    const std::string text = notice_after([&] { state::export_graph(*state_, dir_ / item.first); });
    EXPECT_EQ(text == "export: the file must end in .gexf or .graphml", !item.second) << item.first << ": " << text;
  }
  settle();
  EXPECT_EQ(std::count_if(state_->session.steps.begin(), state_->session.steps.end(),
                          [](const auto& s) { return std::holds_alternative<script::cmd::ExportGraph>(s.command); }),
            6);
  // Nothing scoped: the subgraph export refuses, the graph export takes the whole graph.
  EXPECT_FALSE(state::export_scope(*state_));
  EXPECT_EQ(notice_after([&] { state::export_subgraph(*state_, dir_ / "sub"); }),
            "nothing to export: focus, select a node, filter or search first");
  run("search zzz");
  EXPECT_FALSE(state::describe_scope(*state_));
  // Focus before filter; a node of degree 0 alone; search hits sorted.
  run("filter score < 10\nfocus out 1 3");
  EXPECT_EQ(state::describe_scope(*state_), "focus: 1-hop Out neighborhood of 3");
  EXPECT_EQ(state::export_scope(*state_)->nodes, (std::vector<std::uint32_t>{3, 4}));
  run("clear focus");
  EXPECT_EQ(state::describe_scope(*state_), "display filter (10 nodes)");
  run("clear filters\nselect 3");
  auto scope = state::export_scope(*state_);
  EXPECT_EQ(scope->nodes, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(scope->edges->size(), 2u);
  EXPECT_FALSE(scope->truncated);
  // Two image exports before a frame: only the second waits.
  state::export_image(*state_, dir_ / "a.png");
  state::export_image(*state_, dir_ / "b.png");
  ASSERT_TRUE(state_->pending_export);
  EXPECT_EQ(state_->pending_export->path(), dir_ / "b.png");
}

// What an export writes beside its file (an image's state document, the positions' record)
// replaces only what an earlier export of the same kind put there, and is never the file
// itself: a user's file at that name is kept and the export refused before it starts.
TEST_F(ViewParts, WhatAnExportWritesBesideItsFileIsItsOwn) {
  settle();
  const std::string d = dir_.path().string();
  dir_.write("notes.json", "a user's notes");
  dir_.write("p.meta.json", "{\"mine\": true}");
  dir_.write("shot.json", state::image_state_json(state::ImageState{}));
  state::ImageState undirected;
  undirected.directed = false;
  dir_.write("flat.json", state::image_state_json(undirected));
  dir_.write("q.meta.json", R"({"dataset_id": "earlier", "layout": {"algorithm_id": "x"}})");
  struct Case {
    std::function<void()> run;
    std::string refusal;  // empty: the export goes ahead
  };
  const Case cases[] = {
      {[&] { state::export_image(*state_, dir_ / "notes.png"); },
       "image export: " + d + "/notes.json exists and no earlier image export wrote it; move it away or choose "
                              "another output"},
      {[&] { state::export_image(*state_, dir_ / "img.json"); },
       "image export: " + d + "/img.json is also the name of the file the image writes beside it; give a name with "
                              "another extension"},
      {[&] { state::export_image(*state_, dir_ / "shot.png"); }, ""},
      {[&] { state::export_image(*state_, dir_ / "flat.png"); }, ""},  // an undirected dataset's note
      {[&] { state::export_positions(*state_, dir_ / "p.csv"); },
       "export positions: " + d + "/p.meta.json exists and no earlier positions export wrote it; move it away or "
                                  "choose another output"},
      {[&] { state::export_positions(*state_, dir_ / "q.csv"); }, ""},
  };
  for (const Case& c : cases) {
    state_->pending_export.reset();
    const std::size_t notices = state_->notices.size();
    c.run();
    // The check is made at once, before any job starts.
    const bool refused = state_->notices.size() > notices && state_->notices.back().is_error;
    EXPECT_EQ(refused, !c.refusal.empty()) << c.refusal;
    if (refused) {
      EXPECT_EQ(state_->notices.back().text, c.refusal);
    }
    settle();
  }
  EXPECT_EQ(testkit::slurp(dir_ / "notes.json"), "a user's notes");
  EXPECT_EQ(testkit::slurp(dir_ / "p.meta.json"), "{\"mine\": true}");
  EXPECT_FALSE(fs::exists(dir_ / "p.csv"));
}

// Every way the window writes at a chosen path that also writes files beside it or into a
// folder knows its own earlier files: a user's file at any of those names is refused before
// any job starts, named, and kept. The routes come from the window's list of them.
TEST_F(ViewParts, EveryRouteRefusesToReplaceAUsersFileBesideOrInsideIt) {
  settle();
  for (std::size_t i = 0; i < std::size(state::routes::kAll); ++i) {
    const state::WriteRoute* route = state::routes::kAll[i];
    const fs::path out = dir_ / fmt::format("out-{}.out", i);
    std::vector<fs::path> names;
    for (const std::string_view extension : route->beside) names.push_back(zorva::fs::Place(out).with_extension(extension).path());
    for (const std::string_view name : route->holds) names.push_back(out / name);
    for (const fs::path& name : names) {
      SCOPED_TRACE(std::string(route->notice) + " " + name.string());
      fs::create_directories(name.parent_path());
      dir_.write(name.lexically_relative(dir_.path()), "USER DATA, not written by Zorva");
      state_->notices.clear();
      EXPECT_FALSE(state::checked_output(*state_, *route, out));
      ASSERT_EQ(state_->notices.size(), 1u);
      EXPECT_EQ(state_->notices.back().text,
                fmt::format("{}: {} exists and no earlier {} wrote it; move it away or choose another output",
                            route->notice, name.string(), route->by));
      EXPECT_EQ(testkit::slurp(name), "USER DATA, not written by Zorva");
      fs::remove(name);
    }
  }
}

// Commands that need a role of the dataset refuse without it and change nothing; the off
// forms need no role and still refilter.
TEST_F(ViewParts, TimeAndEdgeTypeCommandsCheckTheDatasetsRoles) {
  settle();
  struct Case {
    const char* script;
    const char* refusal;  // empty: accepted
  };
  const Case untimed[] = {
      {"window 0 1000", "this dataset declares no time role"},
      {"baseline 0 1000", "this dataset declares no time role"},
      {"reach out 3", "this dataset declares no time role"},
      {"edge-types a", "this dataset declares no edge type role"},
      {"window off", ""},
      {"edge-types all", ""},
  };
  for (const auto& c : untimed) {
    SCOPED_TRACE(c.script);
    const auto generation = view().filter_generation;
    const auto edges = view().edges;
    const std::string notice = run(c.script);
    // The queue's notice: the script's line, the command, then the refusal.
    const std::string line = "this script, line 1: " + script::quoted_command(script::parse_script(c.script)->front()) + ": ";
    EXPECT_EQ(notice.empty() ? "" : notice.substr(line.size()), c.refusal) << notice;
    if (*c.refusal) {
      EXPECT_EQ(notice.substr(0, line.size()), line);
    }
    EXPECT_EQ(view().filter_generation > generation, !*c.refusal) << "only an accepted command refilters";
    if (*c.refusal) {
      EXPECT_EQ(view().edges, edges);
    }
  }
  EXPECT_FALSE(view().focus);

  TestGraph typed;
  typed.n = 4;
  typed.types = true;
  typed.edges = {{0, 1, "likes"}, {1, 2, "follows"}, {2, 3, "likes"}};
  ASSERT_TRUE(testkit::build_graph(dir_ / "typed.zorva", typed));
  state::open_dataset(*state_, {dir_ / "typed.zorva", 0});
  settle();
  ASSERT_EQ(view().dataset->node_count(), 4u);
  EXPECT_EQ(run("edge-types follows blocks likes"),
            "this script, line 1: edge-types follows blocks likes: unknown edge type `blocks`");
  EXPECT_FALSE(view().edges.types);
  EXPECT_EQ(run("edge-types likes follows"), "");
  EXPECT_EQ(view().applied_edges.types, (std::vector<std::string>{"likes", "follows"}));
}

}  // namespace
}  // namespace zorva::workbench::testing
