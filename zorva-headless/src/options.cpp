#include "zorva/headless/options.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/utf8.h"

#include "zorva/render/filter/filter.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/edit.h"
#include "zorva/script/style_diff.h"
#include "zorva/store/dataset.h"

namespace zorva::headless {

namespace {

namespace style = render::style;
namespace cmd = script::cmd;

// The script word of an enumeration value is the lower-case text of its JSON name
// ("Viridis" is `viridis`, "equal-interval" stays).
template <class E>
std::optional<E> from_word(std::string_view word) {
  static constexpr auto desc = describe(json::Tag<E>{});
  for (const auto& item : desc.items) {
    const std::string_view t = item.text;
    const bool same = t.size() == word.size() &&
                      std::equal(t.begin(), t.end(), word.begin(), [](char a, char b) { return utf8::ascii_lower(a) == b; });
    if (same) return item.value;
  }
  return std::nullopt;
}

std::optional<style::ScaleKind> scale_word(std::string_view w) {
  if (w == "lin") return style::ScaleKind::Linear;
  return from_word<style::ScaleKind>(w);
}

// The layers that only the window draws.
bool interactive_layer(script::Layer layer) {
  using L = script::Layer;
  switch (layer) {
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

  style::Style& st() { return view.style; }
  HeadlessResult<> skip() {
    view.skipped.push_back(script::format_command(command));
    return {};
  }

  HeadlessResult<> operator()(const cmd::Look& c) {
    view.camera = CameraRelative{{c.x, c.y}, c.zoom};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Zoom& c) {
    double* zoom = nullptr;
    if (auto* rel = std::get_if<CameraRelative>(&view.camera)) zoom = &rel->zoom;
    if (auto* abs = std::get_if<CameraAbsolute>(&view.camera)) zoom = &abs->zoom;
    if (!zoom) {
      view.camera = CameraRelative{{std::nan(""), 0.0}, c.factor};
      return {};
    }
    const double z = *zoom * c.factor;
    if (!std::isfinite(z) || !(z > 0))
      return error(fmt::format("zoom {}: the zoom would not be a finite number above 0", format::float_text(c.factor)));
    *zoom = z;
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
  HeadlessResult<> operator()(const cmd::Color& c) {
    st().color.source = style::Source::parse(c.source);
    return {};
  }
  HeadlessResult<> operator()(const cmd::Size& c) {
    st().size.source = style::Source::parse(c.source);
    return {};
  }
  HeadlessResult<> operator()(const cmd::Scale& c) {
    auto k = scale_word(c.kind);
    if (!k) return error(fmt::format("unknown scale `{}`", c.kind));
    st().color.scale = *k;
    return {};
  }
  HeadlessResult<> operator()(const cmd::SizeScale& c) {
    auto k = scale_word(c.kind);
    if (!k) return error(fmt::format("unknown scale `{}`", c.kind));
    st().size.scale = *k;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Palette& c) {
    auto p = from_word<style::Palette>(c.palette);
    if (!p) return error(fmt::format("unknown palette `{}`", c.palette));
    st().color.palette = *p;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Groups& c) {
    auto g = from_word<style::GroupRule>(c.rule);
    if (!g) return error(fmt::format("unknown rule `{}`", c.rule));
    st().color.group_rule = *g;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Domain& c) {
    if (c.range)
      st().color.domain = std::array<double, 2>{c.range->first, c.range->second};
    else
      st().color.domain.reset();
    return {};
  }
  HeadlessResult<> operator()(const cmd::ShowLayer& c) {
    using L = script::Layer;
    if (interactive_layer(c.layer)) return skip();
    switch (c.layer) {
      case L::Edges: st().show_edges = c.visible; break;
      case L::Arrows: st().show_arrows = c.visible; break;
      case L::Labels: st().show_labels = c.visible; break;
      case L::Taper: st().taper = c.visible; break;
      default: st().crossing_dim = c.visible; break;
    }
    return {};
  }
  HeadlessResult<> operator()(const cmd::NodePx& c) {
    st().base_node_px = c.px;
    return {};
  }
  HeadlessResult<> operator()(const cmd::SizeRange& c) {
    st().size.min_px = c.min_px;
    st().size.max_px = c.max_px;
    return {};
  }
  HeadlessResult<> operator()(const cmd::EdgeWidth& c) {
    st().edge_px = c.px;
    return {};
  }
  HeadlessResult<> operator()(const cmd::EdgeAlpha& c) {
    st().edge_alpha = c.alpha;
    return {};
  }
  HeadlessResult<> operator()(const cmd::EdgeNorm& c) {
    st().edge_norm = c.norm == "length"       ? style::EdgeNorm::Length
                     : c.norm == "out-degree" ? style::EdgeNorm::OutDegree
                                              : style::EdgeNorm::None;
    return {};
  }
  HeadlessResult<> operator()(const cmd::TopK& c) {
    if (c.k)
      st().color.top_k = std::clamp<std::uint32_t>(*c.k, 1, 12);
    else
      st().color.top_k.reset();
    return {};
  }
  HeadlessResult<> operator()(const cmd::CvdSim& c) {
    if (c.condition == "none") {
      st().color.cvd_sim.reset();
      return {};
    }
    auto k = from_word<style::Cvd>(c.condition);
    if (!k) return error("unknown colour vision");
    st().color.cvd_sim = *k;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Classes& c) {
    if (!c.method) {
      st().color.classes.reset();
      return {};
    }
    auto m = from_word<style::ClassMethod>(*c.method);
    if (!m) return error(fmt::format("unknown class method `{}`", *c.method));
    st().color.classes = style::Classes{*m, std::clamp<std::uint32_t>(c.count, 2, 12), c.breaks};
    return {};
  }
  HeadlessResult<> operator()(const cmd::Window& c) {
    view.edges.window = c.range;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Baseline& c) {
    view.edges.baseline = c.range;
    return {};
  }
  HeadlessResult<> operator()(const cmd::EdgeTypes& c) {
    view.edges.types = c.types;
    return {};
  }
  HeadlessResult<> operator()(const cmd::Filter& c) {
    auto op = render::filter::parse_operator(c.op);
    if (!op) return error(fmt::format("unknown operator `{}`", c.op));
    view.filters.push_back(style::Predicate{render::filter::parse_field_name(c.field), *op, c.value});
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
