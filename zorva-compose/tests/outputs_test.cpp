// What stills and films may replace at the names they write, and the partial files they
// write before a name is theirs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <optional>

#include <fmt/core.h>
#include <map>

#include "compose_fixture.h"
#include "zorva/compose/still.h"
#include "zorva/compose/video.h"
#include "zorva/store/output.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/private_mounts.h"

namespace zorva::compose {
namespace {

using testing::ComposeGpuTest;
namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> got;
  for (const auto& e : fs::directory_iterator(dir)) got.push_back(e.path().filename().string());
  std::sort(got.begin(), got.end());
  return got;
}

// Every file below `dir` (links as "-> target") with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      got[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      got[rel] = testkit::slurp(e.path());
  }
  return got;
}

// Writes `text` to `p`, making its folder.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

Composition two_frames(const Composition& base) {
  Composition c = base;
  c.mode = Mode::Video;
  c.output.format = VideoFormat::Frames;
  c.output.fps = 8.0;
  c.animation.duration = 0.25;
  return c;
}

// A film refuses to replace what no earlier film wrote at its names, naming the first such
// file in the order it writes them, and leaves everything as it was; with Replace::Any it
// renders over them. Files of other names, and a film's or a still's own files, never stop it.
TEST_F(ComposeGpuTest, AFilmKeepsWhatNoEarlierFilmWrote) {
  const Composition film = two_frames(testing::showcase_composition(*show_, 64, 48));
  const PreparedScene scene = prepared(film);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  struct Case {
    const char* what;
    std::function<void(testkit::TempDir&)> set;
    const char* refused;  // relative to the temporary folder; null: the film renders
    std::vector<std::string> kept = {};  // files that stay as they were, whatever the run
  };
  const auto earlier_film = [&](double duration) {
    return [&, duration](testkit::TempDir& out) {
      Composition c = film;
      c.animation.duration = duration;
      ASSERT_TRUE(video::render_frames(renderer(), scene, c, s, out / "film", {}));
    };
  };
  const Case cases[] = {
      {"the user's manifest and frame",
       [](testkit::TempDir& out) {
         put(out / "film/frame-000000.png", "holiday");
         put(out / "film/manifest.json", R"({"my":"project"})");
       },
       "film/manifest.json"},
      {"a manifest of another film pattern",
       [](testkit::TempDir& out) {
         put(out / "film/manifest.json", R"({"kind": "zorva-frames", "frames": 9, "pattern": "f%d.png"})");
       },
       "film/manifest.json"},
      {"a frame in a folder without a manifest", [](testkit::TempDir& out) { put(out / "film/frame-000001.png", "mine"); },
       "film/frame-000001.png"},
      {"a link at a frame name",
       [](testkit::TempDir& out) {
         put(out / "victim", "precious");
         fs::create_directories(out / "film");
         fs::create_symlink(out / "victim", out / "film" / "frame-000000.png");
       },
       "film/frame-000000.png", {"victim"}},
      {"a frame past the earlier film's end",
       [&](testkit::TempDir& out) {
         earlier_film(0.1)(out);  // one frame
         put(out / "film/frame-000001.png", "mine");
       },
       "film/frame-000001.png"},
      {"the user's report beside the folder", [](testkit::TempDir& out) { put(out / "film.render.json", "notes"); },
       "film.render.json"},
      {"files of other names",
       [](testkit::TempDir& out) {
         put(out / "film/frame-1.png", "mine");
         put(out / "film/frame-000002.png", "mine");  // past this film's end
         put(out / "film/notes.txt", "mine");
       },
       nullptr, {"film/frame-1.png", "film/frame-000002.png", "film/notes.txt"}},
      {"an earlier film of other settings", earlier_film(0.75), nullptr},
      {"an earlier still's report under the film's report name",
       [&](testkit::TempDir& out) {
         ASSERT_TRUE(job::render_image(renderer(), scene, film, 0.0, s, out / "film.png", {}));
       },
       nullptr, {"film.png"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::TempDir out("compose-outputs");
    k.set(out);
    const auto before = contents(out.path());
    auto r = video::render_frames(renderer(), scene, film, s, out / "film", {});
    if (k.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), (out / k.refused).string() +
                                      " exists and no earlier render wrote it; move it away or choose another output");
      EXPECT_EQ(contents(out.path()), before);
      EXPECT_FALSE(video::check_film_outputs(film, out / "film", Replace::Own));
      r = video::render_frames(renderer(), scene, film, s, out / "film", {}, Replace::Any);
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(video::check_film_outputs(film, out / "film", Replace::Own)) << "the folder is the film's now";
    const auto after = contents(out.path());
    for (const std::string& name : k.kept) EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
}

// A frame's name that holds something no file replaces (a folder, a named pipe) stops the
// film before its first frame, whatever it may replace otherwise.
TEST_F(ComposeGpuTest, AFrameNameThatHoldsNoFileStopsTheFilmFirst) {
  const Composition film = two_frames(testing::showcase_composition(*show_, 64, 48));
  const PreparedScene scene = prepared(film);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* is;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "is a folder where the render writes a file"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is a named pipe, where the render cannot be written"},
  };
  for (const Case& k : cases) {
    for (const Replace replace : {Replace::Own, Replace::Any}) {
      SCOPED_TRACE(k.what);
      testkit::TempDir out("compose-outputs");
      fs::create_directories(out / "film");
      const fs::path frame = out / "film/frame-000001.png";
      k.make(frame);
      const auto before = contents(out.path());
      auto r = video::render_frames(renderer(), scene, film, s, out / "film", {}, replace);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text().rfind(frame.string() + " " + k.is + "; move it away or give another ", 0), 0u)
          << r.error().text();
      EXPECT_FALSE(fs::exists(out / "film/frame-000000.png")) << "refused before the first frame";
      EXPECT_EQ(contents(out.path()), before);
    }
  }
}

// A still's image is the file its caller names; the report beside it replaces only a
// report a render wrote.
TEST_F(ComposeGpuTest, AStillKeepsAReportNoRenderWrote) {
  const Composition c = testing::showcase_composition(*show_, 64, 48);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  testkit::TempDir made("compose-outputs");
  ASSERT_TRUE(job::render_image(renderer(), scene, c, 0.0, s, made / "made.png", {}));
  const std::string real = testkit::slurp(made / "made.render.json");
  std::string stripped = real;
  stripped.replace(stripped.find("\"renderer\""), std::string("\"renderer\"").size(), "\"painter\"");

  struct Case {
    const char* what;
    std::function<void(const fs::path& report)> set;
    bool refused;
  };
  const Case cases[] = {
      {"a report a render wrote", [&](const fs::path& p) { put(p, real); }, false},
      {"the user's notes", [](const fs::path& p) { put(p, "my notes"); }, true},
      {"a JSON object of another record", [](const fs::path& p) { put(p, R"({"output": "x.png"})"); },
       true},
      {"a report without its renderer", [&](const fs::path& p) { put(p, stripped); }, true},
      {"a link to a report a render wrote",
       [&](const fs::path& p) { fs::create_symlink(made / "made.render.json", p); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::TempDir out("compose-outputs");
    const fs::path png = out / "user.png", report = out / "user.render.json";
    k.set(report);
    EXPECT_EQ(job::written_by_render(report), !k.refused);
    const auto before = contents(out.path());
    auto r = job::render_image(renderer(), scene, c, 0.0, s, png, {});
    if (k.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(),
                report.string() + " exists and no earlier render wrote it; move it away or choose another output");
      EXPECT_EQ(contents(out.path()), before) << "nothing drawn, nothing replaced";
      r = job::render_image(renderer(), scene, c, 0.0, s, png, {}, Replace::Any);
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::is_symlink(report));
    EXPECT_EQ(testkit::slurp(report), json::to_pretty(*r));
    EXPECT_TRUE(job::written_by_render(report));
  }
  EXPECT_EQ(testkit::slurp(made / "made.render.json"), real) << "a link is replaced, never written through";
}

// What a still or a film would replace is judged before the memory it needs: in a memory
// group far below what a still and a film at 1920×1080 need, each is refused by the file it
// would replace, and nothing is drawn.
TEST_F(ComposeGpuTest, WhatARenderWouldReplaceIsJudgedBeforeItsMemory) {
  std::string skip;
  if (!testkit::in_child_in_memory_cgroup(std::uint64_t{768} << 20, skip)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  const Composition c = testing::showcase_composition(*show_, 1920, 1080);
  const Composition film = two_frames(c);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Standard, 1920, 1080);
  ASSERT_FALSE(job::admit_render(renderer(), scene, c, s, 0.0)) << "the group leaves room for the still";
  testkit::TempDir out("compose-outputs");
  put(out / "still.render.json", "my notes");
  put(out / "film/manifest.json", R"({"my":"project"})");
  const auto before = contents(out.path());
  const auto still = job::render_image(renderer(), scene, c, 0.0, s, out / "still.png", {});
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().text(), (out / "still.render.json").string() +
                                      " exists and no earlier render wrote it; move it away or choose another output");
  const auto frames = video::render_frames(renderer(), scene, film, s, out / "film", {});
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error().text(), (out / "film/manifest.json").string() +
                                       " exists and no earlier render wrote it; move it away or choose another output");
  EXPECT_EQ(contents(out.path()), before);
}

// A still whose commit is refused at its end (its job was cancelled by then) puts nothing in
// place and leaves no partial file; a film so refused keeps its frames for a later run to
// resume and writes no report.
TEST_F(ComposeGpuTest, ARenderRefusedItsCommitPutsNothingInPlace) {
  const Composition c = testing::showcase_composition(*show_, 64, 48);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  testkit::TempDir out("compose-outputs");
  int asked = 0;
  RenderHooks refuse;
  refuse.commit = [&] {
    ++asked;
    return false;
  };
  auto still = job::render_image(renderer(), scene, c, 0.0, s, out / "picture.png", refuse);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().kind(), ComposeError::Kind::Cancelled);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(names(out.path()), std::vector<std::string>{});

  FilmHooks refuse_film;
  refuse_film.commit = [&] {
    ++asked;
    return false;
  };
  auto film = video::render_frames(renderer(), scene, two_frames(c), s, out / "film", refuse_film);
  ASSERT_FALSE(film);
  EXPECT_EQ(film.error().kind(), ComposeError::Kind::Cancelled);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(names(out.path()), std::vector<std::string>{"film"});
  EXPECT_EQ(names(out / "film"), (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "manifest.json"}));
}

// Images, frames, manifests and reports are written under fixed partial names beside them,
// hidden where the name is the caller's: what a killed run left there is taken over (a link
// replaced, never followed) and nothing stays once the files are in place. Starting over, a
// film also removes what a killed run left of the earlier film's own frames.
TEST_F(ComposeGpuTest, PartialFilesHaveFixedNamesAndWhatAKilledRunLeftIsTakenOver) {
  const Composition c = testing::showcase_composition(*show_, 64, 48);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  testkit::TempDir out("compose-outputs");
  put(out / "victim", "precious");
  const auto leave = [&](const fs::path& partial) {
    fs::create_directories(partial.parent_path());
    fs::create_symlink(out / "victim", partial);
  };

  leave(out / ".picture.png.partial");
  leave(out / ".picture.render.json.partial");
  std::vector<std::string> while_drawn;
  RenderHooks watch;
  watch.progress = [&](float) {
    if (while_drawn.empty()) while_drawn = names(out.path());
  };
  ASSERT_TRUE(job::render_image(renderer(), scene, c, 0.0, s, out / "picture.png", watch));
  EXPECT_EQ(while_drawn, (std::vector<std::string>{".picture.png.partial", ".picture.render.json.partial", "victim"}));
  EXPECT_EQ(names(out.path()), (std::vector<std::string>{"picture.png", "picture.render.json", "victim"}));

  const Composition film = two_frames(c);
  leave(out / "film" / ".manifest.json.partial");
  leave(out / "film" / "frame-000001.png.partial");
  leave(out / ".film.render.json.partial");
  ASSERT_TRUE(video::render_frames(renderer(), scene, film, s, out / "film", {}));
  EXPECT_EQ(names(out / "film"), (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "manifest.json"}));
  EXPECT_EQ(names(out.path()),
            (std::vector<std::string>{"film", "film.render.json", "picture.png", "picture.render.json", "victim"}));
  EXPECT_EQ(testkit::slurp(out / "victim"), "precious");

  // A longer film killed while writing frame 3, then a film of other settings.
  Composition longer = film;
  longer.animation.duration = 0.75;  // 6 frames
  ASSERT_TRUE(video::render_frames(renderer(), scene, longer, s, out / "film", {}));
  put(out / "film/frame-000003.png.partial", "half a frame");
  put(out / "film/frame-000006.png.partial", "mine");  // past that film's end
  ASSERT_TRUE(video::render_frames(renderer(), scene, film, s, out / "film", {}));
  EXPECT_EQ(names(out / "film"), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                            "frame-000006.png.partial", "manifest.json"}));
}

// What a still or a film writes lands in the folder its output check held, even when that
// folder is swapped for a link into a bundle after the check, before the render or while it
// draws: the bundle gains nothing and still verifies.
TEST_F(ComposeGpuTest, WhatARenderWritesLandsInTheFolderItsCheckHeld) {
  const Composition c = testing::showcase_composition(*show_, 64, 48);
  const Composition film = two_frames(c);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  enum class When { BeforeTheRender, WhileItDraws };
  struct Case {
    const char* what;
    bool film;
    When when;
    std::vector<std::string> written;  // in the folder the check held
  };
  const std::vector<std::string> still_files{"x.png", "x.render.json"};
  const std::vector<std::string> film_files{"film", "film.render.json"};
  const Case cases[] = {
      {"a still, swapped before it renders", false, When::BeforeTheRender, still_files},
      {"a still, swapped while it draws", false, When::WhileItDraws, still_files},
      {"a film, swapped before it renders", true, When::BeforeTheRender, film_files},
      {"a film, swapped after its first frame", true, When::WhileItDraws, film_files},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::TempDir out("compose-swap");
    auto other = testkit::build_graph(out / "other.zorva", testkit::plain(3, true, {{0, 1}, {1, 2}}));
    ASSERT_TRUE(other);
    fs::create_directories(out / "other.zorva" / "views");
    fs::create_directories(out / "outdir");
    bool swapped = false;
    const auto swap = [&] {
      if (swapped) return;
      swapped = true;
      fs::rename(out / "outdir", out / "outdir.bak");
      fs::create_directory_symlink(out / "other.zorva" / "views", out / "outdir");
    };
    const fs::path target = out / "outdir" / (k.film ? "film" : "x.png");
    auto checked = store::output::check(k.film ? video::film_request(target) : job::still_request(target));
    ASSERT_TRUE(checked) << checked.error().text("render");
    if (k.when == When::BeforeTheRender) swap();
    if (k.film) {
      FilmHooks hooks;
      hooks.progress = [&](const FilmProgress& p) {
        if (p.done >= 1) swap();
      };
      auto r = video::render_frames(renderer(), scene, film, s, *checked, hooks);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(names(out / "outdir.bak" / "film"),
                (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "manifest.json"}));
    } else {
      RenderHooks hooks;
      hooks.progress = [&](float) { swap(); };
      auto r = job::render_image(renderer(), scene, c, 0.0, s, checked->place(), hooks);
      ASSERT_TRUE(r) << r.error().text();
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(names(out / "outdir.bak"), k.written);
    EXPECT_TRUE(names(out / "other.zorva" / "views").empty());
    auto reopened = store::dataset::open(out / "other.zorva");
    ASSERT_TRUE(reopened) << reopened.error().text();
    auto verified = store::dataset::verify(*reopened);
    EXPECT_TRUE(verified) << verified.error().text();
  }
}

// A film's lock goes beside its folder; refused there (the folder above made read-only after
// the check passed: a volume remounted so as root, its mode as anyone else), the refusal
// names the lock beside the folder as the user named it, through a link and with a closing
// slash too, never by the descriptor the check holds the folder by.
TEST(ComposeFilmLock, ARefusedLockIsNamedBesideTheFolderAsGiven) {
  testkit::TempDir out("compose-lock");
  fs::create_directories(out / "vol");
  fs::create_directory_symlink(out / "vol", out / "via");
  const bool root = ::geteuid() == 0;
  for (const std::string given : {"via/film", "via/film/"}) {
    SCOPED_TRACE(given);
    std::string said;
    const auto attempt = [&] {
      fs::create_directories(out / "vol" / "film");
      auto folder = video::check_film_folder(out / given);
      ASSERT_TRUE(folder) << folder.error().text();
      if (root) {
        ASSERT_EQ(::mount(nullptr, (out / "vol").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
      } else {
        fs::permissions(out / "vol", fs::perms::owner_read | fs::perms::owner_exec);
      }
      auto held = video::hold_film(*folder, "a film");
      said = held ? "held" : held.error().text();
      if (!root) fs::permissions(out / "vol", fs::perms::owner_all);
    };
    if (root) {
      const bool ran = testkit::in_private_mounts([&] {
        if (::mount("none", (out / "vol").c_str(), "tmpfs", 0, nullptr) == 0) attempt();
      });
      if (!ran) GTEST_SKIP() << "no mount namespace of the test's own here";
    } else {
      attempt();
    }
    EXPECT_EQ(said, fmt::format("I/O error at {}: {}", (out / "via" / ".film.writer-lock").string(),
                                root ? "Read-only file system" : "Permission denied"));
  }
}

// Two films started together into one folder: the first to hold it writes it whole, the
// other is refused before it writes anything, naming who writes there; the folder then
// holds one film, its frames all of its size and its manifest its own.
TEST_F(ComposeGpuTest, OneFilmWritesAFramesFolderAtATime) {
  const Composition small = two_frames(testing::showcase_composition(*show_, 64, 48));
  Composition large = two_frames(testing::showcase_composition(*show_, 96, 72));
  large.animation.duration = 0.125;  // 1 frame
  const PreparedScene scene_small = prepared(small), scene_large = prepared(large);
  testkit::TempDir out("compose-held");
  // The first holds the folder and is stopped while it draws; the second comes then.
  std::optional<ComposeResult<FilmReport>> second;
  FilmHooks first_hooks;
  first_hooks.writer = "the first film";
  first_hooks.progress = [&](const FilmProgress&) {
    if (second) return;
    FilmHooks hooks;
    hooks.writer = "the second film";
    second = video::render_frames(renderer(), scene_large, large, settings_for(Quality::Draft, 96, 72), out / "film",
                                  hooks);
  };
  auto first = video::render_frames(renderer(), scene_small, small, settings_for(Quality::Draft, 64, 48), out / "film",
                                    first_hooks);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().text(),
            fmt::format("writer busy: the first film (pid {}) is writing to {}; close it there or wait for it to finish",
                        ::getpid(), (out / "film").string()));
  EXPECT_EQ(names(out / "film"), (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "manifest.json"}));
  EXPECT_NE(testkit::slurp(out / "film" / "manifest.json").find("\"frames\": 2"), std::string::npos);
  for (const char* frame : {"frame-000000.png", "frame-000001.png"})
    EXPECT_EQ(testkit::slurp(out / "film" / frame).substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8)) << frame;
  // Once the first has ended, the folder is free for the next.
  EXPECT_TRUE(video::render_frames(renderer(), scene_large, large, settings_for(Quality::Draft, 96, 72), out / "film", {}));
}

// A still and a film are admitted in the budget their hooks give: one that cannot hold the
// render refuses it before anything is written, and what a render held is given back.
TEST_F(ComposeGpuTest, ARenderIsAdmittedInTheBudgetItsHooksGive) {
  const Composition still = testing::showcase_composition(*show_, 64, 48);
  const Composition film = two_frames(still);
  const PreparedScene scene = prepared(still);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  const auto render = [&](const Composition& c, const budget::SharedBudget& memory, const fs::path& at) {
    if (c.mode == Mode::Video) {
      FilmHooks hooks;
      hooks.memory = memory;
      auto r = video::render_frames(renderer(), scene, c, s, at / "film", hooks);
      return r ? std::string() : r.error().text();
    }
    RenderHooks hooks;
    hooks.memory = memory;
    auto r = job::render_image(renderer(), scene, c, 0.0, s, at / "still.png", hooks);
    return r ? std::string() : r.error().text();
  };
  for (const Composition* c : {&still, &film}) {
    SCOPED_TRACE(c->mode == Mode::Video ? "film" : "still");
    const auto reserving_only = [](std::uint64_t limit) {
      return budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
    };
    testkit::TempDir out("compose-outputs");
    const auto roomy = reserving_only(std::uint64_t{1} << 40);
    ASSERT_EQ(render(*c, roomy, out.path()), "");
    EXPECT_EQ(roomy->reserved(), 0u);
    ASSERT_GT(roomy->peak(), std::uint64_t{64} * 48 * 4);
    testkit::TempDir narrow_out("compose-outputs");
    const auto narrow = reserving_only(roomy->peak() - 1);
    const std::string refused = render(*c, narrow, narrow_out.path());
    EXPECT_TRUE(refused.starts_with("admission refused: ")) << refused;
    EXPECT_EQ(narrow->reserved(), 0u);
    EXPECT_FALSE(fs::exists(narrow_out / "still.png")) << "written although refused";
    EXPECT_FALSE(fs::exists(narrow_out / "film/frame-000000.png")) << "written although refused";
  }
}

}  // namespace
}  // namespace zorva::compose
