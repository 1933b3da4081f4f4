/*
 * Checks how apply changes a Style: its colours, its list of marks and its dimming level. apply
 * takes the style, one edit and a pointer to the selected node ids, which may be null, and returns
 * success or an error text. The tests read the style after each call and compare it with an
 * earlier copy to show that a refused edit left nothing behind. The colour and mark tests keep
 * working on one style, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include "zorva/render/style/color.h"
#include "zorva/render/style/edit.h"

namespace zorva::render::style_edit {
namespace {

using style::Mark;
using style::NodeList;
using style::Rgb;
using style::Style;
using Ids = std::vector<std::string>;

// Dereferences the parsed colour directly, so pass it a text that parses. The hash is optional and
// three digits stand for six: 00f equals #0000ff.
Rgb hex(const char* t) { return *style::parse_color(t); }

// Fields not given here keep the defaults of Mark, and a mark without a colour argument has none.
Mark mark(std::string name, Ids ids, std::optional<Rgb> color = std::nullopt) {
  Mark m;
  m.name = std::move(name);
  m.nodes = NodeList(std::move(ids));
  m.color = color;
  return m;
}

// The options for colour, size, labels and visibility stay unset, so a test sees the effect of the
// name and the operation alone.
MarkCmd cmd(std::string name, std::optional<SetOp> op = std::nullopt) {
  MarkCmd c;
  c.name = std::move(name);
  c.op = op;
  return c;
}

// Gives the names in list order, which lets one comparison check both which marks exist and where
// they stand.
std::vector<std::string> names(const Style& s) {
  std::vector<std::string> n;
  for (const auto& m : s.marks) n.push_back(m.name);
  return n;
}

TEST(StyleEdit, Colors) {
  Style s;
  ASSERT_TRUE(apply(s, NodeColor{"#e8553f"}, nullptr));
  EXPECT_EQ(s.node_color, hex("e8553f"));
  ASSERT_TRUE(apply(s, EdgeColor{"#fff"}, nullptr));
  EXPECT_EQ(s.edge_color, hex("fff"));
  // An edit without a colour clears the stored one.
  ASSERT_TRUE(apply(s, EdgeColor{std::nullopt}, nullptr));
  EXPECT_FALSE(s.edge_color);

  ASSERT_TRUE(apply(s, CategoryColor{"b", "#00ff00"}, nullptr));
  // The second edit for the same category overwrites the first, so b ends up blue.
  ASSERT_TRUE(apply(s, CategoryColor{"b", "#0000ff"}, nullptr));
  EXPECT_EQ(s.color.category_colors.at("b"), hex("00f"));
  ASSERT_TRUE(apply(s, CategoryColor{"b", std::nullopt}, nullptr));
  // Clearing a category that has no entry counts as success.
  ASSERT_TRUE(apply(s, CategoryColor{"absent", std::nullopt}, nullptr));
  EXPECT_TRUE(s.color.category_colors.empty());

  // Class n is stored at n - 1; 0 and 1 address the same entry.
  ASSERT_TRUE(apply(s, ClassColor{1, "#111"}, nullptr));
  // This overwrites the #111 stored just before, so after class 4 the map holds #222 at 0 and #333
  // at 3.
  ASSERT_TRUE(apply(s, ClassColor{0, "#222"}, nullptr));
  ASSERT_TRUE(apply(s, ClassColor{4, "#333"}, nullptr));
  EXPECT_EQ(s.color.class_colors, (std::map<std::uint32_t, Rgb>{{0, hex("222")}, {3, hex("333")}}));
  ASSERT_TRUE(apply(s, ClassColor{4, std::nullopt}, nullptr));
  ASSERT_TRUE(apply(s, ClassColor{9, std::nullopt}, nullptr));
  EXPECT_EQ(s.color.class_colors.size(), 1u);

  // A bad colour text changes nothing.
  const Style before = s;
  // The mark command names a mark that does not exist yet and comes with a selection, so it would
  // add one if the colour were checked after the insert.
  for (Edit e : {Edit{NodeColor{"red"}}, Edit{EdgeColor{"#12345"}}, Edit{CategoryColor{"x", "#zzz"}},
                 Edit{ClassColor{2, "blue"}}, Edit{MarkCmd{"m", SetOp::Replace, MarkColor{"nope"}, {}, {}, {}}}}) {
    Ids sel{"a"};
    auto r = apply(s, e, &sel);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("is not a colour like #e8553f"), std::string::npos) << r.error();
    EXPECT_EQ(s, before);
  }
  EXPECT_EQ(apply(s, NodeColor{"red"}, nullptr).error(), "`red` is not a colour like #e8553f");
}

TEST(StyleEdit, MarkCommand) {
  Style s;
  // The repeated a shows that a mark keeps each id once, at its first position.
  Ids sel{"a", "b", "a", "c"};
  // A new mark needs a selection unless it starts empty with sub.
  EXPECT_EQ(apply(s, cmd("m"), nullptr).error(), "build a node set or select a node first");
  EXPECT_TRUE(s.marks.empty());
  // Subtracting from a mark that does not exist leaves an empty one, so no selection is needed.
  ASSERT_TRUE(apply(s, cmd("empty", SetOp::Sub), nullptr));
  EXPECT_EQ(s.marks.at(0).nodes.size(), 0u);
  ASSERT_TRUE(apply(s, cmd("m"), &sel));
  ASSERT_EQ(names(s), (std::vector<std::string>{"m", "empty"}));  // new marks go in front
  // The reference points into the vector and holds until an edit adds or removes marks, so it is
  // not used beyond the colour check.
  const Mark& m = s.marks[0];
  EXPECT_EQ(m.nodes.items(), (Ids{"a", "b", "c"}));
  EXPECT_EQ(m.size, 1.0f);
  EXPECT_FALSE(m.labels);
  EXPECT_TRUE(m.visible);
  EXPECT_EQ(m.color, hex("#ffb020"));  // the first mark took #ff5a4f

  struct Case {
    SetOp op;
    Ids sel;
    Ids want;
  };
  // Add keeps the old order and appends ids not yet present. Intersect also keeps the order of the
  // mark, so selecting c, b, z gives b, c. Replace takes the order of the selection.
  const Case cases[] = {
      {SetOp::Add, {"d", "a", "d"}, {"a", "b", "c", "d"}},
      {SetOp::Sub, {"b", "x"}, {"a", "c"}},
      {SetOp::Intersect, {"c", "b", "z"}, {"b", "c"}},
      {SetOp::Replace, {"z", "y", "z"}, {"z", "y"}},
  };
  for (const auto& c : cases) {
    // Each operation works on a fresh copy, so every case starts from a, b, c.
    Style t = s;
    const NodeList old = t.marks[0].nodes;
    ASSERT_TRUE(apply(t, cmd("m", c.op), &c.sel));
    EXPECT_EQ(t.marks[0].nodes.items(), c.want) << static_cast<int>(c.op);
    EXPECT_EQ(old.items(), (Ids{"a", "b", "c"}));  // the shared list is never changed in place
  }
  // An existing mark with an operation but no selection fails; options alone do not need one.
  EXPECT_EQ(apply(s, cmd("m", SetOp::Add), nullptr).error(), "build a node set or select a node first");
  // A MarkColor holding no colour clears the colour, which is different from leaving the option
  // unset.
  ASSERT_TRUE(apply(s, MarkCmd{"m", std::nullopt, MarkColor{std::nullopt}, {}, {}, {}}, nullptr));
  EXPECT_FALSE(s.marks[0].color);
  ASSERT_TRUE(apply(s, MarkCmd{"m", std::nullopt, MarkColor{"#abc"}, 0.0f, true, false}, nullptr));
  EXPECT_EQ(s.marks[0].color, hex("abc"));
  // Sizes are held between 0.1 and 10: the 0 given here becomes 0.1, and the 25 below becomes 10.
  EXPECT_EQ(s.marks[0].size, 0.1f);
  EXPECT_TRUE(s.marks[0].labels);
  EXPECT_FALSE(s.marks[0].visible);
  ASSERT_TRUE(apply(s, MarkCmd{"m", std::nullopt, std::nullopt, 25.0f, {}, {}}, nullptr));
  EXPECT_EQ(s.marks[0].size, 10.0f);
}

TEST(StyleEdit, NewMarkColors) {
  Style s;
  s.marks = {mark("a", {}, hex("#ff5a4f")), mark("b", {}, hex("#3ddc84")), mark("c", {})};
  // The first unused colour is taken, not the one at the number of marks: with three marks the
  // second colour is still free.
  EXPECT_EQ(new_mark_color(s), hex("#ffb020"));
  // All eight in use: the colour at (number of marks) mod 8.
  const char* eight[] = {"#ff5a4f", "#ffb020", "#3ddc84", "#2fb3ff", "#c77dff", "#ff6ac1", "#e6ff4f", "#f5f5f5"};
  s.marks.clear();
  // The ninth mark reuses the first colour, and 9 mod 8 is 1, which picks the second entry.
  for (int i = 0; i < 9; ++i) s.marks.push_back(mark(std::string(1, static_cast<char>('a' + i)), {}, hex(eight[i % 8])));
  EXPECT_EQ(new_mark_color(s), hex("#ffb020"));
}

TEST(StyleEdit, MarkListCommands) {
  Style s;
  s.marks = {mark("a", {"1"}), mark("b", {"2"}), mark("c", {"3"})};

  ASSERT_TRUE(apply(s, MarkNodes{"b", {"9", "8", "9"}}, nullptr));
  EXPECT_EQ(s.marks[1].nodes.items(), (Ids{"9", "8"}));
  // Naming an unknown mark creates it in front with a colour, and no selection is needed because
  // the edit carries its ids.
  ASSERT_TRUE(apply(s, MarkNodes{"new", {"5"}}, nullptr));
  EXPECT_EQ(names(s), (std::vector<std::string>{"new", "a", "b", "c"}));
  EXPECT_TRUE(s.marks[0].color);

  EXPECT_EQ(apply(s, MarkRemove{"zzz"}, nullptr).error(), "no mark `zzz`");
  ASSERT_TRUE(apply(s, MarkRemove{"new"}, nullptr));

  struct Case {
    Edit edit;
    std::string error;  // empty: applied
    std::vector<std::string> names;
  };
  // A rename looks at the new name before the old one, and renaming a mark to itself is allowed.
  // An order puts the named marks first, counts a repeated name once and lets the rest follow in
  // their old order: c, c, b gives c, b, a.
  const std::vector<Case> cases = {
      {MarkRename{"a", "b"}, "a mark `b` exists already", {"a", "b", "c"}},
      {MarkRename{"x", "b"}, "a mark `b` exists already", {"a", "b", "c"}},  // even without an `x`
      {MarkRename{"x", "y"}, "no mark `x`", {"a", "b", "c"}},
      {MarkRename{"a", "a"}, "", {"a", "b", "c"}},
      {MarkRename{"a", "z"}, "", {"z", "b", "c"}},
      {MarkOrder{{"c", "a"}}, "", {"c", "a", "b"}},
      {MarkOrder{{"c", "c", "b"}}, "", {"c", "b", "a"}},
      {MarkOrder{{"c", "nope"}}, "no mark `nope`", {"a", "b", "c"}},
      {MarkOrder{{}}, "", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    Style t = s;
    auto r = apply(t, c.edit, nullptr);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
    EXPECT_EQ(names(t), c.names);
    if (!c.error.empty()) {
      // Names alone would miss a change to nodes or colours, so a refused edit is compared on the
      // whole style.
      EXPECT_EQ(t, s);
    }
  }
}

TEST(StyleEdit, DimmingIsHeldToZeroToOne) {
  struct Case {
    float level;
    float want;
  };
  // NaN compares false with both bounds, so a plain clamp would let it through; here it has to
  // become 0.
  for (Case c : {Case{2, 1}, Case{-1, 0}, Case{0.25f, 0.25f}, Case{NAN, 0}}) {
    Style s;
    ASSERT_TRUE(apply(s, DimUnmarked{c.level}, nullptr));
    EXPECT_EQ(s.dim_unmarked, c.want) << c.level;
  }
}

}  // namespace
}  // namespace zorva::render::style_edit
