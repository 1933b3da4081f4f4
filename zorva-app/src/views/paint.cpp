/*
 * Paints text, flow bands, chart axes and value chips for the view windows, straight into an ImGui
 * draw list. Text is measured and drawn in the same font family, so a position worked out from
 * `text_size` fits what `text_at` then paints. The axes map tick positions from 0 to 1 onto the
 * plot rectangle and put ticks, labels and titles outside its edges, so the caller has to leave
 * room there. Nothing is remembered between calls.
 */
#include "views/paint.h"

#include <algorithm>
#include <cmath>

#include "kit/kit.h"

namespace zorva::app::views {

ImU32 pm(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return kit::straight({r, g, b, a}); }

ImVec2 text_size(float size, std::string_view text) { return kit::text_size(kit::Family::Proportional, size, text); }

void text_at(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text) {
  kit::paint_text(*dl, kit::Family::Proportional, size, at, kit::from_straight(color), text);
}

void paint_ribbon(ImDrawList* dl, const workbench::flows::Band& b, ImU32 color) {
  const auto r = workbench::flows::ribbon(b.x0, b.y0, b.x1, b.y1, b.w0, b.w1);
  constexpr int n = static_cast<int>(workbench::flows::kRibbonSamples);
  // The reserved counts must match what is written below exactly: two vertices per sample and six
  // indices per step between samples.
  dl->PrimReserve((n - 1) * 6, n * 2);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Read after the reservation, which may start a new vertex offset and reset the running index.
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (int k = 0; k < n; ++k) {
    dl->PrimWriteVtx({r.upper[k][0], r.upper[k][1]}, uv, color);
    dl->PrimWriteVtx({r.lower[k][0], r.lower[k][1]}, uv, color);
  }
  // Sample k owns vertices 2k (upper) and 2k + 1 (lower). Step 1 joins 0, 1, 2 and 1, 2, 3, two
  // triangles sharing an edge.
  for (int k = 1; k < n; ++k) {
    const auto i = static_cast<ImDrawIdx>(base + 2 * k);
    for (const ImDrawIdx v : {ImDrawIdx(i - 2), ImDrawIdx(i - 1), i, ImDrawIdx(i - 1), i, ImDrawIdx(i + 1)}) dl->PrimWriteIdx(v);
  }
}

bool caption(std::string_view text, bool wrap) { return (wrap ? kit::caption(text) : kit::muted(text)).hovered; }

void draw_x_axis(ImDrawList* dl, const Rect& p, const std::vector<workbench::charts::AxisTick>& ticks) {
  float last_right = -1e30f;
  bool first = true;
  for (const auto& t : ticks) {
    const float x = p.min_x + t.position * p.width();
    if (t.major) dl->AddLine({x, p.min_y}, {x, p.max_y}, grey(9), 1.0f);
    const float len = t.major ? 4.0f : 2.0f;
    dl->AddLine({x, p.max_y}, {x, p.max_y + len}, grey(22), 1.0f);
    if (!t.label) continue;
    const float w = text_size(11.0f, *t.label).x;
    // A label wider than the plot keeps to the left bound.
    const float left = std::max(p.min_x - 4.0f, std::min(x - w / 2.0f, p.max_x + 4.0f - w));
    // Drops a label that would start within 8 px of the last one drawn, though its tick stays.
    // This relies on ticks coming from left to right.
    if (!first && !(left > last_right + 8.0f)) continue;
    text_at(dl, {left, p.max_y + 6.0f}, 11.0f, pm(kCaption), *t.label);
    last_right = left + w;
    first = false;
  }
  dl->AddLine({p.min_x, p.max_y}, {p.max_x, p.max_y}, grey(22), 1.0f);
}

void draw_y_axis(ImDrawList* dl, const Rect& p, const std::vector<workbench::charts::AxisTick>& ticks) {
  float last_top = 1e30f;
  bool first = true;
  for (const auto& t : ticks) {
    const float y = p.max_y - t.position * p.height();
    if (t.major) dl->AddLine({p.min_x, y}, {p.max_x, y}, grey(9), 1.0f);
    const float len = t.major ? 4.0f : 2.0f;
    dl->AddLine({p.min_x - len, y}, {p.min_x, y}, grey(22), 1.0f);
    if (!t.label) continue;
    const ImVec2 sz = text_size(11.0f, *t.label);
    // Position 0 is at the bottom, so labels climb and the overlap test below is mirrored. The
    // clamp keeps a label's centre within the plot's height.
    const float top = std::clamp(y - sz.y / 2.0f, p.min_y - sz.y / 2.0f, p.max_y - sz.y / 2.0f);
    if (!first && !(top + sz.y < last_top - 2.0f)) continue;
    text_at(dl, {p.min_x - 7.0f - sz.x, top}, 11.0f, pm(kCaption), *t.label);
    last_top = top;
    first = false;
  }
  dl->AddLine({p.min_x, p.min_y}, {p.min_x, p.max_y}, grey(22), 1.0f);
}

void axis_titles(ImDrawList* dl, const Rect& p, std::string_view horizontal, std::string_view vertical) {
  const std::string v = "↑ " + std::string(vertical);
  const ImVec2 vs = text_size(11.0f, v);
  text_at(dl, {p.min_x - 4.0f, p.min_y - 8.0f - vs.y}, 11.0f, pm(158, 158, 158, 255), v);
  const std::string h = std::string(horizontal) + " →";
  const ImVec2 hs = text_size(11.0f, h);
  text_at(dl, {p.max_x - hs.x, p.max_y + 22.0f}, 11.0f, pm(158, 158, 158, 255), h);
}

void value_chip(ImDrawList* dl, float x, float y, ChipAlign align, bool v_centre, std::string_view text) {
  const ImVec2 ts = text_size(11.0f, text);
  const float w = ts.x + 10.0f, h = ts.y + 4.0f;
  float left = x;
  switch (align) {
    case ChipAlign::Left: break;
    case ChipAlign::Centre: left = x - w / 2.0f; break;
    case ChipAlign::Right: left = x - w; break;
  }
  // Kept whole inside what the window shows, so a long value beside an axis is never cut.
  const ImVec2 clip_min = dl->GetClipRectMin(), clip_max = dl->GetClipRectMax();
  // The left bound is applied last, so a chip wider than the clip area keeps its beginning
  // visible.
  left = std::max(std::min(left, clip_max.x - w), clip_min.x);
  const float top = v_centre ? y - h / 2.0f : y;
  dl->AddRectFilled({left, top}, {left + w, top + h}, pm(28, 28, 31, 255), 3.0f);
  dl->AddRect({left, top}, {left + w, top + h}, grey(22), 3.0f, 0, 1.0f);
  text_at(dl, {left + 5.0f, top + 2.0f}, 11.0f, pm(kText), text);
}

float label_margin(const std::vector<workbench::charts::AxisTick>& ticks) {
  float widest = -1.0f;
  for (const auto& t : ticks)
    if (t.label) widest = std::max(widest, text_size(11.0f, *t.label).x);
  // Of the 10 px added, draw_y_axis puts 7 between label and plot, leaving 3 beyond the widest
  // label.
  return widest < 0.0f ? 24.0f : std::max(widest, 14.0f) + 10.0f;
}

}  // namespace zorva::app::views
