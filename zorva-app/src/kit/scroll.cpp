#include "kit/scroll.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "kit/hooks.h"

namespace zorva::app::kit {
namespace {

constexpr const char* kOwner = "kit-scroll-bars";

// A bar's rectangles: `zone` takes the pointer (the track and the inner margin up to the
// window's edge), the handle lies along the track from `offset`, `length` long.
struct Bar {
  ImRect zone, track;
  float length = 0, offset = 0;
};

struct BarDrag {
  ImGuiID window = 0;
  ImGuiAxis axis = ImGuiAxis_Y;
  float grab = 0;  // where along the handle the pointer holds it
};

struct CornerDrag {
  ImGuiID window = 0;
  ImVec2 pointer, size;  // at the press
};

struct State {
  ScrollBars look;
  // Windows that asked for a corner in the frame being built, and in the last built one.
  std::vector<ImGuiID> corners, corners_last;
  BarDrag bar;
  CornerDrag corner;
};

State* state_of(ImGuiContext& g) { return find_hooked<State>(g, kOwner); }

ImGuiID bar_id(const ImGuiWindow& w, ImGuiAxis axis) {
  return ImHashStr(axis == ImGuiAxis_Y ? "#floating-scroll-y" : "#floating-scroll-x", 0, w.ID);
}
ImGuiID corner_id(const ImGuiWindow& w) { return ImHashStr("#resize-corner", 0, w.ID); }

bool listed(const std::vector<ImGuiID>& ids, ImGuiID id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Whether the toolkit would show a bar on `axis` (`live`: from this frame's Begin, else from
// the last frame's).
bool scrolls(const ImGuiWindow& w, ImGuiAxis axis, bool live) {
  if (!(live ? w.Active : w.WasActive) || w.Hidden || w.Collapsed) return false;
  if ((w.Flags & ImGuiWindowFlags_NoScrollbar) != 0) return false;
  // Less than half a point of scroll is the toolkit's sliver of a bar, not content.
  return (axis == ImGuiAxis_Y ? w.ScrollbarY : w.ScrollbarX) && w.ScrollMax[axis] >= 0.5f;
}

std::optional<Bar> bar_of(const ImGuiWindow& w, ImGuiAxis axis, bool live, const ScrollBars& look, bool cornered) {
  if (!scrolls(w, axis, live)) return std::nullopt;
  const auto across = static_cast<ImGuiAxis>(axis ^ 1);
  const ImRect inner = w.InnerRect;
  // The far end leaves room for the other bar and for the resize corner.
  float end = look.outer_margin;
  if (scrolls(w, across, live)) end += look.width + look.inner_margin;
  if (cornered) end = std::max(end, look.resize_corner);
  Bar b;
  const float edge = w.Pos[across] + w.Size[across];
  b.track.Min[across] = edge - look.outer_margin - look.width;
  b.track.Max[across] = edge - look.outer_margin;
  b.track.Min[axis] = inner.Min[axis] + look.outer_margin;
  b.track.Max[axis] = inner.Max[axis] - end;
  const float track = b.track.Max[axis] - b.track.Min[axis];
  if (track < look.handle_min) return std::nullopt;
  b.zone = b.track;
  b.zone.Min[across] -= look.inner_margin;
  b.zone.Max[across] = edge;
  b.zone.ClipWith(w.OuterRectClipped);
  const float visible = inner.Max[axis] - inner.Min[axis];
  b.length = std::clamp(track * visible / (visible + w.ScrollMax[axis]), look.handle_min, track);
  b.offset = (track - b.length) * std::clamp(w.Scroll[axis] / w.ScrollMax[axis], 0.0f, 1.0f);
  return b;
}

// The window a child area lies in; none for a window of its own or a popup.
ImGuiWindow* host_of(const ImGuiWindow& w) {
  const bool child = (w.Flags & ImGuiWindowFlags_ChildWindow) != 0 && (w.Flags & ImGuiWindowFlags_Popup) == 0;
  return child ? w.ParentWindow : nullptr;
}

// The pointer is over `w`: on it or on one of its child areas, not on a popup above it.
bool under_pointer(const ImGuiContext& g, const ImGuiWindow* w) {
  for (const ImGuiWindow* h = g.HoveredWindow; h != nullptr; h = host_of(*h))
    if (h == w) return true;
  return false;
}

ImRect corner_rect(const ImGuiWindow& w, float side) {
  const ImVec2 max{w.Pos.x + w.Size.x, w.Pos.y + w.Size.y};
  return {{max.x - side, max.y - side}, max};
}

bool on_corner(const ImGuiContext& g, const ImGuiWindow& w, const std::vector<ImGuiID>& corners, float side) {
  return listed(corners, w.ID) && !w.Collapsed && g.HoveredWindow != nullptr && g.HoveredWindow->RootWindow == &w &&
         corner_rect(w, side).Contains(g.IO.MousePos);
}

void scroll_to(ImGuiWindow& w, const Bar& b, ImGuiAxis axis, float pointer, float grab) {
  const float room = b.track.Max[axis] - b.track.Min[axis] - b.length;
  const float t = room > 0.0f ? std::clamp((pointer - b.track.Min[axis] - grab) / room, 0.0f, 1.0f) : 0.0f;
  if (axis == ImGuiAxis_Y)
    ImGui::SetScrollY(&w, t * w.ScrollMax.y);
  else
    ImGui::SetScrollX(&w, t * w.ScrollMax.x);
}

// Before the windows are built: continues or ends the drags, and takes the pointer from the
// content (and from window moving) when it is on a bar or a corner, using the last frame's
// geometry. Pressing the track outside the handle brings the handle's middle to the pointer.
void take_input(ImGuiContext* ctx, ImGuiContextHook* hook) {
  ImGuiContext& g = *ctx;
  State& s = *static_cast<State*>(hook->UserData);
  s.corners_last.swap(s.corners);
  s.corners.clear();
  const ImVec2 m = g.IO.MousePos;

  if (s.bar.window != 0) {
    ImGuiWindow* w = ImGui::FindWindowByID(s.bar.window);
    const std::optional<Bar> b = w != nullptr ? bar_of(*w, s.bar.axis, false, s.look, listed(s.corners_last, w->ID))
                                              : std::nullopt;
    if (!b || !g.IO.MouseDown[0] || g.ActiveId != bar_id(*w, s.bar.axis)) {
      if (w != nullptr && g.ActiveId == bar_id(*w, s.bar.axis)) ImGui::ClearActiveID();
      s.bar = {};
    } else {
      ImGui::KeepAliveID(g.ActiveId);
      ImGui::SetHoveredID(g.ActiveId);
      scroll_to(*w, *b, s.bar.axis, m[s.bar.axis], s.bar.grab);
      return;
    }
  }
  if (s.corner.window != 0) {
    ImGuiWindow* w = ImGui::FindWindowByID(s.corner.window);
    if (w == nullptr || !w->WasActive || !g.IO.MouseDown[0] || g.ActiveId != corner_id(*w)) {
      if (w != nullptr && g.ActiveId == corner_id(*w)) ImGui::ClearActiveID();
      s.corner = {};
    } else {
      ImGui::KeepAliveID(g.ActiveId);
      ImGui::SetHoveredID(g.ActiveId);
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      // The window's Begin applies its size constraints to this.
      const ImVec2 by{m.x - s.corner.pointer.x, m.y - s.corner.pointer.y};
      w->SizeFull = ImFloor(ImVec2(s.corner.size.x + by.x, s.corner.size.y + by.y));
      return;
    }
  }
  if (g.HoveredWindow == nullptr || g.ActiveId != 0 || g.MovingWindow != nullptr) return;
  const bool press = g.IO.MouseClicked[0];

  ImGuiWindow* root = g.HoveredWindow->RootWindow;
  if (on_corner(g, *root, s.corners_last, s.look.resize_corner)) {
    ImGui::SetHoveredID(corner_id(*root));
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
    if (press) {
      ImGui::SetActiveID(corner_id(*root), root);
      ImGui::FocusWindow(root);
      s.corner = {root->ID, m, root->SizeFull};
    }
    return;
  }
  // The innermost scrolled area under the pointer takes it first.
  for (ImGuiWindow* w = g.HoveredWindow; w != nullptr; w = host_of(*w)) {
    for (ImGuiAxis axis : {ImGuiAxis_Y, ImGuiAxis_X}) {
      const std::optional<Bar> b = bar_of(*w, axis, false, s.look, listed(s.corners_last, w->ID));
      if (!b || !b->zone.Contains(m)) continue;
      const ImGuiID id = bar_id(*w, axis);
      ImGui::SetHoveredID(id);
      if (press) {
        ImGui::SetActiveID(id, w);
        ImGui::FocusWindow(w);
        const float at = m[axis] - b->track.Min[axis];
        const bool on_handle = at >= b->offset && at < b->offset + b->length;
        s.bar = {w->ID, axis, on_handle ? at - b->offset : b->length * 0.5f};
        if (!on_handle) scroll_to(*w, *b, axis, m[axis], s.bar.grab);
      }
      return;
    }
  }
}

// The list drawn last of `w`'s own: its last visible child area's, or its own.
ImDrawList* top_list(ImGuiWindow& w) {
  for (int i = w.DC.ChildWindows.Size - 1; i >= 0; --i) {
    ImGuiWindow& c = *w.DC.ChildWindows[i];
    if (c.Active && !c.Hidden) return top_list(c);
  }
  return w.DrawList;
}

void paint_bar(ImGuiContext& g, const State& s, ImGuiWindow& w, ImGuiAxis axis, const Bar& b) {
  const ScrollBars& look = s.look;
  const ImGuiID id = bar_id(w, axis);
  const bool dragged = g.ActiveId == id;
  const bool free = g.ActiveId == 0 || dragged;
  const bool over = under_pointer(g, &w);
  BarState st = BarState::Dormant;
  if (dragged || (over && free && b.zone.Contains(g.IO.MousePos)))
    st = BarState::Interacting;
  else if (over)
    st = BarState::Active;
  const auto i = static_cast<std::size_t>(st);
  const float bg = look.background_opacity[i] * g.Style.Alpha, handle = look.handle_opacity[i] * g.Style.Alpha;
  if (bg <= 0.0f && handle <= 0.0f) return;
  const auto across = static_cast<ImGuiAxis>(axis ^ 1);
  // The bar narrows towards the window's edge while dormant.
  ImRect track = b.track;
  track.Min[across] = track.Max[across] - (st == BarState::Dormant ? look.dormant_width : look.width);
  ImRect grip = track;
  grip.Min[axis] = b.track.Min[axis] + b.offset;
  grip.Max[axis] = grip.Min[axis] + b.length;
  const Rgba handle_color = look.handle[dragged ? 2 : st == BarState::Interacting ? 1 : 0];

  ImDrawList& dl = *top_list(w);
  ImRect clip = w.OuterRectClipped;
  clip.ClipWith(w.InnerRect);
  dl.PushClipRect(clip.Min, clip.Max, false);
  dl.PushTextureID(g.IO.Fonts->TexID);
  if (bg > 0.0f) dl.AddRectFilled(track.Min, track.Max, straight(look.background, bg), look.rounding);
  if (handle > 0.0f) dl.AddRectFilled(grip.Min, grip.Max, straight(handle_color, handle), look.rounding);
  dl.PopTextureID();
  dl.PopClipRect();
}

// Once the windows are built: paints each bar into its window, above the window's content
// and under the windows in front of it.
void paint(ImGuiContext* ctx, ImGuiContextHook* hook) {
  ImGuiContext& g = *ctx;
  const State& s = *static_cast<State*>(hook->UserData);
  for (ImGuiWindow* w : g.Windows) {
    if (!w->Active || w->Hidden) continue;
    for (ImGuiAxis axis : {ImGuiAxis_Y, ImGuiAxis_X})
      if (const std::optional<Bar> b = bar_of(*w, axis, true, s.look, listed(s.corners, w->ID)))
        paint_bar(g, s, *w, axis, *b);
  }
  const ImGuiWindow* root = g.HoveredWindow != nullptr ? g.HoveredWindow->RootWindow : nullptr;
  const bool free = root != nullptr && (g.ActiveId == 0 || g.ActiveId == corner_id(*root));
  if (s.corner.window != 0 || (free && on_corner(g, *root, s.corners, s.look.resize_corner)))
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
}

}  // namespace

void install_scroll_bars(ImGuiContext& ctx, const ScrollBars& look) {
  State* s = state_of(ctx);
  if (s == nullptr)
    s = &install_hooked<State>(ctx, kOwner,
                               {{ImGuiContextHookType_NewFramePost, take_input}, {ImGuiContextHookType_EndFramePre, paint}});
  s->look = look;
}

float bar_lane() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  const State* s = g != nullptr ? state_of(*g) : nullptr;
  ImGuiWindow* w = g != nullptr ? g->CurrentWindow : nullptr;
  if (s == nullptr || w == nullptr) return 0.0f;
  const std::optional<Bar> b = bar_of(*w, ImGuiAxis_Y, true, s->look, listed(s->corners, w->ID));
  if (!b) return 0.0f;
  return std::max(0.0f, ImGui::GetContentRegionMaxAbs().x - b->zone.Min.x);
}

void resize_corner() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  State* s = g != nullptr ? state_of(*g) : nullptr;
  if (s == nullptr || g->CurrentWindow == nullptr) return;
  const ImGuiID id = g->CurrentWindow->RootWindow->ID;
  if (!listed(s->corners, id)) s->corners.push_back(id);
}

}  // namespace zorva::app::kit
