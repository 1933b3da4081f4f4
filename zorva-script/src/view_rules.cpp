/*
 * Applies parsed script commands to a drawing style or an edge view, and checks camera numbers.
 * apply_style and apply_edges give one of three answers: no value when the command is not theirs,
 * a success once the change is made, or a refusal with its text. A refusal is decided before the
 * field is written, so a refused command leaves the style or view as it was. The camera checks and
 * filter_condition work on values alone and change nothing they are given.
 */
#include "zorva/script/view_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "zorva/base/json/codec.h"
#include "zorva/base/utf8.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/style/scale.h"

namespace zorva::script::view_rules {

namespace {

namespace style = render::style;

Outcome refused(std::string text) { return fail(std::move(text)); }

// An enumeration's script word is the lower-case text of its JSON name.
template <class E>
std::optional<E> by_lower_name(std::string_view word) {
  static constexpr auto desc = describe(json::Tag<E>{});
  // Only the table's side is lowered, so the word itself must already be lower-case: for an item
  // `Foo`, `foo` matches and `Foo` does not.
  for (const auto& item : desc.items)
    if (utf8::ascii_lower(item.text) == word) return item.value;
  return std::nullopt;
}

std::optional<style::ScaleKind> scale_of(std::string_view word) {
  if (word == "lin") return style::ScaleKind::Linear;
  return by_lower_name<style::ScaleKind>(word);
}

Outcome set_scale(style::ScaleKind& to, const std::string& word) {
  auto k = scale_of(word);
  if (!k) return refused(fmt::format("unknown scale `{}`", word));
  to = *k;
  return {};
}

// A layer the style draws; none for the view windows' switches.
bool* style_layer(style::Style& s, Layer layer) {
  // There is no default case, so a compiler can warn about a layer nobody has placed. The pointer
  // leads into `s` and must not outlive it.
  switch (layer) {
    case Layer::Edges: return &s.show_edges;
    case Layer::Arrows: return &s.show_arrows;
    case Layer::Labels: return &s.show_labels;
    case Layer::Taper: return &s.taper;
    case Layer::CrossingDim: return &s.crossing_dim;
    case Layer::Contours: return &s.contours;
    case Layer::MetaGraph: return &s.meta_graph;
    case Layer::Composite: return &s.composite;
    case Layer::Bundling: return &s.bundle;
    case Layer::Charts:
    case Layer::Communities:
    case Layer::Arrangement:
    case Layer::Alluvial: return nullptr;
  }
  return nullptr;
}

Outcome set_classes(std::optional<style::Classes>& to, const cmd::Classes& c) {
  if (!c.method) {
    to.reset();
    return {};
  }
  auto classes = style::classes_from_words(*c.method, c.count, c.breaks);
  if (!classes) return refused(fmt::format("unknown class method `{}`", *c.method));
  // Breaks from a script or an agent are held to the classes the other methods make.
  if (classes->method == style::ClassMethod::Custom && c.breaks.size() + 1 > style::kMaxClasses)
    return refused(fmt::format("custom breaks make at most {} classes: give at most {} breaks, not {}",
                               style::kMaxClasses, style::kMaxClasses - 1, c.breaks.size()));
  // Custom breaks make one class more than they are; the count is what the other methods
  // start from when the method changes.
  if (classes->method == style::ClassMethod::Custom) classes->count = static_cast<std::uint32_t>(c.breaks.size() + 1);
  // Written only after both refusals, so a bad command keeps the earlier classes. For custom
  // breaks 10, 20 and 30 the count stored here is 4.
  to = std::move(*classes);
  return {};
}

}  // namespace

Result<double, std::string> zoomed(double zoom, double factor) {
  // The product is checked, not the factors, so an overflow to infinity, an underflow to 0 and NaN
  // are all refused: 1e308 times 10 is infinite.
  const double z = zoom * factor;
  if (!std::isfinite(z) || !(z > 0)) return fail(std::string("the zoom would not be a finite number above 0"));
  return z;
}

Outcome camera_shown(const style::Camera& c) {
  // A factor of 1 puts the camera's zoom under the same rule. This has to come before the division
  // below, which needs a divisor above 0.
  if (auto z = zoomed(c.zoom, 1.0); !z) return refused(std::move(z.error()));
  // Half the widest frame, in world units, on each side of the centre.
  const double half = 32768.0 / c.zoom;
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Each axis is tested with half the frame added: at zoom 2 that is 16384 units. The negated `<=`
  // also refuses a NaN centre and the infinite half that a tiny zoom gives.
  for (const double x : c.center)
    if (!(std::abs(x) + half <= kLargest)) return refused("the view would reach past the largest coordinate");
  return {};
}

std::optional<Outcome> apply_style(style::Style& s, const ScriptCommand& command) {
  auto& color = s.color;
  // The visitor names its return type because std::visit needs the same one for every command, and
  // some branches give an Outcome, others no value.
  return std::visit(
      [&](const auto& c) -> std::optional<Outcome> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Color>) {
          color.source = style::Source::parse(c.source);
        } else if constexpr (std::is_same_v<T, cmd::Size>) {
          s.size.source = style::Source::parse(c.source);
        } else if constexpr (std::is_same_v<T, cmd::Scale>) {
          return set_scale(color.scale, c.kind);
        } else if constexpr (std::is_same_v<T, cmd::SizeScale>) {
          return set_scale(s.size.scale, c.kind);
        } else if constexpr (std::is_same_v<T, cmd::Palette>) {
          auto p = style::palette_by_name(c.palette);
          if (!p) return refused(fmt::format("unknown palette `{}`", c.palette));
          color.palette = *p;
        } else if constexpr (std::is_same_v<T, cmd::Groups>) {
          auto g = by_lower_name<style::GroupRule>(c.rule);
          if (!g) return refused(fmt::format("unknown rule `{}`", c.rule));
          color.group_rule = *g;
        } else if constexpr (std::is_same_v<T, cmd::Domain>) {
          color.domain.reset();
          if (c.range) color.domain = std::array<double, 2>{c.range->first, c.range->second};
        } else if constexpr (std::is_same_v<T, cmd::ShowLayer>) {
          bool* layer = style_layer(s, c.layer);
          // A layer without a switch in the style gives no value, not a refusal, which leaves the
          // command for the caller to handle.
          if (!layer) return std::nullopt;
          *layer = c.visible;
        } else if constexpr (std::is_same_v<T, cmd::LabelField>) {
          s.label_field = c.field;
        } else if constexpr (std::is_same_v<T, cmd::NodePx>) {
          s.base_node_px = c.px;
        } else if constexpr (std::is_same_v<T, cmd::SizeRange>) {
          s.size.min_px = c.min_px;
          s.size.max_px = c.max_px;
        } else if constexpr (std::is_same_v<T, cmd::EdgeWidth>) {
          s.edge_px = c.px;
        } else if constexpr (std::is_same_v<T, cmd::EdgeAlpha>) {
          // An opacity outside 0..1 is none the style can hold (its file clamps it too).
          s.edge_alpha = std::isnan(c.alpha) ? 0.0f : std::clamp(c.alpha, 0.0f, 1.0f);
        } else if constexpr (std::is_same_v<T, cmd::EdgeNorm>) {
          s.edge_norm = json::value_of<style::EdgeNorm>(c.norm).value_or(style::EdgeNorm::None);
        } else if constexpr (std::is_same_v<T, cmd::TopK>) {
          color.top_k.reset();
          // Held to 1..12: 0 becomes 1 and 40 becomes 12. Without a number the setting stays
          // cleared.
          if (c.k) color.top_k = std::clamp<std::uint32_t>(*c.k, 1, 12);
        } else if constexpr (std::is_same_v<T, cmd::CvdSim>) {
          std::optional<style::Cvd> k;
          // `none` skips the lookup and leaves `k` empty, which clears the simulation. For other
          // words the lookup assigns `k` inside the condition, and an unknown one returns before
          // the style changes.
          if (c.condition != "none" && !(k = by_lower_name<style::Cvd>(c.condition)))
            return refused("unknown colour vision");
          color.cvd_sim = k;
        } else if constexpr (std::is_same_v<T, cmd::Classes>) {
          return set_classes(color.classes, c);
        } else {
          return std::nullopt;
        }
        return Outcome{};
      },
      command);
}

std::optional<Outcome> apply_edges(style::EdgeView& edges, const EdgeRoles& roles, const ScriptCommand& command) {
  const auto time_range = [&](std::optional<style::TimeWindow>& to, const std::optional<TimeRange>& range) -> Outcome {
    // The time role is needed only to set a range; clearing one works for a dataset without the
    // role too.
    if (range && !roles.time) return refused("this dataset declares no time role");
    to = range;
    return {};
  };
  if (const auto* c = std::get_if<cmd::Window>(&command)) return time_range(edges.window, c->range);
  if (const auto* c = std::get_if<cmd::Baseline>(&command)) return time_range(edges.baseline, c->range);
  const auto* c = std::get_if<cmd::EdgeTypes>(&command);
  if (!c) return std::nullopt;
  if (c->types) {
    if (!roles.type_names) return refused("this dataset declares no edge type role");
    // All names are checked before anything is stored, so one unknown name refuses the whole list.
    // An empty list passes and is stored as such, which differs from no list at all.
    for (const auto& t : *c->types)
      if (std::find(roles.type_names->begin(), roles.type_names->end(), t) == roles.type_names->end())
        return refused(fmt::format("unknown edge type `{}`", t));
  }
  edges.types = c->types;
  return Outcome{};
}

Result<style::Predicate, std::string> filter_condition(const cmd::Filter& c) {
  auto op = render::filter::parse_operator(c.op);
  if (!op) return fail(fmt::format("unknown operator `{}`", c.op));
  // An exact field is used as it stands; only the plain field text goes through the field-name
  // parser.
  return style::Predicate{c.exact_field ? *c.exact_field : render::filter::parse_field_name(c.field), *op, c.value};
}

}  // namespace zorva::script::view_rules
