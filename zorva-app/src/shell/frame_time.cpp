/*
 * Turns a ring of frame times in milliseconds into a small readout: a sparkline, a budget line and
 * the 95th percentile as text. The statistics cover the whole ring, while the sparkline takes its
 * newest samples only, so the two can span different stretches of time. The geometry and text are
 * worked out in functions that draw nothing, and the readout places their results. An empty ring
 * gives no statistics, no width and no drawing.
 */
#include "shell/frame_time.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "kit/detail.h"
#include "kit/theme.h"

namespace zorva::app::ui {

namespace {

// The sparkline's full length. 90 samples have 89 gaps, which makes a step of about 0.81 px in the
// 72 px box.
constexpr std::size_t kSamples = 90;
constexpr float kBoxWidth = 72.0f, kBoxHeight = 14.0f, kGap = 6.0f;

std::string p95_text(float p95) { return fmt::format("{:.1f} ms", p95); }

}  // namespace

std::optional<FrameStats> frame_stats(const std::deque<double>& ring) {
  if (ring.empty()) return std::nullopt;
  // Sorts a copy, because the sparkline needs the ring in its order of time. With 20 frames the
  // median is the sorted item 10, and the 95th percentile is item 19, which is also the slowest.
  std::vector<float> v(ring.begin(), ring.end());
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return FrameStats{n, v[std::min(n - 1, n * 50 / 100)], v[std::min(n - 1, n * 95 / 100)], v.back()};
}

std::string frame_hover_text(const FrameStats& s) {
  return fmt::format(
      "Frame time over the last {} frames\nmedian {:.1f} ms  \u00B7  95th percentile {:.1f} ms  \u00B7  slowest {:.1f} "
      "ms\nThe dotted line is the 60 fps budget ({:.1f} ms).",
      s.frames, s.median, s.p95, s.slowest, kFrameBudgetMs);
}

kit::Rgba frame_label_color(float p95) {
  return p95 > kSlowFrameMs ? theme::visuals().warning : kit::Rgba{158, 158, 158, 255};
}

// Samples are placed back from the right edge at a fixed step, so a ring that is still filling
// grows leftwards instead of stretching: with 10 samples the oldest lies 9 steps, about 7.3 px,
// from the edge. Height is the share of the slow threshold, so 33.3 ms and anything slower touch
// the top.
std::vector<ImVec2> sparkline_points(const std::deque<double>& ring, const kit::Rect& box) {
  const std::size_t k = std::min(kSamples, ring.size());
  const float step = box.width() / static_cast<float>(kSamples - 1), h = box.height();
  std::vector<ImVec2> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    const auto v = static_cast<float>(ring[ring.size() - k + i]);
    out.push_back({box.max_x - static_cast<float>(k - 1 - i) * step,
                   box.max_y - std::clamp(v / kSlowFrameMs, 0.0f, 1.0f) * h});
  }
  return out;
}

// The budget is half the slow threshold, hence half the box's height. The added half pixel puts
// the one-pixel line on the middle of a pixel row: a bottom at 100 and a height of 14 give 93.5.
float budget_line_y(const kit::Rect& box) { return std::round(box.max_y - box.height() * 0.5f) + 0.5f; }

void frame_time_readout(const FrameStats& stats, const std::string& hover, const std::deque<double>& ring) {
  // Right to left: the label at the right end, the sparkline before it.
  const kit::Rgba ink = frame_label_color(stats.p95);
  const std::string text = p95_text(stats.p95);
  // In a list of its own, which the window knows as the readout's: each frame drawn changes
  // it, and were that a change of the picture, every input would be followed by a chain of
  // frames that draw only their own times.
  const ImVec2 label = kit::text_size(kit::Family::Proportional, 11, text);
  // The width must stay the same sum as in frame_time_width, which callers use to keep room for
  // this child.
  const ImVec2 size{kBoxWidth + kGap + label.x, std::max(kBoxHeight, ImGui::GetTextLineHeight())};
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild("frame-time", size, false,
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (!open) {
    // ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();
    return;
  }
  kit::current().readout_drawn(ImGui::GetWindowDrawList());
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float mid = start.y + ImGui::GetTextLineHeight() * 0.5f;
  const kit::Rect box{start.x, mid - kBoxHeight * 0.5f, start.x + kBoxWidth, mid + kBoxHeight * 0.5f};
  kit::detail::allocate({kBoxWidth, kBoxHeight}, kit::detail::Sense::Hover).hover_text(hover);
  ImDrawList& dl = kit::painter();
  const float by = budget_line_y(box);
  // Dashes of 1.5 px every 4 px, the last cut off at the box's edge.
  for (float x = box.min_x; x < box.max_x; x += 4.0f)
    dl.AddLine({x, by}, {std::min(x + 1.5f, box.max_x), by}, kit::straight(kit::veil(13)), 1.0f);
  const std::vector<ImVec2> pts = sparkline_points(ring, box);
  // A line needs two points; with a single sample only the dot below is drawn. The area under the
  // line is filled segment by segment, each a quad reaching down to the box's bottom.
  if (pts.size() > 1) {
    const ImU32 fill = kit::straight(kit::veil(10));
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const ImVec2 a = pts[i], b = pts[i + 1];
      dl.AddQuadFilled(a, b, {b.x, box.max_y}, {a.x, box.max_y}, fill);
    }
    dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), kit::straight(kit::ink::caption), 0, 1.0f);
  }
  if (!pts.empty()) dl.AddCircleFilled(pts.back(), 1.75f, kit::straight(ink), 8);
  ImGui::SameLine(0.0f, kGap);
  const kit::Response r = kit::label({text, kit::Family::Proportional, 11, ink});
  r.hover_text(hover);
  kit::current().note("frame time", r.rect);
  ImGui::EndChild();
}

// Measures the same text at the same size as the readout draws, so the width changes with the
// digits, as from "9.9 ms" to "10.0 ms".
float frame_time_width(const std::deque<double>& ring) {
  const auto stats = frame_stats(ring);
  if (!stats) return 0.0f;
  return kBoxWidth + kGap + kit::text_size(kit::Family::Proportional, 11, p95_text(stats->p95)).x;
}

void frame_time(const std::deque<double>& ring) {
  const auto stats = frame_stats(ring);
  if (!stats) return;
  frame_time_readout(*stats, frame_hover_text(*stats), ring);
}

}  // namespace zorva::app::ui
