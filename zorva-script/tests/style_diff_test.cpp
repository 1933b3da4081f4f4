/*
 * Checks that diff() turns the change between two styles into script commands which, applied to
 * the old style, give the new one. A table fixes the exact commands for each kind of change, and a
 * random test covers combinations that the table does not list. Both send the commands through
 * replay(), which prints, parses, converts and applies them one after another, and then compare
 * the outcome field by field. A failure can therefore come from the diff, the printed syntax, the
 * parser or the edit itself.
 */
#include <gtest/gtest.h>

#include <random>

#include "zorva/render/style/color.h"
#include "zorva/script/style_diff.h"

namespace zorva::script::style_diff {

namespace style = render::style;
using render::style_edit::Edit;
namespace {

using style::Mark;
using style::NodeList;
using style::Rgb;
using style::Style;

// The result is dereferenced unchecked, so hex has to be a colour that parse_color accepts.
Rgb rgb(std::string_view hex) { return *style::parse_color(hex); }

// Size, labels and visibility keep their defaults, which the table below shows as size=1
// labels=off visible=on.
Mark mark(std::string name, std::vector<std::string> ids, std::optional<Rgb> color = std::nullopt) {
  Mark m;
  m.name = std::move(name);
  m.nodes = NodeList(std::move(ids));
  m.color = color;
  return m;
}

std::string lines(const std::vector<script::ScriptCommand>& cmds) {
  std::string out;
  for (const auto& c : cmds) {
    if (!out.empty()) out += '\n';
    out += script::format_command(c);
  }
  return out;
}

// Prints each command, reads it back and applies it: the way a recorded session replays.
Style replay(Style s, const std::vector<script::ScriptCommand>& cmds) {
  // Each command works on the style left by the one before, so the order that diff() chose is
  // tested along with the commands. If a line does not parse or is not an edit, the failure is
  // recorded and the style so far is returned, since there is nothing to apply.
  for (const auto& c : cmds) {
    const std::string line = script::format_command(c);
    auto parsed = script::parse_script(line);
    EXPECT_TRUE(parsed && parsed->size() == 1) << line;
    if (!parsed || parsed->size() != 1) return s;
    auto edit = as_edit((*parsed)[0]);
    EXPECT_TRUE(edit) << line;
    if (!edit) return s;
    auto r = render::style_edit::apply(s, *edit, nullptr);
    EXPECT_TRUE(r) << line << ": " << (r ? "" : r.error());
  }
  return s;
}

void expect_same_edited_fields(const Style& got, const Style& want, const std::string& context) {
  // Just these six fields are compared; a new style field that diff() covers has to be added here,
  // or the replay tests will not notice when it is lost.
  EXPECT_EQ(got.node_color, want.node_color) << context;
  EXPECT_EQ(got.edge_color, want.edge_color) << context;
  EXPECT_EQ(got.color.category_colors, want.color.category_colors) << context;
  EXPECT_EQ(got.color.class_colors, want.color.class_colors) << context;
  EXPECT_EQ(got.marks, want.marks) << context;
  EXPECT_EQ(got.dim_unmarked, want.dim_unmarked) << context;
}

TEST(StyleDiff, CommandsForEachKindOfChange) {
  Style base;
  // Two marks are the least that can show a reorder, and one has a colour while the other has
  // none, so setting and removing attributes can both be tried.
  base.marks = {mark("hubs", {"a", "b"}, rgb("#e8553f")), mark("tail", {"z"})};
  base.color.category_colors = {{"x", rgb("#112233")}};
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Style&);
    std::string_view commands;
  };
  // Class colours are stored from 0 but written from 1, so key 0 prints as class-color 1. Taking
  // away a category colour prints auto, and taking away a mark's colour prints none. A mark that
  // changed just its name is renamed in place.
  const Case cases[] = {
      {"nothing", [](Style&) {}, ""},
      {"node colour", [](Style& s) { s.node_color = rgb("#ffaa00"); }, "node-color #ffaa00"},
      {"edge colour set", [](Style& s) { s.edge_color = rgb("#000000"); }, "edge-color #000000"},
      {"category colour", [](Style& s) { s.color.category_colors["New York"] = rgb("#abcdef"); },
       "category-color \"New York\" #abcdef"},
      {"category removed", [](Style& s) { s.color.category_colors.clear(); }, "category-color x auto"},
      {"class 0 is class 1", [](Style& s) { s.color.class_colors[0] = rgb("#010203"); }, "class-color 1 #010203"},
      {"rename", [](Style& s) { s.marks[0].name = "big"; }, "mark-rename hubs big"},
      {"rename and new members",
       [](Style& s) {
         // With both the name and the members changed, the mark is expected to be removed and
         // built anew, so its full attributes are spelled out, even those that did not change.
         s.marks[0].name = "big";
         s.marks[0].nodes = NodeList({"c"});
       },
       "mark-remove hubs\nmark-nodes big c\nmark big color=#e8553f size=1 labels=off visible=on"},
      {"size only", [](Style& s) { s.marks[1].size = 2.5f; }, "mark tail size=2.5"},
      {"colour removed", [](Style& s) { s.marks[0].color.reset(); }, "mark hubs color=none"},
      {"members only", [](Style& s) { s.marks[1].nodes = NodeList({"y", "z"}); }, "mark-nodes tail y z"},
      {"two new marks in front",
       [](Style& s) {
         // A mark created by mark-nodes lands in front of the others, so the commands run from
         // back to front: b is made first, then a, which leaves a, b, hubs, tail without a
         // mark-order.
         s.marks.insert(s.marks.begin(), {mark("a", {"1"}), mark("b", {"2"}, rgb("#00ff00"))});
       },
       "mark-nodes b 2\nmark b color=#00ff00 size=1 labels=off visible=on\n"
       "mark-nodes a 1\nmark a color=none size=1 labels=off visible=on"},
      {"reorder", [](Style& s) { std::swap(s.marks[0], s.marks[1]); }, "mark-order tail hubs"},
      {"removed", [](Style& s) { s.marks.pop_back(); }, "mark-remove tail"},
      {"dimming off", [](Style& s) { s.dim_unmarked = 0.5f; }, "dim-unmarked 0.5"},
  };
  for (const auto& c : cases) {
    Style after = base;
    c.change(after);
    const auto cmds = diff(base, after);
    EXPECT_EQ(lines(cmds), c.commands) << c.name;
    expect_same_edited_fields(replay(base, cmds), after, std::string(c.name));
  }
  // Going back to the defaults needs words of its own: off for dimming and nodes for the edge
  // colour.
  Style dimmed = base;
  dimmed.dim_unmarked = 0.5f;
  EXPECT_EQ(lines(diff(dimmed, base)), "dim-unmarked off");
  Style edged = base;
  edged.edge_color = rgb("#123456");
  EXPECT_EQ(lines(diff(edged, base)), "edge-color nodes");
}

// Random edits of random styles: the diff, printed, read back and applied to the old style,
// gives the new one.
TEST(StyleDiff, ReplayingTheDiffGivesTheNewStyle) {
  // The seed is fixed, so a failing trial comes up again on the next run.
  std::mt19937_64 rng(11116);
  // n must not be 0, as the remainder would be undefined; the edits below check for an empty mark
  // list before they pick from it.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto color = [&] {
    static const char kHex[] = "0123456789abcdef";
    std::string h = "#";
    for (int i = 0; i < 6; ++i) h.push_back(kHex[pick(16)]);
    return rgb(h);
  };
  // Several names hold a space, a #, a semicolon or a quote, so they survive the replay just if
  // the printed line quotes them.
  const std::string kNames[] = {"a", "b", "hubs", "x y", "#q", "t;u", "é", "m\"n", "p", "r"};
  const float kSizes[] = {0.1f, 0.5f, 1.0f, 2.5f, 10.0f};
  // Any subset of n0 to n5, the empty one included, and in half of the draws reversed, so members
  // do not come in sorted order alone.
  auto ids = [&] {
    std::vector<std::string> v;
    for (int i = 0; i < 6; ++i) {
      if (rng() & 1) v.push_back("n" + std::to_string(i));
    }
    if (rng() & 1) std::reverse(v.begin(), v.end());
    return v;
  };
  auto random_mark = [&](std::string name) {
    Mark m = mark(std::move(name), ids());
    if (rng() & 1) m.color = color();
    m.size = kSizes[pick(5)];
    m.labels = rng() & 1;
    m.visible = rng() & 1;
    return m;
  };
  // Commands address marks by name, so two marks must not share one. After 20 taken names it gives
  // up, and the callers then skip their step.
  auto unused_name = [&](const Style& s) -> std::optional<std::string> {
    for (int tries = 0; tries < 20; ++tries) {
      const std::string& n = kNames[pick(std::size(kNames))];
      if (std::none_of(s.marks.begin(), s.marks.end(), [&](const Mark& m) { return m.name == n; })) return n;
    }
    return std::nullopt;
  };
  auto random_style = [&] {
    Style s;
    s.node_color = color();
    if (rng() & 1) s.edge_color = color();
    for (std::size_t i = 0, n = pick(4); i < n; ++i) s.color.category_colors[kNames[pick(10)]] = color();
    for (std::size_t i = 0, n = pick(4); i < n; ++i) s.color.class_colors[static_cast<std::uint32_t>(pick(9))] = color();
    for (std::size_t i = 0, n = pick(5); i < n; ++i) {
      if (auto name = unused_name(s)) s.marks.push_back(random_mark(*name));
    }
    // Quarters from 0 to 1 are exact in a float, so the comparison after the replay needs no
    // tolerance.
    s.dim_unmarked = static_cast<float>(pick(5)) / 4.0f;
    return s;
  };
  for (int trial = 0; trial < 1500; ++trial) {
    const Style before = random_style();
    Style after = before;
    // One to five edits pile up on the same style, and diff() sees just the two ends: a mark may
    // be added, renamed and removed again without leaving a trace.
    for (std::size_t e = 0, n = 1 + pick(5); e < n; ++e) {
      switch (pick(12)) {
        case 0: after.node_color = color(); break;
        case 1: after.edge_color = (rng() & 1) ? std::optional<Rgb>(color()) : std::nullopt; break;
        case 2: after.color.category_colors[kNames[pick(10)]] = color(); break;
        case 3: after.color.category_colors.clear(); break;
        case 4: after.color.class_colors[static_cast<std::uint32_t>(pick(9))] = color(); break;
        case 5:
          if (auto name = unused_name(after)) {
            // The + 1 allows the position behind the last mark, and keeps pick() away from 0 when
            // there are no marks.
            after.marks.insert(after.marks.begin() + static_cast<std::ptrdiff_t>(pick(after.marks.size() + 1)),
                               random_mark(*name));
          }
          break;
        case 6:
          if (!after.marks.empty()) after.marks.erase(after.marks.begin() + static_cast<std::ptrdiff_t>(pick(after.marks.size())));
          break;
        case 7:
          if (!after.marks.empty()) {
            if (auto name = unused_name(after)) after.marks[pick(after.marks.size())].name = *name;
          }
          break;
        case 8:
          if (!after.marks.empty()) {
            // Everything but the name is drawn again, so this must come out as changes to an
            // existing mark. The name is copied first because m is overwritten.
            Mark& m = after.marks[pick(after.marks.size())];
            const std::string keep = m.name;
            m = random_mark(keep);
          }
          break;
        case 9:
          // Both picks may hit the same mark, which leaves the order as it was.
          if (after.marks.size() > 1) std::swap(after.marks[pick(after.marks.size())], after.marks[pick(after.marks.size())]);
          break;
        case 10: after.dim_unmarked = static_cast<float>(pick(5)) / 4.0f; break;
        default:
          if (!after.marks.empty()) after.marks[pick(after.marks.size())].nodes = NodeList(ids());
          break;
      }
    }
    const auto cmds = diff(before, after);
    expect_same_edited_fields(replay(before, cmds), after, "trial " + std::to_string(trial) + ":\n" + lines(cmds));
    // The checks do not stop the test by themselves; without this break one fault could print its
    // commands for hundreds of trials.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace zorva::script::style_diff
