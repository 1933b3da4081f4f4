/*
 * Formats progress as text and writes it to a stdio stream, redrawing one line with a leading
 * carriage return. The caller holds the state that decides whether a new line is due. A single
 * process-wide mark remembers which stream was left without a line feed, so text that follows
 * either ends that line first or is written over it.
 */
#include "zorva/headless/progress.h"

#include <atomic>
#include <cmath>

#include <fmt/core.h>

#include "zorva/base/format.h"

namespace zorva::headless {

namespace {

// Truncating and saturating, NaN as 0.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  // The float literal rounds up to 2^31, so this catches the values whose cast would be undefined.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint64_t to_u64(double v) {
  // The negated test sends NaN to 0 along with negative values.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::string time_left(double seconds) { return ", " + clock_text(seconds) + " left"; }

// The stream whose last line is a redrawn one without its line feed.
std::atomic<std::FILE*> g_open{nullptr};

void write(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

void write_open(std::FILE* out, const std::string& text) {
  write(out, text);
  std::fflush(out);
  g_open.store(out);
}

}  // namespace

std::string clock_text(double seconds) {
  // Rounding before the split carries properly: 3599.6 becomes 3600 and prints as 1:00:00, while
  // 75 prints as 1:15.
  const std::uint64_t s = to_u64(std::round(seconds));
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string stage_line(std::string_view stage) { return fmt::format("{}\u2026\n", stage); }

std::optional<std::string> render_progress_line(std::int32_t& state, float fraction) {
  const std::int32_t pct = to_i32(fraction * 100.0f);
  // Redraws only when the tens digit changes: from state 42, 47% gives nothing and 50% gives a
  // line. With state 0, nothing shows below 10%.
  if (pct / 10 == state / 10) return std::nullopt;
  state = pct;
  return fmt::format("\rrendering {:>3}%", pct);
}

std::optional<std::string> frame_progress_line(std::uint64_t& state, const FrameProgress& p) {
  if (p.finishing) return std::string("\rfinishing the video\u2026") + std::string(12, ' ');
  // A state equal to the first frame's index suppresses that frame's line.
  if (p.frame == state) return std::nullopt;
  state = p.frame;
  const std::string left = p.eta_seconds ? time_left(*p.eta_seconds) : std::string();
  // The trailing spaces wipe leftovers when the time shrinks, as from 1:00:00 to 59:59.
  return fmt::format("\rframe {:>5} of {}{}   ", p.frame + 1, p.frames, left);
}

void end_progress_line(std::FILE* out) {
  // A failed exchange overwrites its expected value, hence the local copy.
  std::FILE* expected = out;
  if (g_open.compare_exchange_strong(expected, nullptr)) write(out, "\n");
}

void print_closing_line(std::string_view line, std::FILE* out) {
  std::FILE* expected = out;
  g_open.compare_exchange_strong(expected, nullptr);
  // The line names what was written (a path given by the user) as text.
  write(out, format::shown_over_progress(line));
}

void print_stage(std::string_view stage, std::FILE* out) {
  end_progress_line(out);
  write(out, stage_line(stage));
}

void print_render_progress(std::int32_t& state, float fraction, std::FILE* out) {
  if (auto line = render_progress_line(state, fraction)) write_open(out, *line);
}

void print_frame_progress(std::uint64_t& state, const FrameProgress& progress, std::FILE* out) {
  if (auto line = frame_progress_line(state, progress)) write_open(out, *line);
}

}  // namespace zorva::headless
