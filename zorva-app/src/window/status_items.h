#pragma once
// The status bar: the level-of-detail legend on the left, the status items (the jobs
// indicator, the newest notice, the frame time) on the right; and the loading card the
// canvas shows while there is nothing to draw yet.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/area_memory.h"
#include "zorva/base/geometry.h"

namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::progress {
struct ProgressSnapshot;
}
namespace zorva::render::scene {
struct Packet;
}

namespace zorva::app::ui {

struct WindowUi;

// "Label  33%  +2": the first active job, its percentage when its stage has a total, and
// how many more are active. Empty with no active job.
std::string jobs_line(const std::vector<progress::ProgressSnapshot>& active);
// The newest notice while younger than 12 seconds.
bool notice_fresh(std::chrono::steady_clock::time_point posted, std::chrono::steady_clock::time_point now);

// One item of the level-of-detail legend: what the canvas draws now and what it left out.
struct LegendItem {
  enum class Look : std::uint8_t { Tag, Grey, Omitted, Filter };  // a tag, then labels in grey,
  Look look = Look::Grey;                                          // orange or light grey
  std::string text;
  std::string hover;  // empty: none
  friend bool operator==(const LegendItem&, const LegendItem&) = default;
};
// The legend's items for the installed packet (none: no items at all before the first
// packet), the view's edge switch and the display filter's shown count while one is in force.
std::vector<LegendItem> lod_legend_items(const ::zorva::render::scene::Packet* packet, bool show_edges,
                                         std::optional<std::uint64_t> filter_shown);

void status_bar(workbench::state::WindowState& state, WindowUi& ui);

struct LoadingStage {
  std::string title, stage;
  std::optional<float> fraction;
  float low = 0.0f, high = 1.0f;
  bool monotonic = false;
};
// The card's inputs from the job list, or none when the canvas shows its empty state.
std::optional<LoadingStage> loading_stage(const workbench::state::WindowState& state);
// One frame of the bar's easing at UI time `now`; `bar` none when it was never drawn.
float advance_bar(std::optional<LoadingBar>& bar, const LoadingStage& st, double now);
void loading_card(workbench::state::WindowState& state, WindowUi& ui, const geometry::Rect& rect);
// The card's percentage of the shown fraction: whole percents, ties to even ("12%").
std::string loading_percent(float shown);
// The indeterminate bar's segment at UI time `now`, as fractions of the track: it sweeps
// from the left in 1/0.7 s and shrinks into the right end for the last 0.3/1.3 of a sweep.
std::array<float, 2> loading_sweep(double now);

std::string capitalize_first(std::string_view text);

}  // namespace zorva::app::ui
