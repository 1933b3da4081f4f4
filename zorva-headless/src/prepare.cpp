/*
 * Turns a dataset and a view into a PreparedRender: camera, styled scene, optional selection and,
 * when asked for, the packet of what to draw. The render_view overloads forward to the one taking
 * a dataset handle, which picks the layout first, loads its positions, indexes them, and only then
 * applies the commands, since those are resolved against the positions. The camera must be final
 * before the scene, the selection and the packet are made from it. Memory is admitted ahead of
 * each large step, and the reservation ends up in the result. Errors are tied to a script line
 * where the view recorded one.
 */
#include "zorva/headless/prepare.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/headless/options.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/camera.h"
#include "zorva/script/command.h"
#include "zorva/script/view_rules.h"
#include "zorva/store/dataset.h"

namespace zorva::headless {

namespace {

namespace scene = render::scene;

// Absent text gives an empty list rather than an error, so the caller loops over the result either
// way.
HeadlessResult<std::vector<script::ScriptCommand>> parse_commands(const std::optional<std::string>& text) {
  if (!text) return std::vector<script::ScriptCommand>{};
  return parse_script_text(*text);
}

// Decides both whether selection memory is admitted and whether apply_window runs, so the two
// cannot disagree. When it is false the selection stays unset, which marked_in_selection takes as
// every marked node being kept.
bool needs_selection(const HeadlessView& v) {
  return !v.filters.empty() || v.edges.window || v.edges.baseline || v.edges.types;
}

// A view that failed once drawn: at the script line of what fails, when a line set it
// (looked for only after the failure); otherwise as the view fails.
Error failed_view(const HeadlessView& view, const store::dataset::Dataset& ds, Error e) {
  if (auto named = check_script_names(view, ds); !named) return std::move(named.error());
  return applying_view_error(view, ds, std::move(e));
}

}  // namespace

// Takes the camera, budgets, selection and style from p as they stand at the call; a later change
// to p needs a new request. The width and height become the viewport, in pixels.
scene::PacketRequest packet_request(const PreparedRender& p, std::uint32_t width, std::uint32_t height) {
  scene::PacketRequest req;
  req.center = p.center;
  req.zoom = p.zoom;
  req.viewport = {static_cast<float>(width), static_cast<float>(height)};
  req.node_budget = p.budgets.node_budget;
  req.edge_budget = p.budgets.edge_budget;
  req.agg_budget = p.budgets.agg_budget;
  req.px_length_factor = p.budgets.edge_fill;
  req.crowd_scale = p.budgets.group_width;
  req.selection = p.selection;
  req.node_px = p.view.style.base_node_px;
  req.show_edges = p.view.style.show_edges;
  return req;
}

// finish_png calls this after drawing and before writing, so a dataset found to have changed in
// the meantime ends in an error instead of a file.
HeadlessResult<> check_read(const store::dataset::Dataset& ds) {
  if (auto ok = store::dataset::check_unchanged(ds); !ok) return fail(Error::dataset(std::move(ok.error())));
  return {};
}

// The image's size sets how many categories the legend may list. The rows come from p.scene, so
// the style must already be resolved.
std::vector<legend::LegendRow> image_legend_rows(const PreparedRender& p, std::uint32_t width, std::uint32_t height) {
  return legend::legend_rows(p.scene.legend, p.scene.palette, legend::max_categories(width, height));
}

HeadlessResult<PreparedRender> render_view(const std::filesystem::path& bundle, HeadlessView view,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet) {
  return render_view(bundle, std::move(view), {}, script, width, height, budgets, light, with_packet);
}

HeadlessResult<PreparedRender> render_view(store::dataset::DatasetHandle ds, HeadlessView view,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet) {
  return render_view(std::move(ds), std::move(view), {}, script, width, height, budgets, light, with_packet);
}

HeadlessResult<PreparedRender> render_view(const std::filesystem::path& bundle, HeadlessView view,
                                           std::span<const script::PlacedCommand> options,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet, const budget::SharedBudget& memory) {
  // Checked before the dataset is opened, so a bad size costs no reading. The handle overload
  // repeats the check because it can be called directly.
  if (width == 0 || height == 0) return fail(Error::message("an image needs a width and a height of at least 1 pixel"));
  auto opened = store::dataset::open(bundle, store::array::ValueChecks::AtOpen, memory);
  if (!opened) return fail(Error::dataset(std::move(opened.error())));
  return render_view(std::make_shared<const store::dataset::Dataset>(std::move(*opened)), std::move(view), options,
                     script, width, height, budgets, light, with_packet, memory);
}

HeadlessResult<PreparedRender> render_view(store::dataset::DatasetHandle ds, HeadlessView view,
                                           std::span<const script::PlacedCommand> options,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet, const budget::SharedBudget& memory) {
  if (width == 0 || height == 0) return fail(Error::message("an image needs a width and a height of at least 1 pixel"));
  auto parsed = parse_commands(script);
  if (!parsed) return fail(std::move(parsed.error()));
  std::vector<script::PlacedCommand> from_text;
  from_text.reserve(parsed->size());
  // Commands from the text get an empty place, so a layout they set records no script line to
  // report a failure at.
  for (auto& c : *parsed) from_text.push_back({std::move(c), {}});
  // The options' commands, then the text's: a long script file is not copied.
  const std::span<const script::PlacedCommand> commands[] = {options, from_text};
  // A first pass for layouts alone, because the slot must be known before positions load. The last
  // one wins: with "a" in the options and "b" in the text, "b" is used.
  for (const auto& part : commands) {
    for (const auto& c : part) {
      if (const auto* l = std::get_if<script::cmd::Layout>(&c.command)) {
        view.layout = l->name;
        // Cleared first, so that a layout without a place does not leave its failure blamed on an
        // earlier command's line.
        view.lines.layout.reset();
        if (!c.place.source.empty()) view.lines.layout = ScriptLine{c.place, script::quoted_command(c.command)};
      }
    }
  }

  std::optional<std::string> slot = view.layout;
  if (slot) {
    // A name that does not resolve is kept as given, and load_positions then reports the failure.
    if (auto stored = layout::slot::resolve(*ds, *slot)) slot = std::move(*stored);
  } else {
    slot = layout::slot::active_name(*ds);
  }
  if (!slot) return fail(Error::message("dataset has no layout"));
  // What the view names of its dataset and cannot be found here.
  const auto not_applied = [&](Error e) { return fail(applying_view_error(view, *ds, std::move(e))); };
  // The positions and the index over them are admitted before they are read and built.
  const std::string held_label = fmt::format("the view of {}", ds->manifest.name);
  const std::uint64_t nodes = ds->node_count(), edges = ds->src.values().size();
  auto indexed = scene::IndexAdmission::admit(memory, nodes, edges, held_label);
  if (!indexed) return fail(Error::dataset(std::move(indexed.error())));
  auto loaded = layout::slot::load_positions(*ds, *slot);
  if (!loaded && view.lines.layout) return fail(at_script_line(view.lines.layout, Error::dataset(std::move(loaded.error()))));
  if (!loaded) return not_applied(Error::dataset(std::move(loaded.error())));
  auto positions = std::make_shared<std::vector<geometry::Position>>(std::move(loaded->positions));
  auto built = scene::build_spatial_index(1, ds, positions, indexed->cells());
  if (!built) return fail(Error::dataset(std::move(built.error())));
  auto index = std::make_shared<scene::SceneIndex>(std::move(*built));

  const auto fit = render::camera::fit(index->bounds, {static_cast<double>(width), static_cast<double>(height)});
  // The camera the picture is framed with, from the view's camera as it stands.
  const auto framed = [&]() -> render::style::Camera {
    // A NaN first coordinate means no centre was given, so the fitted one is used. The zoom
    // multiplies the fit: a fit of 0.5 with a relative zoom of 2 gives 1.
    if (const auto* rel = std::get_if<CameraRelative>(&view.camera))
      return {std::isnan(rel->center[0]) ? fit.center : rel->center, fit.zoom * rel->zoom};
    if (const auto* abs = std::get_if<CameraAbsolute>(&view.camera)) return {abs->center, abs->zoom};
    return fit;
  };
  // The second pass applies the commands to the view in order, options before text. framed() reads
  // the view afresh on each call, so it sees every command applied so far.
  for (const auto& part : commands) {
    for (const auto& c : part) {
      if (auto r = resolve_render_options(view, *ds, *positions, c); !r) return fail(std::move(r.error()));
      // A camera line nothing could be drawn from is refused at that line, as the window
      // refuses it there.
      const bool camera_line = std::holds_alternative<script::cmd::Look>(c.command) ||
                               std::holds_alternative<script::cmd::Zoom>(c.command);
      // A zoom that is not finite or not above 0 passes here and is judged after the loop, so a
      // later command can still replace it.
      if (const auto at = framed(); camera_line && std::isfinite(at.zoom) && at.zoom > 0)
        if (auto shown = script::view_rules::camera_shown(at); !shown && view.lines.camera)
          return fail(at_script_line(view.lines.camera, Error::message(std::move(shown.error()))));
    }
  }

  PreparedRender p;
  p.dataset = ds;
  p.layout = *slot;
  p.budgets = budgets;
  p.spatial = index;
  const render::style::Camera at = framed();
  p.zoom = at.zoom;
  p.center = at.center;
  // Written as a negated comparison, so NaN is refused along with 0 and negative zooms.
  if (!std::isfinite(p.zoom) || !(p.zoom > 0)) {
    // A zoom a script line gave is refused as the window refuses it, at that line.
    if (view.lines.camera)
      if (auto z = script::view_rules::zoomed(p.zoom, 1.0); !z)
        return fail(at_script_line(view.lines.camera, Error::message(std::move(z.error()))));
    return fail(Error::message(fmt::format("the camera's zoom {} is not a finite number above 0", format::plain(p.zoom))));
  }
  if (auto shown = script::view_rules::camera_shown(at); !shown)
    return fail(Error::message("the camera: " + shown.error()));

  // The scene, the selection (a filter's values and the kept bits) and the packet, before
  // they are made.
  {
    const std::uint64_t selection =
        needs_selection(view) ? render::filter::window_bytes(*ds, view.filters, nodes, edges) : 0;
    const std::uint64_t packet = with_packet ? scene::build_bytes(*index, packet_request(p, width, height)) : 0;
    // grow_to takes the new total, not the increase, hence the index's own bytes in the sum: 100
    // held, 20 for the scene, 5 for the selection and 30 for the packet ask for 155.
    if (auto grown = indexed->held().grow_to(
            indexed->bytes() + scene::resolve_bytes(*index, view.style) + selection + packet, held_label);
        !grown)
      return fail(Error::dataset(std::move(grown.error())));
  }
  // From here the reservation lives as long as p does. It must move before the steps below, which
  // draw on p.memory.budget().
  p.memory = std::move(indexed->held());
  if (view.style.color.top_k) {
    // The world rectangle the image shows, which needs the final camera and must be set before
    // view.style is resolved.
    view.style.color.view = render::camera::world_rect({p.center, p.zoom}, {static_cast<double>(width), static_cast<double>(height)});
  }
  auto resolved = scene::resolve_style_columns(*index, 1, view.style, {p.memory.budget(), held_label});
  if (!resolved) return fail(failed_view(view, *ds, Error::dataset(std::move(resolved.error()))));
  p.scene = std::move(*resolved);
  if (light) scene::darken_for_light_background(p.scene);

  if (needs_selection(view)) {
    auto sel = render::filter::apply_window(*ds, view.filters, view.edges, nullptr, 1, {p.memory.budget(), held_label});
    if (!sel) return fail(failed_view(view, *ds, Error::dataset(std::move(sel.error()))));
    p.selection = std::move(*sel);
  }
  // Moved only now, because the steps above and their error reports still read the view, and
  // packet_request below reads p.view.style.
  p.view = std::move(view);

  if (!with_packet) return p;
  // Made after the selection and the view are in p, so the packet follows the filters and the
  // final style.
  const scene::PacketRequest req = packet_request(p, width, height);
  auto still = scene::build_still(*index, p.scene, req, p.memory.budget());
  if (!still) return fail(Error::dataset(std::move(still.error())));
  p.packet = std::move(still->packet);
  p.group_edges = std::move(still->group_edges);
  return p;
}

}  // namespace zorva::headless
