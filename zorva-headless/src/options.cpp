#include "zorva/headless/options.h"

#include <cmath>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/edit.h"
#include "zorva/script/style_diff.h"
#include "zorva/script/view_rules.h"
#include "zorva/store/dataset.h"

namespace zorva::headless {

namespace {

namespace style = render::style;
namespace cmd = script::cmd;

// What only the window draws: its view windows, the style's layers over the canvas and the
// labels. These are skipped here, not applied.
bool interactive(const script::ScriptCommand& command) {
  if (std::holds_alternative<cmd::LabelField>(command)) return true;
  const auto* c = std::get_if<cmd::ShowLayer>(&command);
  if (!c) return false;
  using L = script::Layer;
  switch (c->layer) {
    case L::Charts:
    case L::Communities:
    case L::Arrangement:
    case L::Alluvial:
    case L::Contours:
    case L::MetaGraph:
    case L::Composite:
    case L::Bundling: return true;
    default: return false;
  }
}

HeadlessResult<> error(std::string text) { return fail(Error::message(std::move(text))); }

struct Apply {
  HeadlessView& view;
  const store::dataset::Dataset& ds;
  std::span<const geometry::Position> positions;
  const script::ScriptCommand& command;

  HeadlessResult<> skip() {
    view.skipped.push_back(script::format_command(command));
    return {};
  }

  // A camera's zoom product, refused as every interpreter refuses it; `line` names the command.
  static HeadlessResult<double> zoomed(double zoom, double factor, const std::string& line) {
    auto z = script::view_rules::zoomed(zoom, factor);
    if (!z) return fail(Error::message(fmt::format("{}: {}", line, z.error())));
    return *z;
  }

  HeadlessResult<> operator()(const cmd::Look& c) {
    // The multiple of the fit zoom, which is finite and above 0.
    const std::string line = fmt::format("look {} {} {}", format::float_text(c.x), format::float_text(c.y),
                                         format::float_text(c.zoom));
    if (auto z = zoomed(1.0, c.zoom, line); !z) return fail(std::move(z.error()));
    view.camera = CameraRelative{{c.x, c.y}, c.zoom};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Zoom& c) {
    double* zoom = nullptr;
    if (auto* rel = std::get_if<CameraRelative>(&view.camera)) zoom = &rel->zoom;
    if (auto* abs = std::get_if<CameraAbsolute>(&view.camera)) zoom = &abs->zoom;
    auto z = zoomed(zoom ? *zoom : 1.0, c.factor, "zoom " + format::float_text(c.factor));
    if (!z) return fail(std::move(z.error()));
    if (zoom)
      *zoom = *z;
    else
      view.camera = CameraRelative{{std::nan(""), 0.0}, *z};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Center& c) {
    const auto node = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), c.node);
    if (!node) return error(fmt::format("no node `{}`", c.node));
    if (positions.empty() || *node >= positions.size()) return error("no layout");
    const auto& p = positions[*node];
    const auto* rel = std::get_if<CameraRelative>(&view.camera);
    view.camera = CameraRelative{{p[0], p[1]}, rel ? rel->zoom : 1.0};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Fit&) {
    view.camera = CameraFit{};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Clear& c) {
    if (c.target != script::ClearTarget::Filters) return skip();
    view.filters.clear();
    return {};
  }
  HeadlessResult<> operator()(const cmd::Filter& c) {
    auto condition = script::view_rules::filter_condition(c);
    if (!condition) return error(std::move(condition.error()));
    view.filters.push_back(std::move(*condition));
    return {};
  }
  HeadlessResult<> operator()(const cmd::Layout& c) {
    view.layout = c.name;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Wait&) { return {}; }
  template <class Other>
  HeadlessResult<> operator()(const Other&) {
    return skip();
  }
};

}  // namespace

HeadlessResult<> resolve_render_options(HeadlessView& view, const store::dataset::Dataset& dataset,
                                        std::span<const geometry::Position> positions,
                                        const script::ScriptCommand& command) {
  if (auto edit = script::style_diff::as_edit(command)) {
    auto r = render::style_edit::apply(view.style, *edit, nullptr);
    if (!r) return error(fmt::format("{}: {}", script::format_command(command), r.error()));
    return {};
  }
  if (!interactive(command)) {
    if (auto r = script::view_rules::apply_style(view.style, command)) {
      if (!*r) return error(std::move(r->error()));
      return {};
    }
  }
  const auto& roles = dataset.manifest.edge_semantics;
  const script::view_rules::EdgeRoles declared{roles.time.has_value(), roles.type ? &roles.type->names : nullptr};
  if (auto r = script::view_rules::apply_edges(view.edges, declared, command)) {
    if (!*r) return error(std::move(r->error()));
    return {};
  }
  return std::visit(Apply{view, dataset, positions, command}, command);
}

HeadlessResult<std::vector<script::ScriptCommand>> parse_script_text(std::string_view text) {
  auto commands = script::parse_script(text);
  if (!commands) return fail(Error::message(fmt::format("script: {}", commands.error().text())));
  return std::move(*commands);
}

HeadlessResult<std::vector<script::ScriptCommand>> read_script(const std::filesystem::path& path) {
  return read_named_file(path, parse_script_text);
}

Result<Background, std::string> parse_background(std::string_view text) {
  if (text == "black" || text == "dark") return Background{0.0f, 0.0f, 0.0f};
  if (text == "light" || text == "white") return Background{1.0f, 1.0f, 1.0f};
  const std::optional<style::Rgb> rgb = style::parse_color(text, style::ColorForm::background());
  if (!rgb) return fail(fmt::format("expected dark, light or #rrggbb, not `{}`", text));
  return *rgb;
}

bool is_light_background(const Background& color) {
  return render::style::srgb_to_oklab(color)[0] > 0.6f;
}

}  // namespace zorva::headless
