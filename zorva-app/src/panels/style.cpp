#include "panels/style.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "kit/kit.h"
#include "kit/options.h"
#include "kit/text.h"
#include "ui/colour_hint.h"
#include "zorva/analysis/result.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/source_choices.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::panels {
namespace {

namespace rs = render::style;

// A 16-px swatch opening the colour popup keyed ("color-swatch", key); the picked colour.
std::optional<rs::Rgb> color_swatch(std::string_view key, const rs::Rgb& color) {
  auto [r, pick] = kit::swatch_button({key, ""}, color, {}, 16.0f, 16.0f);
  if (pick && pick->kind == kit::SwatchPick::Kind::Color) return pick->color;
  return std::nullopt;
}

void node_color_row(const rs::Rgb& node, StyleOutputs& out) {
  const std::optional<rs::Rgb> picked = color_swatch("node-color", node);
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kit::straight(kit::ink::dim)));
  ImGui::AlignTextToFramePadding();
  kit::plain("Node colour");
  ImGui::PopStyleColor();
  if (picked) out.commands.emplace_back(script::cmd::NodeColor{rs::color_hex(*picked)});
}

// The hint with its reset button; the resets join the tab's commands.
template <class Map>
void category_hint(std::string_view noun, const Map& picked, StyleOutputs& out) {
  ui::category_colour_hint(noun, picked, out.commands);
}

}  // namespace

std::string hex_color(float r, float g, float b) { return rs::color_hex({r, g, b}); }

void color_body(const SourceChoices& sources, bool categorical, rs::Style& style, StyleOutputs& out,
                 const ColorContext& context) {
  rs::ColorMap& cm = style.color;
  kit::field_label("Color based on");
  const rs::Source before = cm.source;
  // Picking the current source again keeps its custom breaks.
  if (kit::combo("color-src", sources, cm.source) && !(cm.source == before) && cm.classes &&
      cm.classes->method == rs::ClassMethod::Custom) {
    cm.classes->method = rs::ClassMethod::Quantile;
    cm.classes->breaks.clear();
  }
  if (cm.source.is_none()) {
    node_color_row(style.node_color, out);
  } else if (categorical) {
    bool largest = cm.top_k.has_value();
    if (kit::switch_row(largest, "Colour only the largest in view")
            .hover_text("the k largest categories or communities in view get colour-vision-safe colours, the rest "
                        "grey; re-ranked as you move")
            .changed) {
      cm.top_k = largest ? std::optional<std::uint32_t>(8) : std::nullopt;
    }
    if (cm.top_k) kit::slider_row("Categories", *cm.top_k, 4u, 12u, kit::ValueForm::Whole);
    category_hint("category", cm.category_colors, out);
  } else {
    if (context.scale_editor) {
      kit::field_label("Color scale");
      context.scale_editor();
    }
    const bool no_quantile = cm.classes && (cm.classes->method == rs::ClassMethod::EqualInterval ||
                                            cm.classes->method == rs::ClassMethod::Jenks);
    if (!cm.classes || no_quantile) {
      kit::field_label("Transform");
      if (no_quantile && cm.scale == rs::ScaleKind::Quantile) cm.scale = rs::ScaleKind::Auto;
      const std::array<kit::SegmentOption<rs::ScaleKind>, 5> options{
          {{"Auto", rs::ScaleKind::Auto, "log for heavy-tailed values, sqrt for skewed ones"},
           {"Linear", rs::ScaleKind::Linear, ""},
           {"Log", rs::ScaleKind::Log, ""},
           {"Sqrt", rs::ScaleKind::Sqrt, ""},
           {"Quantile", rs::ScaleKind::Quantile, "position = rank among the values"}}};
      kit::segmented(cm.scale, std::span(options).first(no_quantile ? 4 : 5));
    }
    kit::field_label("Overview groups");
    const std::array<kit::SegmentOption<rs::GroupRule>, 2> rules{
        {{"Mean", rs::GroupRule::Mean, "overview group colour = mean of its members' scaled values"},
         {"Max", rs::GroupRule::Max,
          "overview group colour = its most extreme member: hubs and outliers stay visible when zoomed out"}}};
    kit::segmented(cm.group_rule, rules);
    kit::field_label("Palette");
    kit::palette_list(cm.palette, cm.classes ? context.class_count : std::nullopt);
    if (cm.classes) {
      category_hint("class", cm.class_colors, out);
    }
  }
  kit::field_label("Simulate colour vision");
  constexpr const char* kCvdHelp = "show colours as with this colour-vision deficiency";
  const std::array<kit::SegmentOption<std::optional<rs::Cvd>>, 4> cvd{{{"Normal", std::nullopt, ""},
                                                                       {"Protan", rs::Cvd::Protan, kCvdHelp},
                                                                       {"Deutan", rs::Cvd::Deutan, kCvdHelp},
                                                                       {"Tritan", rs::Cvd::Tritan, kCvdHelp}}};
  kit::segmented(cm.cvd_sim, cvd);
}

void size_body(const SourceChoices& sources, rs::Style& style) {
  kit::field_label("Size based on");
  kit::combo("size-src", sources, style.size.source);
  kit::field_label("Scale");
  const std::array<kit::SegmentOption<rs::ScaleKind>, 4> scales{{{"Auto", rs::ScaleKind::Auto, ""},
                                                                  {"Linear", rs::ScaleKind::Linear, ""},
                                                                  {"Log", rs::ScaleKind::Log, ""},
                                                                  {"Sqrt", rs::ScaleKind::Sqrt, ""}}};
  kit::segmented(style.size.scale, scales);
  kit::slider_row("Node size", style.base_node_px, 1.0f, 16.0f, kit::ValueForm::Pixels1)
      .hover_text("base diameter; sparse views draw nodes up to 2.5× larger");
  kit::slider_row("Largest", style.size.max_px, 4.0f, 48.0f, kit::ValueForm::PixelsWhole)
      .hover_text("diameter of the largest mapped node");
}

void edges_body(rs::Style& style, StyleOutputs& out, bool directed) {
  kit::field_label("Colour");
  const bool single = style.edge_color.has_value();
  bool one = single;
  const std::array<kit::SegmentOption<bool>, 2> kinds{
      {{"From nodes", false, "each edge in its nodes' colours"}, {"Single colour", true, "every edge in one colour"}}};
  if (kit::segmented(one, kinds).changed) {
    out.commands.emplace_back(one ? script::cmd::EdgeColor{"#8c919e"} : script::cmd::EdgeColor{std::nullopt});
  }
  if (single) {
    if (const auto picked = color_swatch("edge-color", *style.edge_color)) {
      out.commands.emplace_back(script::cmd::EdgeColor{rs::color_hex(*picked)});
    }
  }
  kit::slider_row("Width", style.edge_px, 0.5f, 4.0f, kit::ValueForm::Pixels1);
  kit::slider_row("Opacity", style.edge_alpha, 0.02f, 1.0f, kit::ValueForm::FractionPercent);
  if (directed) {
    kit::switch_row(style.show_arrows, "Arrowheads (directed)");
    kit::switch_row(style.taper, "Taper towards the target");
  } else {
    // An undirected edge has no target: the switches show, dimmed and off, take no input and
    // leave the view's settings as they are.
    ImGui::BeginDisabled();
    for (const char* row : {"Arrowheads (directed)", "Taper towards the target"}) {
      bool off = false;
      kit::switch_row(off, row).hover_text("an undirected graph's edges have no direction");
    }
    ImGui::EndDisabled();
  }
  kit::field_label("Ink per edge");
  const std::array<kit::SegmentOption<rs::EdgeNorm>, 3> norms{
      {{"Equal", rs::EdgeNorm::None, "every edge drawn with the same ink"},
       {"÷ length", rs::EdgeNorm::Length, "long edges fade, so they do not dominate the drawing (DenseLines)"},
       directed ? kit::SegmentOption<rs::EdgeNorm>{"÷ out-degree", rs::EdgeNorm::OutDegree,
                                                   "each source's edges share one unit of ink, so hub fans do not dominate"}
                : kit::SegmentOption<rs::EdgeNorm>{"÷ degree", rs::EdgeNorm::OutDegree,
                                                   "each node's edges share one unit of ink, so hub fans do not dominate"}}};
  kit::segmented(style.edge_norm, norms);
  kit::switch_row(style.crossing_dim, "Fade only crossed edges")
      .hover_text("with a highlight, fade only the edges it crosses");
}

void labels_body() {
  kit::caption("The selection, focus and search hits first, then the highest-degree nodes in view, as space allows.");
}

void communities_body(bool categorical, rs::Style& style, bool directed) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  if (!categorical) {
    kit::caption("Colour by a partition or a categorical column to draw regions, the meta-graph and blends.");
  }
  // The layers need categories: without them the switches show, dimmed, and take no input.
  ImGui::BeginDisabled(!categorical);
  kit::switch_row(style.contours, "Regions")
      .hover_text("outline, tint and label where each category or community dominates the view");
  kit::switch_row(style.meta_graph, "Meta-graph")
      .hover_text(directed ? "once communities are small on screen, draw one disc per community and their connections "
                             "(arrows: net direction)"
                           : "once communities are small on screen, draw one disc per community and their connections");
  kit::switch_row(style.composite, "Composite colour")
      .hover_text("mix every category's colour by its local share (OKLab), so mixed areas show as blends");
  kit::switch_row(style.bundle, "Bundled connections")
      .hover_text(directed ? "route meta-graph connections through their super-communities, directions in separate lanes"
                           : "route meta-graph connections through their super-communities");
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

SourceChoices offered_sources(SourceChoices sources, const rs::Source& current,
                              std::span<const analysis::result::Meta> results) {
  const auto listed = [&] {
    return std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.second == current; });
  };
  if (current.is_none() || listed()) return sources;
  if (const std::string* ref = current.analysis_reference()) {
    // A result's first column is offered under the result's name; "name/first" is the same
    // column, so that entry takes the spelling the view was given.
    const auto split = analysis::result::split_column_ref(*ref);
    const std::string_view name = split.first;
    const auto column = split.second;
    const auto meta = std::find_if(results.begin(), results.end(), [&](const auto& m) { return m.name == name; });
    if (column && meta != results.end() && !meta->columns.empty() && meta->columns.front().name == *column) {
      for (auto& s : sources)
        if (s.second == rs::Source::analysis(std::string(name))) s.second = current;
      if (listed()) return sources;
    }
    sources.emplace_back("analysis: " + *ref, current);
  } else if (const std::string* prop = current.property_name()) {
    sources.emplace_back("property: " + *prop, current);
  } else {
    sources.emplace_back(current.to_text(), current);
  }
  return sources;
}

bool style_tab(const workbench::window::ViewArea& area, const StyleViews& views,
               workbench::window::UiRequests& out_requests) {
  if (!area.view) return false;
  const workbench::window::ViewStyle& v = workbench::window::view_style(*area.view);
  const std::vector<analysis::result::Meta>& results = workbench::window::view_dataset(*area.view).result_list;
  StyleOutputs out;
  // The sections edit a copy; what changed reaches the view as commands, like any script's.
  const rs::Style before = v.style;
  rs::Style style = before;
  const bool categorical = v.style_result && v.style_result->categorical;
  const SourceChoices listed = workbench::state::describe_source(area);
  const SourceChoices sources = offered_sources(listed, style.color.source, results);
  const SourceChoices size_sources = offered_sources(listed, style.size.source, results);
  ColorContext color;
  color.scale_editor = views.scale_editor;
  if (v.style_result) color.class_count = static_cast<std::uint32_t>(v.style_result->legend.classes.size());
  kit::Section("Color").show([&] { color_body(sources, categorical, style, out, color); });
  kit::Section("Size").show([&] { size_body(size_sources, style); });
  if (views.marks) views.marks();
  if (!area.view) return false;
  bool edges = style.show_edges;
  const bool directed = workbench::window::view_dataset(*area.view).dataset->directed();
  if (kit::Section("Edges").with_switch(edges).show([&] { edges_body(style, out, directed); })) style.show_edges = edges;
  bool labels = style.show_labels;
  if (kit::Section("Labels").with_switch(labels).default_open(false).show([] { labels_body(); })) {
    style.show_labels = labels;
  }
  kit::Section("Communities").default_open(categorical).show([&] { communities_body(categorical, style, directed); });
  std::vector<script::ScriptCommand> commands = workbench::session::style_to_script(before, style);
  std::move(out.commands.begin(), out.commands.end(), std::back_inserter(commands));
  std::move(commands.begin(), commands.end(), std::back_inserter(out_requests.commands));
  return true;
}

void style_tab_end(const workbench::window::ViewArea& area, const StyleViews& views) {
  if (area.view && workbench::window::view_style(*area.view).style_pending) kit::muted("Applying style…");
  kit::Section("Lens").default_open(false).last().show([&] {
    if (views.lens) views.lens();
  });
}

}  // namespace zorva::app::panels
