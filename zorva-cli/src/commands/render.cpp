/*
 * Draws a stored graph layout to an image, either through the full view pipeline as PNG or SVG, or
 * as a plain PNG snapshot of the positions. A render turns its options into script commands, puts
 * a script file's commands after them, and prepares the view once. The optional diagnostics and
 * the final writer both work from that prepared result. Checks that need no bundle come first
 * where possible, and memory is admitted before the large allocations it covers. Failures travel
 * back as command results, and a bundle read that fails passes through read_failure with the open
 * bundle.
 */
#include "commands/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <fmt/core.h>

#include "bundle.h"
#include "elapsed.h"
#include "options.h"
#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/headless/options.h"
#include "zorva/headless/png.h"
#include "zorva/headless/png_render.h"
#include "zorva/headless/snapshot.h"
#include "zorva/headless/svg_render.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "reports/report.h"

namespace zorva::cli {

namespace {

void print(const std::string& text) { report::say(text); }

// Turns a headless result into a command result, so callers can test and return one error type. A
// void result has no value to move out, so it is told apart at compile time.
template <class T>
CommandResult<T> lift(headless::HeadlessResult<T> r) {
  if (!r) return fail(error::from_headless_error(std::move(r.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// An option left out keeps the default that RenderBudgets constructs, so only given values
// override.
headless::RenderBudgets budgets_of(const cmd::Render& c) {
  headless::RenderBudgets b;
  if (c.node_budget) b.node_budget = *c.node_budget;
  if (c.edge_budget) b.edge_budget = *c.edge_budget;
  if (c.agg_budget) b.agg_budget = *c.agg_budget;
  if (c.group_width) b.group_width = *c.group_width;
  if (c.edge_fill) b.edge_fill = *c.edge_fill;
  return b;
}

// Tests whether an option was given, not its value: passing a budget equal to its default still
// prints the diagnostics.
bool wants_diagnostics(const cmd::Render& c) {
  return c.node_budget || c.edge_budget || c.agg_budget || c.group_width || c.edge_fill;
}

}  // namespace

// The order matters because the commands form a sequence: the camera comes last, after the layout
// and focus. With a focus and zoom 2 the list ends in Center, then Zoom 2. With a center of 10,20
// and zoom 2 it ends in one Look carrying 10, 20 and 2, so no separate Zoom follows. A zoom of
// exactly 1 without a center adds nothing.
std::vector<script::ScriptCommand> render_option_commands(const cmd::Render& c) {
  namespace sc = script::cmd;
  std::vector<script::ScriptCommand> commands;
  if (c.layout) commands.emplace_back(sc::Layout{*c.layout});
  if (c.color) commands.emplace_back(sc::Color{*c.color});
  if (c.size) commands.emplace_back(sc::Size{*c.size});
  if (c.focus) commands.emplace_back(sc::Center{*c.focus});
  if (c.center)
    commands.emplace_back(sc::Look{c.center->x, c.center->y, c.zoom});
  else if (c.zoom != 1.0)
    commands.emplace_back(sc::Zoom{c.zoom});
  return commands;
}

// The camera options become commands; a value the camera cannot take is refused here,
// by the option that gave it, before anything is read. The zoom multiplies the fitted one,
// so it stays far from both 0 and overflow.
constexpr double kMinZoom = 1e-6;
constexpr double kMaxZoom = 1e6;

CommandResult<> check_camera_options(const cmd::Render& c) {
  // Both limits are themselves accepted, while zero and negative values fall below the minimum.
  // NaN needs the finite test, since each comparison with it is false.
  if (!std::isfinite(c.zoom) || c.zoom < kMinZoom || c.zoom > kMaxZoom)
    return fail(error::format_message("--zoom must be a finite number from {} to {}, not {}", format::plain(kMinZoom),
                                      format::plain(kMaxZoom), format::float_text(c.zoom, format::FloatStyle::brief())));
  if (c.center && !(std::isfinite(c.center->x) && std::isfinite(c.center->y)))
    return fail(error::format_message("--center must be a finite layout position `x,y`, not {},{}",
                                      format::float_text(c.center->x, format::FloatStyle::brief()),
                                      format::float_text(c.center->y, format::FloatStyle::brief())));
  return {};
}

// The count is printed apart from the quoted lines, which are joined by semicolons: a count of 2
// with lines a and b ends in "2 interactive command(s): a; b". The caller skips this when nothing
// was skipped.
std::string skipped_line(const headless::SkippedLines& skipped) {
  std::string shown;
  for (const std::string& line : skipped.first) {
    if (!shown.empty()) shown += "; ";
    shown += line;
  }
  return fmt::format("skipped {} interactive command(s): {}\n", skipped.count, shown);
}

// Measures a render that is already prepared, without changing it. The packet is rebuilt and drawn
// only for timing, so asking for diagnostics makes the whole command slower.
CommandResult<> lod_diagnostics(const headless::PreparedRender& p, std::uint32_t width, std::uint32_t height) {
  print(fmt::format("spatial index: {} cells\n", p.spatial->spatial->cells.size()));
  const auto req = headless::packet_request(p, width, height);
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = RunClock::now();
    (void)render::scene::build(*p.spatial, p.scene, req);
    ms.push_back(std::chrono::duration<double, std::milli>(RunClock::now() - t0).count());
  }
  // Sorting five timings puts the median at index 2, which the camera line prints.
  std::sort(ms.begin(), ms.end());
  print(fmt::format("packet: {} {}\n", p.packet.has_groups ? "Overview" : "Detail", json::debug_text(p.packet.stats)));
  // Half the picture in layout units: 1000 pixels wide at zoom 2 reaches 250 units each side of
  // the center. The zoom must not be zero here.
  const double hw = width / (2.0 * p.zoom), hh = height / (2.0 * p.zoom);
  std::vector<double> d;
  for (const auto& g : p.packet.groups) {
    // Judged by the group's center alone, so a group that only reaches into the picture with its
    // edge is not counted.
    if (g.cx < p.center[0] - hw || g.cx > p.center[0] + hw || g.cy < p.center[1] - hh || g.cy > p.center[1] + hh) continue;
    // Diameter in pixels: a base of 4, zoom 2 and spread 10 give about 60.6. A group with no
    // spread keeps the base size.
    d.push_back(p.view.style.base_node_px + p.zoom * 2.828427 * g.spread);
  }
  std::sort(d.begin(), d.end());
  // Takes the sorted value at the truncated index, without interpolation: for ten groups, 0.5
  // gives index 4 and 0.9 gives index 8. The empty case must come first, as size minus one would
  // wrap around.
  auto at = [&](double q) { return d.empty() ? 0.0 : d[static_cast<std::size_t>(q * static_cast<double>(d.size() - 1))]; };
  print(fmt::format("camera: center [{:.1f}, {:.1f}] zoom {:.4f}; packet build {:.1f} ms; groups in view {} (diameter px p50 "
                    "{:.1f}, p90 {:.1f}, max {:.1f})\n",
                    p.center[0], p.center[1], p.zoom, ms[2], d.size(), at(0.5), at(0.9), d.empty() ? 0.0 : d.back()));
  // One warm-up draw, then the median of seven.
  auto draws = lift(headless::draw_times(p, width, height, 8));
  if (!draws) return fail(std::move(draws.error()));
  // Leaves out the first draw, so eight requested draws leave seven and the middle one is at index
  // 3.
  std::vector<double> timed(draws->begin() + 1, draws->end());
  std::sort(timed.begin(), timed.end());
  print(fmt::format("marks: {} nodes + {} groups ({} over budget), {} edges + {} connections; draw {:.1f} ms\n",
                    p.packet.node_ids.size(), p.packet.groups.size(), p.packet.stats.groups_budget,
                    p.packet.edges.size(), p.packet.aggs.size(), timed[timed.size() / 2]));
  return {};
}

// Each step can end the command early, and the local reservation and device are then released by
// their destructors.
CommandResult<> run_render(const cmd::Render& c, const store::output::Output& out) {
  auto format = decide_render_format(c.format, c.out);
  if (!format) return fail(std::move(format.error()));
  const auto start = RunClock::now();
  if (auto ok = check_camera_options(c); !ok) return ok;
  // The image is refused before anything is read when it cannot be held; an SVG holds no
  // pixels but keeps to the same size limit.
  const bool png = *format == RenderFormat::Png;
  std::optional<budget::Reservation> image;
  {
    auto admitted = lift(headless::admit_image(c.width, c.height, png ? 4 : 0, png ? "the PNG" : "the SVG"));
    if (!admitted) return fail(std::move(admitted.error()));
    image = std::move(*admitted);
  }
  // The device is made while the view is prepared.
  headless::PendingDevice device;
  if (png) device = headless::PendingDevice::start();
  // A bundle opened for its default view is drawn from as it is.
  store::dataset::DatasetHandle opened;
  // May fill the handle, which bundle_to_draw takes over below, so this call has to come first.
  auto view = view_to_draw(c.view, c.dataset, opened);
  if (!view) return fail(std::move(view.error()));
  if (c.node_px) view->style.base_node_px = *c.node_px;
  // The script file's commands, each with its line, follow the options' own.
  std::vector<script::PlacedCommand> options;
  // These commands come from no script file, so their place is left empty.
  for (auto& command : render_option_commands(c)) options.push_back({std::move(command), {}});
  if (c.script) {
    auto script = lift(headless::read_script(*c.script, std::move(options)));
    if (!script) return fail(std::move(script.error()));
    options = std::move(*script);
  }
  auto background = headless::parse_background(c.background);
  if (!background) return fail(error::from_string(std::move(background.error())));
  const bool light = headless::is_light_background(*background);
  auto ds = bundle_to_draw(c.dataset, std::move(opened));
  if (!ds) return fail(std::move(ds.error()));
  // A second handle, because the first is moved into the preparation while later errors still need
  // the bundle.
  const store::dataset::DatasetHandle drawn = *ds;
  // What the view and its drawing hold is admitted against the memory free once the
  // script's commands are held.
  auto prepared =
      lift(headless::render_view(std::move(*ds), std::move(*view), options, std::nullopt, c.width, c.height,
                                 budgets_of(c), light, true, budget::MemoryBudget::make_available()));
  if (!prepared) return fail(read_failure(*drawn, error::unless_no_bundle(c.dataset, std::move(prepared.error()))));
  if (!prepared->view.skipped.empty()) print(skipped_line(prepared->view.skipped));
  // Runs before the image is written, so a failed measurement ends the command without reaching
  // the writer.
  if (wants_diagnostics(c))
    if (auto d = lod_diagnostics(*prepared, c.width, c.height); !d) return d;
  // Held through the preparation and diagnostics, and given up just before the writer runs.
  image.reset();
  auto written = lift(png ? headless::render_png(*prepared, c.width, c.height, out.place(), *background, !c.no_legend,
                                                std::move(device))
                          : headless::render_svg(*prepared, c.width, c.height, out.place(), *background, !c.no_legend));
  if (!written) return fail(read_failure(*drawn, std::move(written.error())));
  const auto& pk = prepared->packet;
  print(fmt::format("wrote {} ({} nodes, {} groups, {} edges, {} connections; colour: {}) in {:.2f}s\n", c.out.string(),
                    pk.node_ids.size(), pk.groups.size(), pk.edges.size(), pk.aggs.size(),
                    prepared->view.style.color.source.to_text(),
                    std::chrono::duration<double>(RunClock::now() - start).count()));
  return {};
}

// Unlike a render, this takes no view, script or camera: it draws one slot's positions within that
// slot's stored bounds.
CommandResult<> run_snapshot(const cmd::Snapshot& c, const store::output::Output& out) {
  const std::string ext = lower_extension(c.out);
  if (ext != "png") return fail(error::from_static("snapshot writes a PNG: end --out in .png (`render` also writes SVG)"));
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  std::optional<std::string> slot = c.layout;
  // A layout named in the options wins; the active slot is looked up only without one.
  if (!slot) slot = layout::slot::active_name(*ds);
  // Found missing in a bundle moved or replaced since its open: said to be no longer that bundle.
  if (!slot) return fail(read_failure(*ds, error::from_static("dataset has no layout; run `zorva-graph layout` first")));
  // The positions' copy and then the picture are admitted against the memory free once the
  // bundle is open, each held while what it counts lives.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  const std::uint64_t n = ds->node_count();
  // The reservation stays in scope until the function returns, so the positions remain counted
  // while rasterize uses the same budget for the picture.
  auto positions_held =
      budget::MemoryBudget::admit(memory, layout::slot::loaded_bytes(n), fmt::format("the positions of {} nodes", n));
  if (!positions_held) return fail(error::from_dataset_error(std::move(positions_held.error())));
  auto layout = layout::slot::load_positions(*ds, *slot);
  if (!layout) return fail(read_failure(*ds, std::move(layout.error())));
  auto written = lift(
      headless::snapshot::rasterize(*ds, layout->positions, layout->meta.bounds, out.place(), c.size, c.edges, memory));
  if (!written) return fail(read_failure(*ds, std::move(written.error())));
  print(fmt::format("wrote {}\n", c.out.string()));
  return {};
}

}  // namespace zorva::cli

