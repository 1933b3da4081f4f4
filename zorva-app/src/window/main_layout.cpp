#include "window/main_layout.h"

#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "inspect/table.h"
#include "kit/kit.h"
#include "render/render_tab.h"
#include "support.h"
#include "updates/updates_ui.h"
#include "views/views.h"
#include "window/canvas.h"
#include "window/controls_host.h"
#include "window/format.h"
#include "window/menu_bar.h"
#include "window/open_path.h"
#include "window/status_items.h"
#include "window/ui_state.h"
#include "window/windows.h"
#include "zorva/base/version.h"
#include "zorva/workbench/render/workspace.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace rt = workbench::render_tab;

namespace {

constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

struct Area {
  float x0, y0, x1, y1;
};

// A panel along one edge of what is left: takes its size (and its outer margins) off it.
enum class Edge { Top, Bottom, Left, Right };
Area take(Area& left, Edge e, float size, std::array<float, 4> margin /* l, r, t, b */) {
  Area a = left;
  switch (e) {
    case Edge::Top: a.y1 = a.y0 + size; left.y0 = a.y1; break;
    case Edge::Bottom: a.y0 = a.y1 - size; left.y1 = a.y0; break;
    case Edge::Left: a.x1 = a.x0 + size; left.x0 = a.x1; break;
    case Edge::Right: a.x0 = a.x1 - size; left.x1 = a.x0; break;
  }
  return {a.x0 + margin[0], a.y0 + margin[2], a.x1 - margin[1], a.y1 - margin[3]};
}

template <class F>
void panel(const char* id, Area a, ImGuiWindowFlags extra, ImVec2 padding, F&& body) {
  ImGui::SetNextWindowPos(ImVec2(a.x0, a.y0));
  ImGui::SetNextWindowSize(ImVec2(std::max(a.x1 - a.x0, 1.0f), std::max(a.y1 - a.y0, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(id, nullptr, kPanel | extra);
  ImGui::PopStyleVar(2);
  if (open) body();
  ImGui::End();
}

void drop_target(const Area& r) {
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), IM_COL32(0, 0, 0, 170));
  const ImVec2 corners[] = {{r.x0 + 24, r.y0 + 24}, {r.x1 - 24, r.y0 + 24}, {r.x1 - 24, r.y1 - 24}, {r.x0 + 24, r.y1 - 24}};
  // Dashes of 6 points with gaps of 4 from the top-left corner.
  float phase = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const ImVec2 a = corners[i], b = corners[(i + 1) % 4];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    for (float t = -phase; t < len; t += 10.0f) {
      const float t0 = std::max(t, 0.0f), t1 = std::min(t + 6.0f, len);
      if (t1 > t0)
        dl->AddLine(ImVec2(a.x + (b.x - a.x) * t0 / len, a.y + (b.y - a.y) * t0 / len),
                    ImVec2(a.x + (b.x - a.x) * t1 / len, a.y + (b.y - a.y) * t1 / len), IM_COL32(90, 90, 90, 90), 1.0f);
    }
    phase = std::fmod(phase + len, 10.0f);
    phase = phase == 0.0f ? 0.0f : 10.0f - (10.0f - phase);
  }
  const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
  dl->AddCircle(ImVec2(cx, cy - 28), 20.0f, IM_COL32(237, 237, 237, 255), 32, 2.0f);
  const char* text = "Drop to open a bundle or import a graph file or tables";
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(13.0f, 1e9f, 0.0f, text);
  dl->AddText(ImGui::GetFont(), 13.0f, ImVec2(cx - ts.x / 2, cy + 22 - ts.y / 2), IM_COL32(237, 237, 237, 255), text);
}

}  // namespace

std::array<float, 4> main_layout(ws::WindowState& s, WindowUi& ui, FrameInput input, ImDrawList& dense) {
  order_dropped(input.dropped);
  for (auto& p : input.dropped) open_path(s, ui, std::move(p));
  import_dialog::poll(ui.import_dialog);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const Area window{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
  Area left = window;

  panel("top", take(left, Edge::Top, 44, {0, 0, 0, 0}), ImGuiWindowFlags_MenuBar, ImVec2(14, 0), [&] {
    if (ImGui::BeginMenuBar()) {
      ImGui::TextUnformatted(("Zorva " + std::string(version::number())).c_str());
      ImGui::EndMenuBar();
    }
    draw_menu_bar(s, ui);
    ImGui::SetCursorPos({std::max(ImGui::GetWindowContentRegionMax().x - 260.0f, 0.0f), ImGui::GetCursorPosY()});
    inspect::search_field(s, ui);
  });
  panel("status", take(left, Edge::Bottom, 28, {0, 0, 0, 0}), 0, ImVec2(14, 5), [&] { status_bar(s, ui); });

  const bool open = s.view.has_value();
  const bool rendering = open && s.render_tab.workspace == rt::Workspace::Render;
  if (open) {
    panel("workspaces", take(left, Edge::Top, 36, {8, 8, 0, 8}), 0, ImVec2(8, 4), [&] {
      static constexpr kit::PlainOption kSpaces[] = {{0, "Workbench"}, {1, "Render"}};
      std::uint8_t space = rendering ? 1 : 0;
      if (kit::segmented_plain(space, kSpaces).changed)
        rt::set_workspace(s, space == 1 ? rt::Workspace::Render : rt::Workspace::Workbench);
    });
  }
  if (open && !rendering) {
    if (panel_flag(ui, "controls"))
      panel("controls", take(left, Edge::Left, 316, {8, 0, 8, 8}), 0, ImVec2(8, 8), [&] { controls_tabs(s, ui); });
    if (panel_flag(ui, "inspector"))
      panel("inspector", take(left, Edge::Right, 320, {0, 8, 8, 8}), 0, ImVec2(8, 8), [&] { inspector_host(s, ui); });
    if (s.panels.charts_shown)
      panel("charts", take(left, Edge::Right, 400, {0, 8, 8, 8}), 0, ImVec2(8, 8),
            [&] { views::charts_window(s); });
    if (panel_flag(ui, "table"))
      panel("table", take(left, Edge::Bottom, 200, {8, 8, 0, 8}), 0, ImVec2(8, 8), [&] { bottom_host(s, ui); });
  }

  std::array<float, 4> rect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  if (rendering) {
    panel("render", left, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse, ImVec2(0, 0), [&] {
      render::RenderHost host;
      host.pick = render::pick_path;
      host.texture = render::preview_texture;
      host.reveal = [](const std::filesystem::path& p) { support::reveal_in_explorer(p); };
      host.open = [](const std::filesystem::path& p) { support::open_in_explorer(p); };
      if (render::workspace(s, host, ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail()))
        kit::current().request_frame();
    });
  } else {
    panel("canvas", left, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
          ImVec2(0, 0), [&] {
            rect = canvas(s, ui, dense);
            if (!open || !s.view->style_result) loading_card(s, rect);
          });
  }
  if (std::exchange(s.import_dialog.show, false)) ui.import_open = true;
  updates::prompt(s);
  windows(s, ui);
  if (open) views::show_open_windows(s);
  if (input.drag_hover) drop_target(window);
  return rect;
}

}  // namespace zorva::app::ui
