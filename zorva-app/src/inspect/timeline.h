#pragma once
// The Timeline tab of the bottom panel: edges active per slice of the dataset's time range
// as bars; a drag across them sets the view's time window, which can be kept as the baseline
// of a comparison. The pure parts (texts, snapping, bar shades) are apart for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::inspect {

using TimeSpan = std::pair<std::int64_t, std::int64_t>;  // [from, to) in microseconds

inline constexpr std::int64_t kBins = 240;

// A double rounded to the nearest whole number (halves away from zero) as a signed 64-bit
// value: beyond its range the range's maximum (or minimum), a non-number 0.
std::int64_t saturating_round(double v);

// "{} {unit}s" in days, hours or minutes when the width reaches one, else "{} s".
std::string bin_width_text(std::int64_t width_us);
// "edges active per {width}" with " ({semantics} times)" when the dataset declares a time role.
std::string timeline_caption(std::int64_t width_us, std::optional<std::string_view> semantics);
// The end of the histogram's range: start + bins × width, rounded and saturated.
std::int64_t axis_end(std::int64_t start, std::int64_t bins, std::int64_t width);

// The brush's span snapped outwards to bin boundaries, as fractions of the plot.
struct Snapped {
  float a = 0, b = 0;
};
Snapped snap_brush(float start, float pointer);
// The window a finished brush selects; none when it snaps to an empty span.
std::optional<TimeSpan> brush_window(float start, float pointer, std::int64_t first_us, std::int64_t width_us);

// The colour of bin i's bar (packed as the painter takes it, straight alpha).
std::uint32_t bar_color(std::int64_t bin, std::int64_t first_us, std::int64_t width_us,
                         const std::optional<TimeSpan>& window, const std::optional<TimeSpan>& baseline);

// The hover text of one bin: "{start} – {end}: {count} edges active".
std::string bin_tooltip(std::int64_t bin, std::int64_t first_us, std::int64_t width_us, std::uint64_t count);

// The controls row and the plot, for the dataset's histogram; nothing without one. A changed
// window or baseline starts the filter job once, after drawing.
void timeline_body(workbench::state::WindowState& state);

}  // namespace zorva::app::inspect
