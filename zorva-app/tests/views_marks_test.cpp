// The marks widgets drawn without a display on a real bundle: "New mark" for the selected
// node, the row's commands, "Save as analysis column", and the colour popup's ring.
#include <imgui_internal.h>

#include <functional>

#include "views/marks_ui.h"
#include "views/paint.h"
#include "views/views.h"
#include "ui/area_memory.h"
#include "views_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/focus.h"

namespace zorva::app::views::testing::views_marks_test {
namespace {

class MarksWidgets : public ViewsTest {
 protected:
  // Draws the Marks body, keeps the last widget's rectangle, and returns the commands.
  workbench::marks::Commands body() {
    workbench::marks::Commands out;
    frame([&] {
      marks_body(*state_, memory_, out);
      last_min_ = ImGui::GetItemRectMin();
      last_max_ = ImGui::GetItemRectMax();
    });
    return out;
  }
  // Clicks the last widget of the body; the commands of the click frame.
  workbench::marks::Commands click_last() {
    mouse((last_min_.x + last_max_.x) / 2, (last_min_.y + last_max_.y) / 2);
    body();
    button(true);
    auto a = body();
    button(false);
    auto b = body();
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  ImVec2 last_min_, last_max_;
  ui::MarksMemory memory_;
};

TEST_F(MarksWidgets, NewMarkForTheSelectionAndSaveAsColumn) {
  open_colored();
  // No target: the New mark button is disabled and a click issues nothing.
  body();
  EXPECT_TRUE(click_last().empty());

  ws::select(*state_, workbench::window::selection::Node{5});
  body();
  auto out = click_last();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(script::format_command(out[0]), "mark \"Mark 1\"");
  ws::apply_commands(*state_, std::move(out));
  ASSERT_EQ(state_->view->style.marks.size(), 1u);
  EXPECT_EQ(state_->view->style.marks[0].nodes.items(),
            (std::vector<std::string>{store::ids::node_id_text(*state_->view->dataset, 5)}));

  // With a mark, the body ends with "Save as analysis column".
  body();
  out = click_last();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(script::format_command(out[0]), "save-marks marks");
}

TEST_F(MarksWidgets, ColorPopupRingsTheCurrentColorOnly) {
  const auto ring_vertices = [&](const std::optional<render::style::Rgb>& current) {
    frame([&] { colour_choices(current, nullptr); });
    return vertices_of(ImGui::GetDrawData(), pm(kText));
  };
  const auto first = workbench::marks::from_packed(workbench::marks::highlight_colors()[0]);
  EXPECT_GT(ring_vertices(first), 0);
  EXPECT_EQ(ring_vertices(std::nullopt), 0);
}

// An open row's editor: its box, a rename issued once when the field loses focus, and a
// size drag issuing one command when it stops, not one per frame.
TEST_F(MarksWidgets, EditorBoxRenameAndSizeDrag) {
  open_colored();
  ws::select(*state_, workbench::window::selection::Node{5});
  ws::apply_commands(*state_, {workbench::marks::new_mark(state_->view->style.marks)});
  ASSERT_EQ(state_->view->style.marks.size(), 1u);
  workbench::marks::Commands all;
  const auto draw = [&] { marks_body(*state_, memory_, all); };
  const auto issued = [&] {
    std::vector<std::string> lines;
    for (const auto& c : all) lines.push_back(script::format_command(c));
    all.clear();
    return lines;
  };
  frame(draw);
  const auto hide = find("Hide this mark");
  ASSERT_TRUE(hide);
  EXPECT_FALSE(find("mark name"));
  EXPECT_EQ(vertices_of(ImGui::GetDrawData(), grey(9)), 0);
  click({hide->max_x + 120.0f, hide->center()[1]}, draw);  // the row's header opens it
  frame(draw);
  const auto name = find("mark name");
  ASSERT_TRUE(name);
  EXPECT_GT(vertices_of(ImGui::GetDrawData(), grey(9)), 0);  // the editor's box
  EXPECT_TRUE(issued().empty());

  const auto size = find("mark size");
  ASSERT_TRUE(size);
  mouse(size->min_x + 2.0f, size->center()[1]);
  frame(draw);
  button(true);
  for (float x = size->min_x + 2.0f; x < size->center()[0]; x += 20.0f) {
    mouse(x, size->center()[1]);
    frame(draw);
  }
  EXPECT_TRUE(issued().empty()) << "nothing while the slider is dragged";
  button(false);
  frame(draw);
  frame(draw);
  const auto sized = issued();
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_TRUE(sized[0].starts_with("mark \"Mark 1\" size=")) << sized[0];

  // Typing after the name, then pressing elsewhere: one rename.
  click({name->max_x - 4.0f, name->center()[1]}, draw);
  ImGui::GetIO().AddInputCharacter('b');
  frame(draw);
  EXPECT_TRUE(issued().empty());
  click({name->center()[0], name->max_y + 300.0f}, draw);
  EXPECT_EQ(issued(), (std::vector<std::string>{"mark-rename \"Mark 1\" \"Mark 1b\""}));
}

// The "Mark…" menu of a node: a new mark holding just it, and its own mark offered for removal.
TEST_F(MarksWidgets, MarkMenuOfANode) {
  open_colored();
  const std::string id = store::ids::node_id_text(*state_->view->dataset, 7);
  workbench::marks::Commands out;
  const auto draw = [&] { mark_menu(*state_, 7u, out); };
  frame(draw);
  const auto opener = find("Mark…");
  ASSERT_TRUE(opener);
  click(kit::middle(*opener), draw);
  frame(draw);
  const auto entry = find("menu New mark");
  ASSERT_TRUE(entry);
  EXPECT_GE(entry->min_y, opener->max_y) << "the menu opens below its button";
  click(kit::middle(*entry), draw);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(script::format_command(out[0]), "mark-nodes \"Mark 1\" " + id);
  ws::apply_commands(*state_, std::move(out));
  out.clear();
  frame(draw);
  click(kit::middle(*opener), draw);
  frame(draw);
  const auto leave = find("menu Remove from “Mark 1”");
  ASSERT_TRUE(leave);
  click(kit::middle(*leave), draw);
  ASSERT_EQ(out.size(), 1u);
  ws::apply_commands(*state_, std::move(out));
  ASSERT_EQ(state_->view->style.marks.size(), 1u) << "an emptied mark stays";
  EXPECT_TRUE(state_->view->style.marks[0].nodes.items().empty());
}

// The node set's menu and the node's drawn in one pane, as the inspector draws them: each
// "Mark…" shows once, and the one opened lists its own entries once, for its own target.
TEST_F(MarksWidgets, TheNodeSetsMenuAndTheNodesAreApart) {
  open_colored();
  ws::apply_commands(*state_, {script::cmd::MarkNodes{"Mark 1", {store::ids::node_id_text(*state_->view->dataset, 2)}}});
  const std::string id = store::ids::node_id_text(*state_->view->dataset, 7);
  workbench::marks::Commands out;
  const auto draw = [&] {
    mark_menu(*state_, std::nullopt, out);
    mark_menu(*state_, 7u, out);
  };
  const auto all = [&](std::string_view label) {
    std::vector<kit::Rect> found;
    for (const auto& [l, r] : probe_)
      if (l == label) found.push_back(r);
    return found;
  };
  frame(draw);
  const std::vector<kit::Rect> openers = all("Mark…");
  ASSERT_EQ(openers.size(), 2u) << "one button each";
  EXPECT_GT(openers[1].min_y, openers[0].max_y - 0.5f);
  for (const std::size_t which : {1u, 0u}) {
    click(kit::middle(openers[which]), draw);
    frame(draw);
    EXPECT_EQ(all("menu New mark").size(), 1u) << which;
    EXPECT_EQ(all("menu Add to “Mark 1”").size(), 1u) << which;
    const auto entry = find("menu New mark");
    ASSERT_TRUE(entry);
    out.clear();
    click(kit::middle(*entry), draw);
    ASSERT_EQ(out.size(), 1u) << which;
    EXPECT_EQ(script::format_command(out[0]), which == 1 ? "mark-nodes \"Mark 2\" " + id : "mark \"Mark 2\"");
    out.clear();
    frame(draw);
  }
}

// Marks A, B and C in that order, C hidden, B holding two IDs the dataset lacks: the order
// buttons at the ends of the list do nothing, a move sends the whole new order, B's editor
// says that IDs are missing, and the legend lists the visible marks only.
TEST_F(MarksWidgets, OrderButtonsMissingIdsAndTheLegendsVisibleMarks) {
  open_colored();
  const auto id = [&](std::uint32_t n) { return store::ids::node_id_text(*state_->view->dataset, n); };
  ws::apply_commands(*state_, {script::cmd::MarkNodes{"C", {id(2)}}, script::cmd::MarkNodes{"B", {id(1), "gone-1", "gone-2"}},
                               script::cmd::MarkNodes{"A", {id(0)}}, workbench::marks::set_visible("C", false)});
  settle();
  ASSERT_EQ(state_->view->style.marks.size(), 3u);
  workbench::marks::Commands out;
  const auto draw = [&] { marks_body(*state_, memory_, out); };
  // The rectangles of every widget labelled `label`, in drawing order.
  const auto all = [&](std::string_view label) {
    std::vector<kit::Rect> found;
    for (const auto& [l, r] : probe_)
      if (l == label) found.push_back(r);
    return found;
  };
  const ImU32 warning = pm(240, 154, 64, 255);
  frame(draw);
  EXPECT_EQ(vertices_of(ImGui::GetDrawData(), warning), 0);
  for (std::size_t row = 0; row < 3; ++row) {  // open each row by its header
    std::vector<kit::Rect> headers = all("Hide this mark");
    for (const auto& r : all("Show this mark")) headers.push_back(r);
    ASSERT_EQ(headers.size(), 3u);
    click({headers[row].max_x + 120.0f, headers[row].center()[1]}, draw);
    frame(draw);
  }
  EXPECT_GT(vertices_of(ImGui::GetDrawData(), warning), 0) << "B's line about its missing IDs";
  out.clear();
  const auto up = all("Higher priority (drawn over the marks below)"), down = all("Lower priority");
  ASSERT_EQ(up.size(), 3u);
  ASSERT_EQ(down.size(), 3u);
  const auto issued = [&](const kit::Rect& r) {
    out.clear();
    click(kit::middle(r), draw);
    std::vector<std::string> lines;
    for (const auto& c : out) lines.push_back(script::format_command(c));
    return lines;
  };
  EXPECT_TRUE(issued(up[0]).empty()) << "the first mark cannot rise";
  EXPECT_TRUE(issued(down[2]).empty()) << "the last mark cannot sink";
  EXPECT_EQ(issued(up[1]), (std::vector<std::string>{"mark-order B A C"}));
  EXPECT_EQ(issued(down[0]), (std::vector<std::string>{"mark-order B A C"}));
  EXPECT_EQ(issued(up[2]), (std::vector<std::string>{"mark-order A C B"}));

  frame([&] { legend_marks(*state_); });
  EXPECT_TRUE(find("legend mark A"));
  EXPECT_TRUE(find("legend mark B"));
  EXPECT_FALSE(find("legend mark C")) << "a hidden mark is left out of the legend";
}

// A mark named by 300 characters: its row in the Marks section and in the legend cuts the
// name with "…" before the count at the row's right end.
TEST_F(MarksWidgets, ALongMarkNameStopsShortOfItsCount) {
  open_colored();
  const std::string name(300, 'M');
  ws::apply_commands(*state_, {script::cmd::MarkNodes{name, {store::ids::node_id_text(*state_->view->dataset, 0)}}});
  settle();
  ASSERT_EQ(state_->view->style.marks.size(), 1u);
  workbench::marks::Commands out;
  const struct {
    const char* where;
    std::function<void()> draw;
  } rows[] = {{"the Marks section", [&] { marks_body(*state_, memory_, out); }},
              {"the legend", [&] { legend_marks(*state_); }}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.where);
    std::string shown;
    frame([&] {
      ImGui::LogToBuffer();
      r.draw();
      shown = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    const auto from = shown.find("MMMM"), to = shown.find_first_not_of('M', from);
    ASSERT_NE(from, std::string::npos) << shown;
    EXPECT_LT(to - from, name.size()) << shown;
    EXPECT_EQ(shown.compare(to, 3, "\u2026"), 0) << shown;
  }
}

TEST_F(MarksWidgets, ColorPopupWidthAndItsExtraButton) {
  for (const char* extra : {static_cast<const char*>(nullptr), "Keep the mapped colour"}) {
    float width = 0.0f;
    workbench::marks::Choice choice;
    frame([&] {
      ImGui::BeginGroup();
      choice = colour_choices(std::nullopt, extra);
      ImGui::EndGroup();
      width = ImGui::GetItemRectSize().x;
    });
    EXPECT_FLOAT_EQ(width, 214.0f);
    const auto keep = find("Keep the mapped colour");
    EXPECT_EQ(keep.has_value(), extra != nullptr);
    if (keep) {
      mouse(keep->center()[0], keep->center()[1]);
      frame([&] { colour_choices(std::nullopt, extra); });
      button(true);
      frame([&] { colour_choices(std::nullopt, extra); });
      button(false);
      frame([&] { choice = colour_choices(std::nullopt, extra); });
      EXPECT_TRUE(std::holds_alternative<workbench::marks::Extra>(choice));
    }
  }
}

}  // namespace
}  // namespace zorva::app::views::testing::views_marks_test
