// The Render panels' decisions without drawing: time texts, the frame's place and pixel
// size, reprojection and navigation, playback and scrubbing, the status captions, the
// render button's rule, the fit zoom, keyframe capture and taking the source from the view.
#include <gtest/gtest.h>

#include "workbench_fixture.h"
#include "zorva/compose/job.h"
#include "zorva/workbench/state/render_workspace.h"

namespace zorva::workbench::render_tab {
namespace {

namespace cp = compose;
using namespace std::chrono_literals;

// A tab with a 1920x1080 composition and a prepared scene of the given bounds.
RenderTab prepared_tab(geometry::Rect bounds) {
  // The prepared state carries the key of the tab's own composition, which ties the scene to it,
  // so the composition has to exist first. Of the scene itself the bounds are filled in, which is
  // what the fit is worked out from.
  RenderTab tab;
  tab.composition.emplace();
  auto prepared = std::make_shared<cp::PreparedScene>();
  prepared->bounds = bounds;
  auto scene = std::make_shared<jobs::RenderScene>();
  scene->prepared = prepared;
  tab.prepared = PreparedState{scene_key(*tab.composition), scene};
  return tab;
}

TEST(RenderPane, TimesFramesAndPixels) {
  // Minutes are split off before the seconds are rounded to a tenth, so 59.96 reads 0:60.0 and not
  // 1:00.0.
  const std::pair<double, const char*> times[] = {
      {7.5, "0:07.5"}, {123, "2:03.0"}, {75.3, "1:15.3"}, {600, "10:00.0"}, {59.96, "0:60.0"}, {0, "0:00.0"}};
  for (const auto& [t, text] : times) EXPECT_EQ(time_text(t), text) << t;

  cp::Output hd;
  // The frame is the largest one of the output's shape that fits, centred in the area. In 1000 by
  // 800 a 16:9 frame is bound by the width: 1000 x 9 / 16 = 562.5 high, with 118.75 above and
  // below. The 4:5 portrait is bound by the height: 800 x 0.8 = 640 wide, with 180 on either side.
  const Rect wide = frame_rect({10, 20, 1010, 820}, hd);
  EXPECT_FLOAT_EQ(wide.width(), 1000);
  EXPECT_FLOAT_EQ(wide.height(), 562.5);
  EXPECT_FLOAT_EQ(wide.min_x, 10);
  EXPECT_FLOAT_EQ(wide.min_y, 20 + 118.75);
  cp::Output portrait;
  portrait.width = 2160;
  portrait.height = 2700;
  const Rect tall = frame_rect({0, 0, 1000, 800}, portrait);
  EXPECT_FLOAT_EQ(tall.width(), 640);
  EXPECT_FLOAT_EQ(tall.height(), 800);
  EXPECT_FLOAT_EQ(tall.min_x, 180);
  cp::Output zero;
  zero.width = 0;
  zero.height = 0;
  EXPECT_FLOAT_EQ(frame_rect({0, 0, 100, 0}, zero).width(), 1);  // no height counts as 1, no size as square

  // Points times scale, rounded to the nearest pixel: 400.3 x 1.5 = 600.45 gives 600, and 22.5
  // gives 23. Negative sizes become 0 and huge ones stop at the largest 32-bit value.
  EXPECT_EQ(frame_pixels({0, 0, 400.3f, 15.0f}, 1.5f), (std::array<std::uint32_t, 2>{600, 23}));
  EXPECT_EQ(frame_pixels({0, 0, -4.0f, 1e12f}, 1.0f), (std::array<std::uint32_t, 2>{0, 4294967295u}));
}

TEST(RenderPane, ReprojectionAndNavigation) {
  // Half the size of 1920x1080, so one point in the frame is two reference units. The first factor
  // of 2 in the panning results below comes from this, the divisor from the zoom.
  const Rect frame{100, 50, 100 + 1920 / 2.0f, 50 + 1080 / 2.0f};
  const double a = 1920.0 / 1080.0;
  jobs::PreviewFrame shown;
  shown.center = {5.0, -3.0};
  shown.zoom = 2.0;
  shown.reference = {1920.0, 1080.0};
  // Rendered with the current camera: fills the frame.
  const Rect same = reproject(shown, Camera{{5.0, -3.0}, 2.0}, frame, a);
  EXPECT_NEAR(same.min_x, frame.min_x, 1e-3);
  EXPECT_NEAR(same.min_y, frame.min_y, 1e-3);
  EXPECT_NEAR(same.max_x, frame.max_x, 1e-3);
  EXPECT_NEAR(same.max_y, frame.max_y, 1e-3);
  // Zoomed in twice around the same centre: twice as large, centred.
  const Rect zoomed = reproject(shown, Camera{{5.0, -3.0}, 4.0}, frame, a);
  EXPECT_NEAR(zoomed.width(), 2 * frame.width(), 1e-3);
  EXPECT_NEAR(zoomed.min_x + zoomed.width() / 2, frame.min_x + frame.width() / 2, 1e-3);

  // Dragging right by 10 points moves the centre left by 10 x (1080 / height) / zoom.
  const Camera moved = navigate(Camera{{0, 0}, 2.0}, {10, -4}, 1.0, std::nullopt, frame);
  EXPECT_DOUBLE_EQ(moved.center[0], -10 * 2.0 / 2.0);
  // The world's y axis points up and the screen's down, so the vertical move keeps its sign while
  // the horizontal one is turned round.
  EXPECT_DOUBLE_EQ(moved.center[1], -4 * 2.0 / 2.0);
  EXPECT_DOUBLE_EQ(moved.zoom, 2.0);
  // Zooming keeps the point under the pointer where it is.
  const Camera before{{3, 4}, 1.5};
  const std::array<float, 2> pointer{700, 120};
  const Camera after = navigate(before, {0, 0}, 1.7, pointer, {0, 0, frame.width(), frame.height()});
  // Works out the world point under the pointer without calling navigate: the distance from the
  // frame's middle in reference units, divided by the zoom. Here that is 1400 - 960 = 440 across
  // and 240 - 540 = -300 down, so the point before zooming is about (296.33, 204). The frame given
  // to navigate above starts at 0, 0, so the pointer needs no offset.
  const auto world_at = [&](const Camera& c) {
    const double s = 1080.0 / frame.height();
    const double px = pointer[0] * s - frame.width() * s / 2, py = pointer[1] * s - frame.height() * s / 2;
    return std::array<double, 2>{c.center[0] + px / c.zoom, c.center[1] - py / c.zoom};
  };
  EXPECT_NEAR(world_at(after)[0], world_at(before)[0], 1e-9);
  EXPECT_NEAR(world_at(after)[1], world_at(before)[1], 1e-9);
  EXPECT_DOUBLE_EQ(after.zoom, 1.5 * 1.7);
  EXPECT_EQ(navigate(before, {0, 0}, 1.00005, pointer, frame).zoom, 1.5);  // below the dead band
}

TEST(RenderPane, PlaybackAndScrubbing) {
  RenderTab tab;
  tab.composition.emplace();
  tab.composition->animation.duration = 10.0;
  tab.composition->time = 4.0;
  const auto t0 = Clock::now();
  toggle_playback(tab, t0);
  // The time is reckoned from the moment and position at which playback began, not added up step
  // by step: 4 + 7 = 11 wraps at 10 to 1. That is why an earlier clock gives 4 again and the call
  // after it returns to 1.
  advance_playback(tab, t0 + 7s);
  EXPECT_NEAR(tab.composition->time, 1.0, 1e-9);
  advance_playback(tab, t0 - 1s);  // a clock that went back: no time passed
  EXPECT_NEAR(tab.composition->time, 4.0, 1e-9);
  advance_playback(tab, t0 + 7s);
  // Stopping keeps the time of the last advance, 1, although the clock has moved on by another
  // second.
  toggle_playback(tab, t0 + 8s);
  EXPECT_FALSE(tab.playing);
  EXPECT_NEAR(tab.composition->time, 1.0, 1e-9);
  toggle_playback(tab, t0);
  set_mode(tab, cp::Mode::Video);
  EXPECT_FALSE(tab.playing) << "switching Image and Video stops playback";
  tab.composition->animation.duration = 0.0;  // wraps every 0.1 s
  tab.composition->time = 0.0;
  toggle_playback(tab, t0);
  advance_playback(tab, t0 + 250ms);
  EXPECT_NEAR(tab.composition->time, 0.05, 1e-9);

  // A strip from x = 100, 1000 wide, of a 10 s film; keyframes at 3 s (x 400) and 3.05 s.
  const std::vector<double> keys{3.0, 3.05};
  // At 100 pixels a second, x 405 lies exactly on the key at 3.05 s, yet 3.0 is returned: the
  // earlier key within reach wins, not the nearest. Without a key in reach the result is kept
  // between 0 and the film's length.
  EXPECT_DOUBLE_EQ(scrub_time(keys, 405, 100, 1000, 10), 3.0);   // 5 px away: snaps
  EXPECT_NEAR(scrub_time({3.0}, 394, 100, 1000, 10), 2.94, 1e-12);  // exactly 6 px: does not
  EXPECT_DOUBLE_EQ(scrub_time(keys, 402, 100, 1000, 10), 3.0);   // both near: the earlier
  EXPECT_DOUBLE_EQ(scrub_time({}, 50, 100, 1000, 10), 0.0);
  EXPECT_DOUBLE_EQ(scrub_time({}, 2000, 100, 1000, 10), 10.0);
  EXPECT_DOUBLE_EQ(scrub_time({5.0}, 1100, 100, 1000, 0), 5.0);  // beyond the end: at the right edge
}

TEST(RenderPane, StatusCaptions) {
  RenderTab tab;
  tab.composition.emplace();
  EXPECT_EQ(status_texts(tab).caption, "");
  // This stays set for the rest of the test, so the captions below also show that a picture on
  // display takes precedence over a preparation in progress.
  tab.prepare_pending = 1;
  EXPECT_EQ(status_texts(tab).caption, "Preparing the scene…");

  auto preview = std::make_shared<jobs::PreviewFrame>();
  preview->supersample = 2;
  preview->stats.sampled = 4;
  tab.preview_frame = preview;
  EXPECT_EQ(status_texts(tab).caption, "Draft · 1 in 4 edges · 2×2 samples · window resolution");
  preview->supersample = 1;
  preview->stats.sampled.reset();
  EXPECT_EQ(status_texts(tab).caption, "Draft · 1×1 samples · window resolution");

  auto check = std::make_shared<jobs::PreviewFrame>();
  check->kind = jobs::PreviewKind::Check;
  check->width = 3840;
  check->height = 2160;
  check->quality = static_cast<std::uint8_t>(cp::Quality::High);
  check->stats.render_ms = 12'345;
  check->time = 7.5;
  // This key decides whether the checked frame is current. While it matches the composition, the
  // checked frame is shown in place of the draft. The bloom changed further down is part of the
  // key, so the draft comes back and the checked frame is reported as out of date.
  check->frame_key = frame_key(*tab.composition, std::nullopt);
  tab.check_frame = check;
  EXPECT_EQ(status_texts(tab).caption, "Checked frame · 3840×2160 · High (3×3) · 12.3 s");
  EXPECT_EQ(shown_frame(tab), tab.check_frame);
  tab.composition->output.quality = cp::Quality::Ultra;  // not part of the picture
  EXPECT_EQ(shown_frame(tab), tab.check_frame);
  tab.script_text = "at 2s bloom 3";  // typed, not applied
  EXPECT_EQ(shown_frame(tab), tab.check_frame);
  tab.composition->look.bloom = 2.0f;
  const StatusTexts moved = status_texts(tab);
  EXPECT_EQ(moved.caption, "Draft · 1×1 samples · window resolution");
  EXPECT_EQ(moved.out_of_date, "Checked frame at 0:07.5 is out of date");
  EXPECT_EQ(moved.camera_differs, "");
  tab.preview_camera = Camera{};
  EXPECT_EQ(status_texts(tab).camera_differs, "View differs from the animation's camera");
}

TEST(RenderPane, RenderButtonRule) {
  cp::Composition c;
  c.output.quality = cp::Quality::High;
  auto b = render_button(c);
  EXPECT_EQ(b.label, "Render image…");
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.hover, "1920×1080 PNG, High (3×3)");
  c.mode = cp::Mode::Video;
  struct Case {
    double duration, fps;
    cp::VideoFormat format;
    bool enabled;
    const char* hover;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The frame count is length times rate, rounded, with at least one frame: 41.15 x 30 = 1234.5
  // gives 1235, and 0.3 gives 1. A disabled button gives its reason in the hover text, and ProRes
  // is refused even though its length and rate are valid.
  const std::vector<Case> cases = {
      {10, 30, cp::VideoFormat::Frames, true, "300 frames, 1920×1080, PNG frames, High (3×3)"},
      {41.15, 30, cp::VideoFormat::Frames, true, "1\u2009235 frames, 1920×1080, PNG frames, High (3×3)"},
      {0.01, 30, cp::VideoFormat::Frames, true, "1 frames, 1920×1080, PNG frames, High (3×3)"},
      {10, 0, cp::VideoFormat::Frames, false, "a video needs a length and a frame rate"},
      {nan, 30, cp::VideoFormat::Frames, false, "a video needs a length and a frame rate"},
      {10, 30, cp::VideoFormat::ProRes, false, "ProRes 422 HQ (MOV) needs the macOS video encoder; choose PNG frames"},
  };
  for (const auto& k : cases) {
    c.animation.duration = k.duration;
    c.output.fps = k.fps;
    c.output.format = k.format;
    b = render_button(c);
    EXPECT_EQ(b.label, "Render video…");
    EXPECT_EQ(b.enabled, k.enabled) << k.hover;
    EXPECT_EQ(b.hover, k.hover);
  }
}

TEST(RenderPane, FitZoomFitGraphAndAnimatedValues) {
  RenderTab tab = prepared_tab({0, 0, 3000, 1000});
  // The width is the tighter side: 1920 / 3000 = 0.64, against 1.08 for the height. The expected
  // 0.5888 is 0.92 of that, which leaves a margin round the graph.
  EXPECT_NEAR(*fit_zoom(tab), 0.5888, 1e-9);
  fit_graph(tab);
  EXPECT_EQ(tab.composition->camera.center, (std::array<double, 2>{1500, 500}));
  EXPECT_NEAR(tab.composition->camera.zoom, 0.5888, 1e-9);
  EXPECT_FALSE(tab.preview_camera);

  // With camera keyframes the composition's camera stays; the preview's changes.
  tab.composition->camera = Camera{};
  tab.composition->animation.script = "at 0s look 0 0 1\nat 4s node-glow 1.2";
  // The parsed timeline is held apart from the script text and has to be set here as well, since
  // assigning the script field does not touch it.
  tab.timeline = *cp::timeline::parse_script(tab.composition->animation.script);
  fit_graph(tab);
  EXPECT_EQ(tab.composition->camera, Camera{});
  ASSERT_TRUE(tab.preview_camera);
  EXPECT_NEAR(tab.preview_camera->zoom, 0.5888, 1e-9);

  tab.composition->time = 4.0;
  // The look keyframe is missing from these values although it is in the script too; camera_times
  // lists it instead and in turn skips the glow at 4 s. Both the values and the fit need the
  // prepared scene and come back empty without it.
  const auto values = animated_values(tab);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, cp::AnimatedProperty::NodeGlow);
  EXPECT_FLOAT_EQ(values[0].second, 1.2f);
  EXPECT_EQ(camera_times(tab), (std::vector<double>{0.0}));
  tab.prepared.reset();
  EXPECT_TRUE(animated_values(tab).empty());
  EXPECT_FALSE(fit_zoom(tab));
}

class RenderPanels : public testing::WindowTest {
 protected:
  RenderTab& tab() { return state_->render_tab; }
};

TEST_F(RenderPanels, CaptureWritesTheCameraRelativeToTheFit) {
  open(small_bundle());
  set_workspace(*state_, Workspace::Render);
  ASSERT_TRUE(tab().composition);
  const auto key = scene_key(*tab().composition);
  auto prepared = std::make_shared<cp::PreparedScene>();
  prepared->bounds = {0, 0, 100, 100};
  auto scene = std::make_shared<jobs::RenderScene>();
  scene->prepared = prepared;
  tab().prepared = PreparedState{key, scene};
  tab().composition->animation.duration = 2.0;
  tab().composition->time = 3.0;
  // Zooms in the script are relative to this fit, so fit / 2 is written as 0.5 and 2 x fit as 2.
  // It is read after the scene is in place, because without one there is no fit.
  const double fit = *fit_zoom(tab());
  // Without a camera of the preview's own: the camera the composition shows now.
  tab().composition->camera = Camera{{-4, 6}, fit / 2};
  capture_keyframe(*state_);
  EXPECT_EQ(tab().composition->animation.script, "at 3s look -4 6 0.5\n");
  EXPECT_EQ(tab().composition->animation.duration, 3.0);
  tab().composition->animation.duration = 8.0;
  // A camera of the preview's own wins over the composition's and is dropped once it has been
  // captured. The editor's text and the composition's script both receive the new line.
  tab().preview_camera = Camera{{10, 20}, fit};
  capture_keyframe(*state_);
  EXPECT_EQ(tab().script_text, "at 3s look 10 20 1\n");
  EXPECT_EQ(tab().composition->animation.script, "at 3s look 10 20 1\n");
  EXPECT_EQ(tab().composition->animation.duration, 8.0) << "the film only grows";
  EXPECT_FALSE(tab().preview_camera);
  // Again at the same moment after panning: the keyframe is replaced.
  tab().preview_camera = Camera{{12, 20}, 2 * fit};
  capture_keyframe(*state_);
  EXPECT_EQ(tab().composition->animation.script, "at 3s look 12 20 2\n");
}

TEST_F(RenderPanels, TheSourceIsReplacedFromTheViewAndUndone) {
  open(small_bundle());
  set_workspace(*state_, Workspace::Render);
  ASSERT_TRUE(tab().composition);
  tab().composition->name = "Night";
  tab().composition->look.bloom = 2.5f;
  tab().composition->output.width = 640;
  tab().composition->time = 1.5;
  const cp::Composition before = *tab().composition;

  // The same layout, scope and style: replaced at once, keeping the composition's own parts.
  state_->view->camera.center = {3.0, 4.0};
  replace_with_view(*state_, false);
  EXPECT_FALSE(tab().replace_confirm);
  ASSERT_TRUE(tab().source_undo);
  EXPECT_EQ(tab().composition->name, "Night");
  EXPECT_EQ(tab().composition->look.bloom, 2.5f);
  EXPECT_EQ(tab().composition->output.width, 640u);
  EXPECT_EQ(tab().composition->time, 1.5);
  EXPECT_EQ(tab().composition->camera.center, (std::array<double, 2>{3.0, 4.0}));
  undo_replace(tab());
  EXPECT_TRUE(same_composition(*tab().composition, before));
  EXPECT_FALSE(tab().source_undo);

  // Another style asks first; the answer "Replace" goes through.
  state_->view->style.show_edges = !state_->view->style.show_edges;
  // With false the replacement is not yet confirmed: the call raises the question and leaves the
  // composition as it was. The later call with true carries it out and withdraws the question.
  replace_with_view(*state_, false);
  EXPECT_TRUE(tab().replace_confirm);
  EXPECT_TRUE(same_composition(*tab().composition, before));
  replace_with_view(*state_, true);
  EXPECT_FALSE(tab().replace_confirm);
  EXPECT_EQ(tab().composition->style.show_edges, state_->view->style.show_edges);
  EXPECT_EQ(tab().composition->name, "Night");

  // Recording the current inputs changes the fingerprints, hence the scene key, only.
  tab().composition->fingerprints.clear();
  // Taken after the fingerprints are cleared, so the difference checked below comes from
  // use_current_data and not from the clearing.
  const auto key = scene_key(*tab().composition);
  use_current_data(*state_);
  EXPECT_EQ(tab().composition->fingerprints.count("layout:test"), 1u);
  EXPECT_NE(scene_key(*tab().composition), key);
}

}  // namespace
}  // namespace zorva::workbench::render_tab
