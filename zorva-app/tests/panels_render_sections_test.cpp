// The Render tab's Composition and Source sections: the scope's wording, and the requests
// and question the Source rows raise for the tab to carry out.
#include <gtest/gtest.h>

#include "kit_headless.h"
#include "panels/render_sections.h"
#include "zorva/compose/composition.h"
#include "zorva/workbench/render/tab.h"
#include "zorva/workbench/render/workspace.h"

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
