#pragma once
// Test support of the workbench: small bundles with a stored layout, a window whose
// per-user folders live in a temporary folder, and the frame loop run from code until the
// window settles (the tick, packet requests and uploads into a recording canvas).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::testing {

namespace fs = std::filesystem;
using testkit::TestGraph;
using state::WindowState;

// Stores positions as a layout slot of the bundle (and makes it active).
inline void save_slot(const store::dataset::Dataset& ds, const std::string& name,
                      std::vector<std::array<float, 2>> positions) {
  auto r = layout::slot::from_positions(ds, std::move(positions), name, "test");
  ASSERT_TRUE(r) << r.error().text();
  auto saved = layout::slot::save(ds, *r);
  ASSERT_TRUE(saved) << saved.error().text();
}

// Node i on a circle of radius 10 (a spiral for larger graphs), so every node has its own
// place.
inline std::vector<std::array<float, 2>> circle_positions(std::uint32_t n) {
  std::vector<std::array<float, 2>> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = 2.399963 * i, r = 10.0 + 0.01 * i;
    out.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
  }
  return out;
}

// What the canvas received, in order.
class RecordingCanvas : public state::CanvasUploads {
 public:
  std::vector<std::string> calls;
  std::size_t draw_count = 0;
  std::vector<std::uint32_t> overlay_nodes, selected_nodes;
  void positions(std::span<const geometry::Position>, std::uint64_t) override { calls.push_back("positions"); }
  void inverse_out_degrees(std::span<const float>) override { calls.push_back("inverse_out_degrees"); }
  void colors(const render::scene::Scene&) override { calls.push_back("colors"); }
  void draw_list(std::span<const std::uint32_t> nodes) override {
    calls.push_back("draw_list");
    draw_count = nodes.size();
  }
  void packet(const render::scene::Packet&, std::span<const std::uint32_t>, std::span<const std::uint32_t>) override {
    calls.push_back("packet");
  }
  void overlay(std::span<const std::uint32_t> nodes, std::span<const std::pair<std::uint32_t, std::uint32_t>>,
               std::span<const std::uint32_t> selected) override {
    calls.push_back("overlay");
    overlay_nodes.assign(nodes.begin(), nodes.end());
    selected_nodes.assign(selected.begin(), selected.end());
  }
};

// A window with its preferences in a private folder.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (home_ / "data").string());
    env_.set("XDG_STATE_HOME", (home_ / "state").string());
    env_.set("ZORVA_LOCK_DIR", (home_ / "locks").string());
    state_ = state::make_window_state();
    state_->canvas_size = state_->visible_size = {800.0f, 600.0f};
  }
  void TearDown() override { state_.reset(); }

  // Puts a stand-in curl in DIR first on PATH: each run adds a line to DIR/curl.runs and
  // prints DIR/curl.feed, the update feed it serves.
  void stand_in_curl(const fs::path& dir) {
    const fs::path curl = dir / "curl";
    testkit::write_text(curl, "#!/bin/sh\necho run >> \"$0.runs\"\ncat \"$0.feed\"\n");
    ::chmod(curl.c_str(), 0755);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // One frame: the tick, a packet request and the uploads.
  bool frame() {
    const bool any = state::tick(*state_);
    state::request_packet(*state_);
    state::install_packet(*state_, canvas_);
    return any;
  }
  // Runs frames until no job runs, no packet is being built and nothing arrives.
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int quiet = 0; quiet < 3;) {
      const bool any = frame();
      const bool busy = jobs::any_running(state_->jobs) || state_->packets_in_flight->load() != 0 ||
                        state_->labels_in_flight->load() != 0 || state_->job_rx.pending() != 0;
      quiet = any || busy ? 0 : quiet + 1;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the window did not settle";
        return;
      }
      if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Opens a bundle and settles.
  void open(const fs::path& bundle) {
    state::open_dataset(*state_, {bundle, 0});
    settle();
    ASSERT_TRUE(state_->view) << (state_->notices.empty() ? "" : state_->notices.back().text);
  }
  // Runs every queued script command, settling between them.
  void run_queue() {
    for (int i = 0; i < 100000 && !state_->command_queue.empty(); ++i) {
      settle();
      if (!state::run_queued_commands(*state_)) {
        settle();
        if (!state::run_queued_commands(*state_) && !state_->command_queue.empty()) {
          ADD_FAILURE() << "the queue does not run";
          return;
        }
      }
    }
    settle();
  }
  // Queues the script (answering Run when it writes files) and runs it; the first error
  // notice it caused, if any.
  std::string run(const std::string& text) {
    const auto notices = state_->notices.size();
    EXPECT_TRUE(state::run_script_text(*state_, text)) << text;
    if (state_->script_confirmation) state::answer_script_confirmation(*state_, true);
    run_queue();
    for (std::size_t i = notices; i < state_->notices.size(); ++i)
      if (state_->notices[i].is_error) return state_->notices[i].text;
    return "";
  }
  // A small bundle with a stored layout "test": 40 nodes in two rings, node i labelled
  // "n{i}", with a number property "score" (i) and text property "city".
  fs::path small_bundle(std::string name = "small.zorva", bool times = false) {
    TestGraph g;
    g.n = 40;
    for (std::uint32_t i = 0; i < g.n; ++i) {
      g.edges.push_back({i, (i + 1) % g.n});
      if (i % 5 == 0) g.edges.push_back({i, (i + 7) % g.n});
    }
    if (times) {
      g.times = true;
      for (std::size_t e = 0; e < g.edges.size(); ++e) g.edges[e].start = static_cast<std::int64_t>(1000 * (e + 1));
    }
    std::vector<std::optional<std::string>> labels;
    for (std::uint32_t i = 0; i < g.n; ++i) labels.push_back("n" + std::to_string(i));
    g.node_props.push_back(testkit::label_prop(labels));
    testkit::TestNodeProp score{"score",
                                          store::schema::PropType::of(store::schema::PropType::Kind::F64), {}, {}};
    for (std::uint32_t i = 0; i < g.n; ++i) score.cells.push_back(store::props::PropValue::f64(i));
    g.node_props.push_back(score);
    const fs::path dest = dir_ / name;
    auto ds = testkit::build_graph(dest, g);
    if (!ds) return dest;
    save_slot(*ds, "test", circle_positions(g.n));
    return dest;
  }

  testkit::EnvGuard env_;
  testkit::TempDir home_{"zorva-workbench-home"};
  testkit::TempDir dir_{"zorva-workbench"};
  std::unique_ptr<WindowState> state_;
  RecordingCanvas canvas_;
};

}  // namespace zorva::workbench::testing
