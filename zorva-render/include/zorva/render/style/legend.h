#pragma once
// What scene building drew, for the panels and for automation: the colour legend with its
// value statistics, classes and marks, the statistics of one render packet, and the packet's
// level. These records are filled by scene and packet building; here they are declared with
// their debug text (json::debug_text(v) one line, json::debug_text(v, true) pretty).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/render/style/view.h"

namespace zorva::render::style {

// Statistics of the values of a mapped column.
struct ValueStats {
  double min = 0;
  double max = 0;
  double mean = 0;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> hist;      // bins between min and max
  std::vector<std::uint64_t> hist_log;  // positive values on a logarithmic axis
  double pos_min = 0;                   // smallest positive value
  std::uint64_t non_positive = 0;       // values at or below 0
  friend bool operator==(const ValueStats&, const ValueStats&) = default;
};

// One class of a classified colour mapping.
struct ClassEntry {
  double lo = 0;
  double hi = 0;
  Rgba color{0, 0, 0, 1};
  std::uint64_t count = 0;
  friend bool operator==(const ClassEntry&, const ClassEntry&) = default;
};

// One mark as the legend shows it.
struct LegendMark {
  std::string name;
  std::optional<Rgba> color;  // after colour-vision simulation; none keeps the mapped colour
  bool visible = true;
  std::uint64_t present = 0;  // members whose ID the dataset has
  std::uint64_t missing = 0;  // member IDs no node has
  std::uint64_t drawn = 0;    // present members not claimed by an earlier visible mark
  friend bool operator==(const LegendMark&, const LegendMark&) = default;
};

// One category of the legend: its name, colour and number of nodes; debug text is the
// triple ("name", [r, g, b, a], count).
struct LegendCategory {
  std::string name;
  Rgba color{0, 0, 0, 1};
  std::uint64_t count = 0;
  friend bool operator==(const LegendCategory&, const LegendCategory&) = default;
};
std::string debug_fmt(const LegendCategory& v, bool pretty);

// The legend of the colour mapping.
struct Legend {
  std::string title;
  std::optional<std::pair<double, double>> domain;
  std::string scale;  // the scale in words
  std::vector<LegendCategory> categories;
  std::uint64_t nulls = 0;
  std::uint64_t population = 0;
  std::string aggregate_rule;
  std::optional<std::string> approximate;  // how a figure was approximated, when it was
  std::vector<std::string> notes;
  std::optional<std::vector<double>> quantiles;
  std::optional<ValueStats> stats;
  std::vector<ClassEntry> classes;
  std::vector<std::optional<std::uint32_t>> category_codes;
  std::vector<LegendMark> marks;
  bool partition = false;
  friend bool operator==(const Legend&, const Legend&) = default;
};

// What one render packet holds and what it left out.
struct PacketStats {
  std::uint64_t nodes_in_region = 0;
  std::uint64_t nodes_drawn = 0;
  std::uint64_t groups_drawn = 0;
  std::uint64_t groups_budget = 0;
  std::uint64_t nodes_represented = 0;
  std::uint64_t edges_drawn = 0;
  std::uint64_t edges_represented = 0;
  bool edge_budget_hit = false;
  std::uint64_t agg_edges_omitted = 0;
  bool agg_edges_pending = false;
  std::uint8_t agg_depth_wanted = 0;
  std::uint64_t internal_edges = 0;
  double edge_px_length = 0;
  std::uint64_t edges_omitted_density = 0;
  friend bool operator==(const PacketStats&, const PacketStats&) = default;
};

// Whether a packet draws single nodes or aggregated groups.
enum class PacketLevel : std::uint8_t { Detail, Overview };

// ---- descriptions (debug text; the records are not stored as JSON) ------------------------

constexpr auto describe(json::Tag<ValueStats>) {
  using R = ValueStats;
  return json::record<R>("ValueStats", json::field("min", &R::min), json::field("max", &R::max),
                         json::field("mean", &R::mean), json::field("count", &R::count),
                         json::field("hist", &R::hist), json::field("hist_log", &R::hist_log),
                         json::field("pos_min", &R::pos_min), json::field("non_positive", &R::non_positive));
}
constexpr auto describe(json::Tag<ClassEntry>) {
  using R = ClassEntry;
  return json::record<R>("ClassEntry", json::field("lo", &R::lo), json::field("hi", &R::hi),
                         json::field("color", &R::color), json::field("count", &R::count));
}
constexpr auto describe(json::Tag<LegendMark>) {
  using R = LegendMark;
  return json::record<R>("LegendMark", json::field("name", &R::name), json::field("color", &R::color),
                         json::field("visible", &R::visible), json::field("present", &R::present),
                         json::field("missing", &R::missing), json::field("drawn", &R::drawn));
}
constexpr auto describe(json::Tag<LegendCategory>) {
  using R = LegendCategory;
  return json::record<R>("LegendCategory", json::field("name", &R::name), json::field("color", &R::color),
                         json::field("count", &R::count));
}
constexpr auto describe(json::Tag<Legend>) {
  using R = Legend;
  return json::record<R>(
      "Legend", json::field("title", &R::title), json::field("domain", &R::domain), json::field("scale", &R::scale),
      json::field("categories", &R::categories), json::field("nulls", &R::nulls),
      json::field("population", &R::population), json::field("aggregate_rule", &R::aggregate_rule),
      json::field("approximate", &R::approximate), json::field("notes", &R::notes),
      json::field("quantiles", &R::quantiles), json::field("stats", &R::stats), json::field("classes", &R::classes),
      json::field("category_codes", &R::category_codes), json::field("marks", &R::marks),
      json::field("partition", &R::partition));
}
constexpr auto describe(json::Tag<PacketStats>) {
  using R = PacketStats;
  return json::record<R>(
      "PacketStats", json::field("nodes_in_region", &R::nodes_in_region), json::field("nodes_drawn", &R::nodes_drawn),
      json::field("groups_drawn", &R::groups_drawn), json::field("groups_budget", &R::groups_budget),
      json::field("nodes_represented", &R::nodes_represented), json::field("edges_drawn", &R::edges_drawn),
      json::field("edges_represented", &R::edges_represented), json::field("edge_budget_hit", &R::edge_budget_hit),
      json::field("agg_edges_omitted", &R::agg_edges_omitted), json::field("agg_edges_pending", &R::agg_edges_pending),
      json::field("agg_depth_wanted", &R::agg_depth_wanted), json::field("internal_edges", &R::internal_edges),
      json::field("edge_px_length", &R::edge_px_length),
      json::field("edges_omitted_density", &R::edges_omitted_density));
}
constexpr auto describe(json::Tag<PacketLevel>) {
  return json::enumeration<PacketLevel>("PacketLevel", json::variant(PacketLevel::Detail, "detail", "Detail"),
                                        json::variant(PacketLevel::Overview, "overview", "Overview"));
}

}  // namespace zorva::render::style
