/*
 * Turns an icon kind into strokes, dots and filled shapes on a toolkit draw list. A short-lived
 * pen holds the mapping from grid to screen together with the colour and line width, and one
 * switch spells out each shape in grid coordinates through it. Outlines made of arcs and curves
 * are first gathered as points already mapped to the screen, then stroked in one go. The layout
 * entry at the end reserves a square and paints by way of the kit's hook rather than calling the
 * switch itself.
 */
#include "kit/icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorva::app::kit {

namespace {

constexpr float kPi = 3.14159265358979f;

// Keeps a reference to the draw list, so it must not outlive it. Coordinates and radii passed in
// are grid units, except the points given to stroke(), which are screen positions.
class Pen {
 public:
  // The shorter side gives the unit and the origin is set back 12 units from the middle. A 48 × 24
  // rectangle at (0, 0) has unit 1 and origin (12, 0), so the icon sits centred with 12 points
  // free on either side.
  Pen(ImDrawList& dl, const Rect& r, std::uint32_t c) : dl_(dl), color_(c) {
    u_ = std::min(r.width(), r.height()) / 24.0f;
    const ImVec2 m = middle(r);
    ox_ = m.x - 12.0f * u_;
    oy_ = m.y - 12.0f * u_;
    width_ = icon_pen(u_);
  }
  ImVec2 at(float a, float b) const { return {ox_ + a * u_, oy_ + b * u_}; }
  float unit() const { return u_; }
  void line(float a0, float b0, float a1, float b1) { dl_.AddLine(at(a0, b0), at(a1, b1), color_, width_); }
  // Zero segments lets the toolkit choose the count from the radius.
  void circle(float a, float b, float r) { dl_.AddCircle(at(a, b), r * u_, color_, 0, width_); }
  void dot(float a, float b, float r) { dl_.AddCircleFilled(at(a, b), r * u_, color_); }
  void path(std::initializer_list<ImVec2> grid, bool closed) {
    std::vector<ImVec2> pts;
    for (const ImVec2& g : grid) pts.push_back(at(g.x, g.y));
    stroke(pts, closed);
  }
  // Takes points that at() has already mapped, as arc() and curve() leave them; raw grid points
  // would land in the wrong place.
  void stroke(const std::vector<ImVec2>& pts, bool closed) {
    dl_.AddPolyline(pts.data(), static_cast<int>(pts.size()), color_, closed ? ImDrawFlags_Closed : 0, width_);
  }
  // Grid points of an arc, angles in degrees growing clockwise on screen.
  void arc(std::vector<ImVec2>& out, float cx, float cy, float rx, float ry, float a0, float a1, int n) const {
    // Both ends are included, so n steps append n + 1 points.
    for (int i = 0; i <= n; ++i) {
      const float t = (a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n)) * kPi / 180.0f;
      out.push_back(at(cx + rx * std::cos(t), cy + ry * std::sin(t)));
    }
  }
  void curve(std::vector<ImVec2>& out, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3) const {
    // Starts at step 1 because p0 is expected to be the last point in the list already; a curve
    // begun on an empty list would lose its start.
    for (int i = 1; i <= 12; ++i) {
      const float t = static_cast<float>(i) / 12.0f, s = 1.0f - t;
      const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
      out.push_back(at(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y));
    }
  }
  void rounded(float a0, float b0, float a1, float b1, float k) {
    const float radius = std::clamp(std::round(k * u_), 0.0f, 255.0f);
    dl_.AddRect(at(a0, b0), at(a1, b1), color_, radius, 0, width_);
  }
  void fill_triangle(ImVec2 a, ImVec2 b, ImVec2 c) { dl_.AddTriangleFilled(at(a.x, a.y), at(b.x, b.y), at(c.x, c.y), color_); }

 private:
  ImDrawList& dl_;
  std::uint32_t color_;
  float u_ = 1, ox_ = 0, oy_ = 0, width_ = 1;
};

void eye(Pen& p) {
  std::vector<ImVec2> pts;
  // The upper lid peaks at 18.5 - 9.5 = 9 and the lower one dips to 5.5 + 9.5 = 15, which leaves
  // room for the pupil, from 9.4 to 14.6.
  p.arc(pts, 12, 18.5f, 11, 9.5f, 216, 324, 11);
  p.arc(pts, 12, 5.5f, 11, 9.5f, 36, 144, 11);
  p.stroke(pts, true);
  p.circle(12, 12, 2.6f);
}

}  // namespace

// The floor takes over below a unit of 0.5625, a side of 13.5 points: a 12-point icon would get
// 0.8 and is drawn with 0.9.
float icon_pen(float unit) { return std::max(1.6f * unit, 0.9f); }

void paint_icon_shape(ImDrawList& dl, const Rect& rect, IconKind kind, std::uint32_t color) {
  Pen p(dl, rect, color);
  using enum IconKind;
  // A value at or past kIconCount is drawn as BottomPanel instead of leaving the rectangle empty.
  switch (static_cast<std::uint8_t>(kind) < kIconCount ? kind : BottomPanel) {
    case Graph:
      p.circle(5, 6, 2.2f), p.circle(19, 6, 2.2f), p.circle(12, 18, 2.2f);
      p.line(7.2f, 6, 16.8f, 6), p.line(6.2f, 7.9f, 10.8f, 16.1f), p.line(17.8f, 7.9f, 13.2f, 16.1f);
      break;
    case Palette: {
      std::vector<ImVec2> pts;
      // Falling angles run anticlockwise: from the top (12, 3) by the left to the bottom (12, 21),
      // where the next curve picks up. Each later piece likewise starts where the one before
      // ended.
      p.arc(pts, 12, 12, 9, 9, -90, -270, 18);
      p.curve(pts, {12, 21}, {13.2f, 21}, {13.7f, 20}, {13.2f, 19.1f});
      p.curve(pts, {13.2f, 19.1f}, {12.6f, 18}, {13.2f, 16.8f}, {14.4f, 16.8f});
      pts.push_back(p.at(17, 16.8f));
      p.arc(pts, 17, 12.8f, 4, 4, 90, 0, 9);
      p.curve(pts, {21, 12.8f}, {21, 7.4f}, {17, 3}, {12, 3});
      p.stroke(pts, true);
      p.dot(7.5f, 11, 1.15f), p.dot(10.5f, 7, 1.15f), p.dot(15.5f, 7.5f, 1.15f);
      break;
    }
    case Funnel: p.path({{3, 4}, {21, 4}, {14, 12}, {14, 20}, {10, 18}, {10, 12}}, true); break;
    case BarChart: p.line(5, 20, 5, 12), p.line(10, 20, 10, 5), p.line(15, 20, 15, 9), p.line(20, 20, 20, 15); break;
    case Table:
      p.rounded(3.5f, 4.5f, 20.5f, 19.5f, 1.5f);
      p.line(3.5f, 9.5f, 20.5f, 9.5f), p.line(3.5f, 14.5f, 20.5f, 14.5f), p.line(9.5f, 9.5f, 9.5f, 19.5f);
      break;
    case Search: p.circle(11, 11, 7), p.line(16.5f, 16.5f, 21, 21); break;
    case Pointer: p.path({{5, 3}, {19, 11}, {13, 13}, {11, 19}}, true); break;
    case Lasso: {
      std::vector<ImVec2> pts;
      // Three quarters of an ellipse, from its left end over the top to (12, 17), where the tail
      // begins.
      p.arc(pts, 12, 11, 8, 6, 180, 450, 27);
      p.stroke(pts, false);
      p.line(12, 17, 10, 21);
      break;
    }
    case Refresh: {
      std::vector<ImVec2> pts;
      p.arc(pts, 12, 12, 9, 9, 0, 311.8f, 32);
      p.stroke(pts, false);
      p.path({{21, 3}, {21, 9}, {15, 9}}, false);
      break;
    }
    case FrameCorners:
      p.path({{8, 3}, {3, 3}, {3, 8}}, false), p.path({{16, 3}, {21, 3}, {21, 8}}, false);
      p.path({{8, 21}, {3, 21}, {3, 16}}, false), p.path({{16, 21}, {21, 21}, {21, 16}}, false);
      break;
    case Info: p.circle(12, 12, 9), p.line(12, 11, 12, 16), p.dot(12, 8, 1); break;
    case Edges:
      p.circle(18, 5, 3), p.circle(6, 12, 3), p.circle(18, 19, 3);
      // The ends lie on the circles' rims, not at their centres: (8.6, 13.5) is 2.6 across and 1.5
      // down from (6, 12), about 3 units away.
      p.line(8.6f, 13.5f, 15.4f, 17.5f), p.line(15.4f, 6.5f, 8.6f, 10.5f);
      break;
    case Plus: p.line(12, 5, 12, 19), p.line(5, 12, 19, 12); break;
    case Minus: p.line(5, 12, 19, 12); break;
    case Close: p.line(6, 6, 18, 18), p.line(18, 6, 6, 18); break;
    case ChevronDown: p.path({{6, 9}, {12, 15}, {18, 9}}, false); break;
    case ChevronRight: p.path({{9, 6}, {15, 12}, {9, 18}}, false); break;
    case ChevronLeft: p.path({{15, 6}, {9, 12}, {15, 18}}, false); break;
    case ChevronUp: p.path({{6, 15}, {12, 9}, {18, 15}}, false); break;
    case Check: p.path({{5, 12}, {10, 17}, {19, 7}}, false); break;
    case Play: p.fill_triangle({6, 4}, {20, 12}, {6, 20}); break;
    case Text: p.line(6, 5, 18, 5), p.line(12, 5, 12, 19), p.line(9, 19, 15, 19); break;
    case Folder: p.path({{3, 19}, {3, 5}, {9, 5}, {11, 7.5f}, {21, 7.5f}, {21, 19}}, true); break;
    case Import:
      p.line(12, 3, 12, 15), p.path({{7, 10}, {12, 15}, {17, 10}}, false);
      p.path({{4, 15}, {4, 20}, {20, 20}, {20, 15}}, false);
      break;
    case Target: p.circle(12, 12, 8.5f), p.circle(12, 12, 3.5f); break;
    case UpDown:
      p.line(8, 20, 8, 4), p.path({{4, 8}, {8, 4}, {12, 8}}, false);
      p.line(16, 4, 16, 20), p.path({{12, 16}, {16, 20}, {20, 16}}, false);
      break;
    case ControlsPanel: p.rounded(3, 4.5f, 21, 19.5f, 2), p.line(9, 4.5f, 9, 19.5f); break;
    case BottomPanel: p.rounded(3, 4.5f, 21, 19.5f, 2), p.line(3, 14, 21, 14); break;
    case InspectorPanel: p.rounded(3, 4.5f, 21, 19.5f, 2), p.line(15, 4.5f, 15, 19.5f); break;
    case Eye: eye(p); break;
    case EyeCrossed: eye(p), p.line(4, 20, 20, 4); break;
  }
}

Response icon(IconKind kind, float side, Rgba color) {
  // Read before Dummy, which moves the cursor on past the square.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(side, side));
  Response r;
  r.rect = {at.x, at.y, at.x + side, at.y + side};
  // Asks about the last item submitted, so it has to follow Dummy with no other item between.
  r.hovered = ImGui::IsItemHovered();
  // Goes through the kit's hook, so a kit must be bound; with no hook set the square is still
  // taken but stays empty.
  paint_icon(painter(), r.rect, kind, color);
  return r;
}

}  // namespace zorva::app::kit
