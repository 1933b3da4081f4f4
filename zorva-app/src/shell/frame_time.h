#pragma once
// The status bar's frame-time readout: the 95th-percentile frame time of the recent frames
// and a sparkline of the last 90 against the 60 frames-per-second budget.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace zorva::app::ui {

inline constexpr float kFrameBudgetMs = 16.666666f;
inline constexpr float kSlowFrameMs = 33.333332f;

struct FrameStats {
  std::size_t frames = 0;
  float median = 0, p95 = 0, slowest = 0;
};
// None for an empty ring.
std::optional<FrameStats> frame_stats(const std::deque<double>& ring);
std::string frame_hover_text(const FrameStats& stats);
// Orange above the slow threshold, grey otherwise.
kit::Rgba frame_label_color(float p95);

// Where the sparkline's samples lie in `box`: the last 90 of the ring, oldest first, the
// newest at the right edge, clipped to the box.
std::vector<ImVec2> sparkline_points(const std::deque<double>& ring, const kit::Rect& box);
// The budget line's height in the box.
float budget_line_y(const kit::Rect& box);

void frame_time_readout(const FrameStats& stats, const std::string& hover, const std::deque<double>& ring);
// Draws nothing while no frame was timed. Call at the right end of a right-to-left row.
void frame_time(const std::deque<double>& ring);
// The readout's width, to keep room for it.
float frame_time_width(const std::deque<double>& ring);

}  // namespace zorva::app::ui
