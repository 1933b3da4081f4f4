// The floating view windows drawn without a display on a bundle coloured by its Leiden
// result: the community profile with its actions and pager, the arrangement's hive plot
// and BioFabric picking nodes, the communities over time picking a slice's community, and
// the version comparison's "Stop comparing".
#include "shell/comparison.h"
#include "toolkit_estimate.h"
#include "views/views.h"
#include "views_fixture.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/arrange.h"

namespace zorva::app::views::testing::views_windows_test {
namespace {

namespace wa = workbench::arrange;

class ViewWindows : public ViewsTest {
 protected:
  std::optional<std::uint32_t> selected_node() const {
    if (!state_->view->selection) return std::nullopt;
    const auto* n = std::get_if<workbench::window::selection::Node>(&*state_->view->selection);
    return n ? std::optional(n->node) : std::nullopt;
  }
};

// The hint before a `temporal` result suggests a slice the analysis takes on this span (at
// most 64 slices of span ÷ width + 1).
TEST(TemporalFirstHint, SuggestsASliceThatFitsTheSpan) {
  constexpr std::int64_t kDay = 86'400'000'000;
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "7d"},       {0, "7d"},        {70 * kDay, "7d"},          {441 * kDay, "7d"},
      {441 * kDay + 1, "7d"},     {448 * kDay, "8d"}, {1095 * kDay, "18d"},      {3 * 365 * kDay + kDay / 2, "18d"},
  };
  for (const auto& [span, slice] : cases) {
    EXPECT_EQ(temporal_first_hint(span),
              std::string("Run the `temporal` analysis first (Analysis panel or `analyze temporal slice=") + slice + "`).")
        << (span ? *span : -1);
    if (span) {
      const std::int64_t width = std::stoll(slice) * kDay;
      EXPECT_LE(*span / width + 1, 64) << slice;
    }
  }
}

TEST_F(ViewWindows, ProfilePagesActionsAndZoom) {
  const std::pair<std::size_t, std::uint32_t> pages[] = {{0, 1}, {1, 1}, {20, 1}, {21, 2}, {45, 3}, {1000, 50}};
  for (const auto& [listed, n] : pages) EXPECT_EQ(profile_pages(listed), n) << listed;

  open_colored();
  const auto body = [&] { profile_panel(*state_); };
  frame(body);  // nothing asked yet: the hint, no actions
  EXPECT_FALSE(find("Make members the node set"));
  ws::start_profile_job(*state_, "analysis:leiden", workbench::jobs::ProfileNode{0});
  EXPECT_TRUE(state_->panels.profile_shown);
  settle();
  ASSERT_TRUE(state_->panels.profile) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->panels.profile->members, 12u);
  state_->panels.profile_page = 5;  // beyond the single page: drawn as its last
  frame(body);
  EXPECT_EQ(state_->panels.profile_page, 0u);

  const auto make = find("Make members the node set");
  ASSERT_TRUE(make);
  click(kit::middle(*make), body);
  ASSERT_TRUE(state_->view->node_set) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->view->node_set->count, 12u);

  // The group's nodes sit on a circle of radius 5 around one of (0, 0), (30, 0), (60, 0).
  const auto zoom = find("Zoom to it");
  ASSERT_TRUE(zoom);
  click(kit::middle(*zoom), body);
  const auto& c = state_->view->camera.center;
  EXPECT_NEAR(std::fmod(c[0], 30.0), 0.0, 0.5);
  EXPECT_NEAR(c[1], 0.0, 0.5);
  EXPECT_NEAR(state_->view->camera.zoom, 0.92 * 600.0 / 11.0, 2.0);  // 10 units wide and high, padded by 5%
}

// A categorical property's groups become node sets by their names: the profile's action and
// the Communities matrix build terms the filter matches, whatever the names hold.
TEST_F(ViewWindows, CategoryNodeSetsUseTheCategoryNames) {
  ws::open_dataset(*state_, {leiden_bundle(dir_.path(), true), 0});
  settle();
  ASSERT_TRUE(state_->view);
  ASSERT_TRUE(ws::apply(*state_, script::cmd::Color{"platform"}));
  settle();
  const auto& ds = *state_->view->dataset;
  ASSERT_TRUE(state_->view->style_result && state_->view->style_result->categories);
  const auto& codes = state_->view->style_result->categories->codes;
  const struct {
    std::string field;
    std::uint32_t code;
    std::string value;
  } terms[] = {
      {"platform", codes[0], "Eastwind TV"}, {"platform", codes[30], "Mastodon"},
      {"platform", 7, "7"},  // no such category: left as the number, which matches nothing
      {"score", 3, "3"},      {"analysis:leiden", 1, "1"},
  };
  for (const auto& t : terms) {
    const auto w = ws::category_term(ds, t.field, t.code);
    EXPECT_EQ(w.value, t.value) << t.field << " " << t.code;
    EXPECT_EQ(w.field, t.field);
  }

  const auto body = [&] { profile_panel(*state_); };
  ws::start_profile_job(*state_, "platform", workbench::jobs::ProfileNode{0});
  settle();
  ASSERT_TRUE(state_->panels.profile) << (state_->notices.empty() ? "" : state_->notices.back().text);
  frame(body);
  const auto make = find("Make members the node set");
  ASSERT_TRUE(make);
  click(kit::middle(*make), body);
  ASSERT_TRUE(state_->view->node_set) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->view->node_set->count, 12u);
  ASSERT_FALSE(state_->view->set_ops.empty());
  EXPECT_EQ(script::format_command(state_->view->set_ops.back()), "set replace where platform = \"Eastwind TV\"");

  // Two categories of the matrix: the first replaces, the second adds.
  const std::uint32_t picked[] = {codes[12], codes[24]};
  for (const std::uint32_t code : picked) {
    const auto op = code == picked[0] ? script::SetOp::Replace : script::SetOp::Add;
    ASSERT_TRUE(ws::apply(*state_, script::cmd::Set{op, ws::category_term(*state_->view->dataset, "platform", code)}));
  }
  ASSERT_TRUE(state_->view->node_set);
  EXPECT_EQ(state_->view->node_set->count, 24u);
  EXPECT_EQ(script::format_command(state_->view->set_ops.back()), "set add where platform = Mastodon");
}

TEST_F(ViewWindows, ArrangementPicksTheNodeUnderThePointer) {
  open_colored();
  ASSERT_TRUE(ws::apply_set_op(*state_, workbench::window::SetOp{script::SetOp::Replace, script::cmd::source::Nodes{{"0", "1", "2", "5"}}}));
  const auto body = [&] { arrangement_window(*state_); };
  frames_until(body, [&] { return state_->panels.arrangement.data != nullptr; });
  const auto& g = *state_->panels.arrangement.data;
  ASSERT_EQ(g.items.size(), 4u);
  ASSERT_EQ(g.nodes.size(), 4u);

  // The plot is the opaque black square; the hive's centre is its middle.
  frame(body);
  const auto box = box_of(ImGui::GetDrawData(), IM_COL32(0, 0, 0, 255));
  ASSERT_LT(box.min_x, box.max_x) << "no plot drawn";
  const float side = box.width();
  const wa::Hive h = wa::hive(g);
  const auto p = wa::hive_point({box.min_x + side / 2, box.min_y + side / 2}, 0.45f * side, h.axis[3], h.place[3]);
  click({p[0] + 2.0f, p[1]}, body);
  EXPECT_EQ(selected_node(), g.nodes[3]);

  // BioFabric: the row under the pointer.
  const auto fabric = [&] {
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("arrange-mode"), 1);
    arrangement_window(*state_);
  };
  const wa::Fabric f = wa::fabric(g);
  const float row_y = box.min_y + 8.0f + (static_cast<float>(f.row[1]) + 0.5f) / 4.0f * (side - 16.0f);
  click({box.min_x + side / 2, row_y}, fabric);
  EXPECT_EQ(selected_node(), g.nodes[1]);
  click({box.min_x + side / 2, box.min_y - 40.0f}, fabric);  // above the plot: nothing
  EXPECT_EQ(selected_node(), g.nodes[1]);
}

TEST_F(ViewWindows, CommunitiesOverTimeClickAsksForTheSlicesCommunity) {
  open_colored();
  auto tracks = std::make_shared<workbench::jobs::TracksResult>();
  tracks->bars = {{{4, 30}, {0xFFFFFFFFu, 10}}, {{4, 25}, {7, 15}}};  // one grey bar
  tracks->flows = {{{0, 0, 20}, {1, 1, 5}}};
  tracks->tracks = {{0, 1}, {0, 2}};
  state_->panels.tracks = tracks;
  const auto body = [&] { alluvial_window(*state_); };
  frame(body);
  const auto rest = box_of(ImGui::GetDrawData(), IM_COL32(110, 110, 110, 255));
  ASSERT_LT(rest.min_x, rest.max_x) << "no grey bar drawn";
  state_->notices.clear();
  const std::size_t before = 0;
  click({(rest.min_x + rest.max_x) / 2, (rest.min_y + rest.max_y) / 2}, body);  // the rest: nothing
  EXPECT_EQ(state_->notices.size(), before);
  // The first bar of slice 0 sits above the grey bar of slice 0; this bundle has no
  // `temporal` result, so the set operation is refused and says why.
  click({(rest.min_x + rest.max_x) / 2, rest.min_y - 10.0f}, body);
  ASSERT_EQ(state_->notices.size(), before + 1);
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_FALSE(state_->view->node_set);
}

TEST_F(ViewWindows, VersionComparisonShowsAndStops) {
  open_colored();
  testkit::TempDir earlier{"zorva-views-earlier"};
  const auto path = leiden_bundle(earlier.path());
  ASSERT_TRUE(ws::apply(*state_, script::cmd::Compare{path.string()}));
  settle();
  ASSERT_TRUE(state_->panels.comparison_shown) << (state_->notices.empty() ? "" : state_->notices.back().text);
  // The window's content, with the summary grid at its head.
  const auto body = [&] { ui::version_comparison(*state_); };
  frame(body);
  frame(body);
  const auto stop = find("Stop comparing");
  ASSERT_TRUE(stop);
  click(kit::middle(*stop), body);
  EXPECT_FALSE(state_->view->comparison);
  EXPECT_TRUE(state_->panels.comparison_shown) << "the window stays open";
  frame(body);
  EXPECT_FALSE(find("Stop comparing"));
}

TEST_F(ViewWindows, WelcomeHeroGeometry) {
  for (const bool with_picture : {false, true}) {
    float offer_y = -1.0f;
    HeroLayout h;
    const ImTextureID picture = with_picture ? reinterpret_cast<ImTextureID>(std::intptr_t{1}) : nullptr;
    frame([&] {
      h = welcome_hero(640.0f, {20, 20, 20, 255}, picture, [&] {
        offer_y = ImGui::GetCursorScreenPos().y;
        ImGui::TextUnformatted("Take the tour");
      });
    });
    EXPECT_FLOAT_EQ(h.picture.height(), 360.0f);  // 9/16 of the width
    EXPECT_FLOAT_EQ(offer_y, h.picture.max_y - 34.0f);         // the offer starts on the faded part
    EXPECT_FLOAT_EQ(h.card.max_y, offer_y + ImGui::GetTextLineHeight() + 24.0f);
    // The card lies under the whole panel, picture or not (its edge smoothed by half a point
    // along the toolkit's normals).
    const auto card = box_of(ImGui::GetDrawData(), IM_COL32(20, 20, 20, 255));
    EXPECT_NEAR(card.min_y, h.card.min_y, 0.5f + app::testing::estimate_slack(0.5f, h.card.min_y)) << with_picture;
    EXPECT_NEAR(card.max_y, h.card.max_y, 0.5f + app::testing::estimate_slack(0.5f, h.card.max_y)) << with_picture;
  }
}

}  // namespace
}  // namespace zorva::app::views::testing::views_windows_test
