#pragma once
// Progress lines of long renders on the error stream: one finished line per preparation
// stage, and lines redrawn in place (a carriage return first, no line feed) for the
// percentage of a still image and for the frames of a film. Each printer keeps the last
// value it printed in a state its caller owns for one render; the *_line functions give the
// text a report would write (none: nothing), for callers and tests that write elsewhere.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::headless {

// What a film renderer reports per drawing step.
struct FrameProgress {
  std::optional<double> eta_seconds;  // present once three frames of this run were timed
  std::uint64_t frame = 0;            // counted from 0
  std::uint64_t frames = 0;
  bool finishing = false;             // finalising a video file
  float fraction = 0.0f;
};

// Starting states.
inline constexpr std::int32_t kNoPercentage = -1;
inline constexpr std::uint64_t kNoFrame = std::numeric_limits<std::uint64_t>::max();

// Whole seconds (rounded; negative and NaN as 0) as "{m}:{ss}", from an hour on "{h}:{mm}:{ss}".
std::string clock_text(double seconds);
// "{stage}…\n"
std::string stage_line(std::string_view stage);
// "\rrendering {:>3}%" when the tens band of the percentage changed (the state keeps it).
std::optional<std::string> render_progress_line(std::int32_t& state, float fraction);
// "\rframe {:>5} of {}{}   " for a new frame, with ", {m:ss} left" or ", {h:mm:ss} left";
// "\rfinishing the video…" and twelve spaces while finishing.
std::optional<std::string> frame_progress_line(std::uint64_t& state, const FrameProgress& progress);

// A line feed when a redrawn line was left open on `out`, so that whatever comes next (an
// error, a closing line) starts a line of its own; nothing otherwise. The printers below
// keep track; other writers call this before they write.
void end_progress_line(std::FILE* out = stderr);

// The closing line of a render ("\rwrote …\n"): its carriage return writes it over the
// redrawn line left open, instead of on a line of its own below it.
void print_closing_line(std::string_view line, std::FILE* out = stderr);

void print_stage(std::string_view stage, std::FILE* out = stderr);
void print_render_progress(std::int32_t& state, float fraction, std::FILE* out = stderr);
void print_frame_progress(std::uint64_t& state, const FrameProgress& progress, std::FILE* out = stderr);

}  // namespace zorva::headless
