#include "zorva/compose/video.h"

#include <gtest/gtest.h>

#include "compose_fixture.h"
#include "offline_renderer.h"
#include "zorva/base/hash.h"

namespace zorva::compose {
namespace {

using testing::ComposeGpuTest;
namespace fs = std::filesystem;

Composition film(const Composition& base) {
  Composition c = base;
  c.mode = Mode::Video;
  c.output.format = VideoFormat::Frames;
  c.output.fps = 8.0;
  c.animation.duration = 0.75;  // 6 frames
  c.animation.script = "at 0s fit\nat 0.5s look 2 1 1.6 ease linear\nat 0.5s pulses 2";
  c.look.pulse_share = 1.0f;
  return c;
}

TEST(ComposeFilmKey, HashAndWhatEntersIt) {
  // FNV-1a reference values.
  EXPECT_EQ(hash::fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hash::fnv1a_64("foobar"), 0x85944171f73967e8ull);

  Composition c;
  c.name = "n";
  c.dataset_id = "d";
  c.layout = "l";
  const RenderSettings s = settings_for(Quality::Draft, 160, 120);
  Composition copy = c;
  copy.name.clear();
  copy.mode = Mode::Video;
  std::string compact;
  ASSERT_TRUE(write_compact(copy, compact));
  EXPECT_EQ(video::resume_key(c, s),
            hash::hex16(hash::fnv1a_64("1.4.0|" + compact + "|[160, 120]|1|Some(1500000)|16|1048576|300")));

  const std::string key = video::resume_key(c, s);
  for (auto same : std::vector<std::function<void(Composition&)>>{
           [](Composition& x) { x.name = "other"; }, [](Composition& x) { x.time = 3; },
           [](Composition& x) { x.output.destination = "/x"; }, [](Composition& x) { x.output.keep_frames = true; },
           [](Composition& x) { x.output.format = VideoFormat::Frames; }, [](Composition& x) { x.zorva_version = "9"; }}) {
    Composition x = c;
    same(x);
    EXPECT_EQ(video::resume_key(x, s), key);
  }
  for (auto other : std::vector<std::function<void(Composition&)>>{
           [](Composition& x) { x.look.bloom = 1; }, [](Composition& x) { x.camera.zoom = 2; },
           [](Composition& x) { x.output.fps = 24; }, [](Composition& x) { x.animation.duration = 11; },
           [](Composition& x) { x.output.width = 161; }}) {
    Composition x = c;
    other(x);
    EXPECT_NE(video::resume_key(x, s), key);
  }
  EXPECT_NE(video::resume_key(c, settings_for(Quality::Standard, 160, 120)), key);

  // The precision frames were drawn with: half precision keeps the key films had before
  // any was drawn otherwise; single precision is told apart from it.
  RenderSettings full = settings_for(Quality::Standard, 160, 120);
  RenderSettings half = full;
  half.accumulation_bits = 16;
  const std::string stated = "1.4.0|" + compact + "|[160, 120]|2|None|32|1048576|300";
  EXPECT_EQ(video::resume_key(c, half), hash::hex16(hash::fnv1a_64(stated)));
  EXPECT_EQ(video::resume_key(c, full), hash::hex16(hash::fnv1a_64(stated + "|f32")));
}

TEST(ComposeFilmKey, FilmsThatCannotRender) {
  struct Case {
    std::function<void(Composition&)> set;
    const char* error;
  };
  const std::vector<Case> cases = {
      {[](Composition& c) { c.output.format = VideoFormat::H264; }, "H.264 (MP4) needs the macOS video encoder; choose PNG frames"},
      {[](Composition& c) { c.output.format = VideoFormat::ProRes; }, "ProRes 422 HQ (MOV) needs the macOS video encoder; choose PNG frames"},
      {[](Composition& c) { c.animation.duration = 0; }, "a video needs a length and a frame rate"},
      {[](Composition& c) { c.output.fps = -1; }, "a video needs a length and a frame rate"},
      {[](Composition& c) { c.output.fps = 1000; }, "a frame rate of at most 240 is supported"},
      {[](Composition& c) { c.animation.duration = 1e6; }, "a film of at most 24 hours is supported"},
      {[](Composition& c) { c.animation.duration = 80000; c.output.fps = 240; }, "a film of at most 1000000 frames is supported"},
      {[](Composition& c) { c.animation.duration = -5; }, "a video needs a length and a frame rate"},
      {[](Composition& c) { c.animation.duration = 4294967295.0; }, "a film of at most 24 hours is supported"},
      {[](Composition& c) { c.output.width = 0; }, "an output of 0×1080 pixels has nothing to draw"},
  };
  for (const Case& k : cases) {
    Composition c;
    c.output.format = VideoFormat::Frames;
    k.set(c);
    auto r = video::check_film_output(c);
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().text(), k.error);
    // The timing alone decides all but the format, so a composition is refused when it is
    // loaded for what no film of it could be.
    const bool format_case = std::string_view(k.error).ends_with("choose PNG frames");
    EXPECT_EQ(static_cast<bool>(video::check_film_timing(c)), format_case) << k.error;
  }
}

// A film stopped after two frames and started again keeps those frames and ends with the
// same files as a film rendered in one go.
TEST_F(ComposeGpuTest, StoppedFilmResumesToTheSameFrames) {
  testkit::TempDir out("compose-film");
  const Composition c = film(testing::showcase_composition(*show_, 160, 120));
  const PreparedScene scene = prepared(c);
  const RenderSettings s = as_drawn(renderer(), settings_for(Quality::Standard, 160, 120));

  auto whole = video::render_frames(renderer(), scene, c, s, out / "whole", {});
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->frames, 6u);
  EXPECT_EQ(whole->resumed, 0u);
  EXPECT_TRUE(fs::exists(out / "whole.render.json"));

  std::vector<FilmProgress> seen;
  FilmHooks stop;
  stop.cancelled = [&] { return !seen.empty() && seen.back().done >= 2; };
  stop.progress = [&](const FilmProgress& p) { seen.push_back(p); };
  auto first = video::render_frames(renderer(), scene, c, s, out / "part", stop);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ComposeError::Kind::Cancelled);
  EXPECT_FALSE(fs::exists(out / "part.render.json"));
  EXPECT_EQ(video::frames_already_rendered(c, s, out / "part"), 2u);
  EXPECT_EQ(video::frames_already_rendered(c, settings_for(Quality::High, 160, 120), out / "part"), 0u);

  seen.clear();
  FilmHooks watch;
  watch.progress = [&](const FilmProgress& p) { seen.push_back(p); };
  auto second = video::render_frames(renderer(), scene, c, s, out / "part", watch);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->resumed, 2u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().done, 1u);  // frame 0 reused
  EXPECT_TRUE(seen.back().finished);
  EXPECT_EQ(seen.back().done, 6u);
  for (std::uint64_t i = 0; i < 6; ++i) {
    const std::string name = video::frame_name(i);
    EXPECT_EQ(testkit::slurp(out / "whole" / name), testkit::slurp(out / "part" / name)) << name;
  }
  // Frames differ over time: the camera moves and the pulses travel.
  EXPECT_NE(testkit::slurp(out / "whole" / video::frame_name(0)), testkit::slurp(out / "whole" / video::frame_name(5)));

  // A finished film run again renders nothing; a manifest of another film reuses nothing.
  auto third = video::render_frames(renderer(), scene, c, s, out / "part", {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->resumed, 6u);
  EXPECT_EQ(third->render_ms, 0.0);
  EXPECT_FALSE(third->sampled.has_value());
  Composition changed = c;
  changed.look.bloom = 2.0f;
  EXPECT_EQ(video::frames_already_rendered(changed, s, out / "part"), 0u);
  fs::remove(out / "part" / "manifest.json");
  EXPECT_EQ(video::frames_already_rendered(c, s, out / "part"), 0u);
}


// A film is resumed only from frames drawn in the precision it draws in now: frames drawn
// in half precision (by a device that cannot blend single precision, or a build that did not
// use it) are drawn again by a film in single precision, and the other way round. The count
// said before the film agrees with what the film reuses.
TEST_F(ComposeGpuTest, AFilmResumesOnlyFramesOfItsPrecision) {
  OfflineRenderer::Impl& impl = renderer().impl();
  const bool blends = impl.blends_f32;
  const struct {
    const char* name;
    bool first, then;  // whether the device blends single precision, for each run
    std::uint64_t reused;
  } cases[] = {
      {"half, then half", false, false, 6},
      {"half, then single", false, true, 0},
      {"single, then half", true, false, 0},
      {"single, then single", true, true, 6},
  };
  testkit::TempDir out("compose-film-precision");
  const Composition c = film(testing::showcase_composition(*show_, 160, 120));
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Standard, 160, 120);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if ((k.first || k.then) && !blends) continue;  // the device has no pipeline for it
    const fs::path folder = out / k.name;
    impl.blends_f32 = k.first;
    impl.targets.reset();
    ASSERT_TRUE(video::render_frames(renderer(), scene, c, s, folder, {}));
    impl.blends_f32 = k.then;
    impl.targets.reset();
    EXPECT_EQ(as_drawn(renderer(), s).accumulation_bits, k.then ? 32u : 16u);
    EXPECT_EQ(video::frames_already_rendered(c, as_drawn(renderer(), s), folder), k.reused);
    auto again = video::render_frames(renderer(), scene, c, s, folder, {});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->resumed, k.reused);
    EXPECT_EQ(again->renderer.accumulation, k.then ? "f32" : "f16");
  }
  impl.blends_f32 = blends;
  impl.targets.reset();
  // Before a renderer is made, the device tells the same.
  for (const Quality q : {Quality::Draft, Quality::Standard, Quality::Ultra})
    EXPECT_EQ(as_drawn(impl.gpu, settings_for(q, 160, 120)), as_drawn(renderer(), settings_for(q, 160, 120)));
}

// A resumed film trusts only whole PNG frames of its size: frames overwritten, emptied, cut
// short, cut before their end chunk or of another size are drawn again. Starting over (here
// a shorter film) leaves no frame of the old film behind, past the new end or before it.
TEST_F(ComposeGpuTest, ResumeRedrawsDamagedFramesAndStartingOverClearsOldOnes) {
  testkit::TempDir out("compose-film");
  const Composition c = film(testing::showcase_composition(*show_, 160, 120));
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 160, 120);
  ASSERT_TRUE(video::render_frames(renderer(), scene, c, s, out / "film", {}));
  auto frame = [&](std::uint64_t i) { return out / "film" / video::frame_name(i); };
  const std::string good = testkit::slurp(frame(0));
  const std::string last = testkit::slurp(frame(5));

  std::string noise(good.size(), '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(mix64(i));
  const std::string other_size = [&] {
    std::string t = good;
    t[19] = static_cast<char>(t[19] + 1);  // IHDR width 161
    return t;
  }();
  const std::pair<std::uint64_t, std::string> damage[] = {
      {1, noise},                                    // random bytes
      {2, ""},                                       // emptied
      {3, good.substr(0, 8)},                        // only the signature
      {4, good.substr(0, good.size() - 12)},         // the end chunk missing
  };
  for (const auto& [i, bytes] : damage) out.write("film/" + video::frame_name(i), bytes);
  out.write("film/" + video::frame_name(5), other_size);
  EXPECT_EQ(video::frames_already_rendered(c, s, out / "film"), 1u);
  auto again = video::render_frames(renderer(), scene, c, s, out / "film", {});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->resumed, 1u);
  for (std::uint64_t i = 1; i < 6; ++i) EXPECT_EQ(testkit::slurp(frame(i)).substr(0, 24), good.substr(0, 24)) << i;
  EXPECT_EQ(testkit::slurp(frame(5)), last);

  Composition shorter = c;
  shorter.animation.duration = 0.25;  // 2 frames
  out.write("film/notes.txt", "mine");
  out.write("film/frame-12.png.bak", "mine");
  auto over = video::render_frames(renderer(), scene, shorter, s, out / "film", {});
  ASSERT_TRUE(over) << over.error().text();
  EXPECT_EQ(over->resumed, 0u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out / "film")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "frame-12.png.bak", "manifest.json",
                                             "notes.txt"}));
}

// Starting over removes only the frames the earlier film's manifest says it wrote, in
// this writer's names and below its frame count. A folder without a film's manifest, or
// with a manifest of something else, loses none of its files, whatever their names: a
// manifest that is not a film's is replaced only when the caller allows it.
TEST_F(ComposeGpuTest, StartingOverRemovesOnlyTheEarlierFilmsOwnFrames) {
  testkit::TempDir out("compose-film");
  Composition one = film(testing::showcase_composition(*show_, 160, 120));
  one.animation.duration = 0.1;  // 1 frame
  const PreparedScene scene = prepared(one);
  const RenderSettings s = settings_for(Quality::Draft, 160, 120);
  const std::vector<std::string> mine = {"frame-1.png", "frame-0000001.png", "frame-999999.png", "frame-000001.PNG",
                                         "frame-00001.png", "frame-000001.png.bak", "notes.txt"};
  auto names = [&](const fs::path& dir) {
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(dir)) got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    return got;
  };
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), mine.begin(), mine.end());
    std::sort(more.begin(), more.end());
    return more;
  };
  struct Case {
    const char* what;
    std::optional<std::string> manifest;
  };
  const Case cases[] = {
      {"no manifest", std::nullopt},
      {"a manifest of something else", R"({"kind": "app", "frames": 1000000, "pattern": "frame-%06d.png"})"},
      {"a film manifest of another pattern", R"({"kind": "zorva-frames", "frames": 1000000, "pattern": "f%d.png"})"},
      {"not JSON", "frames: 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = out / "film";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& name : mine) out.write("film/" + name, name);
    if (c.manifest) out.write("film/manifest.json", *c.manifest);
    auto r = video::render_frames(renderer(), scene, one, s, dir, {});
    if (c.manifest) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), job::not_written_by_render(dir / "manifest.json").text());
      EXPECT_EQ(names(dir), with({"manifest.json"}));
      EXPECT_EQ(testkit::slurp(dir / "manifest.json"), *c.manifest);
      r = video::render_frames(renderer(), scene, one, s, dir, {}, Replace::Any);
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(names(dir), with({"frame-000000.png", "manifest.json"}));
    for (const auto& name : mine) EXPECT_EQ(testkit::slurp(dir / name), name);
  }

  // Over the 1-frame film a 6-frame one, then a 2-frame one: each removes the frames of
  // the film before (the first none of the user's), and resuming keeps what it finds.
  const fs::path dir = out / "film";
  const Composition six = film(testing::showcase_composition(*show_, 160, 120));
  ASSERT_TRUE(video::render_frames(renderer(), scene, six, s, dir, {}));
  EXPECT_EQ(names(dir), with({"frame-000000.png", "frame-000001.png", "frame-000002.png", "frame-000003.png",
                              "frame-000004.png", "frame-000005.png", "manifest.json"}));
  Composition two = six;
  two.animation.duration = 0.25;
  out.write("film/frame-000006.png", "mine");  // past the end of the earlier film
  ASSERT_TRUE(video::render_frames(renderer(), scene, two, s, dir, {}));
  EXPECT_EQ(names(dir), with({"frame-000000.png", "frame-000001.png", "frame-000006.png", "manifest.json"}));
  EXPECT_EQ(testkit::slurp(dir / "frame-000006.png"), "mine");
  for (const auto& name : mine) EXPECT_EQ(testkit::slurp(dir / name), name);
}

}  // namespace
}  // namespace zorva::compose
