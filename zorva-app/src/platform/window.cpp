#include "platform/window.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "brand/brand.h"
#include "platform/input_queue.h"
#include "platform/support.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"

// From the windowing library's native interface; its header would bring Xlib's macros into
// every source batched with this one.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
extern "C" void* glfwGetX11Display(void);

namespace zorva::app::platform {

struct Window::Impl {
  GLFWwindow* window = nullptr;
  WindowEvents events;
  bool ui = false;
  InputQueue input{GLFW_PRESS, GLFW_RELEASE};  // waiting for the toolkit, oldest first
  // As the toolkit was last told: keys, buttons and the pointer.
  std::array<bool, GLFW_KEY_LAST + 1> down{};
  std::array<bool, GLFW_MOUSE_BUTTON_LAST + 1> buttons{};
  std::optional<std::array<double, 2>> pointer;
  std::vector<int> shortcut_keys;  // pressed by press_shortcut, released by the next frame
  ~Impl() {
    if (window) glfwDestroyWindow(window);
  }
};

namespace {

constexpr std::string_view kLog = "zorva_app::platform";

Window::Impl* impl_of(GLFWwindow* w) { return static_cast<Window::Impl*>(glfwGetWindowUserPointer(w)); }

// ---- the program asked to end --------------------------------------------------------------

std::atomic<int> g_terminate_signal{0};
int g_signal_pipe[2] = {-1, -1};
// The event loop may be woken only while the display connection is up.
std::mutex g_display_mutex;
bool g_display_up = false;

void on_terminate_signal(int sig) {
  const int saved = errno;
  // A second signal while the window closes ends the process at once.
  ::signal(sig, SIG_DFL);
  g_terminate_signal.store(sig);
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// Set once the event loop has taken the request to close.
std::mutex g_taken_mutex;
std::condition_variable g_taken_cv;
bool g_taken = false;
// A loop held by something that waits on the main thread (a file chooser, say) gets this
// long to take the request; then the signal ends the process as it would have by itself.
constexpr std::chrono::seconds kTakeWithin{10};

// Wakes the event loop once a signal has been noted; the handler itself may not call into
// the windowing library.
void signal_watcher() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    {
      std::lock_guard lock(g_display_mutex);
      if (g_display_up) glfwPostEmptyEvent();
    }
    std::unique_lock lock(g_taken_mutex);
    if (!g_taken_cv.wait_for(lock, kTakeWithin, [] { return g_taken; })) {
      const int sig = g_terminate_signal.load();
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
  }
}

// ---- the window destroyed from outside -----------------------------------------------------

// The start of Xlib's error event, as the error handler receives it.
struct XErrorView {
  int type;
  void* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};
using XErrorHandlerFn = int (*)(void*, XErrorView*);
using XSetErrorHandlerFn = XErrorHandlerFn (*)(XErrorHandlerFn);

constexpr unsigned char kBadWindow = 3;
constexpr unsigned char kBadDrawable = 9;

std::atomic<unsigned long> g_x_window{0};
std::atomic<bool> g_window_lost{false};

// Xlib's own handler prints the error and exits with status 1; the windowing library puts
// it back after each call it guards. Errors about our window mean it is gone; others are
// logged and the program goes on.
int on_x_error(void*, XErrorView* e) {
  const unsigned long ours = g_x_window.load();
  if (ours != 0 && e->resourceid == ours) {
    if (e->error_code == kBadWindow || e->error_code == kBadDrawable) g_window_lost.store(true);
    // The rest of its teardown asks about a window that is gone: nothing to report.
    if (g_window_lost.load()) return 0;
  }
  log::warn(kLog, "X error {} (request {}.{}) on resource {:#x}", e->error_code, e->request_code, e->minor_code,
            e->resourceid);
  return 0;
}

XSetErrorHandlerFn x_set_error_handler() {
  static const XSetErrorHandlerFn fn = [] {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    return x11 ? reinterpret_cast<XSetErrorHandlerFn>(::dlsym(x11, "XSetErrorHandler")) : nullptr;
  }();
  return fn;
}

using XSyncFn = int (*)(void*, int);
XSyncFn x_sync() {
  static const XSyncFn fn = [] {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    return x11 ? reinterpret_cast<XSyncFn>(::dlsym(x11, "XSync")) : nullptr;
  }();
  return fn;
}

// Cheap: a pointer swap in Xlib. Done around every wait for events.
void guard_x_errors() {
  if (auto set = x_set_error_handler()) set(&on_x_error);
}

// ---- the display lost -----------------------------------------------------------------------

std::function<void()>& display_lost_teardown() {
  static std::function<void()> teardown;
  return teardown;
}

// Xlib's own handler prints a line and ends the process with status 1, leaving the agent
// socket and discovery record behind; no call into the display can succeed any more, so
// only what needs no display is done before the same end.
int on_x_io_error(void*) {
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    log::error(kLog, "the connection to the display was lost; closing");
    if (auto& teardown = display_lost_teardown()) teardown();
  }
  std::_Exit(1);
}

void guard_x_io_errors() {
  using Handler = int (*)(void*);
  using Set = Handler (*)(Handler);
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (auto set = x11 ? reinterpret_cast<Set>(::dlsym(x11, "XSetIOErrorHandler")) : nullptr) set(&on_x_io_error);
}

std::string last_error() {
  const char* text = nullptr;
  const int code = glfwGetError(&text);
  if (code == GLFW_NO_ERROR) return "unknown window system error";
  return text ? std::string(text) : "window system error " + std::to_string(code);
}

// Every input event asks for a frame. With the toolkit attached, it waits in the queue for
// the frame that can take it.
Window::Impl* on_input(GLFWwindow* w) {
  auto* i = impl_of(w);
  if (!i) return nullptr;
  i->events.redraw = true;
  return i->ui ? i : nullptr;
}

bool is_modifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

void apply(Window::Impl& i, const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::Key:
      ImGui_ImplGlfw_KeyCallback(i.window, e.key, e.scancode, e.action, e.mods);
      if (e.key >= 0 && e.key <= GLFW_KEY_LAST && e.action != GLFW_REPEAT) i.down[e.key] = e.action == GLFW_PRESS;
      break;
    case InputEvent::Kind::Char:
      ImGui_ImplGlfw_CharCallback(i.window, e.codepoint);
      break;
    case InputEvent::Kind::Focus:
      ImGui_ImplGlfw_WindowFocusCallback(i.window, e.focused ? GLFW_TRUE : GLFW_FALSE);
      break;
    case InputEvent::Kind::Button:
      if (e.key >= 0 && e.key <= GLFW_MOUSE_BUTTON_LAST && e.action != GLFW_REPEAT)
        i.buttons[e.key] = e.action == GLFW_PRESS;
      break;
    case InputEvent::Kind::Move:
      i.pointer = {e.x, e.y};
      break;
    case InputEvent::Kind::Wheel:
      ImGui_ImplGlfw_ScrollCallback(i.window, e.x, e.y);
      break;
  }
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

Result<void, std::string> Window::init_display() {
  glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
  if (glfwInit() != GLFW_TRUE) return fail(last_error());
  {
    std::lock_guard lock(g_display_mutex);
    g_display_up = true;
  }
  guard_x_errors();
  guard_x_io_errors();
  if (glfwVulkanSupported() != GLFW_TRUE) return fail(std::string("the Vulkan loader cannot draw in windows"));
  return {};
}

void terminate_display() {
  {
    std::lock_guard lock(g_display_mutex);
    g_display_up = false;
  }
  glfwTerminate();
}

void on_display_lost(std::function<void()> teardown) { display_lost_teardown() = std::move(teardown); }

void install_termination_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // Without its watcher a signal keeps its usual effect and ends the window at once.
    if (auto started = threads::start_detached("signal-watcher", signal_watcher, [](std::string_view) {});
        !started) {
      log::error(kLog, "termination signals: {}", started.error().text());
      return;
    }
    for (int sig : {SIGTERM, SIGINT}) {
      struct sigaction sa {};
      sa.sa_handler = on_terminate_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

std::optional<MonitorInfo> Window::primary_monitor() {
  GLFWmonitor* m = glfwGetPrimaryMonitor();
  if (!m) return std::nullopt;
  const GLFWvidmode* mode = glfwGetVideoMode(m);
  if (!mode) return std::nullopt;
  MonitorInfo out;
  out.width = static_cast<std::uint32_t>(mode->width);
  out.height = static_cast<std::uint32_t>(mode->height);
  float sx = 1.0f, sy = 1.0f;
  glfwGetMonitorContentScale(m, &sx, &sy);
  out.scale = std::isfinite(sx) && sx > 0.0f ? sx : 1.0f;
  return out;
}

std::vector<std::string> Window::surface_extensions() {
  std::uint32_t n = 0;
  const char** names = glfwGetRequiredInstanceExtensions(&n);
  std::vector<std::string> out;
  for (std::uint32_t i = 0; names && i < n; ++i) out.emplace_back(names[i]);
  return out;
}

Result<Window, std::string> Window::create(const std::string& title, std::uint32_t width, std::uint32_t height) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  auto impl = std::make_unique<Impl>();
  impl->window = glfwCreateWindow(static_cast<int>(width), static_cast<int>(height), title.c_str(), nullptr, nullptr);
  if (!impl->window) return fail(last_error());
  GLFWwindow* w = impl->window;
  glfwSetWindowUserPointer(w, impl.get());
  g_x_window.store(glfwGetX11Window(w));
  guard_x_errors();
  {
    std::vector<std::uint8_t> icon = brand::window_icon(256);
    const GLFWimage image{256, 256, icon.data()};
    glfwSetWindowIcon(w, 1, &image);
  }
  glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
    glfwSetWindowShouldClose(win, GLFW_FALSE);  // the shell decides
    if (auto* i = impl_of(win)) i->events.close_requested = true;
  });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int, int) {
    if (auto* i = impl_of(win)) i->events.resized = true;
  });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow* win, int iconified) {
    if (auto* i = impl_of(win)) i->events.occluded = iconified == GLFW_TRUE;
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { on_input(win); });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
    if (auto* i = on_input(win)) i->input.push({.kind = InputEvent::Kind::Move, .x = x, .y = y});
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
    if (auto* i = on_input(win))
      i->input.push({.kind = InputEvent::Kind::Button, .key = button, .action = action});
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double x, double y) {
    if (auto* i = on_input(win)) i->input.push({.kind = InputEvent::Kind::Wheel, .x = x, .y = y});
  });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
    if (on_input(win)) ImGui_ImplGlfw_CursorEnterCallback(win, entered);
  });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
    if (auto* i = on_input(win))
      i->input.push({.kind = InputEvent::Kind::Key, .key = key, .scancode = scancode, .action = action, .mods = mods,
                    .editing = key >= GLFW_KEY_ESCAPE && !is_modifier(key), .modifier = is_modifier(key)});
  });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) {
    if (auto* i = on_input(win)) i->input.push({.kind = InputEvent::Kind::Char, .codepoint = c});
  });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
    if (auto* i = on_input(win)) i->input.push({.kind = InputEvent::Kind::Focus, .focused = focused == GLFW_TRUE});
  });
  glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
    auto* i = impl_of(win);
    if (!i) return;
    for (int k = 0; k < count; ++k)
      if (paths[k]) i->events.dropped.emplace_back(paths[k]);
    i->events.redraw = true;
  });
  return Window(std::move(impl));
}

std::uint64_t Window::make_surface(void* vk_instance) const {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (glfwCreateWindowSurface(static_cast<VkInstance>(vk_instance), impl_->window, nullptr, &surface) != VK_SUCCESS)
    return 0;
  return reinterpret_cast<std::uint64_t>(surface);
}

std::array<std::uint32_t, 2> Window::framebuffer_size() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(impl_->window, &w, &h);
  // A window that is gone answers with whatever the failed request left.
  if (g_window_lost.load()) w = h = 1;
  return {static_cast<std::uint32_t>(std::max(w, 1)), static_cast<std::uint32_t>(std::max(h, 1))};
}

float Window::content_scale() const {
  float sx = 1.0f, sy = 1.0f;
  glfwGetWindowContentScale(impl_->window, &sx, &sy);
  return std::isfinite(sx) && sx > 0.0f ? sx : 1.0f;
}

void Window::show() const { glfwShowWindow(impl_->window); }

bool Window::focused() const { return glfwGetWindowAttrib(impl_->window, GLFW_FOCUSED) == GLFW_TRUE; }

void Window::attach_ui() const {
  ImGui_ImplGlfw_InitForVulkan(impl_->window, false);  // our callbacks feed it
  // Every copy of the window takes this one road: the window serves the text itself at once,
  // so a paste in it never waits, and the clipboard program is handed it in the background,
  // so it outlives the window.
  ImGui::GetIO().SetClipboardTextFn = [](void* window, const char* text) {
    glfwSetClipboardString(static_cast<GLFWwindow*>(window), text);
    support::copy_to_clipboard(text);
  };
  impl_->ui = true;
}

void Window::ui_new_frame() const {
  Impl& i = *impl_;
  for (const InputEvent& e : i.input.take_frame()) apply(i, e);
  if (i.input.pending()) i.events.redraw = true;
  ImGuiIO& io = ImGui::GetIO();
  if (!i.shortcut_keys.empty()) {
    for (int key : i.shortcut_keys) io.KeysDown[key] = true;
    io.KeyCtrl = true;
  }
  // The back end reads the pointer as it is now; the toolkit gets it as the queue has come.
  ImGui_ImplGlfw_NewFrame();
  // The back end's size queries of a window destroyed from outside fail (which marks it
  // lost) and leave garbage; the last frame before closing draws nothing.
  if (g_window_lost.load()) {
    io.DisplaySize = ImVec2(0.0f, 0.0f);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  }
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown) && b <= GLFW_MOUSE_BUTTON_LAST; ++b) io.MouseDown[b] = i.buttons[b];
  if (i.pointer && ImGui::IsMousePosValid(&io.MousePos))
    io.MousePos = ImVec2(static_cast<float>((*i.pointer)[0]), static_cast<float>((*i.pointer)[1]));
}

void Window::press_shortcut(char letter) const {
  if (letter < 'A' || letter > 'Z') return;
  ImGuiIO& io = ImGui::GetIO();
  const int key = GLFW_KEY_A + (letter - 'A');
  io.KeysDown[key] = true;
  io.KeyCtrl = true;
  impl_->shortcut_keys.push_back(key);
}

void Window::release_shortcuts() const {
  if (impl_->shortcut_keys.empty()) return;
  ImGuiIO& io = ImGui::GetIO();
  for (int key : std::exchange(impl_->shortcut_keys, {})) io.KeysDown[key] = impl_->down[key];
  io.KeyCtrl = impl_->down[GLFW_KEY_LEFT_CONTROL] || impl_->down[GLFW_KEY_RIGHT_CONTROL];
}

void Window::detach_ui() const {
  if (!impl_->ui) return;
  ImGui_ImplGlfw_Shutdown();
  impl_->ui = false;
  impl_->input.clear();
}

void Window::wait(bool poll, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  guard_x_errors();
  // A signal that came before the wait began must not wait for the next event.
  if (g_terminate_signal.load() != 0 || g_window_lost.load()) poll = true;
  if (poll || impl_->input.pending()) {
    glfwPollEvents();
  } else if (deadline) {
    const double s = std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count();
    if (s > 0.0)
      glfwWaitEventsTimeout(s);
    else
      glfwPollEvents();
  } else {
    glfwWaitEvents();
  }
}

void Window::sync() const {
  guard_x_errors();
  if (auto fn = x_sync(); fn && glfwGetX11Display()) fn(glfwGetX11Display(), 0);
  glfwPollEvents();
}

std::uint64_t Window::input_arrived() const {
  sync();
  return impl_->input.arrived();
}

std::uint64_t Window::input_taken() const { return impl_->input.taken(); }

bool Window::quiet() const {
  const WindowEvents& e = impl_->events;
  return !impl_->input.pending() && !e.redraw && !e.resized && !e.close_requested && e.dropped.empty();
}

std::uint64_t Window::x_id() const { return glfwGetX11Window(impl_->window); }

WindowEvents Window::take_events() const {
  guard_x_errors();
  // The windowing library ignores a window destroyed from outside; a request that names
  // it (one round trip) turns that into an X error, which marks it lost.
  int width = 0, height = 0;
  glfwGetWindowSize(impl_->window, &width, &height);
  WindowEvents ev = std::exchange(impl_->events, WindowEvents{});
  static bool told = false;
  ev.terminate_signal = g_terminate_signal.load();
  ev.lost = g_window_lost.load();
  if (ev.terminate_signal) {
    {
      std::lock_guard lock(g_taken_mutex);
      g_taken = true;
    }
    g_taken_cv.notify_all();
  }
  if (!told && ev.terminate_signal) {
    told = true;
    log::info(kLog, "{} received; closing", ev.terminate_signal == SIGINT ? "SIGINT" : "SIGTERM");
  } else if (!told && ev.lost) {
    told = true;
    log::warn(kLog, "the window was destroyed from outside; closing");
  }
  return ev;
}

}  // namespace zorva::app::platform
