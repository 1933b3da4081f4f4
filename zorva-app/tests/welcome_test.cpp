// The welcome screen: the card's placement and grid, the recent list, sample counts, putting
// a sample in place without losing what the user changed there, and the card drawn in a
// toolkit context of its own.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>

#include "kit_headless.h"
#include "painter/textures.h"
#include "platform/support.h"
#include "tour/tour.h"
#include "ui/area_memory.h"
#include "welcome/welcome.h"
#include "workbench_fixture.h"
#include "zorva/headless/png.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/state/window.h"

namespace welcome_test {

namespace fs = std::filesystem;
using namespace zorva;
namespace welcome = zorva::app::welcome;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Welcome, CardPlacementAndGrid) {
  const struct {
    float avail_w, avail_h, content_h;
    float width, left, top;
  } cases[] = {
      {300, 800, 600, 320, -10, 100},    // narrow: keeps 320 and overflows
      {1200, 800, 600, 664, 268, 100},   // wide: at most 664, centred
      {1000, 400, 600, 664, 168, 24},    // tall content: never above 24 from the top
      {368, 1000, 200, 320, 24, 400},
  };
  for (const auto& c : cases) {
    const auto p = welcome::place_card(0, 0, c.avail_w, c.avail_h, c.content_h);
    EXPECT_EQ(p.width, c.width) << c.avail_w;
    EXPECT_EQ(p.left, c.left) << c.avail_w;
    EXPECT_EQ(p.top, c.top) << c.avail_w;
  }
  // One sample shown takes a third of the row.
  const auto one = welcome::card_grid(640, 1);
  EXPECT_EQ(one.columns, 3);
  EXPECT_FLOAT_EQ(one.card_width, (640.0f - 24.0f) / 3.0f);
  EXPECT_EQ(one.picture_height, std::round(one.card_width * 9.0f / 16.0f));
  EXPECT_FLOAT_EQ(one.wrap_width, one.card_width - 24.0f);
  EXPECT_EQ(welcome::card_grid(640, 4).columns, 4);
}

TEST(Welcome, RecentRowsSkipGoneBundlesFilesAndSampleCopies) {
  testkit::TempDir dir("zorva-welcome-recent");
  const fs::path data = dir.path() / "data";
  std::vector<std::string> recent;
  for (int i = 0; i < 8; ++i) {
    const fs::path b = dir.path() / ("b" + std::to_string(i) + ".zorva");
    if (i != 1) fs::create_directories(b);  // b1 was deleted
    recent.push_back(b.string());
  }
  fs::create_directories(data / "SocialMedia.zorva");
  recent.insert(recent.begin() + 2, (data / "SocialMedia.zorva").string());
  std::ofstream(dir.path() / "passwd") << "root:x:0:0\n";
  recent.insert(recent.begin() + 1, (dir.path() / "passwd").string());
  const auto rows = welcome::recent_rows(recent, data);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].filename(), "b0.zorva");
  EXPECT_EQ(rows[1].filename(), "b2.zorva");
  EXPECT_EQ(rows[4].filename(), "b5.zorva");
}

// The recent bundles drawn on the card: two-line rows 40 px apart, the bundle's name over
// its folder, a folder too long for the card cut with an ellipsis, and a click on a row's
// second line opening that bundle.
class WelcomeRecent : public workbench::testing::WindowTest {};

TEST_F(WelcomeRecent, RowsShowTheNameOverTheFolderAndOpenOnClick) {
  const std::string deep(120, 'w');
  fs::create_directories(dir_ / deep);
  const fs::path near = small_bundle(deep + "/near.zorva");
  const fs::path other = dir_ / "other.zorva";
  fs::create_directories(other);
  state_->prefs.recent = {near.string(), other.string()};
  state_->sample_available = {false, false, false};
  app::testing::Headless ui({900.0f, 700.0f});
  app::ui::WelcomeMemory memory;
  const auto draw = [&] { welcome::panel(*state_, memory, 10, 10, 900, 700, {}); };
  ui.frame(draw);
  ui.frame(draw);

  const app::kit::Rect near_title = ui.find("near.zorva"), other_title = ui.find("other.zorva");
  const app::kit::Rect other_folder = ui.find(dir_.path().string());
  EXPECT_EQ(other_title.min_y - near_title.min_y, 40.0f + ImGui::GetStyle().ItemSpacing.y);
  EXPECT_EQ(other_folder.min_x, other_title.min_x);
  EXPECT_GE(other_folder.min_y, other_title.max_y);
  EXPECT_LE(other_folder.max_y - other_title.min_y, 40.0f);
  // The name starts after the 13-px icon and its 4-px gap, inside the row's 6-px inset.
  const float card_left = 10 + (900 - 664) / 2.0f, card_right = card_left + 664;
  EXPECT_EQ(near_title.min_x, card_left + 6 + 13 + 4);

  // The deep folder's line: cut, ending in an ellipsis inside the row.
  std::optional<app::kit::Rect> cut;
  std::string cut_text;
  for (const auto& [label, rect] : *ui.kit().probe)
    if (label.rfind(dir_.path().string(), 0) == 0 && label.size() > 3 && label.substr(label.size() - 3) == "\u2026") {
      cut = rect;
      cut_text = label;
    }
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->max_x, card_right - 6);
  EXPECT_GT(cut->max_x, card_right - 6 - 16);  // it fills the row, less than a letter and the ellipsis
  EXPECT_LT(cut_text.size(), (near.parent_path().string() + "\u2026").size());
  EXPECT_GE(cut->min_y, near_title.max_y);

  ui.click(app::kit::middle(*cut), draw);
  settle();
  ASSERT_TRUE(state_->view);
  EXPECT_EQ(state_->view->dataset->path, near);
}

TEST(Welcome, CountsComeFromTheShippedManifest) {
  testkit::TempDir dir("zorva-welcome-counts");
  write(dir.path() / "a" / "manifest.json", R"({"node_count": 1234567, "edge_count": 12})");
  write(dir.path() / "b" / "manifest.json", R"({"node_count": 3})");
  write(dir.path() / "c" / "manifest.json", "[1, 2]");
  const auto line = welcome::counts_line(dir.path() / "a");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "1\u2009234\u2009567 nodes  \u00b7  12 edges");
  EXPECT_FALSE(welcome::counts_line(dir.path() / "b"));
  EXPECT_FALSE(welcome::counts_line(dir.path() / "c"));
  EXPECT_FALSE(welcome::counts_line(dir.path() / "missing"));
}

TEST(Welcome, ASampleIsCopiedOnceAndTheUsersCopyIsNeverReplaced) {
  testkit::TempDir dir("zorva-welcome-sample");
  const fs::path shipped = dir.path() / "share" / "SocialMedia.zorva";
  const fs::path data = dir.path() / "data";
  write(shipped / "manifest.json", "{\"v\": 1}");
  write(shipped / "derived" / "layout" / "active.json", "{}");

  EXPECT_EQ(welcome::sample_path_in(std::nullopt, data, "SocialMedia.zorva").error(), "this build has no sample dataset");
  EXPECT_EQ(welcome::sample_path_in(shipped, std::nullopt, "SocialMedia.zorva").error(), "no folder for app data");

  auto first = welcome::sample_path_in(shipped, data, "SocialMedia.zorva");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, data / "SocialMedia.zorva");
  EXPECT_EQ(read(*first / "derived" / "layout" / "active.json"), "{}");
  // Opening it again uses the copy as it is (what the user stored in it stays).
  write(*first / "derived" / "analysis" / "mine.json", "kept");
  EXPECT_EQ(*welcome::sample_path_in(shipped, data, "SocialMedia.zorva"), *first);
  EXPECT_EQ(read(*first / "derived" / "analysis" / "mine.json"), "kept");

  // A new program version ships a different sample: it goes beside the old copy.
  write(shipped / "manifest.json", "{\"v\": 2}");
  auto second = welcome::sample_path_in(shipped, data, "SocialMedia.zorva");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, data / "SocialMedia-2.zorva");
  EXPECT_EQ(read(*second / "manifest.json"), "{\"v\": 2}");
  EXPECT_EQ(read(*first / "derived" / "analysis" / "mine.json"), "kept");
  EXPECT_EQ(*welcome::sample_path_in(shipped, data, "SocialMedia.zorva"), *second);
  // No staging folder is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data)) ++entries;
  EXPECT_EQ(entries, 2);

  // A failed copy leaves nothing at the target and says why.
  const fs::path blocked = dir.path() / "blocked";
  write(blocked, "a file where the data folder should be");
  auto failed = welcome::sample_path_in(shipped, blocked, "SocialMedia.zorva");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("copy sample dataset: ", 0), 0u) << failed.error();
}

TEST(Welcome, TheCardListsSamplesAndAClickOnOneOpensIt) {
  testkit::EnvGuard env;
  testkit::TempDir home("zorva-welcome-home");
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  auto state = workbench::state::make_window_state();
  state->sample_available = {false, true, false};
  app::testing::Headless ui({900.0f, 700.0f});
  app::ui::WelcomeMemory memory;
  const auto draw = [&] { welcome::panel(*state, memory, 10, 10, 900, 700, {}); };
  ui.frame(draw);
  ui.frame(draw);
  // The card is 664 wide, centred; the one sample card is the first third of its row.
  const auto* dl = ui.last_draw_list();
  ASSERT_NE(dl, nullptr);
  // Without samples beside the test program (sanitizer builds make none), clicking the
  // Night Sky card reports it; with them, the copy opens and turns to Render when ready.
  const bool shipped = app::support::resource_path("NightSky.zorva").has_value();
  bool clicked = false;
  for (float y = 150; y < 600 && !clicked; y += 20) {
    ui.click(ImVec2(10 + (900 - 664) / 2.0f + 60, y), draw);
    clicked = !state->notices.empty() || state->render_when_ready;
  }
  ASSERT_TRUE(clicked);
  if (shipped) {
    EXPECT_TRUE(state->render_when_ready);
    EXPECT_TRUE(fs::exists(home.path() / "data" / "zorva" / "NightSky.zorva"));
  } else {
    EXPECT_EQ(state->notices.back().text, "this build has no sample dataset");
    EXPECT_TRUE(state->notices.back().is_error);
    EXPECT_FALSE(state->render_when_ready);
  }
}

// The sample stills: PNG pictures decoded to RGBA (RGB gets an opaque alpha), each
// uploaded once under its name per window's memory and freed with it, and a picture that
// cannot be decoded never drawn.
TEST(Welcome, StillsAreDecodedAndUploadedOncePerName) {
  testkit::TempDir dir("zorva-welcome-stills");
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 128});
  namespace png = headless::png;
  ASSERT_TRUE(png::write(dir.path() / "rgb.png", 3, 2, png::Channels::Rgb, rgb));
  ASSERT_TRUE(png::write(dir.path() / "rgba.png", 3, 2, png::Channels::Rgba, rgba));
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const auto rgb_png = bytes(read(dir.path() / "rgb.png")), rgba_png = bytes(read(dir.path() / "rgba.png"));
  ASSERT_FALSE(rgb_png.empty() || rgba_png.empty());

  const auto opaque = welcome::decode_still(rgb_png);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->width, 3u);
  EXPECT_EQ(opaque->height, 2u);
  std::vector<std::uint8_t> want = rgba;
  for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 255;
  EXPECT_EQ(opaque->rgba, want);
  const auto translucent = welcome::decode_still(rgba_png);
  ASSERT_TRUE(translucent);
  EXPECT_EQ(translucent->rgba, rgba);
  std::vector<std::uint8_t> cut(rgb_png.begin(), rgb_png.begin() + static_cast<std::ptrdiff_t>(rgb_png.size() / 2));
  for (const auto& bad : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3, 4}, cut})
    EXPECT_FALSE(welcome::decode_still(bad)) << bad.size() << " bytes";

  int uploads = 0, freed = 0;
  app::views::set_texture_uploader(
      [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px) {
        EXPECT_EQ(px.size(), std::size_t{w} * h * 4);
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++uploads));
      },
      {}, [&](ImTextureID) { ++freed; });
  app::ui::WelcomeMemory memory;
  EXPECT_FALSE(welcome::still_texture(memory, "test-rgb", {})) << "nothing read yet";
  const auto id = welcome::still_texture(memory, "test-rgb", rgb_png);
  ASSERT_TRUE(id);
  EXPECT_EQ(welcome::still_texture(memory, "test-rgb", {}), id);
  EXPECT_EQ(welcome::still_texture(memory, "test-rgb", rgb_png), id);
  EXPECT_EQ(uploads, 1);
  EXPECT_FALSE(welcome::still_texture(memory, "test-bad", std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(welcome::still_texture(memory, "test-bad", rgb_png)) << "a still that failed is remembered";
  EXPECT_EQ(uploads, 1);
  {
    // Another window's memory holds a picture of its own, freed when that memory goes.
    app::ui::WelcomeMemory other;
    const auto its = welcome::still_texture(other, "test-rgb", rgb_png);
    ASSERT_TRUE(its);
    EXPECT_NE(its, id);
    EXPECT_EQ(uploads, 2);
  }
  EXPECT_EQ(freed, 1);
  app::views::set_texture_uploader(nullptr);
  EXPECT_EQ(welcome::still_texture(memory, "test-rgb", {}), std::nullopt) << "the uploader that held it is gone";
  EXPECT_EQ(welcome::still_name("NightSky.zorva"), "NightSky.png");
}

// The tour offer: due only on a first start with nothing open, nothing recent, nothing
// running and the sample shipped, after 0.8 s; either answer is kept.
TEST(Welcome, TheTourOfferIsMadeOnceOnAnEmptyWindow) {
  testkit::EnvGuard env;
  testkit::TempDir home("zorva-welcome-offer");
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  auto state = workbench::state::make_window_state();
  state->prefs = {};
  state->sample_available = {true, false, false};
  namespace tour = app::tour;
  EXPECT_TRUE(tour::offer_due(*state, 0.9));
  EXPECT_FALSE(tour::offer_due(*state, 0.5)) << "not in the first frames";
  const struct {
    const char* what;
    void (*change)(workbench::state::WindowState&);
  } blockers[] = {
      {"offered before", [](workbench::state::WindowState& s) { s.prefs.tour_offered = true; }},
      {"answered in this run", [](workbench::state::WindowState& s) { s.tour.offer_answered = true; }},
      {"a recent bundle", [](workbench::state::WindowState& s) { s.prefs.recent = {"/tmp/a.zorva"}; }},
      {"no sample", [](workbench::state::WindowState& s) { s.sample_available[0] = false; }},
      {"the tour runs", [](workbench::state::WindowState& s) { s.tour.active = true; }},
  };
  for (const auto& b : blockers) {
    auto other = workbench::state::make_window_state();
    other->prefs = {};
    other->sample_available = {true, false, false};
    b.change(*other);
    EXPECT_FALSE(tour::offer_due(*other, 0.9)) << b.what;
  }

  app::testing::Headless ui({900.0f, 700.0f});
  app::ui::WelcomeMemory memory;
  const auto draw = [&] { tour::offer_sheet(*state, memory); };
  ui.frame(draw);
  EXPECT_FALSE(ui.has("Take the tour")) << "before 0.8 s";
  ui.advance(1.0f);
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(ui.has("Take the tour"));
  ASSERT_TRUE(ui.has("Explore on my own"));
  // The backdrop the frame is rendered with: black at alpha 150.
  EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg].w * 255.0f, 150.0f, 0.5f);
  // A dialog the user opens (a file dropped on the window) takes the sheet away, modal and
  // all, so its first click is its own; the offer stands and comes back after it.
  ui.frame([&] { tour::offer_sheet(*state, memory, true); });
  ui.frame([&] { tour::offer_sheet(*state, memory, true); });
  EXPECT_FALSE(ui.has("Take the tour"));
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "the sheet still holds the pointer";
  EXPECT_FALSE(state->tour.offer_answered);
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(ui.has("Take the tour"));
  // Without a shipped sample the tour cannot start: the offer stays unanswered.
  ui.click(ui.centre_of("Take the tour"), draw);
  if (app::support::resource_path("SocialMedia.zorva")) {
    EXPECT_TRUE(state->tour.active);
    EXPECT_TRUE(state->prefs.tour_offered);
    return;
  }
  ASSERT_FALSE(state->notices.empty());
  EXPECT_EQ(state->notices.back().text.rfind("the tour needs the Social Media sample: ", 0), 0u);
  EXPECT_FALSE(state->prefs.tour_offered);
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(ui.has("Explore on my own"));
  ui.click(ui.centre_of("Explore on my own"), draw);
  EXPECT_TRUE(state->tour.offer_answered);
  EXPECT_TRUE(state->prefs.tour_offered);
  EXPECT_TRUE(workbench::prefs::Prefs::load().tour_offered) << "saved";
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_FALSE(ui.has("Explore on my own"));

  // Escape counts as exploring on one's own.
  auto fresh = workbench::state::make_window_state();
  fresh->prefs = {};
  fresh->sample_available = {true, false, false};
  const auto draw_fresh = [&] { tour::offer_sheet(*fresh, memory); };
  ui.frame(draw_fresh);
  ui.frame(draw_fresh);
  ASSERT_TRUE(ui.has("Take the tour"));
  ImGuiIO& io = ImGui::GetIO();
  const int esc = 256;  // the windowing back end's Escape
  io.KeyMap[ImGuiKey_Escape] = esc;
  io.KeysDown[esc] = true;
  ui.frame(draw_fresh);
  io.KeysDown[esc] = false;
  EXPECT_TRUE(fresh->tour.offer_answered);
  EXPECT_TRUE(fresh->prefs.tour_offered);
}

// The sheet darkens its window's backdrop while it shows and puts back that window's own
// colour: another window, with a backdrop of its own, keeps it whatever the first one did.
TEST(Welcome, TheTourOfferPutsBackOnlyItsOwnWindowsBackdrop) {
  testkit::EnvGuard env;
  testkit::TempDir home("zorva-welcome-backdrop");
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  const auto offering = [] {
    auto s = workbench::state::make_window_state();
    s->prefs = {};
    s->sample_available = {true, false, false};
    return s;
  };
  const auto rgba = [](const ImVec4& c) { return std::array<float, 4>{c.x, c.y, c.z, c.w}; };
  auto first = offering(), second = offering();
  app::ui::WelcomeMemory first_memory, second_memory;
  app::testing::Headless first_ui({900.0f, 700.0f});
  const ImVec4 first_own = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
  first_ui.advance(1.0f);
  first_ui.frame([&] { app::tour::offer_sheet(*first, first_memory); });
  ASSERT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg].w * 255.0f, 150.0f, 0.5f) << "the sheet is up";

  // A second window: a toolkit context of its own, set up while it is the current one.
  ImGui::SetCurrentContext(nullptr);
  app::testing::Headless second_ui({900.0f, 700.0f});
  const ImVec4 second_own{0.1f, 0.2f, 0.3f, 0.4f};
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = second_own;
  // A dialog is open in the second window: no sheet there, nothing of the first one's put back.
  for (int i = 0; i < 2; ++i) second_ui.frame([&] { app::tour::offer_sheet(*second, second_memory, true); });
  EXPECT_EQ(rgba(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg]), rgba(second_own));

  // The first window's sheet goes away for a dialog of its own: its own colour comes back.
  first_ui.enter();
  first_ui.frame([&] { app::tour::offer_sheet(*first, first_memory, true); });
  EXPECT_EQ(rgba(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg]), rgba(first_own));
}

// The welcome card's invitation: only with the Social Media sample, "again" once the tour
// was done, and a click starts the tour.
TEST(Welcome, TheCardInvitesToTheTour) {
  testkit::EnvGuard env;
  testkit::TempDir home("zorva-welcome-tour");
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  auto state = workbench::state::make_window_state();
  state->prefs = {};
  app::testing::Headless ui({900.0f, 700.0f});
  app::ui::WelcomeMemory memory;
  const auto draw = [&] { welcome::panel(*state, memory, 10, 10, 900, 700, {.start_tour = app::tour::start}); };
  state->sample_available = {false, true, false};
  ui.frame(draw);
  EXPECT_FALSE(ui.has("Start"));
  state->sample_available = {true, false, false};
  ui.frame(draw);
  ASSERT_TRUE(ui.has("Start"));
  state->prefs.tour_done = true;
  ui.frame(draw);
  EXPECT_FALSE(ui.has("Start"));
  ASSERT_TRUE(ui.has("Start again"));
  // This build ships no sample beside the test program, or the copy opens for the tour.
  ui.click(ui.centre_of("Start again"), draw);
  const bool shipped = app::support::resource_path("SocialMedia.zorva").has_value();
  if (shipped) {
    EXPECT_TRUE(state->tour.active);
  } else {
    ASSERT_FALSE(state->notices.empty());
    EXPECT_EQ(state->notices.back().text, "the tour needs the Social Media sample: this build has no sample dataset");
  }
}

// The header's brand mark is still, and moves (asking for the next frame) only while the
// pointer rests on it.
TEST(Welcome, TheHeaderMarkMovesOnlyUnderThePointer) {
  auto state = workbench::state::make_window_state();
  state->prefs = {};
  state->sample_available = {false, false, false};
  app::testing::Headless ui({900.0f, 700.0f});
  app::ui::WelcomeMemory memory;
  const auto draw = [&] { welcome::panel(*state, memory, 10, 10, 900, 700, {}); };
  ui.move({5, 5});
  ui.frame(draw);
  ui.frame(draw);  // placed for the height the first frame measured
  const app::kit::Rect mark = ui.find("brand mark");
  EXPECT_NEAR(mark.width(), 44.0f, 0.01f);
  EXPECT_NEAR(mark.height(), 44.0f, 0.01f);
  EXPECT_NEAR(mark.center()[0], 10.0f + 450.0f, 1.0f) << "centred on the card";
  (void)ui.kit().take_frame_request();
  ui.kit().clear_frame_due();
  ui.frame(draw);
  EXPECT_FALSE(ui.kit().take_frame_request()) << "the still mark draws no further frames";
  EXPECT_FALSE(ui.kit().frame_due());
  ui.move(app::kit::middle(mark));
  ui.frame(draw);
  EXPECT_TRUE(ui.kit().frame_due()) << "the mark moves under the pointer, at a bounded rate";
  ui.move({5, 5});
  ui.frame(draw);
  (void)ui.kit().take_frame_request();
  ui.kit().clear_frame_due();
  ui.frame(draw);
  EXPECT_FALSE(ui.kit().take_frame_request());
  EXPECT_FALSE(ui.kit().frame_due());
}

}  // namespace

}  // namespace welcome_test
