/*
 * Turns an animation script into tracks of keyframes, and turns those tracks with a composition
 * into the look and camera of one moment. Counting, parsing and camera edits all read the script
 * through the same statement reader, so they agree on lines, comments and separators. parse_script
 * goes over the text twice, first to size and admit the key lists and then to fill them, and puts
 * each track in time order. evaluate and end_time depend on that order. The editing functions
 * splice the script's own text by byte offsets, so what surrounds an edited statement is kept.
 */
#include "zorva/compose/timeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/number.h"
#include "zorva/base/utf8.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/style/color.h"

namespace zorva::compose::timeline {
namespace {

// `text` is a view into the script and is valid only as long as the script is; `offset` is its
// byte position there, used for error lines and for splicing.
struct Word {
  std::string_view text;
  std::size_t offset;
};
struct Statement {
  std::vector<Word> words;
  std::size_t line_end;  // offset of the line feed ending its line (or the script's end)
};

// A word "#rgb" or "#rrggbb" is a colour, not a comment.
bool color_word(std::string_view s) {
  return zorva::render::style::parse_color_bytes(s, zorva::render::style::ColorForm::hash_word()).has_value();
}

void split_words(std::string_view script, std::size_t from, std::size_t to, std::vector<Word>& words) {
  words.clear();
  std::size_t i = from;
  while (i < to) {
    const std::size_t ws = utf8::white_space_at(script, i);
    if (ws > 0) {
      i += ws;
      continue;
    }
    // The step is at least one byte, so the scan moves on even where sequence_at gives 0.
    std::size_t j = i;
    while (j < to && utf8::white_space_at(script, j) == 0) j += std::max<std::size_t>(utf8::sequence_at(script, j), 1);
    // A multi-byte sequence can carry j past `to`; the cut keeps the word inside the range.
    words.push_back({script.substr(i, std::min(j, to) - i), i});
    i = j;
  }
}

// The statements of a script one at a time, in order: a script of millions of keyframes is
// never held as words.
class Statements {
 public:
  explicit Statements(std::string_view script) : script_(script) {}

  // The next statement that has words, into `st`; false after the last.
  bool next(Statement& st) {
    for (;;) {
      // A line is used up once s_ passes its end. In "a;;b" the statements start at 0, 2 and 3;
      // the empty one at 2 is skipped, and after "b" s_ is 5, past the end at 4, so the next line
      // is taken.
      if (s_ > end_) {
        // A script that ends in a line feed still has an empty last line at line_ == size(), which
        // yields no statement.
        if (line_ > script_.size()) return false;
        start_line();
      }
      // The search stops at end_, so a semicolon inside a comment separates nothing.
      std::size_t semi = script_.substr(0, end_).find(';', s_);
      if (semi == std::string_view::npos) semi = end_;
      split_words(script_, s_, semi, st.words);
      s_ = semi + 1;
      if (!st.words.empty()) {
        // This is the end of the whole line, comment included, so that text inserted there does
        // not land inside the comment.
        st.line_end = lf_;
        return true;
      }
    }
  }

 private:
  // Takes the line at `line_`: its end, and where its comment starts (a "#" that does not
  // begin a colour word).
  void start_line() {
    lf_ = script_.find('\n', line_);
    if (lf_ == std::string_view::npos) lf_ = script_.size();
    end_ = lf_;
    for (std::size_t i = line_; i < lf_; ++i) {
      if (script_[i] != '#') continue;
      // Only a "#" at the start of a word can be a colour. In "background #fff # note" the first
      // is skipped as a colour and the second, alone, ends the line's statements; in "fit#fff" the
      // "#" starts a comment.
      const bool word_start = i == line_ || utf8::white_space_at(script_, i - 1) > 0 || script_[i - 1] == ';';
      std::size_t j = i;
      while (j < lf_ && script_[j] != ';' && utf8::white_space_at(script_, j) == 0) ++j;
      if (word_start && color_word(script_.substr(i, j - i))) {
        // The loop's own increment then lands on the first byte after the colour.
        i = j - 1;
        continue;
      }
      end_ = i;
      break;
    }
    s_ = line_;
    line_ = lf_ + 1;
  }

  std::string_view script_;
  // line_ is where the next line starts, lf_ where the current one really ends, end_ where its
  // statements end and s_ where the next statement begins.
  std::size_t line_ = 0, lf_ = 0, end_ = 0, s_ = 1;  // s_ > end_: no line taken yet
};

std::optional<double> number(std::string_view s) {
  auto v = number::parse_literal(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

// Gives seconds: "500ms" is 0.5, "1.5s" is 1.5 and "1:30" is 90. The "ms" ending is tried before
// "s", or "500ms" would be read as "500m" with an "s" after it. Seconds after a colon may pass 59,
// so "1:90" is 150.
std::optional<double> parse_duration(std::string_view w) {
  std::optional<double> v;
  if (w.size() > 2 && w.ends_with("ms")) {
    if (auto n = number(w.substr(0, w.size() - 2))) v = *n / 1000.0;
  } else if (w.size() > 1 && w.ends_with("s")) {
    v = number(w.substr(0, w.size() - 1));
  } else if (auto colon = w.find(':'); colon != std::string_view::npos) {
    std::string_view m = w.substr(0, colon);
    if (!m.empty() && m[0] == '+') m.remove_prefix(1);
    // Minutes are digits only, after an optional plus sign, so "1.5:00" and "-1:00" are refused.
    if (m.empty() || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    auto sec = number(w.substr(colon + 1));
    auto min = number(m);
    if (sec && min) v = *min * 60.0 + *sec;
  } else {
    v = number(w);
  }
  // Finite parts can still overflow when minutes are multiplied by 60, so the result is tested
  // again.
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return v;
}

// NaN when there are no keys. Relies on each track being in time order, so that its last key is
// its latest.
double end_time(const AnimationTimeline& tl) {
  double end = std::nan("");
  for (const auto& [track, keys] : tl) {
    // Comparing with NaN is false, so the negated test accepts the first track's time; after that
    // only a later time replaces it.
    if (!keys.empty() && !(keys.back().time <= end)) end = keys.back().time;
  }
  return end;
}

namespace {

// Counts the line feeds before the offset, which takes a pass over the script up to there;
// parse_script calls it only to word an error.
std::size_t line_of(std::string_view script, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(std::min(offset, script.size())), '\n'));
}

std::string limit_text(float v) { return format::float_text(v, format::FloatStyle::plain()); }

double ease(Easing e, double u) {
  switch (e) {
    case Easing::Linear: return u;
    case Easing::In: return u * u * u;
    case Easing::Out: return 1 - (1 - u) * (1 - u) * (1 - u);
    case Easing::InOut: return u < 0.5 ? 4 * u * u * u : 1 - std::pow(2 - 2 * u, 3) / 2;
  }
  return u;
}

std::string trim_number(double v) {
  std::string s = format::fixed_trimmed(v, 4);
  // A tiny negative such as -0.00001 rounds to "-0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

std::string TimelineError::text() const { return fmt::format("line {}: {}", line, message); }

// A refusal for memory stays an admission error and drops its line number, since no line of the
// script is at fault.
ComposeError animation_error(TimelineError e) {
  if (e.admission) return ComposeError::zorva(DatasetError::admission(std::move(e.message)));
  return ComposeError::format("animation: " + e.text());
}

// Rounds to the millisecond: 1.23456 becomes "1.235s".
std::string seconds_text(double t) { return format::fixed_trimmed(std::round(t * 1000.0) / 1000.0, 3) + "s"; }

namespace {

// Two keyframes of a track this close are at the same time.
constexpr double kSameTime = 1e-6;

// The track a statement would key, found as parse_script finds it but checking nothing
// else: none where parse_script refuses the statement for its command.
std::optional<Track> track_of(const std::vector<Word>& w) {
  // `c` is the command's index: 0, or 2 after `at <time>`. Neither the time nor the arguments are
  // checked, so a statement that fails later is still counted, which can only make the reservation
  // larger.
  std::size_t c = 0;
  if (w[0].text == "at") {
    if (w.size() < 3) return std::nullopt;
    c = 2;
  }
  const std::string_view cmd = w[c].text;
  if (cmd == "look" || cmd == "fit") return kCamera;
  if (cmd == "background") return kBackground;
  AnimatedProperty prop{};
  if (look::find_property(cmd, prop)) return static_cast<Track>(prop);
  return std::nullopt;
}

std::string_view track_name(Track track) {
  if (track == kCamera) return "camera";
  if (track == kBackground) return "background";
  return look::info(static_cast<AnimatedProperty>(track)).script_name;
}

// The first keyframe of `keys` (in script order) within kSameTime of one earlier in the
// script, with the earliest such one; sorts `order` (the keys' positions, by time).
std::optional<std::pair<std::size_t, std::size_t>> first_clash(const std::vector<Keyframe>& keys,
                                                               std::vector<std::uint32_t>& order,
                                                               std::vector<std::uint32_t>& window) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  order.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  // Ties are broken by script position, so std::sort gives one fixed order without needing to be
  // stable.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keys[a].time < keys[b].time || (keys[a].time == keys[b].time && a < b); });
  // The keys within kSameTime of a key are a run of `order` whose ends only move on from
  // key to key: the earliest in the script among them is kept at the front of `window`.
  window.clear();
  // From `head` on, `window` holds increasing script positions. For keys at 2, 1 and 2.0000005,
  // `order` is 1, 0, 2. At the last key the window's front is 0, so key 2 is reported as clashing
  // with key 0.
  std::size_t head = 0, lo = 0, hi = 0;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t p = 0; p < n; ++p) {
    const double t = keys[order[p]].time;
    // A newcomer earlier in the script displaces later ones behind it: it also leaves the run
    // after them, so they can never again be the earliest.
    for (; hi < n && (hi <= p || keys[order[hi]].time - t < kSameTime); ++hi) {
      while (window.size() > head && window.back() > order[hi]) window.pop_back();
      window.push_back(order[hi]);
    }
    for (; lo < p && !(t - keys[order[lo]].time < kSameTime); ++lo) {
      // A key that leaves the run is either at the front or was displaced before, so moving `head`
      // is enough.
      if (window[head] == order[lo]) ++head;
    }
    const std::uint32_t earliest = window[head];
    // Keeping the smallest clashing position gives the first clash in the script, although the
    // keys are visited by time.
    if (earliest < order[p] && (!found || order[p] < found->first)) found = {order[p], earliest};
  }
  return found;
}

// Where the command of the statement that starts at `start` stands: after its time, if it
// has one.
std::size_t command_offset(std::string_view script, std::size_t start) {
  // Steps over at most three words first, so that only this short stretch is split and not the
  // rest of the script.
  std::vector<Word> words;
  std::size_t to = start;
  for (int i = 0; i < 3 && to < script.size(); ++i) {
    while (to < script.size() && utf8::white_space_at(script, to) > 0) to += utf8::white_space_at(script, to);
    while (to < script.size() && utf8::white_space_at(script, to) == 0) to += std::max<std::size_t>(utf8::sequence_at(script, to), 1);
  }
  split_words(script, start, std::min(to, script.size()), words);
  // For "at 2s look 0 0 1" this is the offset of "look", 6. `start` must be at a word, or `words`
  // would have no front.
  return words.size() >= 3 && words[0].text == "at" ? words[2].offset : words.front().offset;
}

}  // namespace

// On success each track is in time order with no two keys within kSameTime. With a null `held`
// nothing is admitted. Of several errors, a clash among the keys read before a failing statement
// is the one returned, as it comes earlier in the script.
Result<AnimationTimeline, TimelineError> parse_script(std::string_view script, budget::Reservation* held) {
  AnimationTimeline tl;
  auto error = [&](std::string message, std::size_t offset) {
    return fail(TimelineError{std::move(message), offset, line_of(script, offset)});
  };
  // A first pass counts each track's keys, so the keys are held in lists of their size,
  // admitted before they are made.
  std::map<Track, std::size_t> counts;
  {
    Statements counting(script);
    for (Statement st; counting.next(st);)
      if (const auto track = track_of(st.words)) ++counts[*track];
  }
  std::size_t total = 0, largest = 0;
  for (const auto& [track, count] : counts) {
    total += count;
    largest = std::max(largest, count);
  }
  if (held) {
    // The keys, each track's order and window while its clashes are sought, the tracks.
    const std::uint64_t bytes = total * sizeof(Keyframe) + largest * 2 * sizeof(std::uint32_t) + 4096;
    // The two position lists are reused from track to track, so only the largest track counts:
    // with tracks of 1000 and 10 keys they take 1000 × 2 × 4 = 8000 bytes.
    if (auto grown = held->grow_to(held->bytes() + bytes, fmt::format("the animation ({} keyframes)", total)); !grown)
      return fail(TimelineError{grown.error().message() + "; shorten the animation, or run it where more memory is free",
                                0, 1, true});
  }
  // Reserving exactly keeps the lists from growing past what was admitted. When parsing succeeds
  // each counted statement has given its key, so no track is empty, which evaluate needs for
  // keys.front().
  for (const auto& [track, count] : counts) tl[track].reserve(count);

  // One statement's key and its track, or why it has none.
  auto read_key = [&](const std::vector<Word>& w) -> Result<std::pair<Track, Keyframe>, TimelineError> {
    // A statement without `at` is keyed at time 0.
    double time = 0.0;
    std::size_t c = 0;
    if (w[0].text == "at") {
      if (w.size() < 2) return error("`at` needs a time", w[0].offset);
      auto t = parse_duration(w[1].text);
      if (!t) return error(fmt::format("`{}` is not a time (e.g. 6s, 1.5s, 500ms, 0:12)", w[1].text), w[1].offset);
      if (w.size() < 3) return error("a time needs a command after it", w[1].offset);
      time = *t;
      c = 2;
    }
    std::size_t end = w.size();
    Easing easing = Easing::InOut;
    // The easing is taken off the end before arguments are counted. "at 2s look 0 0 1 ease in" has
    // 8 words; `end` drops to 6, and 6 - 2 - 1 leaves the 3 arguments look wants.
    if (end - c >= 2 && w[end - 2].text == "ease") {
      const std::string_view e = w[end - 1].text;
      if (e == "linear") easing = Easing::Linear;
      else if (e == "in") easing = Easing::In;
      else if (e == "out") easing = Easing::Out;
      else if (e == "in-out") easing = Easing::InOut;
      else return error(fmt::format("`{}` is not one of linear, in, out, in-out", e), w[end - 1].offset);
      end -= 2;
    }
    if (end == c) return error("an easing needs a command before it", w[c].offset);
    const Word& cmd = w[c];
    const std::size_t nargs = end - c - 1;
    auto arity = [&](std::size_t want) {
      return error(fmt::format("`{}` takes {} argument{}, got {}", cmd.text, want, want == 1 ? "" : "s", nargs), cmd.offset);
    };
    Keyframe k;
    k.time = time;
    // The span runs from the first word to the last, time and easing included, and is what
    // remove_track cuts out.
    k.start = w[0].offset;
    k.end = w.back().offset + w.back().text.size();
    k.easing = easing;
    Track track = 0;
    AnimatedProperty prop{};
    if (cmd.text == "look") {
      if (nargs != 3) return arity(3);
      // Zoom must be above zero because evaluate takes its logarithm and its reciprocal.
      auto z = number(w[c + 3].text);
      if (!z || !(*z > 0)) return error("zoom must be positive", w[c + 3].offset);
      auto x = number(w[c + 1].text);
      if (!x) return error(fmt::format("`{}` is not a number", w[c + 1].text), w[c + 1].offset);
      auto y = number(w[c + 2].text);
      if (!y) return error(fmt::format("`{}` is not a number", w[c + 2].text), w[c + 2].offset);
      k.value = {*x, *y, *z};
      track = kCamera;
    } else if (cmd.text == "fit") {
      if (nargs != 0) return arity(0);
      // A NaN centre marks `fit`, and evaluate puts the fitted centre in its place; `look` cannot
      // produce one, as number() refuses values that are not finite. Zoom 1 means exactly the
      // fitted zoom.
      k.value = {std::nan(""), std::nan(""), 1.0};
      track = kCamera;
    } else if (cmd.text == "background") {
      if (nargs != 1) return arity(1);
      const std::string_view a = w[c + 1].text;
      const auto rgb = zorva::render::style::parse_color(a, zorva::render::style::ColorForm::keyframe());
      if (!rgb) return error(fmt::format("`{}` is not a colour like #101820", a), w[c + 1].offset);
      for (std::size_t i = 0; i < 3; ++i) k.value[i] = (*rgb)[i];
      track = kBackground;
    } else if (look::find_property(cmd.text, prop)) {
      if (nargs != 1) return arity(1);
      const auto& info = look::info(prop);
      auto v = number(w[c + 1].text);
      if (!v) return error(fmt::format("`{}` is not a number", w[c + 1].text), w[c + 1].offset);
      if (*v < info.low || *v > info.high) {
        return error(fmt::format("`{}` takes a value from {} to {}", cmd.text, limit_text(info.low), limit_text(info.high)),
                     w[c + 1].offset);
      }
      k.value[0] = static_cast<float>(*v);
      track = static_cast<Track>(prop);
    } else {
      std::string_view hint;
      const std::string_view t = cmd.text;
      if (t == "wait") hint = "; use `at <time>`";
      else if (t == "zoom" || t == "center") hint = "; use `look <x> <y> <zoom>` (Capture camera writes it)";
      else if (t == "size" || t == "color" || t == "scale" || t == "filter" || t == "window" || t == "palette" ||
               t == "edge-types")
        hint = "; set it in the Scene or Look controls";
      return error(fmt::format("`{}` has no timed meaning in a render{}", t, hint), cmd.offset);
    }
    return std::pair{track, k};
  };
  // Clashes are sought once the keys are read (the first in the script is the one said),
  // among the keys before the first statement that fails, if one does.
  std::optional<TimelineError> failed;
  Statements statements(script);
  for (Statement st; statements.next(st);) {
    auto key = read_key(st.words);
    if (!key) {
      failed = std::move(key.error());
      break;
    }
    tl[key->first].push_back(key->second);
  }
  // Each track's keys in time order, the script's order among equal times.
  std::vector<std::uint32_t> order, window;
  std::optional<std::pair<Track, std::pair<std::size_t, std::size_t>>> clash;
  for (auto& [track, keys] : tl) {
    const auto found = first_clash(keys, order, window);
    if (found) {
      // A track with a clash is left in script order, so the positions in `clash` still index its
      // keys correctly here and in the message below.
      if (!clash || keys[found->first].start < tl[clash->first][clash->second.first].start) clash = {track, *found};
      continue;
    }
    // Position i takes the key at order[i], cycle by cycle; a position taken is marked.
    constexpr std::uint32_t kTaken = UINT32_MAX;
    // Reordering in place needs no second list, which the reservation does not cover. With order
    // 2, 0, 1, position 0 takes key 2, position 2 takes key 1, and position 1 closes the cycle
    // with the saved key 0.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (order[i] == kTaken) continue;
      const Keyframe first = keys[i];
      for (std::size_t j = i;;) {
        const std::uint32_t from = order[j];
        order[j] = kTaken;
        if (from == i) {
          keys[j] = first;
          break;
        }
        keys[j] = keys[from];
        j = from;
      }
    }
  }
  if (clash) {
    const auto& keys = tl[clash->first];
    const Keyframe& later = keys[clash->second.first];
    const Keyframe& earlier = keys[clash->second.second];
    return error(fmt::format("{} already has a keyframe at {} (line {})", track_name(clash->first),
                             seconds_text(later.time), line_of(script, earlier.start)),
                 command_offset(script, later.start));
  }
  if (failed) return fail(std::move(*failed));
  return tl;
}

// Fits the bounds to a frame of the output's shape that is 1080 high, so the zoom does not depend
// on resolution: 1920×1080 and 3840×2160 both use 1920 × 1080. A zero side counts as 1.
std::pair<std::array<double, 2>, double> fit(const geometry::Rect& b, std::uint32_t width, std::uint32_t height) {
  const double W = std::max<std::uint32_t>(width, 1), H = std::max<std::uint32_t>(height, 1);
  const auto fit = ::zorva::render::camera::fit(b, {static_cast<float>(W / H * 1080.0), 1080.0});
  return {fit.center, fit.zoom};
}

// Starts from the composition's own look and camera, and each track overrides only what it keys;
// base_zoom keeps the composition's zoom even when the camera is animated. The tracks must be
// non-empty and in time order.
FrameState evaluate(const AnimationTimeline& tl, const Composition& c, const geometry::Rect& bounds, double t) {
  FrameState f;
  f.look = c.look;
  f.center = c.camera.center;
  f.zoom = c.camera.zoom;
  f.base_zoom = c.camera.zoom;
  f.seed = c.seed;
  f.time = t;
  const auto fitted = fit(bounds, c.output.width, c.output.height);
  const std::array<double, 2> fit_center = fitted.first;
  const double fit_zoom = fitted.second;
  for (const auto& [track, keys] : tl) {
    // k counts the keys at or before t. With keys at 1 and 3, t = 2 gives k = 1 and the pair
    // around it, while t = 3 gives k = 2 and holds the last key. Before the first key, the first
    // one is held.
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(keys.begin(), keys.end(), t, [](double v, const Keyframe& kf) { return v < kf.time; }) - keys.begin());
    const Keyframe& A = k == 0 ? keys.front() : keys[k - 1];
    const Keyframe& B = k == 0 ? keys.front() : k == keys.size() ? keys.back() : keys[k];
    double u = 0.0;
    if (k > 0 && k < keys.size()) {
      u = std::clamp((t - A.time) / std::max(B.time - A.time, 1e-9), 0.0, 1.0);
      // The easing used is that of the key being approached, not of the one being left.
      u = ease(B.easing, u);
    }
    if (track < kAnimatedCount) {
      const float a = static_cast<float>(A.value[0]), b = static_cast<float>(B.value[0]);
      look::set_animated(static_cast<AnimatedProperty>(track), f.look, a + (b - a) * static_cast<float>(u));
    } else if (track == kBackground) {
      // Colours are mixed in Oklab, a perceptual space; mixing the sRGB values directly would give
      // different colours in between.
      const auto la = ::zorva::render::style::srgb_to_oklab({static_cast<float>(A.value[0]), static_cast<float>(A.value[1]), static_cast<float>(A.value[2])});
      const auto lb = ::zorva::render::style::srgb_to_oklab({static_cast<float>(B.value[0]), static_cast<float>(B.value[1]), static_cast<float>(B.value[2])});
      ::zorva::render::style::Oklab m;
      for (std::size_t i = 0; i < 3; ++i) m[i] = la[i] + (lb[i] - la[i]) * static_cast<float>(u);
      f.look.background = ::zorva::render::style::oklab_to_srgb(m);
    } else {
      auto centre = [&](const Keyframe& kf) {
        return std::isnan(kf.value[0]) ? fit_center : std::array<double, 2>{kf.value[0], kf.value[1]};
      };
      const auto c0 = centre(A), c1 = centre(B);
      // Keyed zooms are multiples of the fitted zoom: 2 with a fitted zoom of 0.5 gives 1.
      const double z0 = A.value[2] * fit_zoom, z1 = B.value[2] * fit_zoom;
      // The ends are copied as they are, free of the rounding that log and exp would bring.
      if (u <= 0) {
        f.center = c0;
        f.zoom = z0;
      } else if (u >= 1) {
        f.center = c1;
        f.zoom = z1;
      } else {
        // Zoom moves by equal ratios, not equal steps: halfway from 1 to 4 is 2.
        const double z = std::exp(std::log(z0) + (std::log(z1) - std::log(z0)) * u);
        f.zoom = z;
        const double i0 = 1 / z0, i1 = 1 / z1;
        // With nearly equal zooms the formula below would divide by almost zero, so the centre
        // moves in a straight line.
        if (std::abs(i0 - i1) < 1e-9 * std::max(i0, i1)) {
          for (std::size_t i = 0; i < 2; ++i) f.center[i] = c0[i] + (c1[i] - c0[i]) * u;
        } else {
          for (std::size_t i = 0; i < 2; ++i) {
            // L is the point that stays put on screen while the zoom changes. From centre 0 at
            // zoom 1 to centre 3 at zoom 4, L = (0 - 3) / (0.25 - 1) = 4; at zoom 2 the centre is
            // 4 - 4 / 2 = 2, and at zoom 4 it is 3.
            const double L = (c0[i] / z1 - c1[i] / z0) / (i1 - i0);
            f.center[i] = L + (c0[i] - L) * z0 / z;
          }
        }
      }
    }
  }
  return f;
}

std::vector<double> keyframe_times(const AnimationTimeline& tl) {
  std::vector<double> all;
  for (const auto& [track, keys] : tl)
    for (const Keyframe& k : keys) all.push_back(k.time);
  std::sort(all.begin(), all.end());
  std::vector<double> out;
  for (double t : all) {
    // Tracks often share times; each time is compared with the last one kept, so the first of a
    // close group stands for it.
    if (out.empty() || t - out.back() >= 1e-6) out.push_back(t);
  }
  return out;
}

bool has_track(const AnimationTimeline& tl, Track track) { return tl.contains(track); }

// Returns the edited script: a camera statement already at this time is replaced, otherwise a new
// line goes in by time. The result is not parsed here.
std::string write_camera_keyframe(std::string_view script, const CameraKeyframe& keyframe) {
  const double t = keyframe.time;
  const std::string line = fmt::format("at {} look {} {} {}", seconds_text(t), trim_number(keyframe.center[0]),
                                       trim_number(keyframe.center[1]), trim_number(keyframe.zoom));
  std::optional<std::size_t> after_line;
  Statements statements(script);
  for (Statement st; statements.next(st);) {
    const auto& w = st.words;
    double time = 0;
    std::string_view cmd = w[0].text;
    if (w[0].text == "at" && w.size() > 2) {
      auto tt = parse_duration(w[1].text);
      if (!tt) continue;
      time = *tt;
      cmd = w[2].text;
    }
    // Half a millisecond matches the rounding in seconds_text: a key for 1.2344 is written as
    // 1.234s and is found again at 1.2344.
    if (std::abs(time - t) <= 0.0005 && (cmd == "look" || cmd == "fit")) {
      const std::size_t from = w.front().offset, to = w.back().offset + w.back().text.size();
      // The old statement goes with its easing, so the new one has the default; other statements
      // and comments on the line stay.
      return std::string(script.substr(0, from)) + line + std::string(script.substr(to));
    }
    // The last such line in the script wins, not the latest in time. For "at 1s fit" followed by
    // "at 5s fit", a key at 3 s goes between them.
    if (time <= t) after_line = st.line_end;
  }
  if (!after_line) {
    if (utf8::trim_white_space(script).empty()) return line + "\n";
    return line + "\n" + std::string(script);
  }
  // The new line goes in before the existing line feed, so this also works when the script does
  // not end in one.
  return std::string(script.substr(0, *after_line)) + "\n" + line + std::string(script.substr(*after_line));
}

// Gives none when the script does not parse, when it has no such track, or when the shortened text
// fails the check at the end.
std::optional<std::string> remove_track(std::string_view script, Track track) {
  auto parsed = parse_script(script);
  if (!parsed) return std::nullopt;
  const auto keys = parsed->find(track);
  if (keys == parsed->end()) return std::nullopt;
  std::vector<Keyframe> in_order = keys->second;
  // parse_script leaves the keys in time order, but the copying below moves forward through the
  // text and needs them in script order.
  std::sort(in_order.begin(), in_order.end(), [](const Keyframe& a, const Keyframe& b) { return a.start < b.start; });
  // Only the statements go: the blanks, separators and comments around them stay.
  std::string out;
  out.reserve(script.size());
  std::size_t kept = 0;
  for (const Keyframe& k : in_order) {
    out.append(script.substr(kept, k.start - kept));
    kept = k.end;
  }
  out.append(script.substr(kept));
  // What stood beside a statement can read otherwise without it: a comment "#abc" right
  // after it is a colour word once it starts the line.
  auto again = parse_script(out);
  if (!again || has_track(*again, track)) return std::nullopt;
  return out;
}

}  // namespace zorva::compose::timeline
