// The tour's card: the darkened window with a spotlight on the step's area, the ring around
// it, and the floating card with the step's text, task and navigation.
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "agent/texts.h"
#include "kit/detail.h"
#include "tour/tour.h"
#include "ui/chrome.h"
#include "zorva/render/style/color.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::tour {

namespace ws = workbench::state;

namespace {

// The first three are durations in seconds, divided into clock differences in card_frame; kSlide
// is a distance in pixels.
constexpr float kGlide = 0.38f, kIntro = 0.4f, kFade = 0.28f, kSlide = 6.0f;
// kTolerance is one pixel less than kMargin on purpose: place_card clamps to the margin and fits
// tests against the tolerance, so rounding cannot reject a card that sits exactly on the margin.
constexpr float kGap = 14.0f, kMargin = 14.0f, kTolerance = 13.0f;
// Stands in for the card's size until its first frame has been measured. The width is the
// content's 308 plus 16 of padding on both sides.
const ImVec2 kDefaultSize{340.0f, 260.0f};
constexpr float kWidth = 308.0f, kRadius = 8.0f;
constexpr kit::Rgba kGrey = kit::ink::caption, kText = kit::ink::dim, kBright = kit::ink::bright;

// Moves each edge on its own, so position and size change together: an edge going from -80 to 100
// is at 10 when t is 0.5.
kit::Rect lerp(const kit::Rect& a, const kit::Rect& b, float t) {
  const auto mix = [t](float x, float y) { return x + (y - x) * t; };
  return {mix(a.min_x, b.min_x), mix(a.min_y, b.min_y), mix(a.max_x, b.max_x), mix(a.max_y, b.max_y)};
}

bool fits(ImVec2 at, ImVec2 size, const kit::Rect& screen) {
  const kit::Rect inner = screen.shrink(kTolerance);
  return at.x >= inner.min_x && at.y >= inner.min_y && at.x + size.x <= inner.max_x && at.y + size.y <= inner.max_y;
}

// Black over `screen` except a rounded hole; each corner of the hole is a quarter circle of
// nine points, filled from the hole's bounding corner.
void darken(ImDrawList& dl, const kit::Rect& screen, const kit::Rect& hole, std::uint32_t color) {
  // The hole may reach past the screen, as it does when the first step's spotlight starts 80
  // pixels outside it. Clamping keeps the four bands from getting negative sizes; with the hole as
  // large as the screen they have no area.
  const kit::Rect h{
      std::clamp(hole.min_x, screen.min_x, screen.max_x), std::clamp(hole.min_y, screen.min_y, screen.max_y),
      std::clamp(hole.max_x, screen.min_x, screen.max_x), std::clamp(hole.max_y, screen.min_y, screen.max_y)};
  // The top and bottom bands take the full width and the side bands only the hole's height. They
  // must not overlap, because translucent black drawn twice would show as a darker patch.
  dl.AddRectFilled(kit::top_left(screen), {screen.max_x, h.min_y}, color);
  dl.AddRectFilled({screen.min_x, h.max_y}, kit::bottom_right(screen), color);
  dl.AddRectFilled({screen.min_x, h.min_y}, {h.min_x, h.max_y}, color);
  dl.AddRectFilled({h.max_x, h.min_y}, {screen.max_x, h.max_y}, color);
  // A hole narrower than 16 pixels gets a smaller radius so that opposite corners do not cross. A
  // hole shrunk to a point has radius 0, and the bands alone then cover the whole screen.
  const float r = std::min({kRadius, h.width() / 2.0f, h.height() / 2.0f});
  if (r <= 0.0f) return;
  // Screen y grows downwards, so angles run clockwise: the top-left arc starts at pi, on the
  // hole's left edge, and ends at 1.5 pi, on its top edge.
  const struct {
    ImVec2 corner, centre;
    float from;
  } corners[] = {
      {kit::top_left(h), {h.min_x + r, h.min_y + r}, IM_PI},
      {{h.max_x, h.min_y}, {h.max_x - r, h.min_y + r}, IM_PI * 1.5f},
      {kit::bottom_right(h), {h.max_x - r, h.max_y - r}, 0.0f},
      {{h.min_x, h.max_y}, {h.min_x + r, h.max_y - r}, IM_PI * 0.5f},
  };
  for (const auto& c : corners) {
    ImVec2 prev{};
    // Nine points 11.25 degrees apart give eight triangles, all sharing the hole's corner. The
    // first point only sets `prev`.
    for (int i = 0; i < 9; ++i) {
      const float a = c.from + IM_PI * 0.5f * static_cast<float>(i) / 8.0f;
      const ImVec2 p{c.centre.x + r * std::cos(a), c.centre.y + r * std::sin(a)};
      if (i > 0) dl.AddTriangleFilled(c.corner, prev, p, color);
      prev = p;
    }
  }
}

// Clamps before the cast, since converting a float outside the byte range is undefined. The
// fraction is dropped: 17.5 becomes 17.
std::uint8_t alpha(float a) { return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f)); }

// Multiplies the colours of the vertices from `from` on by `opacity` (clamped to 0..1;
// premultiplied colours, so every channel). An opacity that is not a number changes nothing.
void fade_vertices(ImDrawList& dl, int from, float opacity) {
  if (!std::isfinite(opacity) || opacity >= 1.0f) return;
  const float o = std::max(opacity, 0.0f);
  // Works on vertices already in the buffer, so the caller notes the buffer's size before drawing
  // and calls this afterwards. Anything drawn before that mark keeps its colour.
  for (int i = from; i < dl.VtxBuffer.Size; ++i) {
    ImU32& c = dl.VtxBuffer[i].col;
    auto bytes = render::style::unpack_bytes(c);
    for (std::uint8_t& b : bytes) b = render::style::scale_byte(b, o);
    c = render::style::pack_bytes(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
}

// The task row: the state circle, the label, and "Show me" or "Done"; true when "Show me"
// was clicked.
bool do_it_for_me(std::string_view label, bool done) {
  // Space kept free at the right end, more for the button than for the word "Done". The label
  // wraps at 308 - 34 - 80 = 194 pixels while the task is open and at 226 once it is done.
  const float right = done ? 48.0f : 80.0f;
  const float wrap = kWidth - 34.0f - right;
  const ImVec2 text = kit::text_size(kit::Family::Proportional, 12, label, wrap);
  // Nine pixels above and below the text, but at least 36 in all: text 16 high gives 36, and text
  // 32 high gives 50.
  const float height = std::max(36.0f, text.y + 18.0f);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const kit::Response row = kit::detail::allocate({kWidth, height}, kit::detail::Sense::Hover);
  ImDrawList& dl = kit::painter();
  kit::detail::fill(dl, row.rect, 3.0f, kit::veil(9));
  const ImVec2 dot{top.x + 18.0f, top.y + height / 2.0f};
  if (done) {
    dl.AddCircleFilled(dot, 7.0f, kit::color(kBright));
    kit::paint_icon(dl, {dot.x - 5.0f, dot.y - 5.0f, dot.x + 5.0f, dot.y + 5.0f}, kit::IconKind::Check, kit::ink::dark);
  } else {
    dl.AddCircle(dot, 6.5f, kit::color(kGrey), 0, 1.2f);
  }
  kit::paint_text(dl, kit::Family::Proportional, 12, {top.x + 34.0f, top.y + (height - text.y) / 2.0f},
                  done ? kText : kBright, label, wrap);
  // The button is placed by hand inside the row that was already allocated, so the cursor is
  // remembered here and put back at the end; otherwise the next item would start beside the
  // button.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  bool clicked = false;
  if (done) {
    const ImVec2 size = kit::text_size(kit::Family::Proportional, 11, "Done");
    kit::paint_text(dl, kit::Family::Proportional, 11, {row.rect.max_x - 12.0f - size.x, dot.y - size.y / 2.0f}, kGrey,
                    "Done");
  } else {
    // The button is aligned to the right, so its width must be known before it is drawn.
    const float w = kit::button_width(kit::ButtonSize::Regular, kit::text_size(kit::Family::Proportional, 12, "Show me").x,
                                      false);
    ImGui::SetCursorScreenPos({row.rect.max_x - 8.0f - w, dot.y - 12.0f});
    const kit::Response b = kit::button({.label = "Show me", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Secondary, .icon = std::nullopt});
    b.hover_text("Do it for me");
    clicked = b.clicked;
  }
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

// The chapter bar: one segment per chapter, its progress filled; the chapter clicked.
std::optional<std::uint8_t> chapter_bar(std::uint32_t step) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The segments share 116 pixels in proportion to their steps, so the 17 must equal the number of
  // steps. The first chapter's seven steps get about 47.8 pixels.
  const float per_step = 116.0f / 17.0f;
  std::optional<std::uint8_t> clicked;
  float x = at.x;
  ImDrawList& dl = kit::painter();
  for (std::uint8_t ch = 0; ch < 4; ++ch) {
    int count = 0, reached = 0;
    // Progress is the place in the tour, not the tasks done, and includes the current step. At
    // index 8 the first chapter is full and the second shows two of its three steps.
    for (std::uint32_t i = 0; i < steps().size(); ++i)
      if (steps()[i].chapter == ch) {
        ++count;
        if (i <= step) ++reached;
      }
    const float w = per_step * static_cast<float>(count);
    const float mid = at.y + 12.0f;
    // The bar is 3 pixels high; the area that takes the pointer adds 8 above and below, 19 in all,
    // so that it can be hit.
    const kit::Rect hit{x, mid - 1.5f - 8.0f, x + w, mid + 1.5f + 8.0f};
    const std::string name = fmt::format("tour-chapter{}", ch);
    const kit::Response r = kit::detail::interact(hit, kit::pair_id("tour-chapter", name), kit::detail::Sense::Click);
    kit::current().note(name, hit);
    r.hover_text(chapter_name(ch));
    const kit::Rect bar{x, mid - 1.5f, x + w, mid + 1.5f};
    kit::detail::fill(dl, bar, 1.0f, kit::veil(r.hovered ? 60 : 31));
    if (reached > 0)
      kit::detail::fill(dl, {x, bar.min_y, x + w * static_cast<float>(reached) / static_cast<float>(count), bar.max_y},
                        1.0f, kBright);
    if (r.clicked) clicked = ch;
    x += w + 4.0f;
  }
  return clicked;
}

}  // namespace

// A cubic curve, slow at both ends: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives 0.9375. The
// clamp makes it reach exactly 1 and stay there, which card_frame relies on to stop asking for
// frames.
float ease(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t < 0.5f ? 4.0f * t * t * t : 1.0f - std::pow(2.0f - 2.0f * t, 3.0f) / 2.0f;
}

// The welcome step and the two closing steps get no spotlight. The others get none either while
// their area has no recorded rectangle, and the card is then centred.
std::optional<kit::Rect> spotlight_target(std::uint32_t step, const kit::Rect& screen,
                                          const std::optional<kit::Rect>& anchor) {
  if (step < 1 || step > 14 || !anchor) return std::nullopt;
  // Steps 1 and 9 point at the canvas, so the frame is drawn 4 pixels inside it instead of around
  // it. These numbers are positions in the step table and must follow it when steps move.
  const float pad = step == 1 || step == 9 ? -4.0f : 4.0f;
  kit::Rect r = anchor->expand(pad);
  // Stays 2 pixels inside the screen, so the ring is visible on all sides even for an area that
  // touches the edge.
  r.min_x = std::max(r.min_x, screen.min_x + 2.0f);
  r.min_y = std::max(r.min_y, screen.min_y + 2.0f);
  r.max_x = std::min(r.max_x, screen.max_x - 2.0f);
  r.max_y = std::min(r.max_y, screen.max_y - 2.0f);
  return r;
}

// Without a spotlight the card is centred: 340 by 260 on a 1000 by 800 screen at the origin goes
// to (330, 270).
ImVec2 place_card(ImVec2 size, const kit::Rect& s, const std::optional<kit::Rect>& spot) {
  if (!spot) return {s.center()[0] - size.x / 2.0f, s.center()[1] - size.y / 2.0f};
  const kit::Rect& a = *spot;
  // On a screen too small for the card the upper limit would fall below the lower one, which
  // std::clamp does not allow. The max makes them equal, and the card then keeps to the left and
  // top margins.
  const float x_lo = s.min_x + kMargin, x_hi = std::max(x_lo, s.max_x - kMargin - size.x);
  const float y_lo = s.min_y + kMargin, y_hi = std::max(y_lo, s.max_y - kMargin - size.y);
  const float side_y = std::clamp(a.min_y, y_lo, y_hi);
  const float across_x = std::clamp(a.center()[0] - size.x / 2.0f, x_lo, x_hi);
  const ImVec2 right{a.max_x + kGap, side_y}, left{a.min_x - kGap - size.x, side_y};
  const ImVec2 below{across_x, a.max_y + kGap}, above{across_x, a.min_y - kGap - size.y};
  // Beside a wide area there is little room, so below and above come first; otherwise right and
  // left do. An area of 320 by 200 is exactly 1.6 times as wide as high and does not count as
  // wide.
  const bool wide = a.width() > 1.6f * a.height();
  const std::array<ImVec2, 4> order = wide ? std::array{below, above, right, left} : std::array{right, left, below, above};
  for (const ImVec2& c : order)
    if (fits(c, size, s)) return c;
  // No side has room, as with a canvas that fills the window: the card goes inside the area, at
  // its top right corner, and is clamped to the margins.
  return {std::clamp(a.max_x - kGap - size.x, x_lo, x_hi), std::clamp(a.min_y + kGap, y_lo, y_hi)};
}

// Draws the content and reports the clicks without changing the tour; card in tour.cpp acts on
// them. An index past the last step throws from at().
Controls card_body(std::uint32_t index, std::uint64_t done) {
  const Step& step = steps().at(index);
  Controls out;
  // Vertical item spacing is zero here, so the gaps are exactly the Dummy items' heights. The
  // matching pop is at the end, and a return in between would leave the style changed.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  ImDrawList& dl = kit::painter();

  // Header: chapter and step count, and the end button.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const std::string count = fmt::format("{}  \u00b7  {} of {}", chapter_name(step.chapter), index + 1, steps().size());
  kit::detail::paint_left_centred(dl, kit::Family::Proportional, 11, {top.x, top.y + 11.0f}, kGrey, count);
  ImGui::SetCursorScreenPos({top.x + kWidth - 22.0f, top.y});
  const kit::Response end = kit::icon_button(kit::IconKind::Close, false, "End the tour");
  kit::current().note("End the tour", end.rect);
  out.end = end.clicked;
  ImGui::SetCursorScreenPos({top.x, top.y + 22.0f});
  ImGui::Dummy({kWidth, 10.0f});

  kit::label(kit::sized_text(step.title, 13));
  for (const std::string& p : paragraphs(step)) {
    ImGui::Dummy({kWidth, 7.0f});
    const std::string text = ui::platform_shortcut_text(p).value_or(p);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = kit::text_size(kit::Family::Proportional, 12, text, kWidth);
    // Reserves the paragraph's space in the layout; the text is then painted at the position noted
    // before, since painting does not move the cursor.
    kit::detail::allocate({kWidth, size.y}, kit::detail::Sense::Hover);
    kit::paint_text(dl, kit::Family::Proportional, 12, at, kText, text, kWidth);
  }
  if (!step.action.empty()) {
    ImGui::Dummy({kWidth, 14.0f});
    // `done` has one bit per step, with the step's index as the bit number: a value of 2 marks the
    // step at index 1.
    out.show_me = do_it_for_me(action_label(step), (done >> index) & 1u);
  }
  ImGui::Dummy({kWidth, 16.0f});

  // Navigation.
  if (index == kLastStep) {
    out.open_bundle = kit::button({.label = "Open bundle\u2026", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Secondary, .icon = std::nullopt}).clicked;
    ImGui::SameLine(0.0f, 6.0f);
    out.import_data = kit::button({.label = "Import data\u2026", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Secondary, .icon = std::nullopt}).clicked;
    ImGui::Dummy({kWidth, 14.0f});
  }
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // A click on the current chapter's segment goes back to its first step, and does nothing when
  // that step is already showing. Step 0 is a valid target, so the caller must test whether `jump`
  // holds a value, not the number.
  if (const auto ch = chapter_bar(index); ch && chapter_start(*ch) != index) out.jump = chapter_start(*ch);
  const std::string_view next = index == 0 ? "Start" : index == kLastStep ? "Finish" : "Next";
  const auto width = [](std::string_view label) {
    return kit::button_width(kit::ButtonSize::Regular, kit::text_size(kit::Family::Proportional, 12, label).x, false);
  };
  // The row is laid out from the right: the last button ends at the content's edge and "Back" ends
  // 4 pixels before it, so both are measured first.
  float x = row.x + kWidth - width(next);
  if (index > 0) {
    ImGui::SetCursorScreenPos({x - 4.0f - width("Back"), row.y});
    out.back = kit::button({.label = "Back", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Secondary, .icon = std::nullopt}).clicked;
  }
  ImGui::SetCursorScreenPos({x, row.y});
  const kit::Response n = kit::button({.label = std::string(next), .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Primary, .icon = std::nullopt});
  n.hover_text("Return \u21b5");
  out.next = n.clicked;
  // Moves below the row and submits an empty item, so the window that sizes itself counts the row
  // whichever button was drawn last.
  ImGui::SetCursorScreenPos({row.x, row.y + 24.0f});
  ImGui::Dummy({kWidth, 0.0f});
  ImGui::PopStyleVar();
  return out;
}

// Draws one frame of the shade and the card and returns the clicks. It reads the tour's step and
// clocks, and writes back the spotlight and the card's size for later frames.
Controls card_frame(WindowState& state, bool focused) {
  workbench::window::TourState& t = ws::panels_area(state).tour;
  const double now = ImGui::GetTime();
  const float glide = ease(static_cast<float>((now - t.step_started_at) / kGlide));
  const float intro = ease(static_cast<float>((now - t.started_at) / kIntro));
  const float fade = ease(static_cast<float>((now - t.step_started_at) / kFade));
  // An idle window draws nothing, so each frame asks for the next one until all three animations
  // have reached 1.
  if (glide < 1.0f || intro < 1.0f || fade < 1.0f) kit::current().request_frame();

  // Enter belongs to a focused field; otherwise it moves on.
  const bool enter = !focused && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                  ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const kit::Rect screen{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
  const Step& step = steps().at(t.step);
  // anchor answers only for areas recorded in this same frame, so the panels must be drawn before
  // the card.
  const std::optional<kit::Rect> found = step.anchor ? anchor(*step.anchor) : std::nullopt;
  const std::optional<kit::Rect> target = spotlight_target(t.step, screen, found);
  // With no target the hole closes to a point in the middle of the screen, which leaves everything
  // dark.
  const kit::Rect goal = target ? *target : kit::rect_of(kit::middle(screen), kit::middle(screen));
  // The first step has no earlier spotlight, so the hole starts outside the screen and closes in
  // from a view with nothing dark in the middle.
  const kit::Rect from = t.previous_spotlight ? *t.previous_spotlight : screen.expand(80.0f);
  const kit::Rect spot = glide < 1.0f ? lerp(from, goal, glide) : goal;
  // Stored on every frame, even halfway through a glide, so that go_to can hand it on and the next
  // glide starts where this one was seen last.
  t.spotlight = spot;

  // The size comes from the last frame drawn, since this frame's is known only after the content
  // is laid out; 0 by 0 means not measured yet.
  const ImVec2 size = t.card_size[0] == 0.0f && t.card_size[1] == 0.0f ? kDefaultSize
                                                                         : ImVec2{t.card_size[0], t.card_size[1]};
  // Placed from the final target, not the moving spotlight, so the card takes its new place at
  // once instead of travelling along.
  const ImVec2 at = place_card(size, screen, target);

  // The shade: a window of its own over everything but the card, taking no input.
  ImGui::SetNextWindowPos(kit::top_left(screen));
  ImGui::SetNextWindowSize({screen.width(), screen.height()});
  const ImGuiWindowFlags still = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  ImGui::Begin("tour-shade", nullptr, still | ImGuiWindowFlags_NoInputs);
  // Both windows are brought to the front on every frame, the shade first. Swapping the two would
  // put the shade over the card.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList& shade = *ImGui::GetWindowDrawList();
  shade.PushClipRectFullScreen();
  darken(shade, screen, spot, IM_COL32(0, 0, 0, alpha(150.0f * intro)));
  // The ring needs an area that was really found; a hole that is closing to a point gets none.
  if (step.anchor && found) {
    // White at that opacity (premultiplied, turned into the painter's straight alpha).
    const std::uint8_t a = alpha(70.0f * intro * glide);
    shade.AddRect(kit::top_left(spot), kit::bottom_right(spot), kit::straight({a, a, a, a}), kRadius, 0, 1.0f);
  }
  shade.PopClipRect();
  ImGui::End();

  // Starts 6 pixels low and rises into place as the fade goes from 0 to 1.
  ImGui::SetNextWindowPos({at.x, at.y + (1.0f - fade) * kSlide});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {16.0f, 16.0f});
  ImGui::Begin("tour-card", nullptr, still | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  // The panel needs the window's size, which is known only after the content, so the content is
  // drawn first into channel 1 and the panel later into channel 0. The merge puts channel 0
  // underneath.
  dl.ChannelsSplit(2);  // the panel goes under the content
  dl.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, fade);
  Controls c = card_body(t.step, t.done);
  ImGui::PopStyleVar();
  dl.ChannelsSetCurrent(0);
  const ImVec2 pos = ImGui::GetWindowPos(), win = ImGui::GetWindowSize();
  ImDrawList& under = *ImGui::GetBackgroundDrawList();  // where the card's shadow goes
  // Channels share one vertex buffer, so everything added after these marks belongs to the panel
  // and its shadow. The content is already faded by the alpha style and must not be faded a second
  // time.
  const int card_from = dl.VtxBuffer.Size, shadow_from = under.VtxBuffer.Size;
  ui::paint_chrome(ui::Chrome::Card, {pos.x, pos.y, pos.x + win.x, pos.y + win.y});
  // The glass and its shadow fade in with the content, not with the backdrop.
  fade_vertices(dl, card_from, fade);
  fade_vertices(under, shadow_from, fade);
  dl.ChannelsMerge();
  // Read on the next frame to place the card, so a step with longer text is placed by its true
  // size one frame after it appears.
  t.card_size = {win.x, win.y};
  ImGui::End();
  ImGui::PopStyleVar();
  // Enter gives the same answer as the main button, so on the last step it finishes the tour.
  c.next = c.next || enter;
  return c;
}

}  // namespace zorva::app::tour
