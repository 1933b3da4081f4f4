#include "app.h"

#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "agent/access.h"
#include "agent/window.h"
#include "image_export.h"
#include "import/dialog.h"
#include "import/texts.h"
#include "inspect/table.h"
#include "kit/icons.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "painter/textures.h"
#include "painter/ui_painter.h"
#include "platform/dialogs.h"
#include "platform/support.h"
#include "platform/window.h"
#include "shell/about.h"
#include "ui/window_ui.h"
#include "views/widgets.h"
#include "welcome/welcome.h"
#include "tour/tour.h"
#include "window/canvas_cache.h"
#include "window/main_layout.h"
#include "window/keys.h"
#include "window/menu_bar.h"
#include "window/open_path.h"
#include <fcntl.h>
#include <sys/stat.h>

#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/store/output.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/surface.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/headless/png.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/window/snapshot.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/updates.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app {

namespace p = gpu::platform;
namespace rr = render::renderer;
namespace ws = workbench::state;

namespace {

// The letter whose shortcut does an Edit action in a text field.
char edit_shortcut(workbench::window::EditAction a) {
  switch (a) {
    case workbench::window::EditAction::Cut: return 'X';
    case workbench::window::EditAction::Copy: return 'C';
    case workbench::window::EditAction::Paste: return 'V';
    case workbench::window::EditAction::SelectAll: return 'A';
  }
  return 'A';
}

constexpr std::string_view kTarget = "zorva_app";
constexpr std::size_t kFrameTimes = 240;

// The frames that drew the graph (whole, or the bands a pan uncovered) instead of copying
// the kept picture, for the state dump: how many so far and the durations of the last ones.
struct CanvasFrames {
  std::uint64_t count = 0;
  std::deque<double> ms;
  std::deque<double> shown;  // the same frames to their presentation: the driver's drawing too
  std::deque<std::uint64_t> groups;  // the groups each of them drew
};
}  // namespace

struct Graphics {
  platform::Window window;
  std::shared_ptr<gpu::GpuContext> gpu;
  p::Surface surface;
  p::SurfaceConfig surface_config;
  ImGuiContext* ui = nullptr;
  std::unique_ptr<kit::Kit> kit;
  std::shared_ptr<UiTextures> textures;
  std::optional<UiPainter> painter;
  // The dense canvas overlays (labels, the lens), painted in a pass of their own.
  std::optional<ImDrawList> dense;
  std::optional<UiPainter> dense_painter;  // its own buffers: the two passes share no upload
  // The frosted backdrop behind the panels; none when frames cannot be copied from.
  glass::GlassPtr glass;
  // The labelled widgets of the last frame, for the state dump (only while one is asked for).
  std::vector<std::pair<std::string, kit::Rect>> widgets;
  rr::Renderer renderer;
  RendererCanvas canvas;
  ui::CanvasCache canvas_picture;
  bool canvas_was_drawn = false;
  // The frame composed last, and the base it was painted over: the kept canvas picture
  // under the dense overlays and pictures of that hash (which the glass blurred).
  p::Texture composed;
  std::optional<std::uint64_t> base_of;
  ui::Damage interface_damage;
  CanvasFrames canvas_frames;

  Graphics(platform::Window w, std::shared_ptr<gpu::GpuContext> g, p::Surface s, p::SurfaceConfig c, ImGuiContext* u,
           rr::Renderer r)
      : window(std::move(w)), gpu(std::move(g)), surface(std::move(s)), surface_config(c), ui(u),
        renderer(std::move(r)), canvas(renderer, gpu->events) {}
  ~Graphics() {
    if (gpu) (void)gpu->queue.wait();
    views::set_texture_uploader(nullptr);
    glass.reset();
    painter.reset();
    dense.reset();
    dense_painter.reset();
    textures.reset();
    window.detach_ui();
    kit::bind(nullptr);
    kit.reset();
    if (ui) ImGui::DestroyContext(ui);
  }
};

App::App() : screenshot_at(Clock::now()), last_frame(Clock::now()) {}
App::App(App&&) noexcept = default;
App::~App() {
  // The interface's memory goes while the painter that holds its pictures still lives, so
  // they are freed; then the window and everything drawn into it, then the window state.
  const bool had_window = graphics != nullptr;
  // The jobs stop before anything else goes: one that has not put its files in place by now
  // puts none there.
  if (state) state->jobs.cancel_all();
  agent.reset();  // agent access first: its session's jobs are interrupted, its server stopped
  ui.reset();
  graphics.reset();
  state.reset();
  if (had_window) platform::terminate_display();
}

namespace {

[[noreturn]] void fatal(std::string_view title, std::string_view error) { support::fatal_dialog(title, error); }
[[noreturn]] void gpu_fatal(std::string_view title, std::string_view error) {
  support::gpu_failure_dialog(title, error);
}

std::string_view format_name(p::TextureFormat f) {
  switch (f) {
    case p::TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case p::TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case p::TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case p::TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case p::TextureFormat::Rgba16Float: return "Rgba16Float";
    case p::TextureFormat::Rgba32Float: return "Rgba32Float";
  }
  return "?";
}

bool is_srgb(p::TextureFormat f) {
  return f == p::TextureFormat::Rgba8UnormSrgb || f == p::TextureFormat::Bgra8UnormSrgb;
}

p::TextureFormat choose_format(const std::vector<p::TextureFormat>& offered) {
  for (p::TextureFormat want : {p::TextureFormat::Bgra8Unorm, p::TextureFormat::Rgba8Unorm})
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) return want;
  for (p::TextureFormat f : offered)
    if (!is_srgb(f)) return f;
  return offered.front();
}

bool any_job_running(const App& app) { return workbench::jobs::any_running(app.state->jobs); }

}  // namespace

void request_quit(App& app) {
  const auto labels = support::active_job_labels(app.state->jobs.handles);
  if (labels.empty()) {
    app.exit = true;
    return;
  }
  app.quit_prompt = support::quit_text(labels);
  app.redraw = true;
}

namespace {

// Tests end the crash path through the real window: ZORVA_TEST_PANIC=worker fails a job
// thread with an internal error, =main fails the main thread once the window is up, =toolkit
// fails an assertion inside the interface toolkit there; =stuck starts a job blocked in a
// read that never returns, where no cancel flag reaches it.
void inject_failure(App& app) {
  const char* where = std::getenv("ZORVA_TEST_PANIC");
  if (!where) return;
  if (std::string_view(where) == "main") throw std::logic_error("injected failure");
  if (std::string_view(where) == "toolkit") {
    ImGui::SetCurrentContext(nullptr);
    (void)ImGui::GetIO();  // asserts that a context is current
  }
  if (std::string_view(where) == "stuck")
    workbench::jobs::spawn(app.state->jobs, "stuck test",
                           [](const workbench::jobs::JobHandle&,
                              const workbench::jobs::JobSender&) -> DatasetResult<workbench::jobs::JobMessage> {
                             int ends[2];
                             if (::pipe(ends) != 0) return fail(DatasetError::other("no pipe"));
                             char c = 0;
                             // Nothing writes to it: the read waits for ever.
                             const ssize_t got = ::read(ends[0], &c, 1);
                             ::close(ends[0]);
                             ::close(ends[1]);
                             return fail(DatasetError::other("read " + std::to_string(got)));
                           });
  if (std::string_view(where) == "worker")
    workbench::jobs::spawn(app.state->jobs, "panic test",
                           [](const workbench::jobs::JobHandle&,
                              const workbench::jobs::JobSender&) -> DatasetResult<workbench::jobs::JobMessage> {
                             throw std::logic_error("injected failure");
                           });
}

// Tests order a job against what they do meanwhile: ZORVA_TEST_HOLD names a file, held at
// each job's start, or "commit:FILE", held at the moment before a job commits what it made.
// While FILE exists, each job that reaches that step adds its label as a line to the file
// beside it named FILE.held, then waits there until FILE is gone or the job is cancelled.
void hold_test_jobs(App& app) {
  const char* value = std::getenv("ZORVA_TEST_HOLD");
  std::string_view file = value ? value : "";
  constexpr std::string_view kAtCommit = "commit:";
  const bool at_commit = file.starts_with(kAtCommit);
  if (at_commit) file.remove_prefix(kAtCommit.size());
  if (file.empty()) return;
  const progress::RunStep at = at_commit ? progress::RunStep::Committing : progress::RunStep::Started;
  app.state->jobs.watch_steps = [at, hold = std::string(file)](const workbench::jobs::JobHandle& job,
                                                              progress::RunStep step) {
    struct stat st {};
    if (step != at || ::stat(hold.c_str(), &st) != 0) return;
    const std::string line = job.state->snapshot().label + "\n";
    const int fd = ::open((hold + ".held").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
      ::close(fd);
    }
    while (::stat(hold.c_str(), &st) == 0 && !job.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
}

}  // namespace

bool resumed(App& app) {
  if (app.graphics) return true;
  if (auto d = platform::Window::init_display(); !d) {
    fatal("Zorva could not open its window", d.error());
  }
  // 85% of the primary monitor, at most 1680 × 1050 logical units.
  std::uint32_t w = 1280, h = 800;
  if (auto m = platform::Window::primary_monitor()) {
    w = static_cast<std::uint32_t>(std::min(m->width / m->scale * 0.85, 1680.0));
    h = static_cast<std::uint32_t>(std::min(m->height / m->scale * 0.85, 1050.0));
  }
  auto window = platform::Window::create("Zorva", std::max(w, 1u), std::max(h, 1u));
  if (!window) {
    fatal("Zorva could not open its window", window.error());
  }

  p::InstanceDesc idesc;
  idesc.extensions = platform::Window::surface_extensions();
  auto instance = gpu::context::create_instance(idesc);
  if (!instance) {
    gpu_fatal("Zorva could not start the GPU", instance.error().text());  // no driver loads
  }
  const platform::Window& win = *window;
  auto surface = p::Surface::create(*instance, [&](void* vk) { return win.make_surface(vk); });
  if (!surface) {
    gpu_fatal("Zorva could not draw in its window", surface.error().message);
  }
  auto ctx = gpu::context::create_for_app(*instance);
  if (!ctx) {
    gpu_fatal("Zorva could not start the GPU", ctx.error().text());
  }
  auto gpu = std::make_shared<gpu::GpuContext>(std::move(*ctx));
  if (!surface->can_present(gpu->adapter)) {
    gpu_fatal("Zorva could not start the GPU", "the GPU adapter cannot present to this window");
  }
  gpu::context::install_error_handler(*gpu);
  log::info(kTarget, "adapter: {} ({})", gpu->report->adapter_name, gpu->report->backend);
  support::set_gpu_report(*gpu->report);

  const auto offered = surface->formats(gpu->adapter);
  if (offered.empty()) {
    gpu_fatal("Zorva could not draw in its window", "the window offers no colour format");
  }
  p::SurfaceConfig config;
  config.format = choose_format(offered);
  std::string offered_text;
  for (p::TextureFormat f : offered) offered_text += (offered_text.empty() ? "" : ", ") + std::string(format_name(f));
  log::info(kTarget, "surface format {} (offered [{}])", format_name(config.format), offered_text);
  const auto size = win.framebuffer_size();
  config.width = size[0];
  config.height = size[1];
  // Copies from a frame feed the glass and the capture; copies into one the kept canvas picture.
  config.usage = p::texture_usage::RenderAttachment |
                 (surface->usages(gpu->adapter) & (p::texture_usage::CopySrc | p::texture_usage::CopyDst));
  if (auto c = gpu::with_device_lock(*gpu, [&] { return surface->configure(gpu->adapter, gpu->device, config); });
      !c) {
    gpu_fatal("Zorva could not draw in its window", c.error().message);
  }
  config = surface->config();

  IMGUI_CHECKVERSION();
  ImGuiContext* ui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // layout state is the workbench's, not a file's
  // The painter reads each command's vertex offset: a draw list may pass 65,535 vertices.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  theme::install_style(ImGui::GetStyle());
  theme::install_shadows(*ui);
  theme::install_scroll_bars(*ui);
  // The kit's faces go into the atlas before the painter uploads it.
  auto kit = std::make_unique<kit::Kit>(kit::Fonts::add_to(*ImGui::GetIO().Fonts, win.content_scale()));
  kit->hooks.paint_icon = kit::paint_icon_shape;
  views::install_color_popup(*kit);
  win.attach_ui();
  win.show();

  auto renderer = rr::create(*gpu, config.format);
  if (!renderer) {
    gpu_fatal("Zorva could not start the GPU", renderer.error().text());
  }
  auto g = std::make_unique<Graphics>(std::move(*window), gpu, std::move(*surface), config, ui, std::move(*renderer));
  auto textures = UiTextures::create(*gpu);
  if (!textures) {
    fatal("Zorva could not start the GPU", textures.error().text());
  }
  g->textures = *textures;
  auto painter = UiPainter::create(g->textures, config.format);
  if (!painter) {
    gpu_fatal("Zorva could not start the GPU", painter.error().text());
  }
  g->painter.emplace(std::move(*painter));
  lend_to_views(g->textures, [c = &g->canvas](std::string text) { c->failures().failed(GpuStep::Picture, std::move(text)); });
  g->kit = std::move(kit);
  g->dense.emplace(ImGui::GetDrawListSharedData());
  auto dense_painter = UiPainter::create(g->textures, config.format);
  if (!dense_painter) {
    gpu_fatal("Zorva could not start the GPU", dense_painter.error().text());
  }
  g->dense_painter.emplace(std::move(*dense_painter));
  if (config.usage & p::texture_usage::CopySrc) {
    auto made = glass::create(g->textures, config.format, config.width, config.height);
    if (made) g->glass = std::move(*made);
    else g->canvas.failures().failed(GpuStep::Glass, made.error().text() + "; panels are drawn opaque");
  }

  auto state = ws::make_window_state(gpu);
  workbench::prefs::count_launch(state->prefs);
  state->sample_available = welcome::available_samples();
  workbench::updates::at_start(*state, static_cast<std::int64_t>(std::time(nullptr)));
  app.ui = std::make_unique<ui::WindowUi>();
  if (platform::chooser_available()) {
    app.ui->import_dialog.picker = [](import_dialog::Pick kind) {
      return platform::pick(import_dialog::pick_request(kind)).path;
    };
  }
  if (auto path = std::exchange(app.open_path, std::nullopt)) ui::open_path(*state, *app.ui, *path);
  // A script in the environment (a session's replay) runs on the bundle opened above.
  if (const char* script = std::getenv("ZORVA_SCRIPT"); script && *script)
    ws::run_script_text(*state, script, workbench::window::ScriptOrigin{"ZORVA_SCRIPT", "ZORVA_SCRIPT"});
  app.agent = agent::start_server(*state);
  platform::on_display_lost([&app] {
    app.agent.reset();
    if (app.state) workbench::session::stop_log(app.state->session);
  });
  if (app.agent) {
    app.agent->ui = app.ui.get();
    app.agent->input_arrived = [w = &g->window] { return w->input_arrived(); };
    app.agent->input_taken = [w = &g->window] { return w->input_taken(); };
    app.ui->agent = app.agent.get();  // the windows host draws its window
  }
  app.state = std::move(state);
  app.graphics = std::move(g);
  app.redraw = true;
  inject_failure(app);
  hold_test_jobs(app);
  return true;
}

namespace {

// Tests deliver drops as the windowing library would: the lines of the file named by
// ZORVA_TEST_DROP are the dropped paths, taken each time the file changes (another file at
// the name, another length, another modification time). The file is only read: a variable
// never makes the window remove what it did not make.
void take_test_drops(App& app) {
  const char* file = std::getenv("ZORVA_TEST_DROP");
  if (!file) return;
  struct stat st {};
  if (::stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::array<std::uint64_t, 4> seen{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                                          static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
  if (app.drop_taken == seen) return;
  auto text = fs::read_user_file(file);
  if (!text) return;
  // A file still being written ends without its line break: taken once it is whole.
  if (!text->empty() && text->back() != '\n') return;
  app.drop_taken = seen;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) app.dropped.emplace_back(std::string(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  app.redraw = true;
  app.settle.stirred();
}

}  // namespace

void window_events(App& app) {
  if (!app.graphics) return;
  Graphics& g = *app.graphics;
  platform::WindowEvents ev = g.window.take_events();
  if (ev.redraw) {
    app.redraw = true;
    app.settle.stirred();
  }
  for (std::string& p : ev.dropped) app.dropped.emplace_back(std::move(p));
  take_test_drops(app);
  if (ev.resized) {
    const auto size = g.window.framebuffer_size();
    g.surface_config.width = size[0];
    g.surface_config.height = size[1];
    if (auto c = gpu::with_device_lock(*g.gpu, [&] { return g.surface.configure(g.gpu->adapter, g.gpu->device,
                                                                                 g.surface_config); });
        !c) {
      g.canvas.failures().failed(GpuStep::Surface, c.error().message);
    } else {
      g.canvas.failures().worked(GpuStep::Surface);
    }
    app.redraw = true;
    app.settle.stirred();
  }
  if (ev.occluded) {
    app.occluded = *ev.occluded;
    if (!app.occluded) app.redraw = true;
  }
  if (ev.terminate_signal || ev.lost) {
    app.exit = true;
    return;
  }
  if (ev.close_requested) request_quit(app);
}

namespace {
rr::DrawParams main_params(const render::style::Style& st, bool focus, bool marks, bool directed, float ppp,
                           float node_scale);
float view_boost(const ws::WindowState& s);
// The canvas's draw parameters for a picture of the view at a pixel factor: its node
// sizes carry the canvas's density boost, and no focus highlight.
rr::DrawParams picture_params(const ws::WindowState& s, float scale) {
  const workbench::window::OpenView& v = *s.view;
  const bool marks = v.style_result && !v.style_result->marks.empty();
  return main_params(v.style, false, marks, v.dataset->directed(), scale, scale * view_boost(s));
}
// With ZORVA_SCREENSHOT_SHOWN a driven window's capture is the picture it shows, taken
// without drawing a new frame: a test sees what the window drew on its own.
bool shown_capture() { return std::getenv("ZORVA_SCREENSHOT_SHOWN") != nullptr; }
void capture_shown(App& app);
// A capture is asked for now: its time has come and, for a driven window, the request file
// is there.
bool capture_requested(const App& app, Clock::time_point now) {
  if (!app.screenshot_path || now < app.screenshot_at) return false;
  std::error_code ec;
  return !app.screenshot_when || std::filesystem::exists(*app.screenshot_when, ec);
}
// Only while a capture that a new frame is to take is asked for does the window keep drawing
// for it; between requests it idles as it would for a person.
bool capture_asked(const App& app, Clock::time_point now) { return !shown_capture() && capture_requested(app, now); }
// The Render workspace has a scene, preview or render on its way. It clears its markers as
// it draws, so they count only while it is shown.
bool render_workspace_busy(const ws::WindowState& s) {
  const auto& rt = s.render_tab;
  return rt.workspace == workbench::render_tab::Workspace::Render &&
         (rt.prepare_pending || rt.preview_pending || rt.render_job);
}
}  // namespace
void about_to_wait(App& app) {
  if (!app.graphics || !app.state) return;
  Graphics& g = *app.graphics;
  ws::WindowState& s = *app.state;
  if (std::exchange(s.close_requested, false)) {
    request_quit(app);
    if (app.exit) return;
  }
  for (std::string& e : gpu::context::take_errors(*g.gpu->events)) ws::notify(s, "GPU: " + e, true);
  if (auto lost = gpu::context::device_lost(*g.gpu->events)) {
    log::error("zorva_app::support", "the GPU stopped responding ({})", *lost);
    std::optional<std::filesystem::path> bundle;
    std::error_code ec;
    if (s.view) bundle = std::filesystem::absolute(s.view->dataset->path, ec);
    support::device_loss_dialog(*lost, bundle);
    app.exit = true;
    return;
  }
  const bool ticked = ws::tick(s);
  if (ws::run_queued_commands(s) || ticked) {
    app.redraw = true;
    app.settle.stirred();
  }
  if (app.ui && import_dialog::busy(app.ui->import_dialog)) app.redraw = true;
  const Clock::time_point now = Clock::now();
  if (now > s.interaction_until) s.interacting->store(false);
  if (app.agent && agent::attach_dataset(*app.agent, s)) app.redraw = true;
  // A sample that opens in Render shows it once its dataset is drawn and nothing is pending.
  if (s.render_when_ready && s.command_queue.empty() && !any_job_running(app) && s.view && s.view->positions &&
      s.view->style_result) {
    s.render_when_ready = false;
    workbench::render_tab::set_workspace(s, workbench::render_tab::Workspace::Render);
    if (!s.render_tab.composition) workbench::render_tab::reload_compositions(s);
    app.redraw = true;
  }
  if (app.agent && s.view) {
    if (agent::previews_pending(*app.agent)) g.canvas_picture.forget();
    agent::render_previews(*app.agent, s, *g.gpu, g.renderer, g.surface_config.format,
                           [&s](float f) { return picture_params(s, f); });
  }

  // Colours counted over the visible area follow the view once it has stood still.
  if (s.view && s.view->style.color.top_k && !s.view->style_pending && now >= s.interaction_until &&
      restyle_due(s.view->style_camera, s.view->camera, s.canvas_size))
    ws::start_style_job(s);

  app.wake_at.reset();
  const bool rendering = render_workspace_busy(s);
  // An agent's edit still landing closes as its own undo step: the history records none meanwhile.
  const bool agent_editing = app.agent && agent::edit_open(*app.agent);
  if (!agent_editing && workbench::session::tick(s)) {
    app.wake_at = now + std::chrono::milliseconds(150);
  } else if (rendering || agent_editing || any_job_running(app) || capture_asked(app, now) ||
             (app.agent && agent::previews_pending(*app.agent)) || s.packets_in_flight->load() > 0 ||
             s.labels_in_flight->load() > 0 || (app.ui && import_dialog::busy(app.ui->import_dialog))) {
    const auto interval = std::chrono::milliseconds(rendering ? 30 : 100);
    app.wake_at = now + interval;
    if (now - app.last_frame > interval && (!app.occluded || app.screenshot_path)) app.redraw = true;
  } else if (s.view && workbench::jobs::busy_writer()) {
    app.wake_at = std::max(now, s.writer_retry_at);  // the tick tries the writer lock again then
  }
  if (app.screenshot_path && shown_capture()) {
    capture_shown(app);
    if (!app.wake_at) app.wake_at = now + std::chrono::milliseconds(100);  // looks for the request, draws nothing
  } else if (app.screenshot_path && !app.wake_at) {
    // Wakes when the capture's time comes, or to look for a driver's request, drawing nothing.
    app.wake_at = now < app.screenshot_at ? app.screenshot_at : now + std::chrono::milliseconds(100);
  }
  // A real drop wakes the window; a test's written-down drop is looked for instead, often
  // enough to feel the same, without drawing.
  if (std::getenv("ZORVA_TEST_DROP")) {
    const auto look = now + std::chrono::milliseconds(100);
    app.wake_at = app.wake_at ? std::min(*app.wake_at, look) : look;
  }
  // A moving picture's next frame, at the time it asked for.
  if (const auto due = g.kit->frame_due()) {
    if (now >= *due) {
      // A moving picture never stands still: a driver's question is answered between its frames.
      if (!app.redraw) app.settle_ask.moving_only = true;
      app.redraw = true;
    }
    else app.wake_at = app.wake_at ? std::min(*app.wake_at, *due) : *due;
  }
}

namespace {

// Node sizes at `node_scale` (the sparse-layout boost times the pixels per point), the rest
// at `ppp`.
rr::DrawParams main_params(const render::style::Style& st, bool focus, bool marks, bool directed, float ppp,
                           float node_scale) {
  rr::DrawParams d;
  if (st.edge_color) d.edge_solid = std::array<float, 3>{(*st.edge_color)[0], (*st.edge_color)[1], (*st.edge_color)[2]};
  d.node_px = st.base_node_px * node_scale;
  d.size_min = st.size.min_px * node_scale;
  d.size_max = st.size.max_px * node_scale;
  d.edge_px = st.edge_px * ppp;
  d.edge_alpha = st.edge_alpha;
  d.dim = focus ? 0.25f : 1.0f;
  d.edge_dim = focus ? (st.crossing_dim ? 0.7f : 0.25f) : 1.0f;
  d.cross_dim = focus && st.crossing_dim ? 0.9f : 0.0f;
  d.unmarked_dim = marks ? std::clamp(st.dim_unmarked, 0.0f, 1.0f) : 0.0f;
  // An undirected edge has no target to point or taper towards.
  d.arrows = st.show_arrows && directed;
  d.taper = st.taper && directed;
  d.light = false;
  d.edge_norm = st.edge_norm;
  d.directed = directed;
  return d;
}

// The boost of the view's installed packet.
float view_boost(const ws::WindowState& s) {
  const workbench::window::OpenView& v = *s.view;
  if (!v.packet) return 1.0f;
  const auto& r = v.packet_region;
  return sparse_boost(r.width(), r.height(), v.packet_zoom, v.packet->stats.nodes_in_region,
                      v.style.base_node_px, s.pixels_per_point, v.packet->has_groups);
}

// Whether the question waits for an answer this frame.
bool question_waits(const App& app, ui::Question q) {
  const ws::WindowState& s = *app.state;
  switch (q) {
    case ui::Question::Quit: return app.quit_prompt.has_value();
    case ui::Question::Script: return ws::agent_area(s).script_confirmation.has_value();
    case ui::Question::RenderPath:
      return app.ui->render_tab.prompt.has_value() && s.render_tab.workspace == workbench::render_tab::Workspace::Render;
    case ui::Question::UpdateConsent: return ws::panels_area(s).updates.prompt;
    case ui::Question::TourOffer: return !app.ui->import_open && tour::offer_due(s, ImGui::GetTime());
  }
  return false;
}

// Asks before a close stops running jobs.
void quit_prompt(App& app) {
  if (!app.quit_prompt || app.ui->question != ui::Question::Quit) return;
  ImGui::OpenPopup("Quit Zorva?");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Quit Zorva?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    kit::plain(*app.quit_prompt);
    if (kit::stock_button("Quit") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
      app.exit = true;
      app.quit_prompt.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (kit::stock_button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      app.quit_prompt.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// A finished job's result waits in the channel until a tick applies it, and one result
// starts the next job (a layout after the dataset, a style after the layout), so a capture
// is only due when no job ran before this frame's tick, the tick applied nothing and the
// view is settled.
// The open view is drawn as asked (a layout, its style and its packet installed), or it
// has no layout and none is coming.
bool view_settled(const ws::WindowState& s) {
  if (!s.view) return true;
  const workbench::window::OpenView& v = *s.view;
  if (v.positions) return v.style_result && v.packet && !v.style_pending && !v.packet_dirty;
  return !v.layout_pending && !v.loading_slot;
}

bool capture_due(const App& app, bool settled_before_tick) {
  return settled_before_tick && capture_requested(app, Clock::now()) && app.state->command_queue.empty() &&
         !any_job_running(app) && app.state->packets_in_flight->load() == 0 && view_settled(*app.state);
}

// The state dump: the view snapshot, then what the main window adds (one "key: value" a
// line). Rewritten whenever it changes, so a test driving the window can wait for it.
std::string state_dump_text(const ws::WindowState& s, const ui::WindowUi& u,
                            const std::vector<std::pair<std::string, kit::Rect>>& widgets,
                            const CanvasFrames& canvas_frames, std::uint64_t window_id, std::string_view settled) {
  std::string text;
  if (const auto snap = ws::snapshot(s)) text = workbench::window::debug_text(*snap, true) + '\n';
  const auto line = [&](std::string_view key, const std::string& value) {
    text.append(key).append(": ").append(value).push_back('\n');
  };
  static constexpr std::string_view kLens[] = {"off", "raw", "category", "fisheye"};
  line("lens", std::string(kLens[static_cast<std::size_t>(s.lens.mode) % 4]));
  if (s.view) {
    line("zoom", std::to_string(s.view->camera.zoom));
    line("node set", s.view->node_set ? std::to_string(s.view->node_set->count) : "none");
    line("show edges", s.view->style.show_edges ? "true" : "false");
    line("show labels", s.view->style.show_labels ? "true" : "false");
    // What the last packet drew, as the status bar counts it.
    if (const auto& packet = s.view->packet)
      line("drawn", std::to_string(packet->stats.nodes_drawn) + " nodes " + std::to_string(packet->stats.groups_drawn) +
                        " groups" + (packet->has_groups ? " overview" : " detail"));
    // What the last style job resolved, as the legend card shows it.
    if (const auto& scene = s.view->style_result) {
      const auto& legend = scene->legend;
      line("legend", legend.title + " · " + std::to_string(legend.categories.size()) + " categories · " +
                         std::to_string(legend.classes.size()) + " classes" + (legend.domain ? " · ramp" : ""));
    }
    for (const auto& [key, value] : inspect::dump_lines(s, u)) line(key, value);
  }
  // A driver drawing a lasso waits for each corner to be taken (one a frame).
  if (u.lasso) line("lasso points", std::to_string(u.lasso->points.size()));
  line("last action", u.last_action ? std::to_string(static_cast<int>(*u.last_action)) : "none");
  line("question", u.question ? std::string(ui::question_name(*u.question)) : "none");
  line("status notice", u.status_notice.empty() ? "none" : u.status_notice);
  if (s.view) line("search text", s.view->search_text);
  // The text field holding the keyboard focus: its text and its selection (first and last
  // character, equal for a plain cursor).
  if (const ImGuiContext* g = ImGui::GetCurrentContext(); g && g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId) {
    const ImGuiInputTextState& t = g->InputTextState;
    std::string utf8(static_cast<std::size_t>(t.CurLenW) * 4 + 1, '\0');
    utf8.resize(static_cast<std::size_t>(
        ImTextStrToUtf8(utf8.data(), static_cast<int>(utf8.size()), t.TextW.Data, t.TextW.Data + t.CurLenW)));
    line("text field", utf8);
    const int from = t.HasSelection() ? std::min(t.Stb.select_start, t.Stb.select_end) : t.Stb.cursor;
    const int to = t.HasSelection() ? std::max(t.Stb.select_start, t.Stb.select_end) : t.Stb.cursor;
    line("text selection", std::to_string(from) + " " + std::to_string(to));
  }
  for (const char* panel : {"controls", "inspector", "table", "legend", "canvas-controls"})
    line(std::string("panel ") + panel, ui::panel_flag(u, panel) ? "shown" : "hidden");
  line("import window", u.import_open ? "open" : "closed");
  const auto& d = u.import_dialog;
  if (d.source_file) line("import source", d.source_file->string());
  if (d.node_table_file) line("import node table", d.node_table_file->string());
  if (d.edge_table_file) line("import edge table", d.edge_table_file->string());
  if (d.node_probe) line("import node columns", std::to_string(d.node_probe->columns.size()));
  if (d.edge_probe) line("import edge columns", std::to_string(d.edge_probe->columns.size()));
  if (d.destination) line("import destination", d.destination->string());
  line("import ready", import_dialog::import_enabled(d) ? "yes" : "no");
  line("import tables directed", d.tables.directed ? "yes" : "no");
  if (d.error) line("import error", *d.error);
  if (const auto refused = import_dialog::property_refusal(d)) line("import refusal", *refused);
  for (const workbench::window::Notice& n : s.notices) line(n.is_error ? "error notice" : "notice", n.text);
  if (s.script_confirmation)
    for (const std::string& w : s.script_confirmation->writes) line("script question writes", w);
  for (const auto& [name, r] : u.hit_boxes)
    line("at " + name, std::to_string(static_cast<int>(r.center()[0])) + " " + std::to_string(static_cast<int>(r.center()[1])));
  const auto& rt = s.render_tab;
  line("workspace", rt.workspace == workbench::render_tab::Workspace::Render ? "render" : "workbench");
  if (rt.composition) {
    line("composition", rt.composition->name);
    line("look", rt.composition->look.preset);
  }
  line("preview serial", std::to_string(rt.shown_serial));
  if (rt.preview_frame) line("preview frame", std::to_string(rt.preview_frame->frame_key));
  line("render job", rt.render_job ? "running" : "none");
  for (const auto& job : s.jobs.handles) {
    const auto snap = job.state->snapshot();
    line("job " + snap.label, std::string(progress::phase_word(snap.phase)));
  }
  if (rt.last_output) line("last output", rt.last_output->string());
  // Labelled widgets by their centres; a label seen again gets "#2", "#3", ...
  std::map<std::string, int> seen;
  for (const auto& [label, r] : widgets) {
    const int n = ++seen[label];
    line("widget " + label + (n > 1 ? "#" + std::to_string(n) : ""),
         std::to_string(static_cast<int>(r.center()[0])) + " " + std::to_string(static_cast<int>(r.center()[1])) + " " +
             std::to_string(static_cast<int>(r.min_x)) + " " + std::to_string(static_cast<int>(r.min_y)) + " " +
             std::to_string(static_cast<int>(r.max_x)) + " " + std::to_string(static_cast<int>(r.max_y)));
  }
  // The windows shown over the panels, back to front, by name: the box each covers, so
  // tests can tell which is drawn over which, and 1 when its content is larger than the
  // window shows (cut or scrolled), else 0.
  if (const ImGuiContext* g = ImGui::GetCurrentContext()) {
    int order = 0;
    for (const ImGuiWindow* w : g->Windows) {
      if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0 ||
          (w->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) != 0)
        continue;
      const bool cut = w->ContentSize.x + 2.0f * w->WindowPadding.x > w->Size.x + 0.5f ||
                       w->ContentSize.y + 2.0f * w->WindowPadding.y + w->TitleBarHeight() + w->MenuBarHeight() >
                           w->Size.y + 0.5f;
      line("box " + std::string(w->Name), std::to_string(order++) + " " + std::to_string(static_cast<int>(w->Pos.x)) +
                                               " " + std::to_string(static_cast<int>(w->Pos.y)) + " " +
                                               std::to_string(static_cast<int>(w->Pos.x + w->Size.x)) + " " +
                                               std::to_string(static_cast<int>(w->Pos.y + w->Size.y)) +
                                               (cut ? " 1" : " 0"));
    }
  }
  // The tour: whether it runs, its step and the steps whose task is done.
  const auto& t = s.tour;
  line("tour", t.active ? "active" : "inactive");
  if (t.active) {
    line("tour step", std::to_string(t.step));
    std::string done;
    for (std::uint32_t i = 0; i < 64; ++i)
      if ((t.done >> i) & 1u) done += (done.empty() ? "" : " ") + std::to_string(i);
    line("tour done", done);
  }
  line("tour finished", s.prefs.tour_done ? "yes" : "no");
  // The frames drawn so far and the durations of the last ones, for the frame-time benchmark.
  line("frames", std::to_string(ImGui::GetFrameCount()));
  const auto times = [](const std::deque<double>& ms) {
    std::string out;
    for (double v : ms) fmt::format_to(std::back_inserter(out), "{}{:.2f}", out.empty() ? "" : " ", v);
    return out;
  };
  line("frame ms", times(s.frame_times));
  // Of them the frames that drew the graph.
  line("canvas frames", std::to_string(canvas_frames.count));
  line("canvas frame ms", times(canvas_frames.ms));
  line("canvas shown ms", times(canvas_frames.shown));
  std::string groups;
  for (const std::uint64_t v : canvas_frames.groups) fmt::format_to(std::back_inserter(groups), "{}{}", groups.empty() ? "" : " ", v);
  line("canvas frame groups", groups);
  const auto& c = u.canvas_rect;
  line("canvas", std::to_string(static_cast<int>(c.min_x)) + " " + std::to_string(static_cast<int>(c.min_y)) + " " +
                     std::to_string(static_cast<int>(c.max_x)) + " " + std::to_string(static_cast<int>(c.max_y)));
  // Where a driver sends its settle question, and the last one answered.
  line("window id", std::to_string(window_id));
  line("settled", settled.empty() ? "none" : std::string(settled));
  return text;
}

void write_state_dump(App& app) {
  if (!app.state_out) return;
  std::string& last = app.state_dump;
  std::string text =
      state_dump_text(*app.state, *app.ui, app.graphics->widgets, app.graphics->canvas_frames,
                      app.graphics->window.x_id(), app.settle_ask.answered);
  // A frame the window has set itself a time for: a notice leaving, a moving mark.
  text.append("frame due: ").append(app.graphics->kit->frame_due() ? "yes" : "none").push_back('\n');
  if (text == last) return;
  // Written beside and renamed, so a reader never sees half a dump; through the folder the
  // output check held, never through a link.
  const fs::Place& out = app.state_out->place();
  if (auto w = fs::write_atomic_at(out, out.sibling(fs::name_from("", out.name, ".tmp")), text); !w) {
    log::warn(kTarget, "state dump: {}", w.error().text());
    return;
  }
  last = std::move(text);
}

// The driver's request file (ZORVA_SCREENSHOT_WHEN) goes once the picture is written: only
// the empty file a request is, never a file with something in it or what a link leads to.
void answer_capture_request(const std::filesystem::path& request) {
  struct stat st {};
  if (::lstat(request.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) (void)::unlink(request.c_str());
}

void capture_shown(App& app) {
  Graphics& g = *app.graphics;
  if (!g.composed || !capture_due(app, !any_job_running(app))) return;
  const std::uint32_t width = g.composed.width(), height = g.composed.height();
  const std::uint32_t pitch = (width * 4 + 255) / 256 * 256;
  auto b = g.gpu->device.create_buffer("shot", static_cast<std::uint64_t>(pitch) * height,
                                       p::usage::MapRead | p::usage::CopyDst);
  if (!b) return;
  p::CommandEncoder enc = g.gpu->device.create_command_encoder("shot");
  enc.copy_texture_to_buffer(g.composed, 0, 0, {*b, 0, pitch, height}, width, height);
  auto cb = enc.finish();
  if (!cb) return;
  if (auto sub = gpu::context::submit(*g.gpu, std::move(*cb)); !sub) return;
  write_screenshot(g.gpu->queue, *b, width, height, pitch, g.composed.format(), *app.screenshot_out);
  if (app.screenshot_when) answer_capture_request(*app.screenshot_when);
  else app.screenshot_path.reset();
}

// Nothing the window would still do without new input: every event taken, no command,
// job, packet, label or preview on its way, the view drawn as asked.
bool nothing_pending(const App& app) {
  const ws::WindowState& s = *app.state;
  const bool rendering = render_workspace_busy(s);
  return app.graphics->window.quiet() && app.dropped.empty() && s.command_queue.empty() && s.edit_actions.empty() &&
         !any_job_running(app) && s.job_rx.pending() == 0 && s.packets_in_flight->load() == 0 &&
         s.labels_in_flight->load() == 0 && view_settled(s) && !rendering &&
         !(app.ui && import_dialog::busy(app.ui->import_dialog)) &&
         !(app.agent && agent::previews_pending(*app.agent));
}

// A new question from the driver: the input it sent before asking is taken now, by a round
// trip to the display, and a frame is drawn after it.
void look_for_settle_ask(App& app) {
  const char* file = std::getenv("ZORVA_TEST_SETTLE");
  if (!file || !app.graphics) return;
  std::string token;
  std::getline(std::ifstream(file), token);
  SettleAsk& a = app.settle_ask;
  if (token.empty() || token == a.answered || token == a.asked) return;
  a.asked = std::move(token);
  a.drawn = false;
  app.graphics->window.sync();
  window_events(app);
  app.redraw = true;
}

void answer_settle_ask(App& app) {
  SettleAsk& a = app.settle_ask;
  if (a.asked.empty() || !a.drawn || (app.redraw && !a.held_only && !a.moving_only) || !app.state || !nothing_pending(app)) return;
  a.answered = std::exchange(a.asked, {});
  write_state_dump(app);
}

}  // namespace

namespace {

// The Edit menu's actions reach the text field that had the focus before the menu opened,
// given it back, as the shortcuts that do them (Paste does nothing when the clipboard holds
// no text). Without such a field they reach nothing.
void give_edit_actions(App& app) {
  Graphics& g = *app.graphics;
  ws::WindowState& s = *app.state;
  g.window.release_shortcuts();
  if (!s.edit_actions.empty() && ui::focus_edit_target()) {
    for (const workbench::window::EditAction a : s.edit_actions) {
      g.window.press_shortcut(edit_shortcut(a));
      app.redraw = true;  // the frame after lets the keys go
    }
  }
  s.edit_actions.clear();
}

// Characters the last frame showed without a glyph are added to the atlas before this one.
void grow_font_atlas(Graphics& g) {
  if (g.kit->fonts.wanting() && g.kit->fonts.grow(*ImGui::GetIO().Fonts)) {
    if (auto up = g.textures->refresh_atlas(); !up) log::warn("zorva_app::theme", "the font atlas could not grow: {}", up.error().text());
  }
}

// What the interface pass leaves for the rest of the frame.
struct InterfaceFrame {
  geometry::Rect canvas_rect{};
  float ppp = 1.0f;
  bool dragging = false;
};

// The main window lays out its panels (the dense canvas overlays into their own list) and
// returns the canvas rectangle.
InterfaceFrame interface_pass(App& app) {
  Graphics& g = *app.graphics;
  g.widgets.clear();
  if (app.state_out) g.kit->probe = &g.widgets;
  g.window.ui_new_frame();
  g.kit->live = !app.occluded && g.window.focused();
  g.kit->clear_frame_due();
  g.kit->readout_drawn(nullptr);
  ImGui::NewFrame();
  ui::track_edit_target();
  ui::route_keys(*app.ui);
  const ImGuiIO& io = ImGui::GetIO();
  InterfaceFrame out;
  out.ppp = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f;
  ImDrawList& dense = *g.dense;
  dense._ResetForNewFrame();
  dense.PushClipRectFullScreen();
  dense.PushTextureID(io.Fonts->TexID);
  app.ui->question = ui::question_asked([&app](ui::Question q) { return question_waits(app, q); }, app.ui->question);
  ui::FrameInput input;
  input.dropped = std::exchange(app.dropped, {});
  out.canvas_rect = ui::main_layout(*app.state, *app.ui, std::move(input), dense);
  if (app.agent) app.agent->window_open = app.ui->agent_open;
  quit_prompt(app);
  g.kit->request_frame_while_settling();
  g.kit->order_layers();
  ImGui::Render();
  g.kit->probe = nullptr;
  dense.PopTextureID();
  dense.PopClipRect();
  if (g.kit->take_frame_request()) app.redraw = true;
  out.dragging = ImGui::IsMouseDragging(0) || ImGui::IsMouseDragging(1) || ImGui::IsMouseDragging(2);
  if (io.MouseWheel != 0.0f) app.redraw = true;
  return out;
}

void export_asked_image(Graphics& g, ws::WindowState& s) {
  if (!s.pending_export) return;
  const workbench::jobs::CheckedOutput out = std::exchange(s.pending_export, nullptr);
  const auto params = [&s](float scale) { return picture_params(s, scale); };
  image_export::export_image({*g.gpu, g.renderer, g.canvas, g.surface_config.format, params}, s, *out);
  g.canvas_picture.forget();
}

// The texture a frame ends in: the surface's, or an offscreen one while the window shows
// nothing and a capture is asked for.
struct FrameTarget {
  p::SurfaceTexture acquired;
  p::Texture texture;
  bool offscreen = false;
};

// None when there is nothing to draw into this time: the surface was made again (the next
// frame draws), or the window is hidden and no capture waits.
std::optional<FrameTarget> acquire_target(App& app) {
  Graphics& g = *app.graphics;
  FrameTarget t;
  t.acquired = g.surface.acquire();
  switch (t.acquired.status) {
    case p::AcquireStatus::Optimal:
    case p::AcquireStatus::Suboptimal:
      app.occluded = false;
      t.texture = t.acquired.texture;
      return t;
    case p::AcquireStatus::Outdated:
    case p::AcquireStatus::Lost:
      g.surface_config.width = g.window.framebuffer_size()[0];
      g.surface_config.height = g.window.framebuffer_size()[1];
      if (auto c = gpu::with_device_lock(*g.gpu, [&] { return g.surface.configure(g.gpu->adapter, g.gpu->device,
                                                                                   g.surface_config); });
          !c) {
        g.canvas.failures().failed(GpuStep::Surface, c.error().message);
      } else {
        g.canvas.failures().worked(GpuStep::Surface);
      }
      app.redraw = true;
      return std::nullopt;
    default:
      break;
  }
  if (!app.screenshot_path) {
    app.occluded = true;
    app.last_frame = Clock::now();
    return std::nullopt;
  }
  p::TextureDesc td;
  td.label = "offscreen-frame";
  td.width = g.surface_config.width;
  td.height = g.surface_config.height;
  td.format = g.surface_config.format;
  td.usage = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc;
  auto made = g.gpu->device.create_texture(td);
  if (!made) {
    g.canvas.failures().failed(GpuStep::OffscreenFrame, made.error().message);
    return std::nullopt;
  }
  t.texture = *made;
  t.offscreen = true;
  return t;
}

// Where the frame is painted: a texture that outlives it, then copied into the target, so
// that a frame changing a part of the interface over the same canvas repaints that part;
// the target itself when it cannot be copied into.
struct FrameSurface {
  const p::Texture& into;
  p::TextureView view;
  bool composed = false;
  std::uint32_t width = 0, height = 0;
};

FrameSurface frame_surface(Graphics& g, const p::Texture& target) {
  const std::uint32_t width = target.width(), height = target.height();
  constexpr std::uint32_t kComposed =
      p::texture_usage::RenderAttachment | p::texture_usage::CopySrc | p::texture_usage::CopyDst;
  if ((target.usage() & p::texture_usage::CopyDst) &&
      (!g.composed || g.composed.width() != width || g.composed.height() != height ||
       g.composed.format() != target.format())) {
    auto made = g.gpu->device.create_texture({"frame-picture", width, height, target.format(), kComposed});
    g.composed = made ? *made : p::Texture{};
    g.base_of.reset();
  }
  const bool composed = (target.usage() & p::texture_usage::CopyDst) && g.composed;
  const p::Texture& into = composed ? g.composed : target;
  return {into, into.create_view(), composed, width, height};
}

// What the canvas draws this frame: none in the Render workspace (no canvas rectangle),
// without a layout, or before the canvas has what it needs.
std::optional<ui::CanvasKey> canvas_key(Graphics& g, const ws::WindowState& s, const InterfaceFrame& ui,
                                        std::uint32_t width, std::uint32_t height) {
  const bool canvas_shown = ui.canvas_rect.min_x < ui.canvas_rect.max_x;
  if (!canvas_shown || !s.view || !s.view->positions || !g.canvas.ready() || width == 0 || height == 0)
    return std::nullopt;
  const workbench::window::OpenView& v = *s.view;
  const render::style::Style& st = v.style;
  const bool focus = v.focus.has_value();
  const bool marks = v.style_result && !v.style_result->marks.empty();
  const rr::DrawParams main =
      main_params(st, focus, marks, v.dataset->directed(), ui.ppp, ui.ppp * view_boost(s));
  rr::DrawParams overlay = main;
  overlay.edge_px = (st.edge_px + 0.8f) * ui.ppp;
  overlay.edge_alpha = 0.9f;
  overlay.dim = overlay.edge_dim = 1.0f;
  overlay.cross_dim = 0.0f;
  overlay.edge_norm = render::style::EdgeNorm::None;
  // The whole surface, under the glass of the panels; the camera's centre shows at the
  // centre of the part they leave free.
  rr::Camera cam;
  cam.zoom = v.camera.zoom;
  const std::array<double, 2> centre = ws::drawn_centre(s);
  cam.x = centre[0];
  cam.y = centre[1];
  const rr::Viewport port{0, 0, width, height};
  return ui::settled({g.canvas.uploads(), cam, main, overlay, port, width, height});
}

// How this frame stands to the last one: whether it shows anything new, and the boxes of
// it to paint. While the base (the canvas and the dense overlays over it, which the glass
// blurs) is the last frame's, only the changed boxes of the interface are painted again,
// in points that are pixels; anything else repaints the whole frame.
struct FrameChange {
  std::optional<std::uint64_t> base_of;
  std::vector<ui::PixelRect> damage;
  bool whole = true;
  bool picture_changed = false;
};

FrameChange frame_change(App& app, const FrameSurface& f, const std::optional<ui::CanvasKey>& key, float ppp,
                         const ImDrawData* data) {
  Graphics& g = *app.graphics;
  FrameChange c;
  const std::uint64_t dense_hash = ui::draw_list_hash(*g.dense) ^ std::bit_cast<std::uint32_t>(ppp);
  c.base_of = key && g.canvas_picture.holds(*key) ? std::optional(dense_hash ^ views::textures_made()) : std::nullopt;
  std::uint64_t picture = dense_hash ^ (views::textures_made() * 0x9E3779B97F4A7C15ull);
  if (data)
    for (int i = 0; i < data->CmdListsCount; ++i)
      if (data->CmdLists[i] != g.kit->readout())
        picture = (picture * 0x9E3779B97F4A7C15ull) ^ ui::draw_list_hash(*data->CmdLists[i]);
  c.picture_changed = std::exchange(app.picture, picture) != picture || key.has_value() != g.canvas_was_drawn ||
                      (key && !g.canvas_picture.holds(*key));
  g.canvas_was_drawn = key.has_value();
  const bool base_same = f.composed && c.base_of && g.base_of == c.base_of && data && data->DisplayPos.x == 0.0f &&
                         data->DisplayPos.y == 0.0f && data->FramebufferScale.x == 1.0f &&
                         data->FramebufferScale.y == 1.0f;
  c.damage = {ui::PixelRect{0, 0, f.width, f.height}};
  if (data) c.damage = g.interface_damage.update(*data, f.width, f.height, !base_same);
  c.whole = !base_same;
  return c;
}

// The canvas under everything: drawn whole, its kept picture copied where the interface
// changed, or the frame cleared to black without a canvas. Whether the canvas is in it.
bool paint_canvas(App& app, p::CommandEncoder& enc, const FrameSurface& f, const std::optional<ui::CanvasKey>& key,
                  FrameChange& c) {
  Graphics& g = *app.graphics;
  const std::vector<ui::PixelRect> all{ui::PixelRect{0, 0, f.width, f.height}};
  bool drew = false;
  if (key && c.whole) {
    auto d = g.canvas_picture.draw(g.gpu->device, enc, f.into, *key,
                                   [&](p::CommandEncoder& e, const p::TextureView& to, const rr::Viewport& port,
                                       const rr::Camera& cam, const std::optional<rr::Viewport>& clip) {
                                     return rr::draw(g.renderer, e, to, port, std::array<double, 4>{0, 0, 0, 1}, cam,
                                                     key->main, key->overlay, clip);
                                   });
    if (d) {
      drew = true;
      if (*d) app.redraw = true;
    } else {
      g.canvas.failures().failed(GpuStep::Canvas, d.error());
    }
  } else if (key && !c.damage.empty()) {
    if (auto copied = g.canvas_picture.copy_into(g.gpu->device, enc, f.into, c.damage); copied) {
      drew = true;
    } else {
      g.canvas.failures().failed(GpuStep::Canvas, copied.error());
      c.damage = all;
    }
  } else if (key) {
    drew = true;  // nothing changed: the composed frame stands
  }
  if (!drew) {
    p::RenderPassDesc rp;
    rp.label = "canvas";
    rp.color_attachments = {{f.view, p::LoadOp::Clear, p::StoreOp::Store, {0, 0, 0, 1}}};
    enc.begin_render_pass(rp).end();
    c.damage = all;
  }
  return drew;
}

void paint_dense_overlays(Graphics& g, p::CommandEncoder& enc, const FrameSurface& f, const FrameChange& c,
                          bool partial) {
  ImDrawList& dense = *g.dense;
  if (dense.VtxBuffer.empty() || c.damage.empty()) return;
  if (partial) ui::clip_to(dense, c.damage);
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* lists[] = {&dense};
  ImDrawData overlay_data;
  overlay_data.Valid = true;
  overlay_data.CmdLists = lists;
  overlay_data.CmdListsCount = 1;
  overlay_data.TotalVtxCount = dense.VtxBuffer.Size;
  overlay_data.TotalIdxCount = dense.IdxBuffer.Size;
  overlay_data.DisplayPos = ImVec2(0, 0);
  overlay_data.DisplaySize = io.DisplaySize;
  overlay_data.FramebufferScale = io.DisplayFramebufferScale;
  if (auto r = g.dense_painter->paint(enc, f.view, f.width, f.height, overlay_data); !r)
    g.canvas.failures().failed(GpuStep::Overlays, r.error());
}

// The glass copies the canvas and its overlays, before the interface is painted over them;
// over the same base as the last frame's, the blur made then still holds. Gives the blurred
// texture for the panels (none without glass) and keeps the base it was made over.
ImTextureID blur_behind_panels(Graphics& g, p::CommandEncoder& enc, const FrameSurface& f, const FrameChange& c,
                               bool drew, bool partial, float ppp) {
  ImTextureID glass = nullptr;
  std::optional<std::uint64_t> glass_of = drew && g.canvas_picture.reused() ? c.base_of : std::nullopt;
  if (partial) glass_of = c.base_of;
  if (g.glass && (f.into.usage() & p::texture_usage::CopySrc)) {
    if (glass_of && g.base_of == glass_of && glass::size(*g.glass) == std::array{f.width, f.height}) {
      glass = glass::texture_id(*g.glass);
    } else if (auto r = glass::record(*g.glass, enc, f.into, ppp); r) {
      glass = glass::texture_id(*g.glass);
    } else {
      g.canvas.failures().failed(GpuStep::Glass, r.error());
      glass_of.reset();
    }
  } else if (g.glass) {
    glass_of.reset();
  }
  // A frame drawn straight into its target leaves the composed one behind.
  g.base_of = f.composed ? glass_of : std::nullopt;
  return glass;
}

void paint_interface(Graphics& g, p::CommandEncoder& enc, const FrameSurface& f, const FrameChange& c,
                     ImDrawData* data, ImTextureID glass, bool partial) {
  if (!data || c.damage.empty()) return;
  if (partial)
    for (int i = 0; i < data->CmdListsCount; ++i) ui::clip_to(*data->CmdLists[i], c.damage);
  if (auto r = g.painter->paint(enc, f.view, f.width, f.height, *data, glass); !r)
    g.canvas.failures().failed(GpuStep::Interface, r.error());
}

// The automation capture's read-back of the finished frame, when one is due now.
struct Capture {
  p::Buffer buffer;
  std::uint32_t pitch = 0;
};

std::optional<Capture> capture_frame(App& app, p::CommandEncoder& enc, const p::Texture& target, bool settled) {
  if (shown_capture() || !capture_due(app, settled) || !(target.usage() & p::texture_usage::CopySrc))
    return std::nullopt;
  const std::uint32_t width = target.width(), height = target.height();
  const std::uint32_t pitch = (width * 4 + 255) / 256 * 256;
  auto b = app.graphics->gpu->device.create_buffer("shot", static_cast<std::uint64_t>(pitch) * height,
                                                   p::usage::MapRead | p::usage::CopyDst);
  if (!b) return std::nullopt;
  enc.copy_texture_to_buffer(target, 0, 0, {*b, 0, pitch, height}, width, height);
  return Capture{*b, pitch};
}

bool submit_frame(Graphics& g, p::CommandEncoder& enc) {
  auto cb = enc.finish();
  if (!cb) {
    g.canvas.failures().failed(GpuStep::Frame, cb.error().message);
    return false;
  }
  if (auto sub = gpu::context::submit(*g.gpu, std::move(*cb)); !sub)
    g.canvas.failures().failed(GpuStep::Frame, sub.error());
  return true;
}

void write_capture(App& app, const Capture& shot, const p::Texture& target) {
  write_screenshot(app.graphics->gpu->queue, shot.buffer, target.width(), target.height(), shot.pitch,
                   target.format(), *app.screenshot_out);
  write_state_dump(app);
  // The loop ends through the normal shutdown, so the bundle's lock and the GPU objects
  // are released as on a closed window.
  if (std::getenv("ZORVA_SCREENSHOT_EXIT")) {
    app.exit = true;
    app.screenshot_path.reset();
  } else if (app.screenshot_when) {
    // A driven window captures again each time the file appears; its removal says the
    // picture is written.
    answer_capture_request(*app.screenshot_when);
  } else {
    app.screenshot_path.reset();
  }
}

void present_frame(App& app, const FrameTarget& target) {
  Graphics& g = *app.graphics;
  if (auto pr = g.surface.present(g.gpu->queue, target.acquired); !pr) {
    g.canvas.failures().failed(GpuStep::Present, pr.error().message);
  } else if (app.agent) {
    agent::frame_presented(*app.agent);
  }
}

template <class T>
void keep_frame_time(std::deque<T>& times, T value) {
  times.push_back(value);
  while (times.size() > kFrameTimes) times.pop_front();
}

// Whether the window draws again at once: what the frame applied after drawing, a picture
// that still changes, or a held button.
void ask_for_next_frame(App& app, bool picture_changed, bool dragging) {
  // The toolkit settles the size of new windows over its first frames.
  if (ImGui::GetFrameCount() < 3) app.redraw = true;
  if (app.settle.next(picture_changed)) app.redraw = true;
  // A press and its release can reach the toolkit a frame apart: while a button is down the
  // next frame comes at once, so a click on an idle window is not held until the next input.
  // Those frames come by themselves, one after another, so a driver's question is answered
  // between them when nothing else asked for one.
  const bool held = dragging || ImGui::IsAnyMouseDown();
  app.settle_ask.held_only = held && !app.redraw;
  if (held) app.redraw = true;
}

}  // namespace

void frame(App& app) {
  if (!app.graphics || !app.state) return;
  Graphics& g = *app.graphics;
  ws::WindowState& s = *app.state;
  const Clock::time_point start = Clock::now();
  if (!app.settle_ask.asked.empty()) app.settle_ask.drawn = true;
  app.settle_ask.held_only = false;
  app.settle_ask.moving_only = false;

  const bool idle_before_tick = !any_job_running(app);
  const bool ticked = ws::tick(s);
  if (ticked || !s.edit_actions.empty()) app.settle.stirred();
  ImGui::SetCurrentContext(g.ui);
  kit::bind(g.kit.get());
  give_edit_actions(app);
  grow_font_atlas(g);
  const InterfaceFrame ui = interface_pass(app);
  ws::request_packet(s);
  ws::install_packet(s, g.canvas);
  export_asked_image(g, s);

  std::optional<FrameTarget> target = acquire_target(app);
  if (!target) return;
  p::CommandEncoder enc = g.gpu->device.create_command_encoder("frame");
  const FrameSurface surface = frame_surface(g, target->texture);
  ImDrawData* data = ImGui::GetDrawData();
  const std::optional<ui::CanvasKey> key = canvas_key(g, s, ui, surface.width, surface.height);
  FrameChange change = frame_change(app, surface, key, ui.ppp, data);
  const bool drew = paint_canvas(app, enc, surface, key, change);
  const bool partial = !change.whole && drew;
  // The dense overlays over the canvas, then the interface over everything.
  paint_dense_overlays(g, enc, surface, change, partial);
  const ImTextureID glass = blur_behind_panels(g, enc, surface, change, drew, partial, ui.ppp);
  paint_interface(g, enc, surface, change, data, glass, partial);
  if (surface.composed) enc.copy_texture_to_texture(g.composed, target->texture, surface.width, surface.height);
  const std::optional<Capture> shot = capture_frame(app, enc, target->texture, idle_before_tick && !ticked);
  if (!submit_frame(g, enc)) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  if (shot) write_capture(app, *shot, target->texture);
  const Clock::time_point presenting = Clock::now();
  if (!target->offscreen) present_frame(app, *target);
  // A software driver draws while the frame is presented: the time to the picture is the
  // frame's own and its presentation's, a capture's encoding left out.
  const double shown = ms + std::chrono::duration<double, std::milli>(Clock::now() - presenting).count();
  keep_frame_time(s.frame_times, ms);
  if (key && change.whole && !g.canvas_picture.reused()) {
    ++g.canvas_frames.count;
    keep_frame_time(g.canvas_frames.ms, ms);
    keep_frame_time(g.canvas_frames.shown, shown);
    const auto& packet = s.view ? s.view->packet : nullptr;
    keep_frame_time(g.canvas_frames.groups, packet ? std::uint64_t{packet->stats.groups_drawn} : std::uint64_t{0});
  }
  write_state_dump(app);
  app.last_frame = Clock::now();
  ask_for_next_frame(app, change.picture_changed, ui.dragging);
}

bool Settle::next(bool changed) {
  if (std::exchange(after, false)) return true;
  if (!changed || chain >= kChain) return false;
  ++chain;
  return true;
}

int run(App& app) {
  if (!resumed(app)) return app.exit_status;
  while (!app.exit) {
    if (std::exchange(app.redraw, false)) frame(app);
    if (app.exit) break;
    about_to_wait(app);
    if (app.exit) break;
    answer_settle_ask(app);
    app.graphics->window.wait(app.redraw, app.wake_at);
    window_events(app);
    look_for_settle_ask(app);
  }
  return app.exit_status;
}

bool restyle_due(const std::optional<render::style::Camera>& resolved, const render::style::Camera& now,
                 const std::array<float, 2>& canvas_size) {
  if (!resolved) return true;
  if (!(resolved->zoom > 0.0) || !(now.zoom > 0.0)) return false;
  if (std::max(now.zoom / resolved->zoom, resolved->zoom / now.zoom) > 1.5) return true;
  const double moved = std::hypot(now.center[0] - resolved->center[0], now.center[1] - resolved->center[1]);
  return moved > std::max(canvas_size[0], canvas_size[1]) / 4.0 / resolved->zoom;
}

float sparse_boost(double region_width, double region_height, double packet_zoom, std::uint64_t nodes_in_region,
                   float node_px, float pixels_per_point, bool overview) {
  const double px = static_cast<double>(node_px) * pixels_per_point;
  if (overview || !(px > 0.0)) return 1.0f;
  const double per_node = region_width * region_height * packet_zoom * packet_zoom /
                          static_cast<double>(std::max<std::uint64_t>(nodes_in_region, 1));
  const double b = std::sqrt(std::max(per_node, 0.0)) / (6.0 * px);
  return static_cast<float>(std::isfinite(b) ? std::clamp(b, 1.0, 3.5) : 1.0);
}

void write_screenshot(const p::Queue& queue, const p::Buffer& buffer, std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_row,
                      p::TextureFormat format, const store::output::Output& out) {
  const std::filesystem::path& path = out.path();
  if (!queue.wait()) return;
  auto mapped = buffer.map_read();
  if (!mapped || mapped->size() < static_cast<std::size_t>(bytes_per_row) * height) return;
  const auto pixels = rgba_rows(*mapped, width, height, bytes_per_row, format);
  if (headless::png::write(out.place(), width, height, headless::png::Channels::Rgba, pixels))
    log::info(kTarget, "screenshot saved to {}", path.string());
}

}  // namespace zorva::app
