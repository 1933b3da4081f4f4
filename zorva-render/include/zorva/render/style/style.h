#pragma once
// Style: how one view draws (colour and size mappings, sizes, edge and overlay switches,
// marks, dimming). One JSON form for saved views, compositions, style specifications and
// the state dump, all from the descriptions below:
//  - keys exact; unknown keys (also `view` inside `color`) skipped; a repeated key refused
//    ("duplicate field `x`"); the first missing required key in field order refused
//    ("missing field `x`"); null only for optional values;
//  - the array form: field values in order, defaulted ones may be left off the end
//    ("invalid length N, expected struct Style with 20 elements");
//  - enumerations as their name or a one-key object with null ({"Log": null});
//  - numbers shortest round trip; every number read must be finite, sizes above 0, the
//    edge opacity and the dimming level from 0 to 1 and a zoom above 0 (refused at the
//    value's position), so a style from any file can be drawn; sanitize() brings a style
//    built in memory into the same ranges before it is stored, so it always reads back.
//
//   auto s = json::from_text<Style>(text);      // error text ends " at line L column C"
//   std::string t = json::to_pretty(*s);        // saved views: two-space indentation
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/render/style/checked.h"
#include "zorva/render/style/source.h"
#include "zorva/render/style/view.h"

namespace zorva::render::style {

enum class ScaleKind : std::uint8_t { Linear, Log, Sqrt, Quantile, Auto };
enum class Palette : std::uint8_t { Viridis, Magma, Plasma, Inferno, Categorical, Ember, Ice, Ash, Stellar };
enum class GroupRule : std::uint8_t { Mean, Max };
enum class Cvd : std::uint8_t { Protan, Deutan, Tritan };
enum class EdgeNorm : std::uint8_t { None, Length, OutDegree };
enum class ClassMethod : std::uint8_t { EqualInterval, Quantile, Jenks, Custom };

// The light grey of an unmapped node colour: 219/255 in each channel.
inline constexpr float kDefaultGrey = 219.0f / 255.0f;

struct Classes {
  ClassMethod method = ClassMethod::EqualInterval;
  std::uint32_t count = 5;
  std::vector<double> breaks;  // the user's own boundaries (custom method)
  friend bool operator==(const Classes&, const Classes&) = default;
};

struct ColorMap {
  Source source;
  ScaleKind scale = ScaleKind::Auto;
  Palette palette = Palette::Ember;
  std::optional<std::array<double, 2>> domain;  // none: the data's range
  bool categorical = false;
  GroupRule group_rule = GroupRule::Mean;
  std::optional<std::uint32_t> top_k;
  // World rectangle in view (x0, y0, x1, y1) for ranking top_k; set at run time, never in JSON.
  std::optional<geometry::Rect> view;
  std::optional<Cvd> cvd_sim;
  std::optional<Classes> classes;
  std::map<std::string, Rgb> category_colors;
  std::map<std::uint32_t, Rgb> class_colors;  // key: class number counted from 0
  friend bool operator==(const ColorMap&, const ColorMap&) = default;
};
// Debug text lists all 12 fields, `view` included.
std::string debug_fmt(const ColorMap& v, bool pretty);

struct SizeMap {
  Source source;
  ScaleKind scale = ScaleKind::Sqrt;
  float min_px = 3.0f;
  float max_px = 18.0f;
  friend bool operator==(const SizeMap&, const SizeMap&) = default;
};

struct Style {
  ColorMap color;
  SizeMap size;
  float base_node_px = 4.0f;
  float edge_px = 1.0f;
  float edge_alpha = 0.25f;
  bool show_edges = true;
  bool show_arrows = true;
  bool show_labels = true;
  std::optional<std::string> label_field;
  bool taper = false;
  EdgeNorm edge_norm = EdgeNorm::None;
  bool crossing_dim = true;
  bool contours = false;
  bool meta_graph = false;
  bool composite = false;
  bool bundle = false;
  Rgb node_color{kDefaultGrey, kDefaultGrey, kDefaultGrey};
  std::optional<Rgb> edge_color;  // none: edges take their nodes' colours
  std::vector<Mark> marks;
  float dim_unmarked = 0.0f;  // 0 is off
  friend bool operator==(const Style&, const Style&) = default;
};

// Brings a style built in memory into the ranges its JSON form accepts: non-finite numbers
// take their defaults (colour components 0, domain and breaks dropped), sizes at most 0 and
// a mark size outside 0.1..10 are clamped, opacity and dimming to 0..1.
void sanitize(Style& s);
// A camera with a non-finite centre or a zoom that is not above 0 is replaced by its
// default parts (centre 0, 0; zoom 1).
void sanitize(Camera& c);

// ---- descriptions ------------------------------------------------------------------------

constexpr auto describe(json::Tag<ScaleKind>) {
  return json::enumeration<ScaleKind>(
      "ScaleKind", json::variant(ScaleKind::Linear, "Linear", "Linear", "values placed linearly"),
      json::variant(ScaleKind::Log, "Log", "Log", "logarithm, for heavy-tailed values"),
      json::variant(ScaleKind::Sqrt, "Sqrt", "Sqrt", "square root, for skewed values"),
      json::variant(ScaleKind::Quantile, "Quantile", "Quantile", "by rank among the values"),
      json::variant(ScaleKind::Auto, "Auto", "Auto", "chosen from the values: Log, Sqrt or Linear"));
}
constexpr auto describe(json::Tag<Palette>) {
  return json::enumeration<Palette>(
      "Palette", json::variant(Palette::Viridis, "Viridis", "Viridis"),
      json::variant(Palette::Magma, "Magma", "Magma"), json::variant(Palette::Plasma, "Plasma", "Plasma"),
      json::variant(Palette::Inferno, "Inferno", "Inferno"),
      json::variant(Palette::Categorical, "Categorical", "Categorical", "distinct category colours"),
      json::variant(Palette::Ember, "Ember", "Ember"), json::variant(Palette::Ice, "Ice", "Ice"),
      json::variant(Palette::Ash, "Ash", "Ash"), json::variant(Palette::Stellar, "Stellar", "Stellar"));
}
constexpr auto describe(json::Tag<GroupRule>) {
  return json::enumeration<GroupRule>(
      "GroupRule", json::variant(GroupRule::Mean, "Mean", "Mean", "mean of the members' scaled values"),
      json::variant(GroupRule::Max, "Max", "Max", "the most extreme member's"));
}
constexpr auto describe(json::Tag<Cvd>) {
  return json::enumeration<Cvd>("Cvd", json::variant(Cvd::Protan, "protan", "Protan", "protanopia"),
                                json::variant(Cvd::Deutan, "deutan", "Deutan", "deuteranopia"),
                                json::variant(Cvd::Tritan, "tritan", "Tritan", "tritanopia"));
}
constexpr auto describe(json::Tag<EdgeNorm>) {
  return json::enumeration<EdgeNorm>(
      "EdgeNorm", json::variant(EdgeNorm::None, "none", "None", "every edge the same ink"),
      json::variant(EdgeNorm::Length, "length", "Length", "ink divided by edge length"),
      json::variant(EdgeNorm::OutDegree, "out-degree", "OutDegree", "a source's edges share one unit of ink"));
}
constexpr auto describe(json::Tag<ClassMethod>) {
  return json::enumeration<ClassMethod>(
      "ClassMethod", json::variant(ClassMethod::EqualInterval, "equal-interval", "EqualInterval", "equal intervals"),
      json::variant(ClassMethod::Quantile, "quantile", "Quantile", "equal counts"),
      json::variant(ClassMethod::Jenks, "jenks", "Jenks", "Jenks natural breaks"),
      json::variant(ClassMethod::Custom, "custom", "Custom", "the user's own breaks"));
}

constexpr auto describe(json::Tag<Classes>) {
  using R = Classes;
  return json::record<R>("Classes", json::field("method", &R::method, "how class breaks are chosen"),
                         json::field("count", &R::count, "number of classes"),
                         json::field<checked::Breaks>("breaks", &R::breaks, "class boundaries (custom method)")
                             .with_default())
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<ColorMap>) {
  using R = ColorMap;
  namespace c = checked;
  return json::record<R>(
             "ColorMap", json::field("source", &R::source, "where the mapped value comes from"),
             json::field("scale", &R::scale, "transform onto the colour ramp"),
             json::field("palette", &R::palette, "colour ramp or categorical table"),
             json::field<c::OptDomain>("domain", &R::domain, "fixed value range; null takes the data's"),
             json::field("categorical", &R::categorical, "values are categories"),
             json::field("group_rule", &R::group_rule, "how an overview group takes its colour").with_default(),
             json::field("top_k", &R::top_k, "only the k largest categories in view get colours").with_default(),
             json::field("cvd_sim", &R::cvd_sim, "simulated colour-vision deficiency").with_default(),
             json::field("classes", &R::classes, "divide the values into classes").with_default(),
             json::field<c::NamedColors>("category_colors", &R::category_colors, "colours chosen for categories")
                 .with_default()
                 .skip_if([](const std::map<std::string, Rgb>& m) { return m.empty(); }),
             json::field<c::NumberedColors>("class_colors", &R::class_colors, "colours chosen for classes")
                 .with_default()
                 .skip_if([](const std::map<std::uint32_t, Rgb>& m) { return m.empty(); }))
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<SizeMap>) {
  using R = SizeMap;
  namespace c = checked;
  return json::record<R>("SizeMap", json::field("source", &R::source, "where the mapped value comes from"),
                         json::field("scale", &R::scale, "transform between the two sizes"),
                         json::field<c::SizePx>("min_px", &R::min_px, "node size in pixels at the low end"),
                         json::field<c::SizePx>("max_px", &R::max_px, "node size in pixels at the high end"))
      .array_length_counts_elements();
}

constexpr auto describe(json::Tag<Style>) {
  using R = Style;
  namespace c = checked;
  return json::record<R>(
             "Style", json::field("color", &R::color, "node colour mapping"),
             json::field("size", &R::size, "node size mapping"),
             json::field<c::SizePx>("base_node_px", &R::base_node_px, "base node size in pixels"),
             json::field<c::SizePx>("edge_px", &R::edge_px, "edge width in pixels"),
             json::field<c::UnitF32>("edge_alpha", &R::edge_alpha, "edge opacity, 0 to 1"),
             json::field("show_edges", &R::show_edges, "edges are drawn"),
             json::field("show_arrows", &R::show_arrows, "arrowheads on directed edges"),
             json::field("show_labels", &R::show_labels, "node labels are drawn"),
             json::field("label_field", &R::label_field, "property holding node labels; null for the default"),
             json::field("taper", &R::taper, "edges taper towards their target").with_default(),
             json::field("edge_norm", &R::edge_norm, "how much ink each edge gets").with_default(),
             json::field("crossing_dim", &R::crossing_dim, "only edges crossing a highlight fade").with_default(),
             json::field("contours", &R::contours, "outline the regions categories dominate").with_default(),
             json::field("meta_graph", &R::meta_graph, "draw small communities as discs").with_default(),
             json::field("composite", &R::composite, "blend category colours by local share").with_default(),
             json::field("bundle", &R::bundle, "route meta-graph connections through super-communities")
                 .with_default(),
             json::field<c::Rgb>("node_color", &R::node_color, "node colour when not mapped").with_default(),
             json::field<c::OptRgb>("edge_color", &R::edge_color, "one colour for every edge; null: node colours")
                 .with_default(),
             json::field("marks", &R::marks, "the named marks")
                 .with_default()
                 .skip_if([](const std::vector<Mark>& m) { return m.empty(); }),
             json::field<c::UnitF32>("dim_unmarked", &R::dim_unmarked, "dimming of nodes in no mark; 0 is off")
                 .with_default())
      .array_length_counts_elements();
}

}  // namespace zorva::render::style
