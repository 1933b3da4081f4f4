#include "zorva/headless/options.h"

#include <cmath>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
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
    view.skipped.add(script::format_command(command));
    return {};
  }

  // A camera's zoom product, refused as every interpreter refuses it.
  static HeadlessResult<double> zoomed(double zoom, double factor) {
    auto z = script::view_rules::zoomed(zoom, factor);
    if (!z) return fail(Error::message(std::move(z.error())));
    return *z;
  }

  HeadlessResult<> operator()(const cmd::Look& c) {
    // The multiple of the fit zoom, which is finite and above 0; what the picture's fit
    // makes of it is checked once the picture is framed.
    if (auto z = zoomed(1.0, c.zoom); !z) return fail(std::move(z.error()));
    view.camera = CameraRelative{{c.x, c.y}, c.zoom};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Zoom& c) {
    double* zoom = nullptr;
    if (auto* rel = std::get_if<CameraRelative>(&view.camera)) zoom = &rel->zoom;
    if (auto* abs = std::get_if<CameraAbsolute>(&view.camera)) zoom = &abs->zoom;
    auto z = zoomed(zoom ? *zoom : 1.0, c.factor);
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

// The command applied; a refusal is its reason alone, which the callers below put after
// the command or the script line.
HeadlessResult<> apply_command(HeadlessView& view, const store::dataset::Dataset& dataset,
                               std::span<const geometry::Position> positions, const script::ScriptCommand& command) {
  if (auto edit = script::style_diff::as_edit(command)) {
    auto r = render::style_edit::apply(view.style, *edit, nullptr);
    if (!r) return error(std::move(r.error()));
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

// The part of the view a command sets that is found wrong only when the view is drawn,
// with the script line that set it last (none: no script line did).
void note_line(HeadlessView& view, const script::PlacedCommand& c) {
  std::optional<ScriptLine> by;
  if (!c.place.source.empty()) by = ScriptLine{c.place, script::quoted_command(c.command)};
  ViewLines& lines = view.lines;
  std::visit(
      [&](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, cmd::Layout>) lines.layout = by;
        if constexpr (std::is_same_v<T, cmd::Color>) lines.color = by;
        if constexpr (std::is_same_v<T, cmd::Size>) lines.size = by;
        // What makes the zoom (`center` keeps the one it finds).
        if constexpr (std::is_same_v<T, cmd::Look> || std::is_same_v<T, cmd::Zoom> || std::is_same_v<T, cmd::Fit>)
          lines.camera = by;
      },
      c.command);
  // One entry per filter, the newest set by this command when it added one.
  const bool added = std::holds_alternative<cmd::Filter>(c.command);
  lines.filters.resize(view.filters.size());
  if (added && !lines.filters.empty()) lines.filters.back() = by;
}

}  // namespace

HeadlessResult<> resolve_render_options(HeadlessView& view, const store::dataset::Dataset& dataset,
                                        std::span<const geometry::Position> positions,
                                        const script::ScriptCommand& command) {
  auto r = apply_command(view, dataset, positions, command);
  if (r) {
    note_line(view, script::PlacedCommand{command, {}});
    return r;
  }
  // A style edit and a camera's zoom name the command they refuse.
  const bool named = script::style_diff::as_edit(command) || std::holds_alternative<cmd::Look>(command) ||
                     std::holds_alternative<cmd::Zoom>(command);
  if (!named) return r;
  return error(fmt::format("{}: {}", script::quoted_command(command), r.error().text()));
}

HeadlessResult<> resolve_render_options(HeadlessView& view, const store::dataset::Dataset& dataset,
                                        std::span<const geometry::Position> positions,
                                        const script::PlacedCommand& command) {
  if (command.place.source.empty()) return resolve_render_options(view, dataset, positions, command.command);
  auto r = apply_command(view, dataset, positions, command.command);
  if (!r)
    return fail(Error::under(script::failure_at(command.place, script::quoted_command(command.command)),
                             std::move(r.error())));
  note_line(view, command);
  return {};
}

HeadlessResult<std::vector<script::ScriptCommand>> parse_script_text(std::string_view text) {
  auto commands = script::parse_script(text);
  if (!commands) return fail(Error::message(fmt::format("script: {}", commands.error().text())));
  return std::move(*commands);
}

HeadlessResult<std::vector<script::PlacedCommand>> read_script(const std::filesystem::path& path,
                                                               std::vector<script::PlacedCommand> before) {
  // Every failure of the file, a line that does not parse too, names the file and the line.
  const std::string source = utf8::lossy(path.string());
  // The text and then its commands are admitted against the memory free before they are held.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  budget::Reservation text_held;
  if (const auto size = fs::size_if_known(path)) {
    auto admitted = budget::MemoryBudget::admit(memory, *size, fmt::format("the script {}", source));
    if (!admitted) return fail(Error::dataset(std::move(admitted.error())));
    text_held = std::move(*admitted);
  }
  auto text = read_text_file(path);
  if (!text) return fail(std::move(text.error()));
  auto commands = script::parse_script(*text, source, memory, std::move(before));
  if (!commands) {
    if (commands.error().admission) return fail(Error::dataset(DatasetError::admission(commands.error().message)));
    const script::ScriptPlace at{source, script::line_of(*text, commands.error().at)};
    return fail(Error::under(script::place_text(at), Error::message("script: " + commands.error().text())));
  }
  return std::move(*commands);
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
