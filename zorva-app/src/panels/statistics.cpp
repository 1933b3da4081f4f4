#include "panels/statistics.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "kit/detail.h"
#include "kit/kit.h"
#include "panels/analyses.h"
#include "ui/format.h"
#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::panels {
namespace {

void tile_row(std::span<const std::pair<std::string_view, std::string>> tiles, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, ImGui::GetStyle().ItemSpacing.y));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const kit::Response r = kit::detail::allocate({width, 46.0f}, kit::detail::Sense::Hover);
    kit::current().note(tiles[i].first, r.rect);
    ImDrawList& dl = kit::painter();
    kit::detail::fill(dl, r.rect, 3.0f, kit::veil(9));
    kit::paint_text(dl, kit::Family::Proportional, 11, {r.rect.min_x + 8.0f, r.rect.min_y + 8.0f}, kit::ink::caption,
                    tiles[i].first);
    const ImVec2 vs = kit::text_size(kit::Family::Proportional, 13, tiles[i].second);
    kit::paint_text(dl, kit::Family::Proportional, 13, {r.rect.min_x + 8.0f, r.rect.max_y - 8.0f - vs.y},
                    kit::ink::bright, tiles[i].second);
  }
  ImGui::PopStyleVar();
}

}  // namespace

OverviewFigures overview_figures(const store::dataset::Dataset& ds) {
  OverviewFigures f;
  f.nodes = static_cast<double>(ds.manifest.node_count);
  f.edges = static_cast<double>(ds.manifest.edge_count);
  f.degree_factor = ds.manifest.directed ? 1.0 : 2.0;
  f.density = ds.manifest.node_count < 2 ? 0.0 : f.degree_factor * f.edges / ((f.nodes - 1.0) * f.nodes);
  return f;
}

void overview_body(const store::dataset::Dataset& ds, const OverviewFigures& f) {
  const auto& m = ds.manifest;
  const std::string mean = display::number(f.nodes > 0.0 ? f.degree_factor * f.edges / f.nodes : 0.0);
  const float width = std::floor((ImGui::GetContentRegionAvail().x - 6.0f) / 2.0f);
  const std::array<std::pair<std::string_view, std::string>, 2> first{
      {{"Nodes", display::count(m.node_count)}, {"Edges", display::count(m.edge_count)}}};
  tile_row(first, width);
  const std::array<std::pair<std::string_view, std::string>, 2> second{
      {{m.directed ? "Mean out-degree" : "Mean degree", mean}, {"Density", display::number(f.density)}}};
  tile_row(second, width);
  ImGui::Dummy({0.0f, 2.0f});
  kit::value_row("Direction", m.directed ? "directed" : "undirected");
  kit::value_row("Self-loops", display::count(m.stats.self_loops));
  kit::value_row("Isolated nodes", display::count(m.stats.isolated_nodes));
  if (m.directed) {
    kit::value_row("Max out / in", display::count(m.stats.max_out_degree) + " / " + display::count(m.stats.max_in_degree));
  } else {
    kit::value_row("Max neighbours", display::count(m.stats.max_sym_degree));
  }
}

void statistics_tab(const workbench::window::ViewArea& area, const workbench::window::JobsArea& jobs,
                    workbench::window::UiRequests& out, const ResultCard& card) {
  if (!area.view) return;
  const auto& v = workbench::window::view_dataset(*area.view);
  const store::dataset::Dataset& ds = *v.dataset;
  const OverviewFigures f = overview_figures(ds);
  kit::Section("Overview").show([&] { overview_body(ds, f); });
  const std::vector<std::string> pending = pending_results(jobs);
  std::optional<std::string> run_request;
  kit::Section("Analyses").show([&] { analyses_body(ds, v.result_list, pending, run_request); });
  std::optional<std::string> color_request;
  if (!v.result_list.empty()) {
    kit::Section("Results").subtitle(std::to_string(v.result_list.size())).last().show([&] {
      results_body(v.result_list, [&](const analysis::result::Meta& m) {
        if (card) card(m, color_request);
      });
    });
  }
  if (color_request && area.view) {
    out.commands.push_back(script::cmd::Color{render::style::Source::analysis(*color_request).to_text()});
  }
  if (run_request) out.commands.push_back(script::cmd::Analyze{std::move(*run_request), {}});
  ImGui::Dummy({0.0f, 12.0f});
}

}  // namespace zorva::app::panels
