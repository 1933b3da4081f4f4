// The Render tab's Composition and Source sections: the scope's wording, and the requests
// and question the Source rows raise for the tab to carry out.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "kit_headless.h"
#include "panels/render_sections.h"
#include "zorva/compose/composition.h"
#include "zorva/workbench/render_tab/tab.h"
#include "zorva/workbench/render_tab/workspace.h"

namespace panels_render_sections_test {

using namespace zorva;
namespace rt = workbench::render_tab;
using app::panels::SourceRequests;

TEST(RenderSections, ScopeWording) {
  compose::Scope s;
  EXPECT_EQ(app::panels::scope_text(s), "whole graph");
  s.filters.resize(1);
  EXPECT_EQ(app::panels::scope_text(s), "1 filter");
  s.filters.resize(2);
  s.edges.types = std::vector<std::string>{"cites"};
  s.edges.window = render::style::TimeWindow{0, 86'400'000'000};
  EXPECT_EQ(app::panels::scope_text(s), "2 filters · edge types · 1970-01-01T00:00:00Z – 1970-01-02T00:00:00Z");
}

TEST(RenderSections, SourceRowsRaiseRequests) {
  app::testing::Headless ui{{320.0f, 900.0f}};
  rt::RenderTab tab;
  SourceRequests out;
  bool chooser = false;
  const auto page = [&] {
    out = {};
    app::panels::scene_sections("Social", tab, [&] { chooser = true; }, out);
  };
  ui.frame(page);  // no composition: the chooser only
  EXPECT_TRUE(chooser);
  EXPECT_FALSE(ui.has("Source"));

  tab.composition = compose::Composition{};
  tab.composition->layout = "multilevel";
  ui.frame(page);
  EXPECT_TRUE(ui.has("Dataset") && ui.has("Layout") && ui.has("Scope"));
  EXPECT_FALSE(ui.has("Use current data"));
  ui.click(ui.centre_of("Use current workbench view"), page);
  EXPECT_TRUE(out.copy_view);
  EXPECT_FALSE(out.record_inputs || out.undo);

  // A failure of this composition's inputs offers to accept them; one of an earlier state
  // of the composition does not.
  tab.prepare_failed = rt::FailedPrepare{rt::scene_key(*tab.composition) + 1, "old"};
  ui.frame(page);
  EXPECT_FALSE(ui.has("Use current data"));
  tab.prepare_failed = rt::FailedPrepare{rt::scene_key(*tab.composition), "inputs changed since the composition was saved: layout"};
  ui.frame(page);
  ui.click(ui.centre_of("Use current data"), page);
  EXPECT_TRUE(out.record_inputs);
  EXPECT_FALSE(out.copy_view);

  // The question replaces the button; "Keep" closes it, "Replace" asks for the copy.
  tab.replace_confirm = true;
  ui.frame(page);
  EXPECT_FALSE(ui.has("Use current workbench view"));
  ui.click(ui.centre_of("Replace"), page);
  EXPECT_TRUE(out.copy_view);
  EXPECT_TRUE(tab.replace_confirm);  // the tab closes it when it copies
  ui.click(ui.centre_of("Keep"), page);
  EXPECT_FALSE(tab.replace_confirm);
  EXPECT_FALSE(out.copy_view);

  tab.source_undo = tab.composition;
  ui.frame(page);
  ui.click(ui.centre_of("Undo"), page);
  EXPECT_TRUE(out.undo);
}

TEST(RenderSections, CameraAndIncluded) {
  app::testing::Headless ui{{320.0f, 900.0f}};
  rt::RenderTab tab;
  tab.composition = compose::Composition{};
  SourceRequests out;
  const auto page = [&] {
    out = {};
    app::panels::scene_sections("Social", tab, {}, out);
  };
  ui.frame(page);
  EXPECT_TRUE(ui.has("Centre"));
  EXPECT_FALSE(ui.has("Zoom"));  // no prepared scene: no fit zoom
  EXPECT_TRUE(ui.has("Included"));
  ui.click(ui.centre_of("Fit graph"), page);
  EXPECT_TRUE(out.fit);
  EXPECT_FALSE(out.copy_view || out.undo || out.record_inputs);
}

TEST(RenderSections, OutputTexts) {
  EXPECT_EQ(app::panels::size_label(1920, 1080), "HD 1920×1080");
  EXPECT_EQ(app::panels::size_label(2160, 2700), "Portrait 2160×2700");
  EXPECT_EQ(app::panels::size_label(1920, 1081), "Custom");
  const struct {
    double duration, fps;
    const char* text;
  } frames[] = {{10, 30, "300 (0:10.0)"}, {65.5, 30, "1\u2009965 (1:05.5)"}, {0, 30, "1 (0:00.0)"}, {NAN, 30, "1 (0:00.0)"}};
  for (const auto& f : frames) EXPECT_EQ(app::panels::frames_text(f.duration, f.fps), f.text) << f.duration;
  EXPECT_EQ(app::panels::video_warning(10, 30, compose::VideoFormat::H264),
            "H.264 (MP4) needs the macOS video encoder; choose PNG frames");
  EXPECT_FALSE(app::panels::video_warning(10, 30, compose::VideoFormat::Frames));
  EXPECT_EQ(app::panels::video_warning(0, 30, compose::VideoFormat::Frames), "a video needs a length and a frame rate");
  EXPECT_EQ(app::panels::video_warning(10, INFINITY, compose::VideoFormat::H264), "a video needs a length and a frame rate");
}

TEST(RenderSections, OutputControlsWriteTheComposition) {
  app::testing::Headless ui{{320.0f, 900.0f}};
  compose::Composition c;
  bool tracks = false;
  const auto page = [&] { app::panels::output_sections(c, tracks); };
  ui.frame(page);
  EXPECT_TRUE(ui.has("Size") && ui.has("Quality") && ui.has("Image"));
  EXPECT_FALSE(ui.has("Last saved to"));
  ui.click(ui.centre_of("4×4"), page);
  EXPECT_EQ(c.output.quality, compose::Quality::Ultra);
  // A preset of the size list sets both sides at once.
  ui.click(ui.centre_of("render-size"), page);
  ui.frame(page);  // the list's first frame only measures it
  ui.click(ui.centre_of("Portrait 2160×2700"), page);
  EXPECT_EQ(c.output.width, 2160u);
  EXPECT_EQ(c.output.height, 2700u);
  ui.frame(page);
  EXPECT_FALSE(ui.has("HD 1920×1080"));  // the list closed

  c.mode = compose::Mode::Video;
  c.output.destination = "/tmp/out";
  ui.frame(page);
  EXPECT_TRUE(ui.has("Video") && ui.has("Frames") && ui.has("Last saved to"));
  // Encoded formats are listed but cannot be chosen; numbered frames can.
  ASSERT_EQ(c.output.format, compose::VideoFormat::H264);
  ui.click(ui.centre_of("render-format"), page);
  ui.frame(page);
  // Resting on one that cannot be chosen says why.
  ui.move(ui.centre_of("H.264 (MP4)"));
  ui.frame(page);
  ui.frame(page);
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tip && tip->Active) << "no hover text on a format that cannot be chosen";
  ui.click(ui.centre_of("HEVC (MP4)"), page);
  EXPECT_EQ(c.output.format, compose::VideoFormat::H264);
  ui.click(ui.centre_of("PNG frames"), page);
  EXPECT_EQ(c.output.format, compose::VideoFormat::Frames);
}

TEST(RenderSections, PresetNamesShowAsTheirButtons) {
  const struct {
    const char* preset;
    const char* shown;
  } cases[] = {{"ink", "Restrained ink"}, {"soft-glow", "Soft glow"}, {"luminous", "Luminous edges"},
               {"edited elsewhere", "edited elsewhere"}, {"SoftGlow", "SoftGlow"}};
  for (const auto& c : cases) EXPECT_EQ(app::panels::preset_label(c.preset), c.shown) << c.preset;
}

TEST(RenderSections, LookPresetsAndSliders) {
  app::testing::Headless ui{{320.0f, 1400.0f}};
  rt::RenderTab tab;
  tab.composition = compose::Composition{};
  compose::Look& look = tab.composition->look;
  look.node_scale = 2.0f;
  const auto page = [&] { app::panels::look_sections(tab); };
  ui.frame(page);
  ui.click(ui.centre_of("Restrained ink"), page);
  EXPECT_EQ(look.preset, "ink");
  EXPECT_EQ(look.bloom, 0.0f);
  EXPECT_EQ(look.edge_glow, 0.0f);
  EXPECT_EQ(look.node_scale, 2.0f);  // a preset leaves the size alone

  // The size slider's right end stores its range's top; a switched-off section stays editable.
  const app::kit::Rect track = ui.find("Size");
  ui.click({track.max_x - 5.0f, track.center()[1]}, page);
  EXPECT_FLOAT_EQ(look.node_scale, 6.0f);
  const app::kit::Rect header = ui.find("Nodes");
  ui.click({header.max_x - 12.0f, header.center()[1]}, page);
  EXPECT_FALSE(look.nodes);
  EXPECT_TRUE(ui.has("Shading"));
}

TEST(RenderSections, PresetButtonsWrapInANarrowPanel) {
  struct Case {
    float width;
    bool one_line;
  };
  for (const Case c : {Case{320.0f, true}, Case{200.0f, false}}) {
    app::testing::Headless ui{{c.width, 1400.0f}};
    rt::RenderTab tab;
    tab.composition = compose::Composition{};
    ui.frame([&] { app::panels::look_sections(tab); });
    const app::kit::Rect first = ui.find("Restrained ink"), last = ui.find("Luminous edges");
    EXPECT_EQ(first.min_y == last.min_y, c.one_line) << c.width;
    // Nothing runs past the panel's right edge.
    EXPECT_LE(last.max_x, 10.0f + c.width - ImGui::GetStyle().WindowPadding.x) << c.width;
  }
}

}  // namespace panels_render_sections_test
