// Import dialog frames, drawn headless (a toolkit context with a built font atlas, no GPU),
// with tables and files of 10, 1,000, 70,000 and 200,000 columns.
//
// Goal: every frame of the dialog under 50 ms whatever the column count, its cost not
// growing with the columns beyond what is linear and cheap. Measured: a frame with the
// property list (or the first rows of an edge list) collapsed, expanded, and expanded while
// the inputs scroll to another depth each frame; the frame in which the tables' or the
// file's answer arrives, and the tables' answer when they are probed again (other null
// tokens); the frame in which the property list opens; a frame with the node
// ID drop-down open. The tables: a node table `id,c0…` of 5 rows beside a 3-row edge list.
// The single files: an edge list `source,target,e0…` of 3 rows, a GraphML file with that
// many node attributes.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "import/dialog.h"
#include "import/inputs.h"
#include "kit_headless.h"
#include "ui/window_ui.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"

namespace {

namespace fs = std::filesystem;
namespace ws = zorva::workbench::state;
namespace dialog = zorva::app::import_dialog;
using zorva::app::testing::Headless;

enum class Input { Tables, EdgeList, GraphMl };
enum class Mode { Collapsed, Expanded, Scrolled };

const fs::path& folder() {
  static const zorva::testkit::TempDir dir{"zorva-import-dialog-bench"};
  return dir.path();
}

fs::path write_input(Input input, int columns) {
  const fs::path p = folder() / (std::to_string(static_cast<int>(input)) + "-" + std::to_string(columns) +
                                 (input == Input::GraphMl ? ".graphml" : ".csv"));
  if (fs::exists(p)) return p;
  std::ofstream out(p);
  if (input == Input::GraphMl) {
    out << R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns">)";
    for (int c = 0; c < columns; ++c) out << R"(<key id="k)" << c << R"(" for="node" attr.name="a)" << c << R"(" attr.type="int"/>)";
    out << R"(<graph edgedefault="directed"><node id="n1">)";
    for (int c = 0; c < columns; ++c) out << R"(<data key="k)" << c << R"(">)" << c % 10 << "</data>";
    out << R"(</node><node id="n2"/><node id="n3"/><edge source="n1" target="n2"/><edge source="n2" target="n3"/>)"
        << "</graph></graphml>\n";
    return p;
  }
  const bool edges = input == Input::EdgeList;
  out << (edges ? "source,target" : "id");
  for (int c = 0; c < columns; ++c) out << (edges ? ",e" : ",c") << c;
  for (int r = 1; r <= (edges ? 3 : 5); ++r) {
    out << '\n' << r;
    if (edges) out << ',' << r % 3 + 1;
    for (int c = 0; c < columns; ++c) out << ',' << (c + r) % 10;
  }
  out << '\n';
  return p;
}

// A window state, the dialog's and the toolkit's, with one input read.
struct Dialog {
  Dialog() {
    for (const char* var : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "ZORVA_LOCK_DIR"})
      setenv(var, (folder() / "home" / var).c_str(), 1);
    state = ws::make_window_state();
    ui.import_open = true;
  }
  dialog::State& d() { return ui.import_dialog; }
  void frame() {
    h.frame([this] {
      dialog::poll(d());
      dialog::draw(*state, ui);
    });
  }
  // Chooses the input, and runs the jobs that read it; the frame that takes the answer is left to the caller.
  void choose(Input input, int columns) {
    d() = dialog::State{};
    if (input == Input::Tables) {
      dialog::add_table(d(), write_input(input, columns), false);
      static const fs::path edges = [] {
        const fs::path p = folder() / "links.csv";
        std::ofstream(p) << "source,target\n1,2\n2,3\n3,1\n";
        return p;
      }();
      dialog::add_table(d(), edges, true);
    } else {
      dialog::set_source_file(d(), write_input(input, columns));
    }
    dialog::start_waiting(d(), ws::jobs_area(*state).jobs);
    for (const auto& p : d().pending) p->answer.wait();
  }
  void read(Input input, int columns) {
    choose(input, columns);
    while (dialog::busy(d())) {
      frame();
      ws::tick(*state);
    }
    frame();
    frame();
  }
  // Presses and releases on the header: the release frame opens it and draws what it holds.
  void press_header(std::string_view title, benchmark::State* timed) {
    h.move(h.centre_of(title));
    frame();
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    if (timed) timed->ResumeTiming();
    frame();
    if (timed) timed->PauseTiming();
    h.move({-100.0f, -100.0f});
  }
  // The dialog's scrolling inputs, to `part` of their depth.
  void scroll_to(float part) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("/inputs_") != std::string_view::npos) ImGui::SetScrollY(w, part * w->ScrollMax.y);
  }

  std::unique_ptr<ws::WindowState> state;
  zorva::app::ui::WindowUi ui;
  Headless h{{1000.0f, 740.0f}};
};

// One dialog at a time, kept while the benchmarks run over the same input.
Dialog& dialog_with(Input input, int columns) {
  static std::unique_ptr<Dialog> held;
  static std::pair<Input, int> key{};
  if (!held || key != std::pair{input, columns}) {
    held.reset();
    held = std::make_unique<Dialog>();
    held->read(input, columns);
    key = {input, columns};
  }
  held->h.enter();
  return *held;
}

std::string_view list_title(Input input) { return input == Input::Tables ? "node properties" : "first rows"; }

void frames(benchmark::State& state, Input input) {
  const int columns = static_cast<int>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  Dialog& g = dialog_with(input, columns);
  // The list's header toggles on each press: a fresh dialog for each mode.
  g.read(input, columns);
  if (mode != Mode::Collapsed && input != Input::GraphMl) g.press_header(list_title(input), nullptr);
  int n = 0;
  for (auto _ : state) {
    if (mode == Mode::Scrolled) g.scroll_to(static_cast<float>(n++ % 16 + 1) / 17.0f);
    g.frame();
  }
  state.counters["columns"] = columns;
}

void BM_TablesFrame(benchmark::State& state) { frames(state, Input::Tables); }
void BM_EdgeListFrame(benchmark::State& state) { frames(state, Input::EdgeList); }
void BM_GraphMlFrame(benchmark::State& state) { frames(state, Input::GraphMl); }

// The frame that takes the answer of the read (the tables' probes or the file's preview).
void answer_frame(benchmark::State& state, Input input) {
  const int columns = static_cast<int>(state.range(0));
  Dialog& g = dialog_with(input, columns);
  for (auto _ : state) {
    state.PauseTiming();
    g.choose(input, columns);
    state.ResumeTiming();
    g.frame();
  }
}

void BM_TablesAnswerFrame(benchmark::State& state) { answer_frame(state, Input::Tables); }
void BM_EdgeListAnswerFrame(benchmark::State& state) { answer_frame(state, Input::EdgeList); }
void BM_GraphMlAnswerFrame(benchmark::State& state) { answer_frame(state, Input::GraphMl); }

// The frame that takes the answer of the tables probed again with other null tokens: the
// rows keep the types the user chose, the others take the new proposals.
void BM_TablesReprobeAnswerFrame(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  Dialog& g = dialog_with(Input::Tables, columns);
  for (auto _ : state) {
    state.PauseTiming();
    g.d().tables.null_tokens = g.d().tables.null_tokens.empty() ? "NA" : "";
    dialog::reprobe_tables(g.d());
    dialog::start_waiting(g.d(), ws::jobs_area(*g.state).jobs);
    for (const auto& p : g.d().pending) p->answer.wait();
    state.ResumeTiming();
    g.frame();
  }
}

// The frame in which "node properties" opens, once the tables are read.
void BM_TablesListOpens(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  Dialog& g = dialog_with(Input::Tables, columns);
  for (auto _ : state) {
    state.PauseTiming();
    g.read(Input::Tables, columns);
    g.press_header("node properties", &state);
    state.ResumeTiming();
  }
}

// A frame with the node ID column's drop-down open over the node table's columns.
void BM_TablesRoleListOpen(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  Dialog& g = dialog_with(Input::Tables, columns);
  g.read(Input::Tables, columns);
  g.press_header("node ID column", nullptr);
  g.frame();
  for (auto _ : state) g.frame();
}

void widths(benchmark::internal::Benchmark* b) {
  for (const int columns : {10, 1'000, 70'000, 200'000}) b->Arg(columns);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void widths_and_modes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10, 1'000, 70'000, 200'000}, {0, 1, 2}})->ArgNames({"columns", "collapsed0_expanded1_scrolled2"});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_TablesFrame)->Apply(widths_and_modes);
BENCHMARK(BM_EdgeListFrame)->Apply(widths_and_modes);
BENCHMARK(BM_GraphMlFrame)->ArgsProduct({{10, 1'000, 70'000, 200'000}, {0, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablesAnswerFrame)->Apply(widths)->Iterations(5);
BENCHMARK(BM_EdgeListAnswerFrame)->Apply(widths)->Iterations(5);
BENCHMARK(BM_GraphMlAnswerFrame)->Apply(widths)->Iterations(5);
BENCHMARK(BM_TablesReprobeAnswerFrame)->Apply(widths)->Iterations(3);
BENCHMARK(BM_TablesListOpens)->Apply(widths)->Iterations(5);
BENCHMARK(BM_TablesRoleListOpen)->Apply(widths);

}  // namespace

BENCHMARK_MAIN();
