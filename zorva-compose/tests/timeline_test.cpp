/*
 * Checks keyframe scripts from text to frame. parse_script turns statements into one time-ordered
 * list of keyframes per track, evaluate reads those lists at a given time over a composition and
 * its bounds, and write_camera_keyframe and remove_track edit the script text itself. The
 * evaluation tests share square() and kBounds, so changing either changes the camera numbers they
 * expect. Error and edit cases compare whole strings, which makes the wording, rounding and white
 * space part of what is held fixed.
 */
#include "zorva/compose/timeline.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace zorva::compose::timeline {
namespace {

TEST(Timeline, ParseErrorsNameTheLineAndTheWord) {
  struct Case {
    const char* script;
    const char* error;
  };
  // Several cases fix the order of checks within one statement. `bloom 9` is out of range too, but
  // the bad easing word is named first; `look a b 0` is refused for its zoom before `a` and `b`
  // are read as numbers. `#abc` reaches `background` as a word and fails as a colour, while
  // `#1018` counts as a comment and leaves it with no argument.
  const std::vector<Case> cases = {
      {"at 2s edge-width 0.04", "line 1: `edge-width` takes a value from 0.05 to 20"},
      {"at 2s bloom 9 ease sideways", "line 1: `sideways` is not one of linear, in, out, in-out"},
      {"at 1s look 0 0 -1", "line 1: zoom must be positive"},
      {"look a b 0", "line 1: zoom must be positive"},
      {"look a 1 2", "line 1: `a` is not a number"},
      {"at 0:05 bloom 1\nat 5s bloom 2", "line 2: bloom already has a keyframe at 5s (line 1)"},
      {"fit\n\n  at 0s look 1 1 1", "line 3: camera already has a keyframe at 0s (line 1)"},
      // Within a millionth of a second of two keys: the earlier statement is named.
      {"at 1.0000009s bloom 1\nat 0.9999991s bloom 1\nat 1s bloom 2", "line 3: bloom already has a keyframe at 1s (line 1)"},
      {"at 0.9999991s bloom 1\nat 1.0000009s bloom 1\nat 1s bloom 2", "line 3: bloom already has a keyframe at 1s (line 1)"},
      {"background #abc", "line 1: `#abc` is not a colour like #101820"},
      {"background #1018", "line 1: `background` takes 1 argument, got 0"},
      {"fit 1", "line 1: `fit` takes 0 arguments, got 1"},
      {"look 1 2", "line 1: `look` takes 3 arguments, got 2"},
      {"zoom 2", "line 1: `zoom` has no timed meaning in a render; use `look <x> <y> <zoom>` (Capture camera writes it)"},
      {"wait 2s", "line 1: `wait` has no timed meaning in a render; use `at <time>`"},
      {"# fine\npalette Viridis", "line 2: `palette` has no timed meaning in a render; set it in the Scene or Look controls"},
      {"frobnicate", "line 1: `frobnicate` has no timed meaning in a render"},
      {"at", "line 1: `at` needs a time"},
      {"at soon bloom 1", "line 1: `soon` is not a time (e.g. 6s, 1.5s, 500ms, 0:12)"},
      {"at -1s bloom 1", "line 1: `-1s` is not a time (e.g. 6s, 1.5s, 500ms, 0:12)"},
      {"bloom 1; at 3s", "line 1: a time needs a command after it"},
      {"node-glow inf", "line 1: `inf` is not a number"},
      {"at 1s bloom x", "line 1: `x` is not a number"},
      {"bloom -0.5", "line 1: `bloom` takes a value from 0 to 8"},
      // The first fault in the script is said, whichever kind it is and whatever track.
      {"at 1s bloom 1\nat 1s bloom 2\nfrobnicate", "line 2: bloom already has a keyframe at 1s (line 1)"},
      {"at 1s bloom 1\nfrobnicate\nat 1s bloom 2", "line 2: `frobnicate` has no timed meaning in a render"},
      {"at 1s fit\nat 2s bloom 1\nat 2s bloom 1\nat 1s look 1 1 1", "line 3: bloom already has a keyframe at 2s (line 2)"},
      {"at 2s bloom 1; at 1s fit\nat 1s bloom 1; at 1s look 1 1 1", "line 2: camera already has a keyframe at 1s (line 1)"},
  };
  for (const Case& k : cases) {
    auto r = parse_script(k.script);
    // An assertion, not an expectation: error() may be read only once the parse is known to have
    // failed.
    ASSERT_FALSE(r) << k.script;
    EXPECT_EQ(r.error().text(), k.error) << k.script;
  }
  // Empty and comment-only scripts are valid and give no keyframes. The last script puts three
  // tracks at 1s, since only keys of the same track can clash.
  for (const char* ok : {"", "  \n# only a comment\n", "node-glow 2", "at 0:01 background #101820 ease linear",
                         "at 1s bloom 1; at 2s bloom 2 # two on a line", "at 500ms fit",
                         "at 1s bloom 1; at 1s edge-glow 1; at 1s fit"}) {
    EXPECT_TRUE(parse_script(ok)) << ok;
  }
  // A clash thousands of keys apart, past keys of its own and of other tracks.
  std::string far = "at 7s bloom 1\n";
  for (int i = 0; i < 3000; ++i) far += fmt::format("at {}ms edge-glow 1; at {}ms bloom 1\n", i, 8000 + i);
  far += "at 7000ms bloom 3";
  auto r = parse_script(far);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "line 3002: bloom already has a keyframe at 7s (line 1)");
}

TEST(Timeline, WhatTheKeysHoldIsAdmittedBeforeTheyAreMade) {
  // Three tracks of unequal length, out of time order, with comments and blank statements.
  std::string script = "# keys\n";
  // Bloom times fall from 6000ms to 1ms while camera times rise from 0ms, so one track arrives
  // fully reversed and has to be sorted. The doubled semicolon leaves an empty statement that must
  // not count as a key.
  for (int i = 0; i < 6000; ++i) {
    script += fmt::format("at {}ms bloom 1; at {}ms fit;;\n", 6000 - i, i);
    if (i % 3 == 0) script += fmt::format("at {}ms background #101820 # every third\n", i);
  }
  // The background line is added for i = 0, 3, ... 5997, which is 2000 times.
  const std::size_t keys = 6000 * 2 + 2000;
  // Parsed without a reservation first, to measure what the finished lists occupy before any
  // budget is applied.
  auto plain = parse_script(script);
  ASSERT_TRUE(plain) << plain.error().text();
  std::uint64_t held = 0;
  std::size_t count = 0;
  for (const auto& [track, list] : *plain) {
    // Capacity rather than size, because the budget has to cover what the vectors allocate, spare
    // room included.
    held += list.capacity() * sizeof(Keyframe);
    count += list.size();
    // In time order, each key whole: its statement is the one that set its time.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end(),
                                 [](const Keyframe& a, const Keyframe& b) { return !(a.time < b.time); }),
              list.end());
    // start and end are offsets into the script. Sorting must move them along with the time, or an
    // edit would cut out another key's statement. Rounding restores the whole milliseconds, which
    // a double of seconds may miss by a hair.
    for (const Keyframe& k : list)
      ASSERT_TRUE(script.substr(k.start, k.end - k.start).starts_with(fmt::format("at {}ms ", std::lround(k.time * 1000))))
          << script.substr(k.start, k.end - k.start);
  }
  ASSERT_EQ(count, keys);
  // Bytes already on the reservation before parsing. Being nonzero, they show whether the parser
  // adds to the reservation or overwrites it.
  constexpr std::uint64_t kBefore = 1000;
  {
    const auto budget = budget::MemoryBudget::make(std::uint64_t{1} << 30);
    auto reserved = budget::MemoryBudget::admit(budget, kBefore, "before");
    ASSERT_TRUE(reserved);
    auto tl = parse_script(script, &*reserved);
    ASSERT_TRUE(tl) << tl.error().text();
    ASSERT_EQ(tl->size(), plain->size());
    for (const auto& [track, list] : *plain) EXPECT_EQ(tl->at(track).size(), list.size());
    // The parser's own share. It may not fall below what the lists hold, and the upper limit keeps
    // a generous estimate from refusing scripts that would fit.
    const std::uint64_t asked = reserved->bytes() - kBefore;
    EXPECT_GE(asked, held);
    EXPECT_LE(asked, 2 * held + 64 * 1024);
  }
  {
    // Half of what the lists need: ample for the first 1000 bytes, since there are 14,000 keys,
    // but too little for the keyframes.
    const auto budget = budget::MemoryBudget::make(held / 2);
    auto reserved = budget::MemoryBudget::admit(budget, kBefore, "before");
    ASSERT_TRUE(reserved);
    auto tl = parse_script(script, &*reserved);
    ASSERT_FALSE(tl);
    // The flag tells a refusal by the budget from a fault in the script.
    EXPECT_TRUE(tl.error().admission);
    EXPECT_NE(tl.error().message.find(fmt::format("the animation ({} keyframes) needs", keys)), std::string::npos)
        << tl.error().message;
    // A refused parse leaves the reservation at exactly what its caller had put there.
    EXPECT_EQ(reserved->bytes(), kBefore);
  }
}

TEST(Timeline, TimesAndTheirText) {
  struct Case {
    const char* word;
    double seconds;  // NaN: refused
  };
  // A colon parts minutes from seconds, so 2:07.5 is 2 x 60 + 7.5 = 127.5, and a bare number is
  // seconds. 1e400 is beyond the range of a double and is refused instead of becoming infinity.
  for (const Case& k : std::vector<Case>{{"6s", 6}, {"1.5s", 1.5}, {"500ms", 0.5}, {"0:12", 12}, {"2:07.5", 127.5},
                                         {"+1:00", 60}, {"3", 3}, {"-1", NAN}, {"-1:00", NAN}, {"1e400s", NAN}, {"s", NAN}}) {
    auto t = parse_duration(k.word);
    // NaN equals nothing, itself included, so the marker can only be found with isnan.
    if (std::isnan(k.seconds)) {
      EXPECT_FALSE(t) << k.word;
    } else {
      ASSERT_TRUE(t) << k.word;
      EXPECT_DOUBLE_EQ(*t, k.seconds) << k.word;
    }
  }
  EXPECT_EQ(seconds_text(6), "6s");
  EXPECT_EQ(seconds_text(1.5), "1.5s");
  EXPECT_EQ(seconds_text(12.3456), "12.346s");
  EXPECT_EQ(seconds_text(0), "0s");
}

// Centre (3, 4) and zoom 7 differ from the fit values for kBounds, so a result shows whether it
// came from the composition or from a camera track.
Composition square() {
  Composition c;
  c.output.width = 1080;
  c.output.height = 1080;
  c.camera.center = {3.0, 4.0};
  c.camera.zoom = 7.0;
  c.seed = 9;
  return c;
}

// Bounds 0..100 on both axes in a 1080-square frame: fit centre (50, 50), fit zoom
// 0.92 x 1080 / 100 = 9.936.
constexpr geometry::Rect kBounds{0, 0, 100, 100};
constexpr double kFit = 9.936;

// A statement without `at` sits at 0s, and the easing of a stretch is the one written on its later
// key, in-out if none is given. At 1.5s u = 0.75, so in-out gives 1 - 4 x 0.25^3 = 0.9375 and
// bloom 1.875. Before the first key its value holds, and after the last key the last one does.
TEST(Timeline, ScalarKeyframesEaseBetweenValues) {
  struct Case {
    const char* script;
    double t;
    float bloom;
  };
  // bloom from 0 at 0 s to 2 at 2 s: halfway u = 0.5 eases to 0.5, 0.125, 0.875, 0.5;
  // at 0.5 s in-out gives 4 x 0.25^3 = 0.0625.
  const std::vector<Case> cases = {
      {"bloom 0\nat 2s bloom 2 ease linear", 1.0, 1.0f},   {"bloom 0\nat 2s bloom 2 ease in", 1.0, 0.25f},
      {"bloom 0\nat 2s bloom 2 ease out", 1.0, 1.75f},     {"bloom 0\nat 2s bloom 2", 1.0, 1.0f},
      {"bloom 0\nat 2s bloom 2", 0.5, 0.125f},             {"bloom 0\nat 2s bloom 2 ease in-out", 1.5, 1.875f},
      {"at 1s bloom 3\nat 2s bloom 5", 0.0, 3.0f},         {"at 1s bloom 3\nat 2s bloom 5", 9.0, 5.0f},
      {"at 2s bloom 5\nat 1s bloom 3", 2.0, 5.0f},         {"at 1s bloom 3\nat 2s bloom 5", 1.0, 3.0f},
  };
  for (const Case& k : cases) {
    auto tl = parse_script(k.script);
    ASSERT_TRUE(tl) << k.script;
    const FrameState f = evaluate(*tl, square(), kBounds, k.t);
    EXPECT_FLOAT_EQ(f.look.bloom, k.bloom) << k.script << " at " << k.t;
    EXPECT_EQ(f.look.node_glow, Look{}.node_glow);  // properties without a track keep their values
  }
  // Without keyframes: the composition's own look and camera, its zoom twice.
  const FrameState f = evaluate({}, square(), kBounds, 3.0);
  EXPECT_EQ(f.center, (std::array<double, 2>{3.0, 4.0}));
  EXPECT_EQ(f.zoom, 7.0);
  EXPECT_EQ(f.base_zoom, 7.0);
  EXPECT_EQ(f.seed, 9u);
  EXPECT_EQ(f.time, 3.0);
}

TEST(Timeline, CameraZoomsAroundAFixedPoint) {
  // The zoom in `look` is a multiple of the fit zoom, so 2 means 2 x 9.936 = 19.872.
  auto tl = parse_script("at 0s fit\nat 4s look 10 10 2 ease linear");
  ASSERT_TRUE(tl);
  struct Case {
    double t, x, zoom;
  };
  // Halfway the zoom is geometric, kFit x sqrt(2), and the point L = -30 stays put:
  // L = (c0/z1 - c1/z0) / (1/z1 - 1/z0) with c0 = 50, z0 = kFit, c1 = 10, z1 = 2 kFit.
  for (const Case& k : std::vector<Case>{{0.0, 50.0, kFit},
                                         {4.0, 10.0, 2 * kFit},
                                         {9.0, 10.0, 2 * kFit},
                                         {2.0, -30.0 + 80.0 / std::sqrt(2.0), kFit * std::sqrt(2.0)}}) {
    const FrameState f = evaluate(*tl, square(), kBounds, k.t);
    // Bounds and script are symmetric in x and y, so one expected number serves both axes. At 2s
    // it is about 26.57, not the 30 that a straight line between the centres would give.
    EXPECT_NEAR(f.center[0], k.x, 1e-9) << k.t;
    EXPECT_NEAR(f.center[1], k.x, 1e-9) << k.t;
    EXPECT_NEAR(f.zoom, k.zoom, 1e-9) << k.t;
    // base_zoom remains the composition's own zoom even while a track drives zoom.
    EXPECT_EQ(f.base_zoom, 7.0);
  }
  // Equal zooms slide the centre in a straight line.
  auto pan = parse_script("at 0s look 0 0 1 ease linear\nat 2s look 20 -10 1 ease linear");
  // With equal zooms 1/z1 - 1/z0 is zero and no fixed point exists, so this case cannot go through
  // the formula above. At 0.5s of 2s u = 0.25, giving 20 x 0.25 = 5 and -10 x 0.25 = -2.5.
  ASSERT_TRUE(pan);
  const FrameState f = evaluate(*pan, square(), kBounds, 0.5);
  EXPECT_NEAR(f.center[0], 5.0, 1e-9);
  EXPECT_NEAR(f.center[1], -2.5, 1e-9);
}

TEST(Timeline, BackgroundAndKeyframeTimes) {
  auto tl = parse_script("background #ff0000\nat 2s background #0000ff ease linear\nat 2.0000001s bloom 1\nat 1s bloom 2");
  ASSERT_TRUE(tl);
  const auto start = evaluate(*tl, square(), kBounds, 0.0).look.background;
  const auto end = evaluate(*tl, square(), kBounds, 2.0).look.background;
  EXPECT_NEAR(start[0], 1.0f, 1e-4);
  EXPECT_NEAR(start[2], 0.0f, 1e-4);
  EXPECT_NEAR(end[0], 0.0f, 1e-4);
  EXPECT_NEAR(end[2], 1.0f, 1e-4);
  // Times are gathered across tracks, sorted, and merged when nearly equal: 2.0000001 is dropped
  // in favour of 2.0.
  EXPECT_EQ(keyframe_times(*tl), (std::vector<double>{0.0, 1.0, 2.0}));
  EXPECT_TRUE(has_track(*tl, kBackground));
  EXPECT_FALSE(has_track(*tl, kCamera));
  // end_time does no such merging and returns the exact time of the last key.
  EXPECT_DOUBLE_EQ(end_time(*tl), 2.0000001);
}

TEST(Timeline, CameraKeyframesAreWrittenInTimeOrder) {
  struct Case {
    const char* script;
    double t;
    const char* result;
  };
  // The time is rounded to milliseconds before it is matched, so 1.0004 becomes 1s and replaces
  // the camera statement there; a second one at 1s would make the script unparsable. Otherwise a
  // new line goes in before the first later key. When a statement is replaced, its indentation,
  // neighbours and comment stay.
  const std::vector<Case> cases = {
      {"at 1s look 0 0 1\nat 5s bloom 2", 3.0, "at 1s look 0 0 1\nat 3s look 1.5 -2 2\nat 5s bloom 2"},
      {"at 1s look 0 0 1\nat 5s bloom 2", 1.0004, "at 1s look 1.5 -2 2\nat 5s bloom 2"},
      {"  at 1s fit; bloom 1 # x", 1.0, "  at 1s look 1.5 -2 2; bloom 1 # x"},
      {"", 3.0, "at 3s look 1.5 -2 2\n"},
      {"at 9s bloom 1", 3.0, "at 3s look 1.5 -2 2\nat 9s bloom 1"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(write_camera_keyframe(k.script, {k.t, {1.5, -2.00001}, 2.0}), k.result) << k.script;
  }
  // Coordinates are written to four decimals, and a tiny negative one comes out as 0, not -0.
  EXPECT_EQ(write_camera_keyframe("", {12.3456, {-0.00001, 0.123456}, 1.5}), "at 12.346s look 0 0.1235 1.5\n");
}

// A track's statements go whole, as the parser reads them (time and easing clause
// included, whatever white space parts their words); what stood around them stays.
TEST(Timeline, ATracksStatementsAreRemovedWhole) {
  struct Case {
    const char* script;
    // Scalar tracks are numbered by the AnimatedProperty they drive, hence the cast in the Bloom
    // case.
    Track track;
    std::optional<std::string> result;  // none: left as it is
  };
  // `fit` and `look` both belong to the camera track and go together. Semicolons and line ends are
  // left behind, which is harmless because empty statements parse. No result comes back when the
  // track has no statement or, as with `look 0 0`, when the script does not parse.
  const std::vector<Case> cases = {
      {"at 0s look 0 0 1\nat 4s look 5 5 2", kCamera, "\n"},
      {"at 0s look 0 0 1 ease in-out; at 2s bloom 1", kCamera, "; at 2s bloom 1"},
      {"at 1s bloom 1\nat 3s fit ease in # wide\nlook 1 1 1", kCamera, "at 1s bloom 1\n # wide\n"},
      {"at 1s fit ease in\r\nat 2s bloom 1", kCamera, "\r\nat 2s bloom 1"},
      {"at 1s fit\u00a0ease\vin\nat 2s bloom 1", kCamera, "\nat 2s bloom 1"},
      {"at 1s bloom 1; fit", static_cast<Track>(AnimatedProperty::Bloom), "; fit"},
      {"at 2s bloom 1", kCamera, std::nullopt},
      {"look 0 0", kCamera, std::nullopt},
      // Without the statement the comment after it would begin a line as a colour word.
      {"fit#abc\nbloom 1", kCamera, std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(remove_track(k.script, k.track), k.result) << k.script;
}

}  // namespace
}  // namespace zorva::compose::timeline
