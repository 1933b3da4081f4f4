// The window's text helpers: modifier glyphs as key names, chart sources as predicate fields.
#include <gtest/gtest.h>

#include "agent/texts.h"

namespace zorva::app::agent_texts_test {
namespace {

TEST(PlatformShortcutText, ModifierRunsBecomeKeyNames) {
  EXPECT_FALSE(ui::platform_shortcut_text("Undo the last change"));
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u2318Z", "Ctrl+Z"},
      {"\u21e7\u2318Z", "Ctrl+Shift+Z"},
      {"\u2325\u2303\u21e7K", "Ctrl+Alt+Shift+K"},
      {"(\u2318 adds, \u2325 subtracts)", "(Ctrl adds, Alt subtracts)"},
      {"press \u2318", "press Ctrl"},
      {"\u2318.", "Ctrl."},
      {"\u2325-", "Alt+-"},
      {"\u2303\u2318A", "Ctrl+A"},
      {"\u2318\u00a0x", "Ctrl\u00a0x"},
  };
  // A plus joins the names to a following letter or minus, but not to a full stop, a space, a
  // no-break space or the end of the text.
  for (const auto& c : cases) {
    auto out = ui::platform_shortcut_text(c.in);
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.out) << c.in;
  }
}

// The two degree sources are shortened and `prop:` is dropped; the `analysis:` source and "none"
// pass through unchanged.
TEST(SourceWireText, PredicateFieldsOfChartSources) {
  EXPECT_EQ(style::source_wire_text("in-degree"), "indeg");
  EXPECT_EQ(style::source_wire_text("out-degree"), "outdeg");
  EXPECT_EQ(style::source_wire_text("prop:weight"), "weight");
  EXPECT_EQ(style::source_wire_text("analysis:pr/score"), "analysis:pr/score");
  EXPECT_EQ(style::source_wire_text("none"), "none");
}

}  // namespace
}  // namespace zorva::app::agent_texts_test
