// Inspector frames, drawn headless (a toolkit context with a built font atlas, no GPU), with
// one node of a 200-node bundle selected whose nodes have 1,000 or 8,000 properties each.
//
// Goal: once the node is selected a frame costs what the pane shows, not what the node
// holds: 8x the properties costs a frame about the same, and at most about 10x. Measured: a
// frame while the pointer moves over the pane, the same with the pane scrolled to another
// depth each frame, and the frame that takes the selection (it reads the node's row once,
// so it grows with the properties). Beside them, for comparison, a frame of the Style and
// the Filter tab, which list every property as a source or a field.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "inspect/inspector.h"
#include "panels/filter.h"
#include "window/controls_host.h"
#include "kit_headless.h"
#include "ui/pane_memory.h"
#include "zorva/store/schema.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"

namespace {

namespace fs = std::filesystem;
namespace ws = zorva::workbench::state;
using zorva::app::testing::Headless;

constexpr std::uint32_t kNodes = 200;

const fs::path& folder() {
  static const zorva::testkit::TempDir dir{"zorva-inspector-bench"};
  return dir.path();
}

fs::path bundle(int properties) {
  namespace sc = zorva::store::schema;
  using zorva::store::props::PropValue;
  const fs::path p = folder() / ("wide-" + std::to_string(properties) + ".zorva");
  if (fs::exists(p)) return p;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 1; i < kNodes; ++i) edges.emplace_back(i - 1, i);
  auto g = zorva::testkit::plain(kNodes, true, edges);
  for (int c = 0; c < properties; ++c) {
    zorva::testkit::TestNodeProp prop{"p" + std::to_string(c), sc::PropType::of(sc::PropType::Kind::I64), {}, {}};
    for (std::uint32_t v = 0; v < kNodes; ++v) prop.cells.push_back(PropValue::i64(static_cast<std::int64_t>(v) * c));
    g.node_props.push_back(std::move(prop));
  }
  if (!zorva::testkit::build_graph(p, g)) std::abort();
  return p;
}

// A window with the bundle open and node 1 selected, and the inspector's memory.
struct Pane {
  explicit Pane(int properties) {
    for (const char* var : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "ZORVA_LOCK_DIR"})
      setenv(var, (folder() / "home" / var).c_str(), 1);
    state = ws::make_window_state();
    ws::open_dataset(*state, {bundle(properties), 0});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!state->view || zorva::workbench::jobs::any_running(state->jobs)) && std::chrono::steady_clock::now() < until) {
      ws::tick(*state);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!state->view) std::abort();
    (void)ws::apply(*state, ws::select_node(*state, 1));
    ws::tick(*state);
    frame();
    // What is timed is the node's pane: its first property row is drawn.
    if (!h.has("p0")) {
      std::fputs("the inspector does not show the selected node's properties\n", stderr);
      std::abort();
    }
  }
  void frame() {
    h.frame([this] { zorva::app::inspect::inspector(*state, memory); });
  }

  std::unique_ptr<ws::WindowState> state;
  zorva::app::inspect::InspectorMemory memory;
  Headless h{{320.0f, 1000.0f}};
};

// One pane at a time (one toolkit context), kept while the benchmarks run over the same bundle.
Pane& pane(int properties) {
  static std::unique_ptr<Pane> held;
  static int shown = 0;
  if (!held || shown != properties) {
    held.reset();
    held = std::make_unique<Pane>(properties);
    shown = properties;
  }
  held->h.enter();
  return *held;
}

// The panel window the inspector draws in, scrolled to `part` of its depth.
void scroll_to(float part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->ScrollMax.y > 0.0f) ImGui::SetScrollY(w, part * w->ScrollMax.y);
}

void BM_InspectorFrame(benchmark::State& state) {
  const int properties = static_cast<int>(state.range(0));
  const bool scrolled = state.range(1) != 0;
  Pane& p = pane(properties);
  p.frame();
  int n = 0;
  for (auto _ : state) {
    p.h.move({20.0f + static_cast<float>(n % 200), 300.0f});
    if (scrolled) scroll_to(static_cast<float>(n % 16 + 1) / 17.0f);
    ++n;
    p.frame();
  }
  state.counters["properties"] = properties;
}

void BM_InspectorSelectionFrame(benchmark::State& state) {
  const int properties = static_cast<int>(state.range(0));
  Pane& p = pane(properties);
  for (auto _ : state) {
    state.PauseTiming();
    p.memory = {};
    state.ResumeTiming();
    p.frame();
  }
  state.counters["properties"] = properties;
}

void BM_StyleTabFrame(benchmark::State& state) {
  Pane& p = pane(static_cast<int>(state.range(0)));
  zorva::app::ui::StyleMemory memory;
  for (auto _ : state) p.h.frame([&] { zorva::app::ui::style_tab(*p.state, memory); });
}
void BM_FilterTabFrame(benchmark::State& state) {
  Pane& p = pane(static_cast<int>(state.range(0)));
  for (auto _ : state) p.h.frame([&] { zorva::app::panels::filter_tab(*p.state); });
}
BENCHMARK(BM_StyleTabFrame)->Arg(1'000)->Arg(8'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterTabFrame)->Arg(1'000)->Arg(8'000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_InspectorFrame)->ArgsProduct({{1'000, 8'000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectorSelectionFrame)->Arg(1'000)->Arg(8'000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
