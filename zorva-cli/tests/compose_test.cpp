#include "commands/compose.h"
#include "run.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "cli_test_util.h"
#include "headless_fixture.h"
#include "zorva/compose/job.h"
#include "zorva/compose/video.h"
#include "zorva/core/budget.h"
#include "zorva/render/style/source.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::cli {
namespace {

namespace fs = std::filesystem;

TEST(ComposeOutput, ExtensionAndFormatChooseStillOrFilm) {
  // What is offered is only what this build writes.
  const char* const kNotStillOrFrames =
      "--out must end in .png (a still), or use --format frames for a film (this build has no video encoder)";
  struct Case {
    std::optional<std::string> format;
    const char* out;
    const char* result;  // "still", a film format, or the error
  };
  const std::vector<Case> cases = {
      {std::nullopt, "a.png", "still"},
      {std::nullopt, "a.PNG", "still"},
      {std::nullopt, "a.mp4", "h264"},
      {std::nullopt, "a.M4V", "h264"},
      {std::nullopt, "a.mov", "prores"},
      {std::nullopt, "a.jpeg", kNotStillOrFrames},
      {std::nullopt, "film", kNotStillOrFrames},
      {std::nullopt, ".png", kNotStillOrFrames},
      {"gif", "a.png", "unknown format `gif` (h264, hevc, prores, frames)"},
      {"frames", "a.png", "--format frames writes a film, not a .png"},
      {"frames", "film", "frames"},
      {"frames", "film.frames", "frames"},
      {"prores", "a.mp4", "--format prores writes .mov"},
      {"hevc", "film", "--format hevc writes .mp4"},
      {"h264", "a.mov", "h264"},
  };
  for (const Case& k : cases) {
    auto r = compose_output(k.format, k.out);
    const std::string got = !r ? r.error().text() : r->film ? r->format : std::string("still");
    EXPECT_EQ(got, k.result) << k.out;
  }
}

class ComposeCommand : public testkit::GpuTest {
 protected:
  static void SetUpTestSuite() {
    show_ = new headless::testing::Showcase;
    headless::testing::make_showcase(*show_);
  }
  static void TearDownTestSuite() {
    delete show_;
    show_ = nullptr;
  }
  cmd::Compose base(std::string name, fs::path out) const {
    cmd::Compose c;
    c.dataset = show_->bundle;
    c.name = std::move(name);
    c.out = std::move(out);
    c.canvas = "2550x1820";
    c.width = 160;
    c.height = 120;
    c.quality = "draft";
    return c;
  }
  // A film of three frames (half a second at 6 fps) into the folder `out`.
  cmd::Compose three_frames(std::string name, fs::path out) const {
    cmd::Compose c = base(std::move(name), std::move(out));
    c.format = "frames";
    c.duration = 0.5;
    c.fps = 6.0;
    return c;
  }
  static compose::Composition saved(const std::string& name) {
    auto c = compose::job::load_composition(*show_->ds, name);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : compose::Composition{};
  }
  static inline headless::testing::Showcase* show_ = nullptr;
};

TEST_F(ComposeCommand, StillFromTheViewWithPresetAndLook) {
  testkit::TempDir out("compose-cli");
  const fs::path look = out.write("look.json", R"({"bloom": 2, "preset": "mine"})");
  cmd::Compose c = base("hero", out / "hero.png");
  c.preset = "luminous";
  c.look = look;
  c.time = "0:01";
  auto r = run_command(c);
  testkit::pin_driver_libraries();
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_TRUE(fs::exists(out / "hero.png"));
  EXPECT_TRUE(fs::exists(out / "hero.render.json"));
  compose::Composition s = saved("hero");
  compose::Look want;
  want.preset = "mine";
  want.bloom = 2.0f;
  EXPECT_TRUE(s.look == want);  // the look file replaces the preset's look whole
  EXPECT_EQ(s.time, 1.0);
  EXPECT_EQ(s.layout, "default");
  EXPECT_EQ(s.seed, 1u);
  EXPECT_EQ(s.fingerprints.size(), 1u);  // the layout; the default view maps nothing

  // Again without options: the saved composition, its look kept.
  cmd::Compose again = base("hero", out / "again.png");
  ASSERT_TRUE(run_command(again));
  EXPECT_TRUE(saved("hero").look == want);
}

TEST_F(ComposeCommand, FramesResume) {
  testkit::TempDir out("compose-cli");
  cmd::Compose c = three_frames("film", out / "film");
  ASSERT_TRUE(run_command(c));
  testkit::pin_driver_libraries();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(out / "film" / fmt::format("frame-{:06}.png", i)));
  EXPECT_NE(testkit::slurp(out / "film.render.json").find("\"resumed\": 0,"), std::string::npos);
  fs::remove(out / "film" / "frame-000001.png");
  ASSERT_TRUE(run_command(c));
  EXPECT_NE(testkit::slurp(out / "film.render.json").find("\"resumed\": 2,"), std::string::npos);
  EXPECT_EQ(saved("film").output.format, compose::VideoFormat::Frames);
}

TEST_F(ComposeCommand, RefusalsLeaveTheBundleAlone) {
  testkit::TempDir out("compose-cli");
  struct Case {
    std::function<void(cmd::Compose&)> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](cmd::Compose& c) { c.preset = "Ink"; }, "unknown preset `Ink` (ink, soft-glow, luminous)"},
      {[](cmd::Compose& c) { c.out = "x.mp4"; }, "H.264 (MP4) needs the macOS video encoder; choose PNG frames"},
      {[](cmd::Compose& c) { c.format = "frames"; c.out = "f"; c.duration = 0.0; },
       "--duration must be a finite number of seconds above 0 and at most 86400, not 0"},
      {[](cmd::Compose& c) { c.time = "-1"; }, "`-1` is not a time (e.g. 6s)"},
      {[](cmd::Compose& c) { c.quality = "best"; }, "unknown quality `best` (draft, standard, high, ultra)"},
      {[](cmd::Compose& c) { c.mode = "film"; }, "unknown mode `film` (image, video)"},
      {[](cmd::Compose& c) { c.canvas = "1920X1080"; }, "--canvas takes WxH, e.g. 2550x1820"},
      {[](cmd::Compose& c) { c.canvas = "1920x1080x5"; }, "--canvas `1920x1080x5`: invalid float literal"},
      {[](cmd::Compose& c) { c.canvas = "x1080"; }, "--canvas `x1080`: cannot parse float from empty string"},
      {[](cmd::Compose& c) { c.canvas = "1920x"; }, "--canvas `1920x`: cannot parse float from empty string"},
      {[](cmd::Compose& c) { c.canvas = "0x1080"; }, "--canvas sides must be above 0 and at most 1000000, not 0"},
      {[](cmd::Compose& c) { c.width = 100000; c.height = 100000; },
       "the image of 100000×100000 pixels is too large: an image must have fewer than 1073741824 pixels"},
      {[](cmd::Compose& c) { c.name = "a/b"; }, "`a/b` is not a valid name"},
  };
  for (const Case& k : cases) {
    cmd::Compose c = base("refused", out / "r.png");
    k.set(c);
    auto r = run_command(c);
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().text(), k.error);
    EXPECT_FALSE(fs::exists(show_->bundle / "renders" / "refused.json")) << k.error;
    EXPECT_FALSE(fs::exists(out / "r.png"));
  }
}

// A saved composition is not framed again, yet a malformed canvas is still refused before
// any work rather than ignored.
TEST_F(ComposeCommand, MalformedCanvasIsRefusedForASavedComposition) {
  testkit::TempDir out("compose-cli");
  ASSERT_TRUE(run_command(base("kept", out / "k.png")));
  testkit::pin_driver_libraries();
  const fs::path file = show_->bundle / "renders" / "kept.json";
  const std::string before = testkit::slurp(file);
  fs::remove(out / "k.png");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1920X1080", "--canvas takes WxH, e.g. 2550x1820"},
      {"1920x1080x5", "--canvas `1920x1080x5`: invalid float literal"},
      {"x1080", "--canvas `x1080`: cannot parse float from empty string"},
  };
  for (const auto& [canvas, error] : cases) {
    cmd::Compose c = base("kept", out / "k.png");
    c.canvas = canvas;
    auto r = run_command(c);
    ASSERT_FALSE(r) << canvas;
    EXPECT_EQ(r.error().text(), error);
    EXPECT_EQ(testkit::slurp(file), before) << canvas;
    EXPECT_FALSE(fs::exists(out / "k.png")) << canvas;
  }
}

// The parser takes every value of the options' types (any float, any 32-bit count) and the
// run checks them before any work, naming the option, for a still as for a film; a negative
// value goes after an equals sign: usage errors end with status 2, the run's refusals with
// status 1.
TEST_F(ComposeCommand, EdgeValuesReachTheRunThatChecksThem) {
  testkit::TempDir out("compose-cli");
  const std::string film = (out / "film").string(), still = (out / "s.png").string();
  const auto length = [](std::string_view v) {
    return fmt::format("--duration must be a finite number of seconds above 0 and at most 86400, not {}", v);
  };
  const auto rate = [](std::string_view v) {
    return fmt::format("--fps must be a finite number of frames per second above 0 and at most 240, not {}", v);
  };
  struct Case {
    std::vector<std::string> options;
    bool to_film;
    int status;
    std::string text;  // the run's error, or the start of the usage error
  };
  const std::vector<Case> cases = {
      {{"--duration", "0"}, true, 1, length("0")},
      {{"--fps", "0"}, true, 1, rate("0")},
      {{"--duration=-1"}, true, 1, length("-1")},
      {{"--fps=-29.97"}, true, 1, rate("-29.97")},
      {{"--duration", "inf"}, true, 1, length("inf")},
      {{"--duration=-inf"}, true, 1, length("-inf")},
      {{"--fps", "NaN"}, true, 1, rate("NaN")},
      {{"--duration=-0.5", "--fps", "6"}, true, 1, length("-0.5")},
      {{"--duration", "86400.5"}, true, 1, length("86400.5")},
      {{"--fps", "240.5"}, true, 1, rate("240.5")},
      {{"--duration", "1e300"}, true, 1, length("1e300")},
      {{"--duration", "nan"}, false, 1, length("NaN")},
      {{"--fps", "0"}, false, 1, rate("0")},
      {{"--height", "0"}, true, 1, "--height must be at least 1 pixel, not 0"},
      {{"--time", "-1"}, false, 2, "error: a value is required for '--time <TIME>' but none was supplied"},
      {{"--time=-1"}, false, 1, "`-1` is not a time (e.g. 6s)"},
      {{"--width", "4294967295"}, false, 1,
       "the image of 4294967295×120 pixels is too large: an image must have fewer than 1073741824 pixels"},
      {{"--width", "4294967296"}, false, 2,
       "error: invalid value '4294967296' for '--width <WIDTH>': 4294967296 is not in 0..=4294967295"},
      {{"--height=-1"}, false, 2, "error: invalid value '-1' for '--height <HEIGHT>': -1 is not in 0..=4294967295"},
      {{"--duration", "12s"}, true, 2, "error: invalid value '12s' for '--duration <DURATION>': invalid float literal"},
      {{"--fps", "--duration", "1"}, true, 2, "error: a value is required for '--fps <FPS>' but none was supplied"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"compose", show_->bundle.string(), "edge", "--out", k.to_film ? film : still,
                                     "--width", "160", "--height", "120", "--quality", "draft"};
    // The size options of a case replace the ones above.
    for (const std::string& o : k.options) {
      const std::string name = o.substr(0, o.find('='));
      const auto at = std::find(args.begin(), args.end(), name);
      if ((name == "--width" || name == "--height") && at != args.end()) args.erase(at, at + 2);
    }
    if (k.to_film) args.insert(args.end(), {"--format", "frames"});
    args.insert(args.end(), k.options.begin(), k.options.end());
    std::string shown;
    for (const std::string& o : k.options) shown += o + " ";
    SCOPED_TRACE(shown);
    const Decision d = testing::decide_args(args);
    if (k.status == 2) {
      EXPECT_FALSE(d.command);
      EXPECT_EQ(d.exit_code, 2);
      EXPECT_EQ(d.text.rfind(k.text, 0), 0u) << d.text;
      continue;
    }
    ASSERT_TRUE(d.command) << d.text;
    auto r = run_command(std::get<cmd::Compose>(*d.command));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), k.text);
  }
  // Zero passes the parser as a size; the run refuses it by its option.
  const Decision zero = testing::decide_args({"compose", show_->bundle.string(), "edge", "--out", still, "--width", "0"});
  ASSERT_TRUE(zero.command) << zero.text;
  EXPECT_EQ(std::get<cmd::Compose>(*zero.command).width, 0u);
  auto r = run_command(std::get<cmd::Compose>(*zero.command));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "--width must be at least 1 pixel, not 0");
}

// A run that fails after its progress line was drawn ends that line first: the error starts
// a line of its own instead of trailing "frame 3 of 6" or "rendering 100%".
TEST_F(ComposeCommand, AFailureEndsTheProgressLineBeforeTheError) {
  testkit::TempDir out("compose-cli");
  cmd::Compose film = base("broken-film", out / "film");
  film.format = "frames";
  film.duration = 1.0;
  film.fps = 6.0;
  // A finished film whose third frame is gone, with a folder where that frame is put
  // together: the resumed run draws it again and cannot write it (a folder at a frame's own
  // name is refused before any work).
  ASSERT_TRUE(run_command(film));
  fs::remove(out / "film" / "frame-000002.png");
  fs::create_directories(out / "film" / "frame-000002.png.partial" / "kept");
  // A still whose report cannot be written once the image is: a folder where its report
  // is put together (a folder at the image or the report is refused before any work).
  cmd::Compose still = base("broken-still", out / "s.png");
  fs::create_directories(out / ".s.render.json.partial" / "kept");
  for (const cmd::Compose& c : {film, still}) {
    SCOPED_TRACE(c.out.string());
    ::testing::internal::CaptureStderr();
    const auto r = run_command(c);
    EXPECT_EQ(report_result(r), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::size_t progress = err.find(c.format ? "\rframe " : "\rrendering ");
    const std::size_t error = err.find("Error: ");
    ASSERT_NE(progress, std::string::npos) << err;
    ASSERT_NE(error, std::string::npos) << err;
    EXPECT_LT(progress, error) << err;
    EXPECT_EQ(err[error - 1], '\n') << err;
  }
}

// The closing line starts with a carriage return over the last progress line, not on a
// line of its own below it.
TEST_F(ComposeCommand, TheSummaryLineOverwritesTheLastProgressLine) {
  testkit::TempDir out("compose-cli");
  cmd::Compose still = base("summary-still", out / "s.png");
  cmd::Compose film = base("summary-film", out / "film");
  film.format = "frames";
  film.duration = 0.5;
  film.fps = 6.0;
  for (const auto& [c, last_progress] : {std::pair{still, std::string("\rrendering 100%")},
                                         std::pair{film, std::string("\rframe     3 of 3   ")}}) {
    SCOPED_TRACE(c.out.string());
    ::testing::internal::CaptureStderr();
    const auto r = run_command(c);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().report();
    const std::size_t summary = err.find("\rwrote " + c.out.string() + " (");
    ASSERT_NE(summary, std::string::npos) << err;
    EXPECT_EQ(err.substr(summary - last_progress.size(), last_progress.size()), last_progress) << err;
    EXPECT_EQ(err.back(), '\n');
  }
}

// What no render wrote at the names a still or a film writes is the user's: the run is
// refused, naming the first such file, before the composition is saved or anything drawn;
// --force renders over it.
TEST_F(ComposeCommand, FilesNoRenderWroteAreKeptUnlessForced) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    const char* out;
    bool film;
    const char* refused;
  };
  const Case cases[] = {
      {"mine", {{"mine/frame-000000.png", "holiday"}, {"mine/manifest.json", R"({"my":"project"})"}}, "mine", true,
       "mine/manifest.json"},
      {"mine-frames", {{"mine/frame-000001.png", "holiday"}}, "mine", true, "mine/frame-000001.png"},
      {"user", {{"user.render.json", "my notes"}}, "user.png", false, "user.render.json"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::TempDir out("compose-cli");
    for (const auto& [rel, text] : k.files) {
      fs::create_directories((out / rel).parent_path());
      out.write(rel, text);
    }
    cmd::Compose c = base(k.name, out / k.out);
    if (k.film) {
      c.format = "frames";
      c.duration = 0.25;
      c.fps = 8.0;
    }
    auto r = run_command(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), (out / k.refused).string() +
                                    " exists and no earlier render wrote it; move it away or choose another output "
                                    "(--force replaces it)");
    EXPECT_FALSE(fs::exists(show_->bundle / "renders" / (std::string(k.name) + ".json")));
    for (const auto& [rel, text] : k.files) EXPECT_EQ(testkit::slurp(out / rel), text) << rel;
    EXPECT_FALSE(fs::exists(out / "user.png"));

    c.force = true;
    auto forced = run_command(c);
    ASSERT_TRUE(forced) << forced.error().report();
    EXPECT_NE(testkit::slurp(out / k.refused), k.files.back().second);
    c.force = false;
    auto again = run_command(c);
    EXPECT_TRUE(again) << "the render's own files are replaced without --force: " << again.error().report();
  }
}

// A composition file copied under another name keeps its old name inside: the run saves it
// where it was found, never over the one it was copied from; and a damaged copy (a property
// path that names no property, a size no GPU tile plan holds) is refused before anything is
// saved.
TEST_F(ComposeCommand, ACopyIsSavedUnderTheNameGivenAndOnlyOnceChecked) {
  testkit::TempDir out("compose-cli");
  ASSERT_TRUE(run_command(base("original", out / "o.png")));
  const fs::path renders = show_->bundle / "renders";
  const std::string original = testkit::slurp(renders / "original.json");
  fs::copy_file(renders / "original.json", renders / "copy.json");
  cmd::Compose c = base("copy", out / "c.png");
  c.preset = "ink";
  auto r = run_command(c);
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(testkit::slurp(renders / "original.json"), original);
  const compose::Composition copy = saved("copy");
  EXPECT_EQ(copy.name, "copy");
  EXPECT_FALSE(copy.look == saved("original").look);

  compose::Composition damaged = saved("original");
  damaged.style.color.source = render::style::Source::property("../../x");
  damaged.output.width = 32768;
  damaged.output.height = 20000;
  std::string text;
  ASSERT_TRUE(compose::write_pretty(damaged, text));
  out.write("damaged.json", text);
  fs::copy_file(out / "damaged.json", renders / "damaged.json");
  cmd::Compose d = base("damaged", out / "d.png");
  d.width.reset();
  d.height.reset();
  d.quality.reset();
  auto refused = run_command(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(testkit::slurp(renders / "original.json"), original);
  EXPECT_EQ(testkit::slurp(renders / "damaged.json"), text);
  EXPECT_FALSE(fs::exists(out / "d.png"));
}

// The composition file is written under the bundle's writer lock: held elsewhere, the run is
// refused with the holder named and neither saves nor renders.
TEST_F(ComposeCommand, AnotherWriterOfTheBundleRefusesTheRun) {
  testkit::TempDir out("compose-cli");
  auto held = store::dataset::acquire_writer_lock(show_->bundle, "Zorva (desktop app)");
  ASSERT_TRUE(held) << held.error().text();
  auto r = run_command(base("locked", out / "l.png"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("WRITER_BUSY: Zorva (desktop app) (pid {}) is writing to {}; close it there or "
                                          "wait for it to finish",
                                          ::getpid(), show_->bundle.string()));
  EXPECT_FALSE(fs::exists(show_->bundle / "renders" / "locked.json"));
  EXPECT_FALSE(fs::exists(out / "l.png"));
  held->release();
  auto after = run_command(base("locked", out / "l.png"));
  ASSERT_TRUE(after) << after.error().report();
  EXPECT_TRUE(fs::exists(show_->bundle / "renders" / "locked.json"));
  EXPECT_TRUE(store::dataset::acquire_writer_lock(show_->bundle, "test")) << "the run gave the lock back";
}

// A run refused for its name or for a film another run is writing into its folder changes
// nothing: the composition saved under that name stays as it was (or absent), and a bad
// name is refused before the scene is read.
TEST_F(ComposeCommand, ARefusedRunLeavesTheSavedCompositionAsItWas) {
  testkit::TempDir out("compose-cli");
  const fs::path renders = show_->bundle / "renders";
  cmd::Compose first = three_frames("held-film", out / "f5");
  ASSERT_TRUE(run_command(first));
  testkit::pin_driver_libraries();
  const std::string before = testkit::slurp(renders / "held-film.json");
  // Another run writes the folder meanwhile.
  auto folder = compose::video::check_film_folder(out / "f5");
  ASSERT_TRUE(folder) << folder.error().text();
  auto held = compose::video::hold_film(*folder, "the first film");
  ASSERT_TRUE(held) << held.error().text();
  const std::string busy = fmt::format(
      "writer busy: the first film (pid {}) is writing to {}; close it there or wait for it to finish", ::getpid(),
      (out / "f5").string());

  struct Case {
    std::string name;
    std::string error;
  };
  const std::string long_name(255, 'n');
  const std::vector<Case> cases = {
      {"held-film", busy},
      {"new-film", busy},
      {"../../escape", "`../../escape` is not a valid name"},
      {long_name, fmt::format("`{}` is not a valid name", long_name)},
      {"a/b", "`a/b` is not a valid name"},
      {"", "`` is not a valid name"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cmd::Compose c = first;
    c.name = k.name;
    c.fps = 24.0;
    ::testing::internal::CaptureStderr();
    auto r = run_command(c);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), k.error);
    EXPECT_EQ(err.find("layout"), std::string::npos) << err;
    EXPECT_EQ(testkit::slurp(renders / "held-film.json"), before);
    if (k.name != "held-film") {
      std::error_code ec;  // a name too long for a file is not there either
      EXPECT_FALSE(fs::exists(renders / (k.name + ".json"), ec));
    }
  }
}

// A glow of 400 pixels on a 4000-pixel ultra still needs render targets of tens of
// gigabytes: refused before any tile is drawn or anything saved, saying what to lower.
TEST_F(ComposeCommand, AnOverLargeGlowIsRefusedBeforeAnyTile) {
  if (budget::available_memory().value_or(0) > (std::uint64_t{20} << 30)) {
    GTEST_SKIP() << "this machine has the memory for the render";
  }
  testkit::TempDir out("compose-cli");
  cmd::Compose c = base("glow", out / "glow.png");
  c.look = out.write("glow.json", R"({"glow_radius": 400, "bloom": 1})");
  c.quality = "ultra";
  c.width = 4000;
  c.height = 4000;
  auto r = run_command(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(r.error().text(),
                               std::regex("admission refused: the render needs [0-9.]+ GiB; [0-9.]+ of [0-9.]+ GiB already "
                                          "reserved; lower the quality, the size or the glow radius")))
      << r.error().text();
  EXPECT_FALSE(fs::exists(show_->bundle / "renders" / "glow.json"));
  EXPECT_FALSE(fs::exists(out / "glow.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1) << "no partial image";
}

}  // namespace
}  // namespace zorva::cli
