#pragma once
// The view windows without a display: a real small bundle (three dense groups joined by a
// few edges, a number property, a stored layout and a Leiden result), a window state
// that opened it and is coloured by the partition, and a toolkit context with a built
// font atlas whose frames are driven from the test, pointer included.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit.h"
#include "views/widgets.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::views::testing {

namespace fs = std::filesystem;
namespace ws = workbench::state;

// 3 groups of 12 nodes: ring plus chords inside, one edge between neighbouring groups; with
// `platform`, the categorical property of that name gives each group its own category.
inline fs::path leiden_bundle(const fs::path& dir, bool platform = false) {
  testkit::TestGraph g;
  g.n = 36;
  for (std::uint32_t c = 0; c < 3; ++c)
    for (std::uint32_t i = 0; i < 12; ++i) {
      const std::uint32_t a = c * 12 + i;
      g.edges.push_back({a, c * 12 + (i + 1) % 12});
      g.edges.push_back({a, c * 12 + (i + 5) % 12});
    }
  g.edges.push_back({0, 12});
  g.edges.push_back({12, 24});
  g.edges.push_back({24, 0});
  testkit::TestNodeProp score{"score", store::schema::PropType::of(store::schema::PropType::Kind::F64), {}, {}};
  for (std::uint32_t i = 0; i < g.n; ++i) score.cells.push_back(store::props::PropValue::f64(0.5 * i));
  g.node_props.push_back(score);
  if (platform) {
    std::vector<std::optional<std::string>> names;
    for (std::uint32_t i = 0; i < g.n; ++i) names.emplace_back(i < 12 ? "Eastwind TV" : i < 24 ? "Reddit" : "Mastodon");
    testkit::TestNodeProp p = testkit::label_prop(names);
    p.name = "platform";
    g.node_props.push_back(std::move(p));
  }
  const fs::path dest = dir / "groups.zorva";
  auto ds = testkit::build_graph(dest, g);
  if (!ds) return dest;
  std::vector<std::array<float, 2>> pos;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    const double a = 6.2831853 * (i % 12) / 12.0;
    pos.push_back({static_cast<float>(30.0 * (i / 12) + 5 * std::cos(a)), static_cast<float>(5 * std::sin(a))});
  }
  auto slot = layout::slot::from_positions(*ds, pos, "test", "test");
  EXPECT_TRUE(slot);
  if (slot) {
    EXPECT_TRUE(layout::slot::save(*ds, *slot));
  }
  analysis::registry::RunRequest request;
  request.analysis = "leiden";
  auto run = analysis::registry::prepare_run(ds, request, analysis::progress::JobHandle::make("leiden"),
                                            budget::MemoryBudget::make_default());
  EXPECT_TRUE(run) << (run ? "" : run.error().text());
  return dest;
}

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (home_ / "data").string());
    env_.set("XDG_STATE_HOME", (home_ / "state").string());
    env_.set("ZORVA_LOCK_DIR", (home_ / "locks").string());
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {1280.0f, 900.0f};
    io.DeltaTime = 1.0f / 60.0f;
    kit_ = std::make_unique<kit::Kit>(kit::Fonts::add_to(*io.Fonts, 1.0f));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    kit::bind(kit_.get());
    kit_->probe = &probe_;
    install_color_popup(*kit_);
    io.MousePos = {-100.0f, -100.0f};
    state_ = ws::make_window_state();
    state_->canvas_size = state_->visible_size = {800.0f, 600.0f};
  }
  void TearDown() override {
    state_.reset();
    kit::bind(nullptr);
    ImGui::DestroyContext(ctx_);
  }

  // Opens the bundle, colours the view by its partition and lets every job finish.
  void open_colored() {
    ws::open_dataset(*state_, {leiden_bundle(dir_.path()), 0});
    settle();
    ASSERT_TRUE(state_->view) << (state_->notices.empty() ? "" : state_->notices.back().text);
    auto r = ws::apply(*state_, script::cmd::Color{"analysis:leiden"});
    ASSERT_TRUE(r) << r.error();
    settle();
  }
  // Ticks until no job runs, no packet or label read is on its way and nothing arrives.
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int quiet = 0; quiet < 3;) {
      const bool any = ws::tick(*state_);
      const bool busy = workbench::jobs::any_running(state_->jobs) || state_->job_rx.pending() != 0 ||
                        state_->packets_in_flight->load() != 0 || state_->labels_in_flight->load() != 0;
      quiet = any || busy ? 0 : quiet + 1;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the window did not settle";
        return;
      }
      if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // One toolkit frame with `body` inside a 480 x 880 window at the origin.
  ImDrawList* frame(const std::function<void()>& body) {
    probe_.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize({480.0f, 880.0f});
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    last_ = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
    return last_;
  }
  // Frames (settling the jobs in between) until `done` holds.
  void frames_until(const std::function<void()>& body, const std::function<bool()>& done, int max = 200) {
    for (int i = 0; i < max && !done(); ++i) {
      frame(body);
      settle();
    }
    frame(body);
    ASSERT_TRUE(done());
  }
  void mouse(float x, float y) { ImGui::GetIO().MousePos = {x, y}; }
  void button(bool down) { ImGui::GetIO().MouseDown[0] = down; }
  // The rectangle of the kit widget labelled `label` in the last frame.
  std::optional<kit::Rect> find(std::string_view label) const {
    for (const auto& [l, r] : probe_)
      if (l == label) return r;
    return std::nullopt;
  }
  // Hover, press and release at `at`, a frame each.
  void click(ImVec2 at, const std::function<void()>& body) {
    mouse(at.x, at.y);
    frame(body);
    button(true);
    frame(body);
    button(false);
    frame(body);
  }
  // The bounding box of the vertices in exactly this colour below `min_y`; empty when none.
  static geometry::Rect box_of(const ImDrawData* data, ImU32 color, float min_y = 0.0f) {
    geometry::Rect b{1e9f, 1e9f, -1e9f, -1e9f};
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if (v.col == color && v.pos.y >= min_y) b = {std::min(b.min_x, v.pos.x), std::min(b.min_y, v.pos.y), std::max(b.max_x, v.pos.x), std::max(b.max_y, v.pos.y)};
    return b;
  }
  static int vertices_of(const ImDrawData* data, ImU32 color) {
    int n = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) n += v.col == color;
    return n;
  }

  testkit::EnvGuard env_;
  testkit::TempDir home_{"zorva-views-home"};
  testkit::TempDir dir_{"zorva-views"};
  ImGuiContext* ctx_ = nullptr;
  std::unique_ptr<kit::Kit> kit_;
  std::unique_ptr<ws::WindowState> state_;
  ImDrawList* last_ = nullptr;
  std::vector<std::pair<std::string, kit::Rect>> probe_;
};

}  // namespace zorva::app::views::testing
