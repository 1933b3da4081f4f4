// Marks without drawing: names, colour texts, the commands of every mark action, the
// texts of rows and node lines, the colour popup's model and applying a frame's commands.
#include <gtest/gtest.h>

#include "script_random.h"
#include "zorva/base/format.h"
#include "workbench_fixture.h"
#include "zorva/render/style/color.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/views/marks.h"

namespace zorva::workbench::marks {
namespace {

// The IDs are passed on in the order given, repeats included, which the toggle tests rely on.
render::style::Mark mark(std::string name, std::vector<std::string> ids, bool visible = true,
                         std::optional<Rgb> color = std::nullopt) {
  render::style::Mark m;
  m.name = std::move(name);
  m.nodes = render::style::NodeList(std::move(ids));
  m.visible = visible;
  m.color = color;
  return m;
}

// Commands are compared as script lines, so one string checks the kind, the arguments, their order
// and the quoting.
std::string line(const script::ScriptCommand& c) { return script::format_command(c); }

TEST(Marks, FreeNamesAndColorTexts) {
  EXPECT_EQ(next_free_name({}), "Mark 1");
  const render::style::Mark gap[] = {mark("Mark 1", {}), mark("Mark 3", {})};
  // The lowest unused number is taken, not one past the highest: with 1 and 3 in use the answer is
  // 2.
  EXPECT_EQ(next_free_name(gap), "Mark 2");
  const render::style::Mark near[] = {mark("mark 1", {}), mark("Mark 1 ", {})};  // byte for byte
  EXPECT_EQ(next_free_name(near), "Mark 1");

  // Components are clamped to 0..1, then rounded: 0.5 * 255 = 127.5 gives 80 in hex, 2.0 gives ff,
  // -1.0 gives 00, and 0.2 * 255 = 51 gives 33.
  const std::pair<Rgb, const char*> colors[] = {{{0.5f, 0.5f, 0.5f}, "#808080"},
                                                 {{1.0f, 0.0f, 0.0f}, "#ff0000"},
                                                 {{2.0f, -1.0f, 0.2f}, "#ff0033"},
                                                 {{255.0f / 255, 90.0f / 255, 79.0f / 255}, "#ff5a4f"}};
  for (const auto& [c, text] : colors) EXPECT_EQ(color_text(c), text);
  EXPECT_EQ(header_summary(0), "none");
  EXPECT_EQ(header_summary(1), "1 mark");
  EXPECT_EQ(header_summary(12), "12 marks");
}

TEST(Marks, CommandsOfTheActions) {
  // "B b" has a space so that the lines below also show when a name is quoted; "A" stays bare.
  const render::style::Mark list[] = {mark("A", {"n1", "n2"}), mark("B b", {"n2"})};
  EXPECT_EQ(line(new_mark(list)), "mark \"Mark 1\"");
  // The free name is worked out from the existing marks, and the node joins in the same command,
  // so no separate step is needed to fill the new mark.
  EXPECT_EQ(line(new_mark_of_node(list, "n9")), "mark-nodes \"Mark 1\" n9");
  EXPECT_EQ(line(add_target("A")), "mark A add");
  EXPECT_EQ(line(remove_target("A")), "mark A sub");
  // A node already in the mark leaves it (the mark stays, even empty); another joins last.
  EXPECT_EQ(line(toggle_node(list[0], "n1")), "mark-nodes A n2");
  EXPECT_EQ(line(toggle_node(list[0], "n3")), "mark-nodes A n1 n2 n3");
  // Removing the last node gives a mark-nodes line with no IDs, not a mark-remove.
  EXPECT_EQ(line(toggle_node(list[1], "n2")), "mark-nodes \"B b\"");
  EXPECT_EQ(line(toggle_node(mark("D", {"n1", "n2", "n1"}), "n1")), "mark-nodes D n2") << "every copy leaves";
  // The label turns to "Remove" when the given node is in the mark; without a node it is "Add".
  EXPECT_EQ(menu_entry_label(list[0], "n1"), "Remove from “A”");
  EXPECT_EQ(menu_entry_label(list[0], std::nullopt), "Add to “A”");
  EXPECT_EQ(line(set_visible("A", false)), "mark A visible=off");
  EXPECT_EQ(line(set_color("A", Rgb{0.5f, 0.5f, 0.5f})), "mark A color=#808080");
  EXPECT_EQ(line(set_color("A", std::nullopt)), "mark A color=none");
  EXPECT_EQ(line(set_size("A", 2.5f)), "mark A size=2.5");
  EXPECT_EQ(line(set_labels("A", true)), "mark A labels=on");
  EXPECT_EQ(line(remove("A")), "mark-remove A");
  EXPECT_EQ(line(dim(0.7f)), "dim-unmarked 0.7");
  // Zero is written as the word off, not as a number.
  EXPECT_EQ(line(dim(0.0f)), "dim-unmarked off");

  // Renames: trimmed; empty, unchanged or taken names issue nothing.
  EXPECT_EQ(line(*rename(list, "A", "  Alpha ")), "mark-rename A Alpha");
  EXPECT_FALSE(rename(list, "A", "   "));
  EXPECT_FALSE(rename(list, "A", "A"));
  EXPECT_FALSE(rename(list, "A", "B b"));

  const std::string names[] = {"first", "second", "third"};
  // The flag is true for up. The command lists the complete new order, not just the pair that
  // changed places.
  EXPECT_EQ(line(*move(names, 1, true)), "mark-order second first third");
  EXPECT_EQ(line(*move(names, 1, false)), "mark-order first third second");
  // Nothing is issued at the ends: the first name cannot go up, the last cannot go down, and a
  // single name is both.
  EXPECT_FALSE(move(names, 0, true));
  EXPECT_FALSE(move(names, 2, false));
  EXPECT_FALSE(move(std::span(names, 1), 0, false));
}

TEST(Marks, SelectMembersLeavesOutIdsNotInTheDataset) {
  const auto known = [](std::string_view id) { return id != "gone"; };
  // The surviving IDs keep the mark's order.
  EXPECT_EQ(line(*select_members(mark("A", {"a", "gone", "b"}), known)), "set replace nodes a b");
  // With no known ID left there is no command, rather than one that would replace the selection
  // with nothing.
  EXPECT_FALSE(select_members(mark("A", {"gone"}), known));
  EXPECT_FALSE(select_members(mark("A", {}), known));
}

TEST(Marks, RowAndNodeLineTexts) {
  const auto m = mark("A", {"1", "2", "3", "4", "5"});
  // Without a legend entry the count falls back to the number of IDs the mark lists.
  EXPECT_EQ(shown_count(m, nullptr), 5u);
  EXPECT_EQ(row_hover(m, nullptr), "A: 5 nodes");
  LegendMark e{"A", std::nullopt, true, 3, 2, 1};
  EXPECT_EQ(shown_count(m, &e), 3u);
  // The numbers overlap: of 5 listed IDs, 3 are in the dataset and 2 are not, and of those 3, 2
  // are drawn as a higher mark.
  EXPECT_EQ(row_hover(m, &e), "A: 3 nodes; 2 drawn as a mark above it; 2 IDs not in this dataset");
  const auto hidden = mark("A", {"1"}, false);
  LegendMark h{"A", std::nullopt, false, 1, 0, 0};
  EXPECT_EQ(row_hover(hidden, &h), "A: 1 nodes");

  const auto colored = mark("A", {}, true, Rgb{1, 0, 0});
  // The flag says whether this mark decides the node's look. The last argument names what colours
  // the nodes otherwise, and is mentioned only when the mark has a colour to put over it.
  EXPECT_EQ(node_mark_note(colored, true, "analysis:leiden"), "decides its colour over analysis:leiden");
  EXPECT_EQ(node_mark_note(colored, true, std::nullopt), "decides its colour");
  EXPECT_EQ(node_mark_note(mark("B", {}), true, "x"), "decides its size and labels");
  EXPECT_EQ(node_mark_note(colored, false, "x"), "under a higher mark");
  // A hidden mark that decides nothing gets no note, where a visible one reads "under a higher
  // mark".
  EXPECT_FALSE(node_mark_note(mark("B", {}, false), false, "x"));
}

TEST(Marks, ColorPopupModel) {
  // Every swatch is opaque; its text is the colour a pick of it gives the mark.
  const auto texts = [](std::span<const std::uint32_t> swatches) {
    std::vector<std::string> out;
    // The top byte of a packed colour is its alpha. A swatch that is not opaque becomes a word in
    // the list, so a failure shows which one it is.
    for (const std::uint32_t s : swatches) out.push_back(s >> 24 == 0xff ? render::style::packed_hex(s) : "translucent");
    return out;
  };
  EXPECT_EQ(texts(highlight_colors()), (std::vector<std::string>{"#ff5a4f", "#ffb020", "#3ddc84", "#2fb3ff", "#c77dff",
                                                                  "#ff6ac1", "#e6ff4f", "#f5f5f5"}));
  EXPECT_EQ(texts(category_colors()),
            (std::vector<std::string>{"#3ee8fb", "#e8ca19", "#827ffe", "#f06714",
                                      "#bce1a9", "#b778b5", "#ed9092", "#67b4fc",
                                      "#d0af50", "#8cd1c3", "#b79ccf", "#4aa961",
                                      "#fe7ef8", "#30df6b", "#fcbeea", "#f04c85"}));
  // The first highlight colour rings its swatch only.
  const auto highlight = highlight_colors();
  const auto cats = category_colors();
  // The pick goes from packed to float components and must still match its swatch exactly, for the
  // ring here and for the picker's start below.
  const std::optional<Rgb> red = from_packed(highlight[0]);
  EXPECT_TRUE(swatch_ringed(highlight[0], red));
  for (std::size_t i = 1; i < highlight.size(); ++i) EXPECT_FALSE(swatch_ringed(highlight[i], red));
  for (const auto& c : cats) EXPECT_FALSE(swatch_ringed(c, red));
  EXPECT_FALSE(swatch_ringed(highlight[0], std::nullopt));
  EXPECT_EQ(render::style::packed_hex(picker_start(std::nullopt)), "#808080");
  EXPECT_EQ(picker_start(red), highlight[0]);

  // The popup's choice has three outcomes: untouched gives no command, Extra clears the mark's
  // colour, and a colour sets it.
  EXPECT_FALSE(choice_command("A", Unchanged{}));
  EXPECT_EQ(line(*choice_command("A", Extra{})), "mark A color=none");
  EXPECT_EQ(line(*choice_command("A", Rgb{0.5f, 0.5f, 0.5f})), "mark A color=#808080");
}

// A control's refusal reads "{the command's line}: {the error, whole}", the line cut to its
// first 60 characters (characters, not bytes) with nothing appended.
TEST(Marks, FailureNoticeIsTheCommandsLineCutThenTheErrorWhole) {
  // Each é takes two bytes, so a cut by bytes would keep half as many characters as one by
  // characters.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "é";
  const std::string params = R"({"seed":1,"weight_field":null,"epochs":)" + std::string(300, '9') + "}";
  const std::string cause = "format error: " + std::string(200, 'c') + " at the end";
  struct Case {
    script::ScriptCommand command;
    std::string error, notice;
  };
  // "mark-remove " takes 12 of the 60 characters, leaving 48 accents, or 96 bytes, while the error
  // keeps all 60. The cut works on the formatted line, so added quotes and backslashes count too
  // and it can fall inside an escape, as in the compute case, which ends on a lone backslash.
  const Case cases[] = {
      {script::cmd::MarkRemove{"A"}, "no mark `A`", "mark-remove A: no mark `A`"},
      {script::cmd::MarkRemove{accents}, "no mark `" + accents + "`",
       "mark-remove " + accents.substr(0, 48 * 2) + ": no mark `" + accents + "`"},
      {script::cmd::Compute{"graph-ne", {{"params", params}}}, cause,
       R"(compute graph-ne "params={\"seed\":1,\"weight_field\":null,\: )" + cause},
      {script::cmd::Filter{"outdeg", ">=", "this-is-not-a-number-and-is-long-enough-to-be-cut"}, "validation error: x",
       "filter outdeg >= this-is-not-a-number-and-is-long-enough-to-: validation error: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    EXPECT_EQ(failure_notice(c.command, c.error), c.notice);
  }
}

class MarksApplied : public testing::WindowTest {};

TEST_F(MarksApplied, AFailedCommandPostsOneNoticeAndTheRestRun) {
  open(small_bundle());
  const auto& ds = *state_->view->dataset;
  std::vector<script::ScriptCommand> frame;
  // IDs are read from the open dataset, so this command and the one for "B" succeed and only the
  // middle one is refused.
  frame.push_back(script::cmd::MarkNodes{"A", {store::ids::node_id_text(ds, 0)}});
  frame.push_back(script::cmd::MarkRemove{"nothing"});
  frame.push_back(script::cmd::MarkNodes{"B", {store::ids::node_id_text(ds, 1)}});
  // Counted after opening, so that only notices posted by the commands are measured.
  const auto before = state_->notices.size();
  state::apply_commands(*state_, std::move(frame));
  const auto& marks = state_->view->style.marks;
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].name, "B");  // new marks go to the top
  EXPECT_EQ(marks[1].name, "A");
  ASSERT_EQ(state_->notices.size(), before + 1);
  EXPECT_EQ(state_->notices.back().text, "mark-remove nothing: no mark `nothing`");
  EXPECT_TRUE(state_->notices.back().is_error);
}


// Whatever command the controls give, its refusal is noticed by its own line, through either
// way they apply commands: every kind of command, refused while no dataset is open.
TEST_F(MarksApplied, EveryCommandsRefusalIsNoticedByItsLine) {
  // open() is not called in this test, which is what gives every kind of command the same refusal.
  script::testing::RandomCommands gen(130);
  const auto first_60 = [](const std::string& line) {
    std::size_t at = 0;
    // Each round steps over one character: the lead byte, then any bytes of the form 10xxxxxx that
    // continue it in UTF-8. A line shorter than 60 characters ends the loop early and comes back
    // whole.
    for (int n = 0; n < 60 && at < line.size(); ++n)
      do ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80);
    return line.substr(0, at);
  };
  // The bound is the size of the command variant, so a kind added to it is covered without a
  // change here.
  for (std::size_t i = 0; i < std::variant_size_v<script::ScriptCommand::variant>; ++i) {
    const script::ScriptCommand c = gen.make(i);
    // Shown as the notices show any text from outside.
    const std::string expected = format::shown_lines(first_60(script::format_command(c)) + ": no dataset is open");
    SCOPED_TRACE(expected);
    state_->notices.clear();
    state::apply_commands(*state_, {c});
    ASSERT_EQ(state_->notices.size(), 1u);
    EXPECT_EQ(state_->notices.back().text, expected);
    // The same command through the single-command path, which also reports the refusal by
    // returning false.
    EXPECT_FALSE(state::apply_or_notify(*state_, c));
    EXPECT_EQ(state_->notices.back().text, expected);
    EXPECT_TRUE(state_->notices.back().is_error);
  }
}

}  // namespace
}  // namespace zorva::workbench::marks
