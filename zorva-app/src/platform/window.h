#pragma once
// The window and its events: every call into the windowing library (GLFW on X11) and
// the interface toolkit's window-input back end lives behind this header.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::app::platform {

// What happened to the window since the last take_events().
struct WindowEvents {
  bool close_requested = false;
  bool resized = false;
  std::optional<bool> occluded;  // set when minimising changed
  bool redraw = false;           // exposed, or input the interface should see
  std::vector<std::string> dropped;  // paths of files dropped on the window, in drop order
  // SIGTERM or SIGINT asked the program to end (the signal's number), or the window was
  // destroyed from outside: either way the window closes as Quit does, without asking.
  int terminate_signal = 0;
  bool lost = false;
};

struct MonitorInfo {
  std::uint32_t width = 0, height = 0;  // physical pixels
  float scale = 1.0f;
};

class Window {
 public:
  // Opens the display connection; fails without one.
  static Result<void, std::string> init_display();
  // The primary monitor, when one can be read.
  static std::optional<MonitorInfo> primary_monitor();
  // Instance extensions the GPU API needs to draw in windows.
  static std::vector<std::string> surface_extensions();
  // An invisible window of `width` × `height` logical units, without a client API.
  static Result<Window, std::string> create(const std::string& title, std::uint32_t width, std::uint32_t height);

  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  ~Window();

  // The native surface for the GPU API's instance (0 when it cannot be made).
  std::uint64_t make_surface(void* vk_instance) const;
  std::array<std::uint32_t, 2> framebuffer_size() const;
  float content_scale() const;
  void show() const;
  // Whether the window has the keyboard focus of the desktop.
  bool focused() const;

  // Installs the toolkit's input back end on the window (the toolkit's context exists).
  void attach_ui() const;
  void ui_new_frame() const;
  // Holds Ctrl and the letter key down for the next toolkit frame, as typed shortcuts do
  // (the Edit menu's cut, copy, paste and select all reach the focused field this way);
  // release_shortcuts lets them go before the frame after.
  void press_shortcut(char letter) const;
  void release_shortcuts() const;
  void detach_ui() const;

  // Blocks until an event arrives, or until `deadline`; returns at once when `poll`.
  void wait(bool poll, std::optional<std::chrono::steady_clock::time_point> deadline) const;
  WindowEvents take_events() const;
  // A round trip to the display, then the events it delivered: input the server took before
  // the call is in the queue afterwards.
  void sync() const;
  // Whether no input waits for a frame and nothing is left to take.
  bool quiet() const;
  // The input that reached the window so far, after a round trip to the display (sync), and
  // how much of it frames have taken (InputQueue's counts).
  std::uint64_t input_arrived() const;
  std::uint64_t input_taken() const;
  // The window's X identifier.
  std::uint64_t x_id() const;

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Ends the display connection; every window must be gone.
void terminate_display();

// SIGTERM and SIGINT end the program through the window's normal shutdown (agent access
// stopped and its files removed, the session log closed) instead of killing it on the
// spot; a second one while that runs ends the process at once. Installed once, early.
void install_termination_signals();

// What must still happen when the connection to the display itself is lost (agent access
// stopped and its files removed, the session log closed): the windowing library cannot
// go on, so the process then ends with status 1 without the rest of the normal shutdown.
void on_display_lost(std::function<void()> teardown);

}  // namespace zorva::app::platform
