#pragma once
// The workbench's shell: the record the event loop hands to its handlers, the handlers,
// the frame and the automation capture.
//
// The folders of src/ stand in layers; a folder includes its own layer's and lower ones only:
//   1. kit/: the toolkit and its style.
//   2. brand/, painter/ (the GPU painter and its pictures), platform/ (the window, the
//      chooser, crash reports and the desktop; it draws the brand's icon).
//   3. ui/: the window's memory (WindowUi and what it keeps for each area) and the small
//      parts every area draws with: formats, the camera's mapping, the menu table, chrome.
//   4. the areas, each including only those listed before it: views, lens, import, updates,
//      agent, panels, inspect, shell, render, welcome, tour. An area that needs a later one
//      gets a callback or leaves a request in WindowUi.
//   5. window/: the composers that lay the areas out and perform the menus' actions.
//   6. app.cpp, args, image_export: the program.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::store::output {
class Output;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::render::style {
struct Camera;
}
namespace zorva::gpu::platform {
class Buffer;
class Queue;
enum class TextureFormat : std::uint8_t;
}  // namespace zorva::gpu::platform

namespace zorva::app {
namespace agent {
struct Access;
}
namespace ui {
struct WindowUi;
}

using Clock = std::chrono::steady_clock;

struct Graphics;

// When the window draws again on its own: a frame that input or a change asked for is
// followed by one more (what the frame applied after drawing shows there), and then by
// frames while each still changes the picture, at most `kChain` of them. An unchanged frame
// ends it: the idle window draws nothing.
struct Settle {
  static constexpr int kChain = 30;
  void stirred() {
    after = true;
    chain = 0;
  }
  // After a frame, whether it `changed` the picture: whether another frame is due.
  bool next(bool changed);
  bool after = false;
  int chain = 0;
};

// A driver's question, in tests: it writes a token into the file ZORVA_TEST_SETTLE names after
// sending its input, and the window, once it has taken the input the display had by then,
// drawn a frame begun after that and has nothing left to do (no input, no redraw asked for,
// no work in flight), answers with "settled: TOKEN" in the state dump.
struct SettleAsk {
  std::string asked;  // seen, not answered yet
  std::string answered;
  bool drawn = false;  // a frame began after it was asked
  bool held_only = false;  // the last frame asked for the next only because a button is held
  bool moving_only = false;  // the next frame is due only because a moving picture asked for it
};

struct App {
  App();
  App(App&&) noexcept;
  ~App();

  // Present together from the first resume on.
  std::unique_ptr<Graphics> graphics;
  std::unique_ptr<workbench::state::WindowState> state;
  std::unique_ptr<agent::Access> agent;  // agent access: the control service and the writer lock
  std::unique_ptr<ui::WindowUi> ui;
  // Files dropped on the window since the last frame, in drop order.
  std::vector<std::filesystem::path> dropped;
  std::optional<std::filesystem::path> open_path;
  std::optional<std::filesystem::path> screenshot_path;
  // Where the automation's capture and state dump go (ZORVA_SCREENSHOT, ZORVA_STATE_OUT),
  // once the output check let them: written through the folders it held.
  std::shared_ptr<const store::output::Output> screenshot_out, state_out;
  // What ZORVA_TEST_DROP's file was when it was last taken: it is read again only once it
  // changed, and never removed.
  std::optional<std::array<std::uint64_t, 4>> drop_taken;
  // With it, the capture waits until this file exists (tests that drive the window first);
  // without ZORVA_SCREENSHOT_EXIT each appearance of the file gives a capture, and the file
  // is removed once the picture is written.
  std::optional<std::filesystem::path> screenshot_when;
  Clock::time_point screenshot_at;
  Clock::time_point last_frame;
  bool occluded = false;
  // The question shown while a close waits for the user (jobs still run).
  std::optional<std::string> quit_prompt;

  // The loop's controls.
  bool exit = false;
  int exit_status = 0;
  bool redraw = false;
  Settle settle;
  SettleAsk settle_ask;
  std::string state_dump;  // as last written to ZORVA_STATE_OUT; written again only when it changes
  std::uint64_t picture = 0;  // what the last frame showed, as a hash
  std::optional<Clock::time_point> wake_at;  // none: wait for the next event
};

// Quits at once when no job is active, else asks first.
void request_quit(App& app);
// Creates the window, the GPU device, the surface, the interface and the window state,
// then opens the path of the command line. False after a fatal failure (reported).
bool resumed(App& app);
// Handles what the window reported since the last call.
void window_events(App& app);
// The idle hook: close requests, GPU errors, the tick, queued commands, the next wake-up.
void about_to_wait(App& app);
// One frame, when the window and the state exist.
void frame(App& app);
// Runs the loop until it is told to end; gives the exit status.
int run(App& app);

// Whether a style whose colours count the visible area (top-k) is to be resolved again for
// the camera `now`: never resolved for an area, the zoom changed by more than a factor of 1.5
// either way, or the centre moved by more than a quarter of the canvas's larger side
// (physical pixels) at the zoom it was resolved for.
bool restyle_due(const std::optional<render::style::Camera>& resolved, const render::style::Camera& now,
                 const std::array<float, 2>& canvas_size);
// How much larger the nodes of a sparse layout are drawn: the square root of the packet
// region's screen area per node, over six node diameters (`node_px` points at
// `pixels_per_point`), within [1, 3.5]; 1 in overview or for a zero node size.
float sparse_boost(double region_width, double region_height, double packet_zoom, std::uint64_t nodes_in_region,
                   float node_px, float pixels_per_point, bool overview);
// Maps the read-back buffer (waiting for the device) and writes the PNG through the checked
// output; failures are skipped silently.
void write_screenshot(const gpu::platform::Queue& queue, const gpu::platform::Buffer& buffer, std::uint32_t width, std::uint32_t height,
                      std::uint32_t bytes_per_row, gpu::platform::TextureFormat format,
                      const store::output::Output& out);

}  // namespace zorva::app
