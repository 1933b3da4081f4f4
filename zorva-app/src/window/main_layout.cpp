/*
 * Draws one frame of a window by cutting strips off a shrinking rectangle. main_layout starts from
 * the whole viewport; take slices off each bar and panel, and what remains goes to the canvas or
 * to the Render workspace, so the order of the calls decides which strip spans which. panel wraps
 * a body in a fixed ImGui window, and docked adds a card and a drag handle, keeping the dragged
 * size in ui.panel_sizes between frames. Dropped paths are opened before the layout; the tour
 * card, the requested menu action and the drop shade come after it.
 */
#include "brand/brand.h"
#include "window/main_layout.h"

#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "inspect/inspector.h"
#include "kit/frames.h"
#include "kit/kit.h"
#include "platform/support.h"
#include "render/render_tab.h"
#include "tour/tour.h"
#include "ui/chrome.h"
#include "ui/format.h"
#include "ui/window_ui.h"
#include "window/canvas.h"
#include "window/controls_host.h"
#include "window/menu_bar.h"
#include "window/open_path.h"
#include "window/status_items.h"
#include "window/top_bar.h"
#include "window/windows.h"
#include "zorva/base/version.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/render_area.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace rt = workbench::render_tab;

namespace {

// Position and size are set anew each frame, so nothing is kept in ImGui's settings.
// NoBringToFrontOnFocus keeps a clicked panel from rising over the floating windows.
constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A panel along one edge of what is left: takes its size (and its outer margins) off it.
enum class Edge { Top, Bottom, Left, Right };
// `left` loses the full size, while the returned rectangle is inside the margins: a size of 316
// with a left margin of 8 gives a card 308 wide. Nothing is clamped here, so a size larger than
// what remains leaves `left` with its minimum past its maximum.
geometry::Rect take(geometry::Rect& left, Edge e, float size, std::array<float, 4> margin /* l, r, t, b */) {
  geometry::Rect a = left;
  switch (e) {
    case Edge::Top: a.max_y = a.min_y + size; left.min_y = a.max_y; break;
    case Edge::Bottom: a.min_y = a.max_y - size; left.max_y = a.min_y; break;
    case Edge::Left: a.max_x = a.min_x + size; left.min_x = a.max_x; break;
    case Edge::Right: a.min_x = a.max_x - size; left.max_x = a.min_x; break;
  }
  return {a.min_x + margin[0], a.min_y + margin[2], a.max_x - margin[1], a.max_y - margin[3]};
}

// A window over `a` with the panels' flags and `extra`, less `without`.
template <class F>
void panel(const char* id, geometry::Rect a, ImGuiWindowFlags extra, ImVec2 padding, ImGuiWindowFlags without, F&& body) {
  ImGui::SetNextWindowPos(kit::top_left(a));
  // At least 1 by 1, because ImGui reads a size of 0 as a request to fit the content on that axis.
  ImGui::SetNextWindowSize(ImVec2(std::max(a.width(), 1.0f), std::max(a.height(), 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(id, nullptr, (kPanel | extra) & ~without);
  // Begin has already read both values. Popping them before the body runs keeps the padding and
  // the square corners from reaching child windows and popups opened inside.
  ImGui::PopStyleVar(2);
  if (open) body();
  // ImGui needs End after each Begin, also when Begin returned false and the body was skipped.
  ImGui::End();
}

template <class F>
void panel(const char* id, geometry::Rect a, ImGuiWindowFlags extra, ImVec2 padding, F&& body) {
  panel(id, a, extra, padding, ImGuiWindowFlags_None, std::forward<F>(body));
}

// A docked side or bottom panel: its card, its content, and a handle on its inner edge
// that resizes it within its range.
template <class F>
void docked(WindowUi& ui, const char* id, geometry::Rect& left, Edge edge, const PanelSize& range, std::array<float, 4> margin,
            ImVec2 padding, F&& body) {
  const auto it = ui.panel_sizes.find(id);
  // There is no stored size until the handle is first dragged; the initial one of the range serves
  // until then.
  const float size = it != ui.panel_sizes.end() ? it->second : range.initial;
  const geometry::Rect a = take(left, edge, size, margin);
  panel(id, a, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
        padding, [&] {
          paint_chrome(Chrome::Card, a);
          // The panels a tour step can point at.
          static constexpr std::pair<std::string_view, std::uint8_t> kAnchors[] = {
              {"controls", tour::area::Controls}, {"inspector", tour::area::Inspector}, {"table", tour::area::BottomPanel}};
          // The comparison is by text. A panel whose id is not in the table, such as "charts",
          // records no anchor.
          for (const auto& [name, area] : kAnchors)
            if (name == id) tour::record_anchor(area, a);
          body();
        });
  // The handle: 5 px along the whole side that faces the canvas. It is a window of its own
  // above the panel's (the child windows a panel scrolls its content in would cover a handle
  // drawn inside the panel), so unlike the panels it may come to the front: ImGui puts a
  // window that may not at the back of all.
  const bool vertical = edge == Edge::Left || edge == Edge::Right;
  kit::Rect h;
  // The strip lies inside the card, along the side opposite the edge it is docked to, so it takes
  // no room from the canvas.
  switch (edge) {
    case Edge::Left: h = {a.max_x - 5, a.min_y, a.max_x, a.max_y}; break;
    case Edge::Right: h = {a.min_x, a.min_y, a.min_x + 5, a.max_y}; break;
    case Edge::Bottom: h = {a.min_x, a.min_y, a.max_x, a.min_y + 5}; break;
    case Edge::Top: h = {a.min_x, a.max_y - 5, a.max_x, a.max_y}; break;
  }
  const std::string handle = std::string("edge ") + id;
  // ImGui's default minimum window size is larger than 5 px and would widen the strip over the
  // panel's content.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  panel(handle.c_str(), h,
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
            ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav,
        ImVec2(0, 0), ImGuiWindowFlags_NoBringToFrontOnFocus, [&] {
          ImGui::SetCursorScreenPos(kit::top_left(h));
          ImGui::InvisibleButton("resize", ImVec2(h.width(), h.height()));
          if (ImGui::IsItemHovered() || ImGui::IsItemActive())
            ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
          // The button stays active while the mouse button is held, even when the pointer has left
          // the 5 px strip, so a fast drag is not lost.
          if (ImGui::IsItemActive()) {
            const ImVec2 d = ImGui::GetIO().MouseDelta;
            // Growth is movement towards the canvas: right for a left panel, left for a right one,
            // up for the bottom one. A mouse step of -12 in x thus widens the inspector by 12.
            const float grow = edge == Edge::Left ? d.x : edge == Edge::Right ? -d.x : edge == Edge::Bottom ? -d.y : d.y;
            // This frame's rectangles are already cut, so the new size shows from the next frame
            // on.
            if (grow != 0.0f) ui.panel_sizes[id] = resized(range, size, grow);
          }
        });
  ImGui::PopStyleVar();
  ui.hit_boxes[handle] = h;
}

// Shades the rectangle and draws a dashed frame, the glyph and a prompt on the foreground list,
// which ImGui paints over all windows.
void drop_target(const geometry::Rect& r) {
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(kit::top_left(r), kit::bottom_right(r), IM_COL32(0, 0, 0, 170));
  const ImVec2 corners[] = {{r.min_x + 24, r.min_y + 24}, {r.max_x - 24, r.min_y + 24}, {r.max_x - 24, r.max_y - 24}, {r.min_x + 24, r.max_y - 24}};
  // Dashes of 6 points with gaps of 4 from the top-left corner.
  float phase = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const ImVec2 a = corners[i], b = corners[(i + 1) % 4];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // The first dash starts `phase` points before the corner and is clipped to the side. A side of
    // length 0 draws nothing, since t1 then never exceeds t0, and so the divisions by len are not
    // reached.
    for (float t = -phase; t < len; t += 10.0f) {
      const float t0 = std::max(t, 0.0f), t1 = std::min(t + 6.0f, len);
      if (t1 > t0)
        dl->AddLine(ImVec2(a.x + (b.x - a.x) * t0 / len, a.y + (b.y - a.y) * t0 / len),
                    ImVec2(a.x + (b.x - a.x) * t1 / len, a.y + (b.y - a.y) * t1 / len), IM_COL32(90, 90, 90, 90), 1.0f);
    }
    // Carries the pattern round the corner. After a side of 952 points the phase is 2: the last
    // dash drew 2 of its 6 points, and the next side begins with the other 4.
    phase = std::fmod(phase + len, 10.0f);
    phase = phase == 0.0f ? 0.0f : 10.0f - (10.0f - phase);
  }
  const float cx = (r.min_x + r.max_x) / 2, cy = (r.min_y + r.max_y) / 2;
  brand::paint_glyph(*dl, {cx - 24.0f, cy - 52.0f, cx + 24.0f, cy - 4.0f}, kit::ink::bright, ImGui::GetIO().DisplayFramebufferScale.x);
  const char* text = "Drop to open a bundle or import a graph file or tables";
  const ImVec2 ts = kit::text_size(kit::Family::Proportional, 13.0f, text);
  kit::paint_text(*dl, kit::Family::Proportional, 13.0f, ImVec2(cx - ts.x / 2, cy + 22 - ts.y / 2), {237, 237, 237, 255}, text);
}

}  // namespace

geometry::Rect main_layout(ws::WindowState& s, WindowUi& ui, FrameInput input, ImDrawList& dense) {
  // Paths are opened before anything is laid out, so the state read further down already includes
  // what opening them changed. `input` is a copy, which lets each path be moved out.
  order_dropped(input.dropped);
  for (auto& p : input.dropped) open_path(s, ui, std::move(p));
  import_dialog::poll(ui.import_dialog);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // ImGui positions are in screen space, where the main viewport need not start at 0, 0.
  const geometry::Rect window{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
  geometry::Rect left = window;

  // Must precede all drawing: the boxes are recorded again as things are drawn, and one that is
  // not drawn this frame must leave no stale entry.
  ui.hit_boxes.clear();
  {
    const geometry::Rect top = take(left, Edge::Top, 44, {0, 0, 0, 0});
    // The menu bar is the whole bar: its frame padding centres a 12-px line in 44 px.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 16.0f));
    panel("top", top, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoBackground, ImVec2(14, 0), [&] {
      paint_chrome(Chrome::TopBar, top);
      if (ImGui::BeginMenuBar()) {
        top_bar_content(s, ui);
        ImGui::EndMenuBar();
      }
    });
    ImGui::PopStyleVar();
  }
  {
    const geometry::Rect status = take(left, Edge::Bottom, 28, {0, 0, 0, 0});
    panel("status", status, ImGuiWindowFlags_NoBackground, ImVec2(14, 5), [&] {
      paint_chrome(Chrome::StatusBar, status);
      tour::record_anchor(tour::area::StatusBar, status);
      status_bar(s, ui);
    });
  }

  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& pa = ws::panels_area(s);
  // Read once, so that the panels, the canvas and the tour offer of this frame agree on whether a
  // view is open.
  const bool open = v.view.has_value();
  const bool rendering = open && ws::render_area(s).render_tab.workspace == rt::Workspace::Render;
  // The sides are cut before the table, which therefore lies between them, and the inspector is
  // cut before the charts, so it stays outermost. In a 1600 by 900 window with all four at their
  // initial sizes, the bars leave a height of 828, the sides leave x from 316 to 880, and the
  // table leaves the canvas 564 by 628.
  if (open && !rendering) {
    if (panel_flag(ui, "controls"))
      docked(ui, "controls", left, Edge::Left, {316, 280, 560}, {8, 0, 8, 8}, ImVec2(8, 8), [&] { controls_tabs(s, ui); });
    if (panel_flag(ui, "inspector"))
      docked(ui, "inspector", left, Edge::Right, {320, 280, 720}, {0, 8, 8, 8}, ImVec2(12, 0), [&] {
        inspector_host(s, ui);
      });
    if (pa.panels.charts_shown)
      docked(ui, "charts", left, Edge::Right, {400, 300, 760}, {0, 8, 8, 8}, ImVec2(12, 0),
             [&] { inspect::charts_pane(s); });
    if (panel_flag(ui, "table"))
      docked(ui, "table", left, Edge::Bottom, {200, 96, 640}, {8, 8, 0, 8}, ImVec2(12, 4), [&] { bottom_host(s, ui); });
  }

  // An inverted rectangle counts as empty. It is returned unchanged in the Render workspace, where
  // canvas is not called.
  geometry::Rect rect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  if (rendering) {
    panel("render", left, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse, ImVec2(0, 0), [&] {
      // Built anew each frame. The callbacks hold `ui` by reference, so the host must not be kept
      // beyond the call.
      render::RenderHost host;
      host.pick = [&ui](const workbench::render_tab::PickRequest& r) { return render::pick_path(ui.render_tab, r); };
      host.texture = [&ui](const workbench::jobs::PreviewFrame& f) { return render::preview_texture(ui.render_tab, f); };
      // Its path prompt is a question: it waits while another is asked.
      host.memory = ui.question == Question::RenderPath || !ui.render_tab.prompt ? &ui.render_tab : nullptr;
      host.reveal = [](const std::filesystem::path& p) { support::reveal_in_explorer(p); };
      host.open = [](const std::filesystem::path& p) { support::open_in_explorer(p); };
      if (render::workspace(s, host, ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail()))
        kit::current().request_frame();
    });
  } else {
    panel("canvas", left, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
          ImVec2(0, 0), [&] {
            rect = canvas(s, ui, dense);
            if (open) tour::record_anchor(tour::area::Canvas, rect);
            // The card covers two cases: no view at all, and a view whose style has no result yet.
            if (!open || !workbench::window::view_style(*v.view).style_result) loading_card(s, ui, rect);
          });
  }
  // The request is cleared as it is read, so it opens the dialog once and the user can close it
  // again.
  if (std::exchange(pa.import_dialog.show, false)) ui.import_open = true;
  windows(s, ui);
  // The last argument is true while the import dialog or a question other than the tour offer
  // itself is open.
  if (!open) tour::offer_sheet(s, ui.welcome, ui.import_open || (ui.question && *ui.question != Question::TourOffer));
  // The tour's card goes over every panel and window, in both workspaces.
  tour::card(s, ui, ImGui::GetIO().WantTextInput);
  // Runs after the panels and windows are drawn, so the action cannot change the state halfway
  // through them. The request is cleared first; one made by the action itself waits for the next
  // frame.
  if (const auto asked = std::exchange(ui.menu_request, std::nullopt)) menu_bar(s, ui, *asked);
  if (input.drag_hover) drop_target(window);
  return rect;
}

}  // namespace zorva::app::ui
