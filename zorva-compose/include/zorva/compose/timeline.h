#pragma once
// The animation timeline: the keyframe script of a film parsed into per-property keyframes,
// and evaluated at any time into the frame's look and camera.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/compose/composition.h"
#include "zorva/compose/render.h"
#include "zorva/core/budget.h"

namespace zorva::compose::timeline {

// 0-13: the look properties (AnimatedProperty), 14: the camera, 15: the background.
using Track = std::uint8_t;
inline constexpr Track kCamera = 14;
inline constexpr Track kBackground = 15;

enum class Easing : std::uint8_t { Linear, In, Out, InOut };

struct Keyframe {
  std::array<double, 3> value{};  // camera x, y (NaN: fit), zoom; colour r, g, b; scalar in [0]
  double time = 0.0;
  std::size_t start = 0, end = 0;  // bytes of the statement in the script, its easing included
  Easing easing = Easing::InOut;
};

// A camera keyframe as the Render tab captures it, to be written into a script.
struct CameraKeyframe {
  double time = 0.0;               // seconds
  std::array<double, 2> center{};  // layout coordinates
  double zoom = 1.0;               // a multiple of the zoom at which the layout fits
};

using AnimationTimeline = std::map<Track, std::vector<Keyframe>>;

struct TimelineError {
  std::string message;
  std::size_t offset = 0;
  std::size_t line = 1;
  // Set when the memory budget refused the keys: `message` is then the admission's own
  // text, which belongs to no line.
  bool admission = false;
  std::string text() const;  // "line {}: {}"
};

// The script's keyframes, all or nothing. With `held` (a reservation of a budget, perhaps
// of nothing yet), what they hold is counted first and the reservation grown by it before
// they are made; a refusal is the error with `admission` set, and leaves it as it was.
Result<AnimationTimeline, TimelineError> parse_script(std::string_view script, budget::Reservation* held = nullptr);
// How a composition's render says an error of its animation: an admission as itself,
// anything else as "animation: line {}: {}".
ComposeError animation_error(TimelineError e);
FrameState evaluate(const AnimationTimeline& timeline, const Composition& c, const geometry::Rect& bounds,
                    double t);
std::vector<double> keyframe_times(const AnimationTimeline& timeline);
bool has_track(const AnimationTimeline& timeline, Track track);
// The script with the statement "at {} look {} {} {}" of the keyframe, in time order,
// replacing a camera keyframe already at its time.
std::string write_camera_keyframe(std::string_view script, const CameraKeyframe& keyframe);
// The script without the statements of the track's keyframes; none when it does not parse,
// has none, or would not parse without them.
std::optional<std::string> remove_track(std::string_view script, Track track);
// A length of film time in seconds: "6s", "1.5s", "500ms", "0:12", "3"; none unless finite
// and not negative.
std::optional<double> parse_duration(std::string_view word);
// The time of the latest keyframe; NaN for an empty timeline.
double end_time(const AnimationTimeline& timeline);
// 6 -> "6s", 1.5 -> "1.5s", 12.3456 -> "12.346s".
std::string seconds_text(double t);
// The fit camera of bounds for the output: centre and zoom with the 0.92 margin.
std::pair<std::array<double, 2>, double> fit(const geometry::Rect& bounds, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace zorva::compose::timeline
