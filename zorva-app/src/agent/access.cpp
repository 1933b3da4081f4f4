/*
 * Lends the window to the agents' control service and renders offscreen pictures of the view for
 * it. One Access carries the state between calls: the service, the writer-lock slot, an agent's
 * open edit and the last presented revision. start_server creates it, and attach_dataset then
 * refreshes the lock slot and lets the service handle requests against a WindowHost.
 * render_previews takes the entries waiting in the service and answers them with a PNG and a JSON
 * description, or with an error. It borrows the canvas's own renderer, so the canvas's packet is
 * put back after each picture.
 */
#include "agent/access.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "agent/host.h"
#include "painter/ui_painter.h"
#include "zorva/base/log.h"
#include "zorva/core/paths.h"
#include "zorva/control/service/service.h"
#include "zorva/gpu/context.h"
#include "zorva/headless/png.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/packet.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::agent {

namespace ws = workbench::state;
namespace p = gpu::platform;
namespace rr = render::renderer;
using zorva::agent::ControlError;
using zorva::agent::ErrorCode;

namespace {

constexpr std::string_view kTarget = "zorva_app::agent";
// How long an entry may wait for the view to become ready, counted from its queued_at, before
// render_previews answers it with NotReady.
constexpr auto kPreviewWait = std::chrono::seconds(20);
// Largest PNG, in bytes, that is handed over; one of exactly this size still passes. A larger one
// is rendered again with fewer pixels.
constexpr std::uint64_t kInlineLimit = 2097152;

// Wakes the event loop from any thread; a loop that has ended ignores it.
void wake_event_loop() { glfwPostEmptyEvent(); }

}  // namespace

// Defined here, where service.h is included, so that Service is a complete type when the owning
// pointer destroys it.
Access::~Access() = default;

// The result is never null and has its service even when access is disabled or could not start, so
// attach_dataset works the same in each case. A failed start is kept as text in error and does not
// stop the window.
std::unique_ptr<Access> start_server(ws::WindowState&) {
  auto access = std::make_unique<Access>();
  control::profiles::Profile profile = control::profiles::load("desktop");
  access->service = std::make_unique<control::service::Service>(profile, wake_event_loop);
  if (profile.enabled) {
    if (auto started = control::service::start_agent_access(*access->service, profile); !started) {
      access->error = fmt::format("agent access could not start: {}", started.error().text());
      log::error(kTarget, "agent access: {}", started.error().text());
    }
  }
  // Moved last, because the steps above still read the profile.
  access->profile = std::move(profile);
  return access;
}

// Runs on every tick, so each step must bear repeating: the lock is requested only when the
// dataset changes, while the slot is recomputed each time.
bool attach_dataset(Access& access, ws::WindowState& state) {
  const workbench::window::ViewArea& view = ws::view_area(state);
  workbench::window::PanelsArea& panels = ws::panels_area(state);
  const store::dataset::Dataset* ds = view.view ? workbench::window::view_dataset(*view.view).dataset.get() : nullptr;
  if (!ds) {
    access.writer_lock = std::monostate{};
    // Forgetting the pointer makes the next dataset count as new, even if it is allocated at the
    // same address as the one just closed.
    access.writer_lock_dataset = nullptr;
  } else {
    if (access.writer_lock_dataset != ds) {
      // Tried once when the dataset comes: a busy writer is said at once, not at the first write.
      access.writer_lock_dataset = ds;
      // The dataset is remembered before this attempt, so a refusal is announced once and not
      // again on every tick.
      if (auto hold = workbench::jobs::hold_for_write(ds->path); !hold)
        ws::notify(panels, fmt::format("{} — results and views from agents cannot be stored meanwhile", hold.error().text()),
                   true);
    }
    // The tick tries a busy writer again; the slot follows what it last found, and the
    // window's own writes while they run.
    if (auto busy = workbench::jobs::busy_writer()) {
      // A busy writer is asked about before a held lock, so when both answers are available the
      // slot reads as unavailable.
      access.writer_lock = LockFailed{std::move(*busy)};
    } else if (store::dataset::writer_lock_held(ds->path)) {
      access.writer_lock = LockHeld{};
    } else {
      access.writer_lock = std::monostate{};
    }
  }
  if (!access.service) return false;
  // The service is moved into a local for the length of the call, so access.service is null while
  // handle runs and code reached through the host must expect that; previews_pending, for one,
  // answers false then. It has to be put back afterwards, or every later tick would stop at the
  // check above.
  std::unique_ptr<control::service::Service> service = std::move(access.service);
  WindowHost host(state, access);
  const bool handled = service->handle(host);
  access.service = std::move(service);
  return handled;
}

// An empty slot falls through to "-". A failed one carries its reason: the message "store busy"
// gives "unavailable (store busy)".
std::string writer_lock_text(const WriterLockSlot& slot) {
  if (std::holds_alternative<LockHeld>(slot)) return "held";
  if (const auto* f = std::get_if<LockFailed>(&slot)) return fmt::format("unavailable ({})", f->message);
  return "-";
}

// Follows the link Linux keeps to the running executable, so the result does not depend on the
// working directory: /opt/z/bin/zorva-app gives /opt/z/bin/zorva-mcp. The path is only composed;
// whether such a file exists is left to the caller.
std::optional<std::filesystem::path> adapter_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path() / "zorva-mcp";
}

bool previews_pending(const Access& access) { return access.service && !access.service->pending_previews.empty(); }

bool edit_open(const Access& access) { return access.edit.has_value(); }

// Without a session the revision is cleared, so one from a closed session does not linger. Call it
// after the frame is presented, since it takes the session's revision as it stands at that moment.
void frame_presented(Access& access) {
  const auto* svc = access.service.get();
  access.presented_revision = svc && svc->session ? std::optional(svc->session->view_revision) : std::nullopt;
}

namespace {

// A finished picture: the encoded bytes, the size in pixels and the packet that was drawn, kept so
// that the description counts what is really in the image.
struct Image {
  std::string png;
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const render::scene::Packet> packet;
};

// One offscreen render at `side` pixels on the longest side, of a packet built for that
// image's camera (the canvas's centre, its zoom scaled to the image).
Result<Image, ControlError> render_once(const workbench::window::ViewArea& s, const gpu::GpuContext& gpu, rr::Renderer& renderer,
                                        p::TextureFormat format, const DrawParamsFor& params, std::uint32_t side,
                                        const budget::SharedBudget& memory, double& zoom_out) {
  const workbench::window::ViewCamera& v = workbench::window::view_camera(*s.view);
  // Fits the canvas's longer side to side. A canvas of 1600 x 900 with side 800 gives scale 0.5
  // and an image of 800 x 450. The division needs a canvas with a size, which render_previews
  // checks beforehand.
  const double scale = side / static_cast<double>(std::max(s.canvas_size[0], s.canvas_size[1]));
  auto dim = [&](float c) {
    // At least one pixel, so a very long, thin canvas does not round its short side down to zero.
    return static_cast<std::uint32_t>(std::clamp(std::round(c * scale), 1.0, 4294967295.0));
  };
  const std::uint32_t w = dim(s.canvas_size[0]), h = dim(s.canvas_size[1]);
  // Never below 1: at scale 0.5 and 1.5 pixels per point the product is 0.75, and 1 is used.
  const float factor = std::max(1.0f, static_cast<float>(scale) * s.pixels_per_point);
  rr::Camera cam;
  cam.x = v.camera.center[0];
  cam.y = v.camera.center[1];
  cam.zoom = v.camera.zoom * scale;
  zoom_out = cam.zoom;
  auto internal = [](std::string text) { return ControlError::make(ErrorCode::Internal, std::move(text)); };
  // The target, its read-back and the rows read from it; on a software driver all of it
  // is the process's memory.
  const std::uint64_t texture = std::uint64_t{w} * h * 4, readback = (std::uint64_t{w} * 4 + 255) / 256 * 256 * h;
  // Asked before the packet, texture or buffer is created, so a refusal leaves nothing to undo.
  // Read-back rows are padded to multiples of 256 bytes: at 800 x 450 a row of 3200 bytes takes
  // 3328, so the texture counts 1440000 bytes and the read-back 1497600.
  auto admitted = gpu::context::admit_drawing(&gpu, memory, {texture + readback, std::max(texture, readback), 0}, texture,
                                              fmt::format("A preview of {} x {} pixels", w, h));
  if (!admitted) return fail(ControlError::limit_exceeded(admitted.error().text()));
  auto built =
      ws::picture_packet(s, v.camera.center, cam.zoom, {static_cast<float>(w), static_cast<float>(h)}, factor, memory);
  if (!built) return fail(ControlError::limit_exceeded(built.error().text()));
  const auto& packet = *built;
  // A build can succeed and still yield no packet, so this is tested apart from the error above.
  if (!packet) return fail(ControlError::make(ErrorCode::NotReady, "no layout is shown"));
  const auto& ds = *workbench::window::view_dataset(*s.view).dataset;
  if (auto up = rr::set_packet(renderer, *packet, ds.src.values(), ds.dst.values(), false); !up) {
    return fail(internal(up.error().text()));
  }
  // The next frame draws the canvas's own packet, whatever happens to this picture.
  struct Restore {
    // Holds references only, so the renderer, the view's packet slot and the dataset must outlive
    // this scope. The destructor runs on every return below, successful or not, and drops the
    // result because it cannot report one.
    rr::Renderer& r;
    const workbench::window::ViewPacket& v;
    const store::dataset::Dataset& ds;
    ~Restore() {
      if (v.packet) (void)rr::set_packet(r, *v.packet, ds.src.values(), ds.dst.values(), false);
    }
  } restore{renderer, workbench::window::view_packet(*s.view), ds};
  rr::DrawParams main = params(factor);
  main.dim = main.edge_dim = 1.0f;  // no focus highlight
  main.cross_dim = 0.0f;
  p::TextureDesc td;
  td.label = "agent-preview";
  td.width = w;
  td.height = h;
  td.format = format;
  td.usage = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc;
  auto target = gpu.device.create_texture(td);
  if (!target) return fail(internal(fmt::format("preview target: {}", target.error().message)));
  // The same padded row length as in the admission above. The copy and rgba_rows must both use it,
  // or rows after the first would be read from the wrong offset.
  const std::uint32_t pitch = (w * 4 + 255) / 256 * 256;
  auto buffer = gpu.device.create_buffer("agent-preview-readback", static_cast<std::uint64_t>(pitch) * h,
                                         p::usage::MapRead | p::usage::CopyDst);
  if (!buffer) return fail(internal(fmt::format("preview read-back: {}", buffer.error().message)));
  p::CommandEncoder enc = gpu.device.create_command_encoder("agent-preview");
  const p::TextureView view = target->create_view();
  if (auto d = rr::draw(renderer, enc, view, {0, 0, w, h}, std::array<double, 4>{0, 0, 0, 1}, cam, main, main); !d) {
    return fail(internal(d.error().text()));
  }
  enc.copy_texture_to_buffer(*target, 0, 0, {*buffer, 0, pitch, h}, w, h);
  auto cb = enc.finish();
  if (!cb) return fail(internal(cb.error().message));
  if (auto sub = gpu::context::submit(gpu, std::move(*cb)); !sub) return fail(internal(sub.error().text()));
  // The copy into the buffer has to finish before the buffer is mapped and read.
  if (!gpu.queue.wait()) return fail(internal("the GPU did not finish the preview"));
  auto mapped = buffer->map_read();
  if (!mapped) return fail(internal("preview read-back could not be mapped"));
  const auto pixels = rgba_rows(*mapped, w, h, pitch, format);
  // The encoder writes files; the image goes through a private temporary file.
  const auto dir = paths::agent_dir().value_or(std::filesystem::temp_directory_path());
  // The process id keeps two running programs from sharing a file. Within one process the name
  // repeats, so renders must follow one another; each reads its file back and removes it before
  // returning.
  const auto file = dir / fmt::format(".preview-{}.png", ::getpid());
  if (auto ok = headless::png::write(file, w, h, headless::png::Channels::Rgba, pixels); !ok) {
    return fail(internal(fmt::format("png: {}", ok.error().text())));
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return Image{bytes.str(), w, h, std::move(packet)};
}

// The view's style as a picture describes it: the agents' style record without the mapped
// size range, which the legend already gives.
json::Value picture_style(const zorva::agent::StyleState& style) {
  json::Value v = zorva::agent::encode(style);
  if (v.is_object()) std::erase_if(v.as_object(), [](const json::Value::Member& m) { return m.first == "size_px"; });
  return v;
}

// The doubled braces are fmt's escape for literal ones: depth 3 gives "Aggregate { depth: 3 }".
std::string edge_lod(const render::scene::Packet& p) {
  if (p.edge_kind == render::scene::EdgeKind::Original) return "Detail";
  if (p.edge_kind == render::scene::EdgeKind::Aggregated) return fmt::format("Aggregate {{ depth: {} }}", p.agg_depth);
  return "Hidden";
}

}  // namespace

void render_previews(Access& access, ws::WindowState& state, const gpu::GpuContext& gpu, rr::Renderer& renderer,
                     p::TextureFormat format, const DrawParamsFor& params) {
  const workbench::window::ViewArea& view = ws::view_area(state);
  // An agent's edit still landing shows neither the revision a preview names nor the next:
  // once it has landed the revision has moved on, and the preview says so.
  if (!access.service || access.edit) return;
  control::service::Service& svc = *access.service;
  // A copy, so that changes to the service's list while entries are being answered cannot disturb
  // the loop.
  const auto pending = svc.pending_previews;
  for (const auto& entry : pending) {
    const std::uint64_t current = svc.session ? svc.session->view_revision : 0;
    // A picture is made only for the exact revision asked for. An entry for revision 7 is refused
    // once the view is at 8, and without a session every entry is refused.
    if (!svc.session || entry.view_revision != current) {
      auto e = ControlError::stale_revision("view_revision", entry.view_revision, current)
                   .with_recovery("The view changed before the preview rendered; inspect and preview the current revision.");
      control::service::store_preview(svc, entry.job_id, fail(std::move(e)));
      continue;
    }
    WindowHost host(state, access);
    const auto ready = host.readiness();
    if (auto refused = host.display_refusal(); refused && !ready.mask_ready) {
      control::service::store_preview(svc, entry.job_id, fail(std::move(*refused)));
      continue;
    }
    if (!(ready.packet_ready && ready.preview_ready)) {
      const auto now = control::service::Clock::now();
      // A young entry gets no answer here and stays queued for a later call, while the loop moves
      // on to the next one. A queue time ahead of now also counts as young.
      if (now < entry.queued_at || now - entry.queued_at < kPreviewWait) continue;
      control::service::store_preview(
          svc, entry.job_id,
          fail(ControlError::make(ErrorCode::NotReady,
                                  "the view did not finish preparing (style, filters or layout) in time")));
      continue;
    }
    // From here on the entry is settled within this call, with either an error or a picture.
    svc.jobs->mark_running_if_queued(entry.job_id);
    std::optional<ControlError> refused;
    // The order matters: the later tests dereference the view, and the size test protects the
    // division in render_once.
    if (!view.view) {
      refused = ControlError::make(ErrorCode::NoSession, "no dataset is open");
    } else if (!workbench::window::view_layout(*view.view).positions || !workbench::window::view_packet(*view.view).packet) {
      refused = ControlError::make(ErrorCode::NotReady, "no layout is shown");
    } else if (view.canvas_size[0] < 1 || view.canvas_size[1] < 1) {
      refused = ControlError::make(ErrorCode::NotReady, "the canvas has no size yet");
    }
    if (refused) {
      control::service::store_preview(svc, entry.job_id, fail(std::move(*refused)));
      continue;
    }
    std::optional<Image> image;
    double zoom = 0;
    std::uint32_t side = entry.max_side_px;
    // Only an oversized PNG leads to another try; an error ends the loop at once. Starting from
    // 1024, the sides tried are 1024, 716 and 501.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto r = render_once(view, gpu, renderer, format, params, side, ws::jobs_area(state).read_budget(), zoom);
      if (!r) {
        refused = std::move(r.error());
        break;
      }
      if (r->png.size() <= kInlineLimit) {
        image = std::move(*r);
        break;
      }
      side = static_cast<std::uint32_t>(side * 0.7);
    }
    if (!image) {
      // With no error recorded, all three tries were too large, and that is the reason given.
      if (!refused) {
        refused = ControlError::limit_exceeded("the preview does not fit the inline size limit");
      }
      control::service::store_preview(svc, entry.job_id, fail(std::move(*refused)));
      continue;
    }
    const workbench::window::ViewCamera& v = workbench::window::view_camera(*view.view);
    const auto described = host.describe_view();
    // Half the visible extent in layout units, using the zoom of the render that fitted, not the
    // canvas's. An image 800 pixels wide at zoom 2 reaches 200 units to each side, so a centre at
    // x = 50 shows -150 to 250.
    const float hw = image->width / 2.0f / static_cast<float>(zoom), hh = image->height / 2.0f / static_cast<float>(zoom);
    const float cx = static_cast<float>(v.camera.center[0]), cy = static_cast<float>(v.camera.center[1]);
    json::Value::Array omits{json::Value("node labels (drawn by the interface, not the graph renderer)"),
                             json::Value("focus and path highlight overlays"),
                             json::Value("panels, lens and interface overlays")};
    if (described) {
      // Whatever the style record cannot express is listed as omitted, so the agent knows the
      // description is incomplete.
      for (const auto& u : described->undescribed) omits.emplace_back(fmt::format("{} (open in the app)", u));
    }
    json::Value description = json::Value::object({
        {"view_revision", current},
        {"renderer", "zorva canvas renderer, offscreen"},
        {"pixels", json::Value::array({image->width, image->height})},
        {"camera", json::Value::object({{"center", json::Value::array({v.camera.center[0], v.camera.center[1]})},
                                        {"zoom", zoom},
                                        {"visible", json::Value::array({double(cx - hw), double(cy - hh),
                                                                        double(cx + hw), double(cy + hh)})}})},
        {"style", described ? picture_style(described->style) : json::Value()},
        {"nodes_drawn", std::uint64_t{image->packet->node_ids.size()}},
        {"edges_drawn", std::uint64_t{image->packet->edges.size()}},
        {"aggregated_groups", std::uint64_t{image->packet->groups.size()}},
        {"edge_lod", edge_lod(*image->packet)},
        {"includes", json::Value::array({"nodes and edges with the view's style, mapping, filters and marks"})},
        {"omits", json::Value(std::move(omits))},
    });
    // Only a rendered picture ends the loop. Refusals continue, so one call may refuse several
    // entries and still render one.
    control::service::store_preview(
        svc, entry.job_id,
        control::service::RenderedPreview{std::move(image->png), image->width, image->height, std::move(description)});
    // One image per iteration keeps the window responsive; the loop wakes again for the rest.
    break;
  }
}

}  // namespace zorva::app::agent
