#include "panels/render_sections.h"

#include <imgui.h>

#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "window/format.h"
#include "zorva/compose/composition.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/timeline.h"
#include "zorva/script/words.h"
#include "zorva/workbench/render/tab.h"
#include "zorva/workbench/render/workspace.h"

namespace zorva::app::panels {

namespace rt = workbench::render_tab;

std::string scope_text(const compose::Scope& scope) {
  std::vector<std::string> parts;
  if (const std::size_t n = scope.filters.size(); n > 0) parts.push_back(std::to_string(n) + (n == 1 ? " filter" : " filters"));
  if (scope.edges.types) parts.emplace_back("edge types");
  if (const auto& w = scope.edges.window) parts.push_back(script::format_time(w->first) + " – " + script::format_time(w->second));
  if (parts.empty()) return "whole graph";
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

namespace {

kit::Response wide_button(const char* label) {
  return kit::button({label, kit::ButtonSize::Regular, true, kit::ButtonKind::Secondary, {}});
}
kit::Response compact_button(const char* label, kit::ButtonKind kind) {
  return kit::button({label, kit::ButtonSize::Compact, false, kind, {}});
}

}  // namespace

void source_body(const std::string& dataset_name, rt::RenderTab& tab, SourceRequests& out) {
  if (!tab.composition) return;
  const compose::Composition& c = *tab.composition;
  const std::uint64_t key = rt::scene_key(c);
  kit::value_row("Dataset", dataset_name);
  kit::value_row("Layout", c.layout);
  kit::value_row("Scope", scope_text(c.scope));
  if (tab.prepare_pending) {
    kit::spinner(12.0f);
    ImGui::SameLine();
    kit::muted("Preparing the scene…");
  } else if (tab.prepared && tab.prepared->key == key && tab.prepared->scene && tab.prepared->scene->prepared) {
    const auto& scene = *tab.prepared->scene->prepared;
    kit::value_row("In scope", display::count(scene.nodes.size()) + " nodes · " + display::count(scene.edges.size()) + " edges");
  }
  if (tab.prepare_failed && tab.prepare_failed->key == key) {
    kit::label({tab.prepare_failed->text, kit::Family::Proportional, 11.0f, {240, 154, 64, 255}});
    if (wide_button("Use current data").hover_text("Record the layout and analyses as they are now and render with them").clicked)
      out.record_inputs = true;
  }
  ImGui::Dummy({0.0f, 2.0f});
  if (tab.replace_confirm) {
    kit::caption(
        "The workbench maps colour and size differently or shows other records. Replace this composition's layout, "
        "scope, colours, sizes and camera with the workbench's? The look, output and animation stay.");
    if (compact_button("Replace", kit::ButtonKind::Secondary).clicked) out.copy_view = true;
    ImGui::SameLine();
    if (compact_button("Keep", kit::ButtonKind::Quiet).clicked) tab.replace_confirm = false;
    return;
  }
  if (wide_button("Use current workbench view")
          .hover_text("Copy the workbench's layout, filters, edge selection, colour and size mappings and framing. The "
                      "look, output and animation stay.")
          .clicked)
    out.copy_view = true;
  if (tab.source_undo) {
    kit::muted("Copied the workbench view.");
    ImGui::SameLine();
    if (compact_button("Undo", kit::ButtonKind::Quiet).clicked) out.undo = true;
  }
}

void camera_body(const rt::RenderTab& tab, SourceRequests& out) {
  if (!tab.composition) return;
  const auto& camera = tab.preview_camera ? *tab.preview_camera : tab.composition->camera;
  kit::value_row("Centre", fmt::format("{:.2f}, {:.2f}", camera.center[0], camera.center[1]));
  if (const auto fit = rt::fit_zoom(tab)) kit::value_row("Zoom", fmt::format("{:.2f}× fit", camera.zoom / *fit));
  kit::caption(compose::timeline::has_track(tab.timeline, compose::timeline::kCamera)
                   ? "The animation moves the camera. Dragging the preview changes the view only; Capture camera keeps it."
                   : "Drag the preview to pan; scroll to zoom.");
  if (wide_button("Fit graph").clicked) out.fit = true;
}

void included_body(const rt::RenderTab& tab) {
  kit::caption(
      "Nodes and edges with their colour and size mappings, and the look's light. Labels, community regions, the "
      "meta-graph, arrows and other workbench overlays are not included in this version.");
  if (tab.prepared && tab.prepared->scene && tab.prepared->scene->prepared)
    for (const std::string& note : tab.prepared->scene->prepared->notes) kit::caption(note);
}

void scene_sections(const std::string& dataset_name, rt::RenderTab& tab, const std::function<void()>& composition,
                    SourceRequests& out) {
  kit::Section("Composition").show([&] {
    if (composition) composition();
  });
  if (!tab.composition) return;
  kit::Section("Source").show([&] { source_body(dataset_name, tab, out); });
  kit::Section("Camera").show([&] { camera_body(tab, out); });
  kit::Section("Included").last().show([&] { included_body(tab); });
}

}  // namespace zorva::app::panels
