// The kit's widgets in a toolkit context without a window, driven by a synthetic pointer.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <imgui_internal.h>

#include "kit/frames.h"
#include "kit/kit.h"
#include "kit/options.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "kit_headless.h"
#include "zorva/render/style/style.h"

namespace kit_widgets_test {

using namespace zorva::app;
using zorva::app::testing::Headless;

TEST(KitWidgets, ButtonsAllocateTheirWidthAndReportClicks) {
  Headless ui;
  kit::Response regular, compact, filled;
  int clicks = 0;
  const auto body = [&] {
    regular = kit::button({"", kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}});
    compact = kit::button({"", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}});
    filled = kit::button({"Compute", kit::ButtonSize::Regular, true, kit::ButtonKind::Primary, kit::IconKind::Play});
    if (filled.clicked) ++clicks;
  };
  ui.frame(body);
  EXPECT_EQ(regular.rect.width(), 18.0f);
  EXPECT_EQ(regular.rect.height(), 24.0f);
  EXPECT_EQ(compact.rect.width(), 16.0f);
  EXPECT_EQ(compact.rect.height(), 20.0f);
  EXPECT_EQ(filled.rect.width(), ImGui::GetStyle().WindowPadding.x * -2.0f + 320.0f);
  ui.click(kit::middle(filled.rect), body);
  EXPECT_EQ(clicks, 1);

  // In a disabled area the pointer neither hovers nor clicks.
  bool hovered = true;
  const auto disabled = [&] {
    ImGui::BeginDisabled();
    body();
    hovered = filled.hovered;
    ImGui::EndDisabled();
  };
  ui.click(kit::middle(filled.rect), disabled);
  EXPECT_FALSE(hovered);
  EXPECT_EQ(clicks, 1);
}

// A widget's box is the base's rectangle, so it goes to the drawings and back as it is; the
// toolkit takes it by its corners.
// A disabled widget takes no click and shows no hover look, but its hover text (which says
// why it is disabled) shows while the pointer rests on it, as an enabled one's does.
TEST(KitWidgets, ADisabledWidgetsHoverTextShows) {
  Headless ui;
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    kit::Response r;
    const auto body = [&] {
      ImGui::BeginDisabled(!enabled);
      r = kit::button({"Render video…", kit::ButtonSize::Compact, false, kit::ButtonKind::Primary, {}});
      ImGui::EndDisabled();
      r.hover_text("H.264 (MP4) needs the macOS video encoder; choose PNG frames");
    };
    ui.move({0, 0});
    ui.frame(body);
    ui.move(kit::middle(r.rect));
    ui.frame(body);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active);
    EXPECT_EQ(r.hovered, enabled);
    ui.click(kit::middle(r.rect), body);
    EXPECT_EQ(r.clicked, enabled);
  }
}

TEST(KitWidgets, BoxesAreTheBaseRectangleAndMeetTheToolkitAtTheirCorners) {
  static_assert(std::is_same_v<kit::Rect, zorva::geometry::Rect>);
  const zorva::geometry::Rect cases[] = {{}, {10, 20, 110, 60}, {-5.5f, -3, 4.5f, 7}, {3, 3, 3, 3}};
  for (const auto& r : cases) {
    EXPECT_EQ(kit::rect_of(kit::top_left(r), kit::bottom_right(r)), r);
    EXPECT_EQ(kit::top_left(r).x, r.min_x);
    EXPECT_EQ(kit::bottom_right(r).y, r.max_y);
    EXPECT_EQ(kit::middle(r).x, r.center()[0]);
    EXPECT_EQ(kit::middle(r).y, r.center()[1]);
  }

  Headless ui;
  kit::Response compute;
  ImVec2 lo, hi;
  ui.frame([&] {
    compute = kit::button({"Compute", kit::ButtonSize::Regular, true, kit::ButtonKind::Primary, {}});
    lo = ImGui::GetItemRectMin();
    hi = ImGui::GetItemRectMax();
  });
  EXPECT_EQ(compute.rect, kit::rect_of(lo, hi)) << "the box the toolkit laid the button out in";
  EXPECT_EQ(ui.find("Compute"), compute.rect);
}

TEST(KitWidgets, SwitchesFlipOnceWhereverClicked) {
  Headless ui;
  bool value = false;
  kit::Response toggle, row;
  int changed = 0;
  bool row_value = true;
  const auto body = [&] {
    toggle = kit::toggle(value);
    row = kit::switch_row(row_value, "Meta-graph");
    if (row.changed) ++changed;
  };
  ui.frame(body);
  EXPECT_EQ(toggle.rect.width(), 24.0f);
  EXPECT_EQ(toggle.rect.height(), 14.0f);
  ui.click(kit::middle(toggle.rect), body);
  EXPECT_TRUE(value);
  EXPECT_TRUE(toggle.changed);
  ui.frame(body);
  EXPECT_FALSE(toggle.changed);

  // On the label, then on the switch at the row's right end: one flip each.
  ui.click({row.rect.min_x + 10.0f, row.rect.center()[1]}, body);
  EXPECT_FALSE(row_value);
  ui.click({row.rect.max_x - 12.0f, row.rect.center()[1]}, body);
  EXPECT_TRUE(row_value);
  EXPECT_EQ(changed, 2);
}

TEST(KitWidgets, ToggleGlidesOverTheAnimationTime) {
  Headless ui;
  kit::Kit& k = ui.kit();
  ui.frame([&] { EXPECT_EQ(k.animate_bool(7, true), 1.0f); });  // first seen on: fully on at once
  ui.advance(0.06f);
  ui.frame([&] {
    const float t = k.animate_bool(7, false);
    EXPECT_NEAR(t, kit::ease_out_cubic(0.5f), 1e-3);
  });
  EXPECT_TRUE(k.take_frame_request());  // still moving
  ui.advance(0.2f);
  ui.frame([&] { EXPECT_EQ(k.animate_bool(7, false), 0.0f); });
  EXPECT_FALSE(k.take_frame_request());
}

TEST(KitWidgets, SegmentedChoiceSelectsOnlyOnChange) {
  Headless ui;
  std::uint8_t selection = 0;
  const std::array<kit::SegmentOption<std::uint8_t>, 3> options{{{"Off", 0, ""}, {"Magnify", 1, "zoom"}, {"Category", 2, ""}}};
  kit::Response row;
  int changes = 0;
  const auto body = [&] {
    row = kit::segmented(selection, options);
    if (row.changed) ++changes;
  };
  ui.frame(body);
  const auto spans = kit::segment_spans(row.rect.width(), 3);
  ui.click({row.rect.min_x + (spans[2].from + spans[2].to) / 2, row.rect.center()[1]}, body);
  EXPECT_EQ(selection, 2);
  ui.click({row.rect.min_x + (spans[2].from + spans[2].to) / 2, row.rect.center()[1]}, body);
  EXPECT_EQ(changes, 1);  // the selected segment again changes nothing

  // A selection no option has: nothing looks selected, any click writes.
  std::uint8_t plain = 9;
  const std::array<kit::PlainOption<std::uint8_t>, 2> pairs{{{0, "Image"}, {1, "Video"}}};
  bool plain_changed = false;
  const auto plain_body = [&] { plain_changed |= kit::segmented_plain(plain, pairs).changed; };
  ui.frame(plain_body);
  ui.click({row.rect.min_x + 20.0f, row.rect.center()[1]}, plain_body);
  EXPECT_EQ(plain, 0);
  EXPECT_TRUE(plain_changed);
}

TEST(KitWidgets, SliderRowSetsTheValueFromThePointer) {
  Headless ui;
  double exaggeration = 12;
  std::uint32_t epochs = 0;
  kit::Response a, b;
  const auto body = [&] {
    a = kit::slider_row("Exaggeration", exaggeration, 1.0, 50.0, kit::ValueForm::Factor);
    b = kit::slider_row("Epochs", epochs, 0u, 2000u, kit::ValueForm::AutoAtZero);
  };
  ui.frame(body);
  // The track starts after the 84-px label cell and leaves 40 px for the value.
  EXPECT_EQ(a.rect.min_x, 18.0f + 84.0f + ImGui::GetStyle().ItemSpacing.x);
  EXPECT_EQ(a.rect.height(), 24.0f);
  const float x0 = a.rect.min_x + 5.0f, x1 = a.rect.max_x - 5.0f;
  ui.click({x0 + (x1 - x0) * 0.5f, a.rect.center()[1]}, body);
  EXPECT_DOUBLE_EQ(exaggeration, 25.5);
  ui.drag({x0, b.rect.center()[1]}, {x1 + 30.0f, b.rect.center()[1]}, body);
  EXPECT_EQ(epochs, 2000u);
  ui.drag({x0 + 50.0f, b.rect.center()[1]}, {x0 - 30.0f, b.rect.center()[1]}, body);
  EXPECT_EQ(epochs, 0u);
}

TEST(KitWidgets, TabBarSwitchesAndKeepsItsGeometry) {
  Headless ui;
  std::uint8_t selection = 1;
  const std::array<kit::Tab, 3> tabs{{{{}, "Layout", 0, kit::IconKind::Graph},
                                          {{}, "Style", 1, kit::IconKind::Palette},
                                          {std::uint64_t{12}, "Filter", 2, kit::IconKind::Funnel}}};
  kit::Response bar;
  int changes = 0;
  const auto body = [&] {
    bar = kit::tab_bar(selection, tabs);
    if (bar.changed) ++changes;
  };
  ui.frame(body);
  EXPECT_EQ(bar.rect.height(), 38.0f);
  const auto spans = kit::tab_spans(bar.rect.width(), 3);
  const auto tab_centre = [&](int k) {
    return ImVec2{bar.rect.min_x + (spans[k].from + spans[k].to) / 2, bar.rect.min_y + 19.0f};
  };
  ui.click(tab_centre(1), body);
  EXPECT_EQ(changes, 0);
  ui.click(tab_centre(2), body);
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(changes, 1);
}

TEST(KitWidgets, SectionCollapsesAndRemembersPerIdentity) {
  Headless ui;
  bool edges = true;
  int bodies = 0, flips = 0;
  kit::Rect header;
  const auto body = [&] {
    const float top = ImGui::GetCursorScreenPos().y;
    header = {18.0f, top, 18.0f + ImGui::GetContentRegionAvail().x, top + 30.0f};
    if (kit::Section("Edges").with_switch(edges).show([&] { ++bodies; })) ++flips;
    kit::Section("Labels").default_open(false).subtitle("closed").show([&] { ADD_FAILURE() << "closed by default"; });
  };
  ui.frame(body);
  EXPECT_EQ(bodies, 1);
  ui.click({header.min_x + 40.0f, header.center()[1]}, body);  // the header closes it
  EXPECT_FALSE(ui.kit().memory.GetBool(kit::pair_id("section", "Edges"), true));
  const int before = bodies;
  ui.frame(body);
  EXPECT_EQ(bodies, before);
  ui.click({header.max_x - 12.0f, header.center()[1]}, body);  // the switch, not the header
  EXPECT_FALSE(edges);
  EXPECT_EQ(flips, 1);
  EXPECT_FALSE(ui.kit().memory.GetBool(kit::pair_id("section", "Edges"), true));

  // A section keyed apart keeps its own state; a same-titled one elsewhere shares it.
  int keyed = 0, shared = 0;
  ui.frame([&] {
    kit::Section("Edges").id_key("insp-edges").show([&] { ++keyed; });
    kit::Section("Edges").show([&] { ++shared; });
  });
  EXPECT_EQ(keyed, 1);
  EXPECT_EQ(shared, 0);
}

TEST(KitWidgets, ListRowAndTextHelpers) {
  // One-line and two-line rows: their height, the 6-px side insets of the full-height inner
  // area, the widget after them placed below whatever the content laid out, and a click.
  const struct {
    kit::RowLines lines;
    float height;
  } forms[] = {{kit::RowLines::One, 24.0f}, {kit::RowLines::Two, 40.0f}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.height);
    Headless ui;
    kit::Response first, second;
    int clicked = 0;
    kit::Rect inner;
    kit::Rect after;
    const auto body = [&] {
      first = kit::list_row(false, [&](const kit::Rect& r) {
        inner = r;
        kit::muted("degree 4");
        kit::muted("a second label");
      }, f.lines);
      second = kit::list_row(true, [](const kit::Rect&) {}, f.lines);
      if (first.clicked) ++clicked;
      kit::caption("after the rows");
      after = kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    ui.frame(body);
    EXPECT_EQ(first.rect.height(), f.height);
    EXPECT_EQ(first.rect.width(), 320.0f - 2.0f * ImGui::GetStyle().WindowPadding.x);
    EXPECT_EQ(inner.min_x, first.rect.min_x + 6.0f);
    EXPECT_EQ(inner.max_x, first.rect.max_x - 6.0f);
    EXPECT_EQ(inner.min_y, first.rect.min_y);
    EXPECT_EQ(inner.max_y, first.rect.max_y);
    EXPECT_EQ(second.rect.height(), f.height);
    EXPECT_EQ(second.rect.min_y, first.rect.max_y + ImGui::GetStyle().ItemSpacing.y);
    EXPECT_EQ(after.min_y, second.rect.max_y + ImGui::GetStyle().ItemSpacing.y);
    ui.click(kit::middle(first.rect), body);
    EXPECT_EQ(clicked, 1);
    // The lower half of a two-line row is still the row.
    ui.click({first.rect.center()[0], first.rect.max_y - 2.0f}, body);
    EXPECT_EQ(clicked, 2);
  }

  Headless ui;
  ui.frame([] {
    const kit::Fitted fits = kit::fit_line(kit::Family::Proportional, 12, "short", 200);
    EXPECT_FALSE(fits.cut);
    EXPECT_EQ(fits.text, "short");
    const kit::Fitted cut = kit::fit_line(kit::Family::Proportional, 12, "a value much too long for twenty px", 20);
    EXPECT_TRUE(cut.cut);
    EXPECT_LE(cut.width, 20.0f);
    EXPECT_EQ(cut.width, kit::text_size(kit::Family::Proportional, 12, cut.text).x);
    EXPECT_GT(cut.width, 0.0f);
    EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "…");
  });
}

// A tooltip is never wider than the theme's tooltip width: Wrap breaks even a word of 1,000
// characters and keeps every character shown; Cut keeps each line on one row, ending a long
// one in "…" and leaving a short one whole.
TEST(KitWidgets, TooltipsKeepToTheirWidth) {
  const std::string word(1000, 'W');
  const struct {
    const char* what;
    std::string text;
    kit::Overflow overflow;
    std::vector<std::string> lines;  // as drawn, for Cut
  } cases[] = {
      {"a long word, wrapped", word, kit::Overflow::Wrap, {}},
      {"a long word, cut", word, kit::Overflow::Cut, {"…"}},
      {"a long line over a short one, cut", word + "\nout 1 · in 2", kit::Overflow::Cut, {"…", "out 1 · in 2"}},
      {"a short line, cut", "edge e3", kit::Overflow::Cut, {"edge e3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headless ui;
    std::string shown;
    for (int i = 0; i < 2; ++i) shown = ui.shown_text([&] { kit::tooltip(c.text, c.overflow); });
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(tip && tip->Active);
    EXPECT_LE(tip->Size.x, theme::spacing().tooltip_width + 2.0f * ImGui::GetStyle().WindowPadding.x + 1.0f);
    if (c.overflow == kit::Overflow::Wrap) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(shown.begin(), shown.end(), 'W')), word.size());
      EXPECT_GT(tip->Size.y, 3.0f * ImGui::GetTextLineHeight());
      continue;
    }
    EXPECT_LT(tip->Size.y, (static_cast<float>(c.lines.size()) + 1.0f) * ImGui::GetTextLineHeightWithSpacing());
    std::size_t at = 0;
    for (const std::string& end : c.lines) {
      at = shown.find(end, at);
      EXPECT_NE(at, std::string::npos) << end << " in " << shown;
    }
  }
}

// A text field that has the keyboard is outlined in the selection's stroke and shows the
// theme's 1.5-px cursor where the toolkit puts its own: at the start while empty, after the
// typed letters later.
TEST(KitWidgets, AFocusedTextFieldShowsTheSelectionStrokeAndTheWideCursor) {
  Headless ui;
  std::string text;
  kit::Response field;
  const auto body = [&] { field = kit::text_input(text, "name", 200.0f); };
  ui.frame(body);
  ui.click(kit::middle(field.rect), body);
  ui.frame(body);
  ASSERT_TRUE(field.held) << "the field has the keyboard";
  const std::uint32_t bright = kit::straight({237, 237, 237, 255});
  // The x range of the bright vertices inside the field, clear of its stroke's corners.
  const auto caret = [&] {
    float lo = FLT_MAX, hi = -FLT_MAX;
    const ImDrawList& dl = *ui.last_draw_list();
    for (const ImDrawVert& v : dl.VtxBuffer)
      if (v.col == bright && v.pos.y >= field.rect.min_y + 3.0f && v.pos.y <= field.rect.max_y - 3.0f &&
          v.pos.x > field.rect.min_x + 3.5f && v.pos.x < field.rect.max_x - 3.5f)
        lo = std::min(lo, v.pos.x), hi = std::max(hi, v.pos.x);
    return std::pair{lo, hi};
  };
  const float start = std::floor(field.rect.min_x + ImGui::GetStyle().FramePadding.x);;
  const auto [lo, hi] = caret();
  EXPECT_NEAR((lo + hi) * 0.5f, start + 0.5f, 0.3f) << "the cursor at the start of the empty field";
  // A line's solid core is its width less the pixel its soft edges take.
  EXPECT_NEAR(hi - lo, 0.5f, 0.05f) << "a 1.5-px line, wider than the toolkit's one pixel";
  // The selection's stroke: its top corners are bright.
  int corners = 0;
  for (const ImDrawVert& v : ui.last_draw_list()->VtxBuffer)
    corners += v.col == bright && v.pos.y < field.rect.min_y + 3.5f;
  EXPECT_GT(corners, 0);

  ImGui::GetIO().AddInputCharactersUTF8("ab");
  ui.frame(body);
  ui.frame(body);
  EXPECT_EQ(text, "ab");
  const auto [lo2, hi2] = caret();
  const float advance = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, "ab").x;
  EXPECT_NEAR((lo2 + hi2) * 0.5f, std::floor(start + advance) + 0.5f, 0.6f) << "after the typed letters";
}

// A value holding a NUL (a node ID a preset field takes from the selection) shows whole,
// the NUL as U+FFFD, and stays as it is until the user edits it.
TEST(KitWidgets, ATextFieldShowsAValueWithANulWhole) {
  Headless ui;
  const auto drawn = [&](std::string text) {
    const auto body = [&] { kit::text_input(text, "seed", 200.0f); };
    ui.frame(body);
    ui.frame(body);
    return std::pair{ui.last_draw_list()->VtxBuffer.Size, text};
  };
  const std::string with_nul("ab\0cdef", 7);
  const int cut = drawn("ab").first;
  const auto [whole, kept] = drawn(with_nul);
  const int replaced = drawn("ab\xEF\xBF\xBD" "cdef").first;
  EXPECT_EQ(kept, with_nul);
  EXPECT_GT(whole, cut) << "the letters after the NUL are drawn";
  EXPECT_EQ(whole, replaced);
}

// Whatever a text from the data holds, every widget that shows it shows all of it: a NUL,
// where the toolkit's C strings end, as U+FFFD, and a "##", after which the toolkit hides
// the rest of a label, as it is.
TEST(KitWidgets, EveryWidgetShowsAWholeTextWhateverItHolds) {
  Headless ui;
  const std::string whole("a\0b ## tail", 11);
  const std::string_view t = whole;
  bool ticked = false;
  float amount = 1.0f;
  int count = 1;
  struct Route {
    const char* what;
    std::function<void()> draw;
  };
  const Route routes[] = {
      {"plain", [&] { kit::plain(t); }},
      {"caption", [&] { kit::caption(t); }},
      {"label", [&] { kit::label(kit::sized_text(t, 12)); }},
      {"value row", [&] { kit::value_row("name", t); }},
      {"button", [&] { kit::button({whole, kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}}); }},
      {"chip", [&] { kit::chip(t); }},
      {"painted", [&] { kit::paint_text(kit::painter(), kit::Family::Proportional, 12, {20, 20}, kit::ink::bright, t); }},
      {"wrapped", [&] { kit::text_wrapped(t); }},
      {"tooltip", [&] { kit::tooltip(t); }},
      {"tooltip on one row", [&] { kit::tooltip(t, kit::Overflow::Cut); }},
      {"stock button", [&] { kit::stock_button(t); }},
      {"small button", [&] { kit::stock_small_button({t, "key"}); }},
      {"check box", [&] { kit::stock_checkbox(t, ticked); }},
      {"list row", [&] { kit::stock_selectable(t, false); }},
      {"header", [&] { kit::stock_header(t); }},
      {"slider", [&] { kit::stock_slider(t, amount, 0.0f, 2.0f); }},
      {"drag", [&] { kit::stock_drag(t, ImGuiDataType_S32, &count, 1.0f, nullptr, nullptr, "%d"); }},
      {"drop-down", [&] { kit::drop_down("choice", t, 0.0f, [] {}); }},
      {"menu row",
       [&] {
         ImGui::OpenPopup("menu");
         if (kit::stock_menu_popup("menu")) {
           kit::stock_menu_item(t, t);
           kit::stock_end_menu();
         }
       }},
  };
  for (const Route& r : routes) {
    ui.frame(r.draw);  // a popup measures itself first
    const std::string shown = ui.shown_text(r.draw);
    EXPECT_NE(shown.find("a\xEF\xBF\xBD" "b"), std::string::npos) << r.what << ": " << shown;
    EXPECT_NE(shown.find("tail"), std::string::npos) << r.what << ": " << shown;
  }
}

// A label's text never becomes part of the toolkit's identity rules: two labels that agree
// after a "###" stay two widgets, and a label ending in "#" keeps it before its key.
TEST(KitWidgets, ALabelsTextNeverChangesItsIdentityOrHidesItsEnd) {
  Headless ui;
  ui.frame([] {
    EXPECT_NE(ImGui::GetID(text::toolkit_label("x###k").c_str()), ImGui::GetID(text::toolkit_label("y###k").c_str()));
    EXPECT_NE(ImGui::GetID(text::toolkit_label("a", "k").c_str()), ImGui::GetID(text::toolkit_label("b", "k").c_str()));
  });
  bool hash = false;
  const std::string shown = ui.shown_text([&] { kit::stock_checkbox({"C#", "lang"}, hash); });
  EXPECT_NE(shown.find("C#"), std::string::npos) << shown;
}

TEST(KitWidgets, SwatchPopupOpensPicksAndResets) {
  Headless ui;
  std::optional<kit::SwatchPick> answer;  // what the popup body reports next
  ui.kit().hooks.colour_popup = [&](const std::optional<zorva::color::Rgb>&, std::string_view reset,
                                     std::optional<kit::SwatchPick>& pick) {
    EXPECT_EQ(reset, "Keep the mapped colour");
    pick = answer;
  };
  kit::Response sw;
  std::optional<kit::SwatchPick> got;
  const auto body = [&] {
    auto [r, pick] = kit::swatch_button({"mark", "hubs"}, zorva::color::Rgb{0.5f, 0.5f, 0.5f}, "Keep the mapped colour", 14, 14);
    sw = r;
    got = pick;
  };
  ui.frame(body);
  EXPECT_EQ(sw.rect.width(), 14.0f);
  ui.click(kit::middle(sw.rect), body);
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  answer = kit::SwatchPick{kit::SwatchPick::Kind::Color, {1, 0, 0}};
  ui.frame(body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->color, (zorva::color::Rgb{1, 0, 0}));
  ui.frame(body);
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));  // a colour leaves it open
  answer = kit::SwatchPick{kit::SwatchPick::Kind::Reset, {}};
  ui.frame(body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, kit::SwatchPick::Kind::Reset);
  answer.reset();
  ui.frame(body);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));  // reset closes it

  // Open again, then a second click on the swatch closes it.
  ui.click(kit::middle(sw.rect), body);
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  ui.click(kit::middle(sw.rect), body);
  ui.frame(body);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

TEST(KitWidgets, EveryCharacterOfTheInterfaceTextsHasAGlyphInEveryFace) {
  // Texts the window shows beyond plain Latin: captions, formulas, number formats and keys.
  static constexpr const char* kTexts[] = {
      "Rising (\u0394 in-degree z)",
      "\u0394z +2.35",
      "\u03b1 = 2.51",
      "modularity (with resolution \u03b3)",
      "each step damped by \u03b1 (below 1/\u03bbmax)",
      "stop when \u2016Ax \u2212 \u03bbx\u2016\u2081 / (\u03bb + 1)",
      "1 \u2212 \u03a3 (share of links to each group)\u00b2",
      "Garlaschelli\u2013Loffredo \u03c1",
      "E \u2248 C\u00b7N^\u03b2",
      "teleportation probability \u03c4, estimate \u03b5, \u03b4, 2\u03c0q",
      "Neighbourhood preservation (NP\u2081, NP\u2082)",
      "(d\u1d62+d\u2c7c)/2d\u0304",
      "\u21e7\u2318Z  \u2303  \u2325  \u21b5",
      "x \u2265 1 \u2264 2 \u2260 3 \u00d7 4 \u2192 \u25b8 \u2026 \u2014 \u2030 \u00a9 \u201cq\u201d\u2009",
  };
  Headless ui;
  for (kit::Family family : {kit::Family::Proportional, kit::Family::Medium, kit::Family::Light, kit::Family::Mono}) {
    for (float px : kit::Fonts::sizes(family)) {
      ImFont* font = ui.kit().fonts.get(family, px);
      ASSERT_NE(font, nullptr);
      for (const char* text : kTexts) {
        for (const char* c = text; *c != 0;) {
          unsigned int code = 0;
          c += ImTextCharFromUtf8(&code, c, nullptr);
          EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(code)), nullptr)
              << "U+" << std::hex << code << " in \"" << text << "\", face " << static_cast<int>(family) << " at " << px;
        }
      }
    }
  }
}

// Wrapped texts break at spaces only, a break in place of a space: a figure that would run
// past the line ("3.73", which the toolkit's own wrapping splits after its full stop) moves
// whole to the next line, a word wider than the line is broken between characters (on a line
// of four ems or more), the text's own line breaks stay, and what fits is left as it is.
// Captions and tooltips wrap so.
TEST(KitWidgets, WrappedTextsBreakAtSpacesOnly) {
  Headless ui;
  ui.frame([] {});
  const auto width = [](std::string_view t) { return kit::text_size(kit::Family::Proportional, 11, t).x; };
  const float before_figure = width("ab → cd: 12 edges, ratio 3.") + 0.5f;
  const std::string half(16, 'a');
  struct Case {
    std::string text;
    float width;
    std::string lines;
  };
  const Case cases[] = {
      {"ab → cd: 12 edges, ratio 3.73", before_figure, "ab → cd: 12 edges, ratio\n3.73"},
      {"fits on its line", width("fits on its line") + 0.5f, "fits on its line"},
      {"two\nlines", 1000.0f, "two\nlines"},
      {"one two three", width("one two") + 0.5f, "one two\nthree"},
      {"one two three", width("one two ") + 0.5f, "one two\nthree"},
      {half + half, width(half) + 0.5f, half + "\n" + half},
      {"x " + half + half, width(half) + 0.5f, "x\n" + half + "\n" + half},
      // Narrower than four ems: no line yet, words stay whole.
      {"ab abcdefghij", 20.0f, "ab\nabcdefghij"},
  };
  for (const Case& c : cases) {
    const std::string got = kit::wrap_text(kit::Family::Proportional, 11, c.text, c.width);
    EXPECT_EQ(got, c.lines) << c.text;
    for (std::size_t from = 0; from <= got.size() && c.width >= 44.0f;) {
      const std::size_t end = std::min(got.find('\n', from), got.size());
      EXPECT_LE(width(got.substr(from, end - from)), c.width) << c.text;
      from = end + 1;
    }
  }
  // A caption as high as the lines wrap_text makes of it at the area's width.
  const std::string text = "ab → cd: 12 edges, 4.3 expected (degree-corrected), ratio 3.73 and then some more words";
  float height = 0.0f, wrapped = 0.0f;
  ui.frame([&] {
    ImGui::PushItemWidth(-1);
    const float room = ImGui::GetContentRegionAvail().x;
    wrapped = kit::text_size(kit::Family::Proportional, 11, kit::wrap_text(kit::Family::Proportional, 11, text, room)).y;
    height = kit::caption(text).rect.height();
    ImGui::PopItemWidth();
  });
  EXPECT_FLOAT_EQ(height, wrapped);
  EXPECT_GT(height, kit::text_size(kit::Family::Proportional, 11, "x").y * 1.5f) << "the caption wraps";
}

// The ellipsis of cut texts and of labels such as "…for" reads as three dots in the faces of
// the interface's text, down to their smallest size: across the glyph's lit row, three peaks
// with columns between them that fall below a fifth of the peak (set within half an em, the
// dots run into one stroke that reads as "_").
TEST(KitWidgets, TheEllipsisReadsAsThreeDots) {
  Headless ui;
  unsigned char* texels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&texels, &w, &h);
  for (kit::Family family : {kit::Family::Proportional, kit::Family::Medium, kit::Family::Light}) {
    for (float px : kit::Fonts::sizes(family)) {
      SCOPED_TRACE(std::to_string(static_cast<int>(family)) + " at " + std::to_string(px));
      const ImFontGlyph* g = ui.kit().fonts.get(family, px)->FindGlyphNoFallback(0x2026);
      ASSERT_NE(g, nullptr);
      const int x0 = static_cast<int>(std::lround(g->U0 * w)), x1 = static_cast<int>(std::lround(g->U1 * w));
      const int y0 = static_cast<int>(std::lround(g->V0 * h)), y1 = static_cast<int>(std::lround(g->V1 * h));
      // The glyph's coverage by column, at its brightest row.
      std::vector<int> column(static_cast<std::size_t>(x1 - x0), 0);
      for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y) column[static_cast<std::size_t>(x - x0)] = std::max<int>(column[static_cast<std::size_t>(x - x0)], texels[y * w + x]);
      const int peak = *std::max_element(column.begin(), column.end());
      int dots = 0;
      bool in_dot = false;
      for (const int c : column) {
        if (!in_dot && c > peak / 2) ++dots, in_dot = true;
        if (in_dot && c < peak / 5) in_dot = false;
      }
      EXPECT_EQ(dots, 3);
    }
  }
}

// Labels in other scripts: once shown, every character gets a glyph in the body and
// heading faces (those of canvas labels, property rows and the inspector's heading) from
// DejaVu or the system's wide-coverage font, which the set-up installs.
TEST(KitWidgets, LabelsInOtherScriptsGetTheirGlyphsOnceShown) {
  static constexpr const char* kLabels[] = {
      "北京大学",       // Chinese
      "東京タワー",     // Japanese: kanji beyond the common Chinese set, katakana
      "서울특별시",     // Korean
      "Αθήνα",          // Greek
      "Москва, Київ",  // Cyrillic
  };
  if (theme::find_fallbacks(nullptr).empty()) FAIL() << "no wide-coverage font: install fonts-noto-cjk (scripts/setup.sh)";
  Headless ui;
  const auto missing = [&] {
    std::vector<std::string> out;
    for (kit::Family family : {kit::Family::Proportional, kit::Family::Medium})
      for (float px : {11.0f, 12.0f, 13.0f}) {
        const ImFont* font = ui.kit().fonts.get(family, px);
        for (const char* text : kLabels)
          for (const char* c = text; *c != 0;) {
            unsigned int code = 0;
            c += ImTextCharFromUtf8(&code, c, nullptr);
            if (font->FindGlyphNoFallback(static_cast<ImWchar>(code)) == nullptr)
              out.push_back(std::string(text) + " at " + std::to_string(px));
          }
      }
    return out;
  };
  EXPECT_NE(missing(), std::vector<std::string>{}) << "not baked in at the start";
  ui.frame([&] {
    for (const char* text : kLabels) kit::paint_text(*ImGui::GetWindowDrawList(), kit::Family::Proportional, 11, {20, 20}, kit::ink::bright, text);
  });
  EXPECT_TRUE(ui.kit().fonts.wanting());
  EXPECT_TRUE(ui.kit().fonts.grow(*ImGui::GetIO().Fonts));
  EXPECT_EQ(missing(), std::vector<std::string>{});
  // Asked once: shown again, nothing more is wanted.
  ui.frame([&] { kit::muted(kLabels[2]); });
  EXPECT_FALSE(ui.kit().fonts.wanting());
  EXPECT_FALSE(ui.kit().fonts.grow(*ImGui::GetIO().Fonts));
}

TEST(KitWidgets, RampStripIsOneMeshOfBands) {
  Headless ui;
  const std::array<zorva::color::Rgb, 2> two{{{1, 0, 0}, {0, 0, 1}}};
  int before = 0, after = 0;
  ImDrawList* dl = nullptr;
  ui.frame([&] {
    dl = ImGui::GetWindowDrawList();
    before = dl->VtxBuffer.Size;
    kit::ramp_strip(two, 128, 10);
    after = dl->VtxBuffer.Size;
  });
  ASSERT_EQ(after - before, 130);
  EXPECT_EQ(dl->VtxBuffer[before + 2 * 31].col, IM_COL32(255, 0, 0, 255));
  EXPECT_EQ(dl->VtxBuffer[before + 2 * 32].col, IM_COL32(0, 0, 255, 255));
  ui.frame([&] {
    dl = ImGui::GetWindowDrawList();
    before = dl->VtxBuffer.Size;
    const kit::Response r = kit::ramp_strip({}, 128, 10);
    EXPECT_EQ(r.rect.width(), 128.0f);
    EXPECT_EQ(dl->VtxBuffer.Size, before);
  });
}

// Each palette row starts with its 56 × 14 preview; the name follows it.
TEST(KitWidgets, PaletteRowsLeadWithTheirPreview) {
  Headless ui;
  auto palette = zorva::render::style::Palette::Viridis;
  for (const std::optional<std::uint32_t> classes : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{5}}) {
    zorva::geometry::Rect box{1e9f, 1e9f, -1e9f, -1e9f};
    kit::Rect row;
    ui.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int before = dl->VtxBuffer.Size;
      kit::palette_list(palette, classes);
      // Ember's row comes first: its coloured (not grey) vertices are its preview.
      for (int i = before; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        const auto r = v.col & 0xFF, g = (v.col >> 8) & 0xFF, b = (v.col >> 16) & 0xFF;
        if (r == g && g == b) continue;
        if (v.pos.y > box.min_y + 24.0f && box.min_y < 1e9f) break;
        box = {std::min(box.min_x, v.pos.x), std::min(box.min_y, v.pos.y), std::max(box.max_x, v.pos.x), std::max(box.max_y, v.pos.y)};
      }
    });
    row = ui.find("Ember");
    EXPECT_EQ(row.height(), 24.0f);
    EXPECT_NEAR(box.min_x, row.min_x + 6.0f, 0.01f) << classes.has_value();
    EXPECT_NEAR(box.width(), 56.0f, 0.01f) << classes.has_value();
    EXPECT_NEAR(box.height(), 14.0f, 0.01f) << classes.has_value();
    EXPECT_NEAR((box.min_y + box.max_y) / 2, row.center()[1], 0.01f);
  }
}

TEST(KitWidgets, GlassCardKeepsItsMarginAndLiesUnderItsContent) {
  Headless ui;
  kit::Response card, row;
  ImDrawList* dl = nullptr;
  int first = 0;
  ui.frame([&] {
    dl = ImGui::GetWindowDrawList();
    first = dl->VtxBuffer.Size;
    card = kit::glass_card({12, 8, 4, 10}, [&] { row = kit::value_row("Name", "ring"); });
  });
  // The content sits inside the margins, and a full-width row stops at the right one.
  EXPECT_EQ(row.rect.min_x, card.rect.min_x + 12.0f);
  EXPECT_EQ(row.rect.min_y, card.rect.min_y + 4.0f);
  EXPECT_EQ(row.rect.max_x, card.rect.max_x - 8.0f);
  EXPECT_EQ(card.rect.height(), 4.0f + 24.0f + 10.0f);
  EXPECT_EQ(card.rect.width(), ImGui::GetStyle().WindowPadding.x * -2.0f + 320.0f);
  // Painted first (in the order of the triangles): the shadow, reaching below the card, and
  // the glass tint; then the row's text.
  const std::uint32_t tint = kit::straight(theme::kGlassTint), text = kit::straight(kit::ink::dim);
  int tint_at = -1, text_at = -1, shadow_below = 0;
  for (int i = 0; i < dl->IdxBuffer.Size; ++i) {
    const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[i]];
    if (static_cast<int>(dl->IdxBuffer[i]) < first) continue;
    if (tint_at < 0 && v.col == tint) tint_at = i;
    if (text_at < 0 && v.col == text) text_at = i;
    if (v.pos.y > card.rect.max_y + 16.0f) ++shadow_below;
  }
  ASSERT_GE(tint_at, 0);
  EXPECT_GT(shadow_below, 0);
  EXPECT_GT(text_at, tint_at);
}

TEST(KitWidgets, AnOpeningListAsksForTheFrameThatShowsIt) {
  Headless ui;
  const std::vector<std::string> entries{"one", "two"};
  const auto body = [&] { kit::drop_down("list", "one", -1.0f, [&] { kit::option_list(entries, 0); }); };
  ui.frame(body);
  ASSERT_FALSE(ui.kit().take_frame_request());
  ui.click(ui.centre_of("list"), body);
  EXPECT_TRUE(ui.kit().take_frame_request());  // laid out unseen in its first frame
  ui.frame(body);
  EXPECT_TRUE(ui.has("two"));
  EXPECT_FALSE(ui.kit().take_frame_request());  // shown: nothing more to wait for
}

// However long, an open list lays out only the entries in its view, and every entry can be
// scrolled to and picked, the last one too.
TEST(KitWidgets, ALongListLaysOutOnlyTheEntriesInView) {
  Headless ui;
  std::vector<std::string> entries;
  for (int i = 0; i < 100'000; ++i) entries.push_back(std::string(1, 'e') += std::to_string(i));
  std::optional<std::size_t> picked;
  const auto body = [&] {
    kit::drop_down("list", "e0", -1.0f, [&] {
      if (const auto i = kit::option_list(entries, 0)) picked = i;
    });
  };
  ui.frame(body);
  ui.click(ui.centre_of("list"), body);
  ui.frame(body);
  const auto laid_out = [&] {
    int n = 0;
    for (const std::string& e : entries) n += ui.has(e) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(ui.has("e0"));
  EXPECT_FALSE(ui.has("e99999"));
  EXPECT_LT(laid_out(), 40) << "entries out of view were laid out";

  // The wheel over the list takes it to its end.
  ui.move(ui.centre_of("e1"));
  ImGui::GetIO().MouseWheel = -1e6f;
  ui.frame(body);
  ui.frame(body);
  ASSERT_TRUE(ui.has("e99999"));
  EXPECT_FALSE(ui.has("e50000"));
  EXPECT_LT(laid_out(), 40);
  ui.click(ui.centre_of("e99999"), body);
  EXPECT_EQ(picked, 99'999u);
}

TEST(KitFrames, CloseButtonsAndViewChips) {
  Headless ui;
  // The close button is the 22-px square at the row's right end.
  const auto close_at = [](float row_top, float row_height) {
    return ImVec2{18.0f + (320.0f - 16.0f) - 11.0f, row_top + row_height / 2.0f};
  };
  const auto inspector = [] { ui::inspector_frame("Inspector", std::string_view("node 4")); };
  ui.frame(inspector);
  EXPECT_TRUE(ui.kit().memory.GetBool(kit::pair_id("flag", "inspector"), true));
  ui.click(close_at(18.0f, 36.0f), inspector);
  EXPECT_FALSE(ui.kit().memory.GetBool(kit::pair_id("flag", "inspector"), true));

  bool close = false;
  ui.click(close_at(18.0f, 36.0f), [&] { ui::charts_frame("Charts", std::nullopt, close); });
  EXPECT_TRUE(close);

  // Two views: a click on the other chip switches in the same frame; "Clear search" sits
  // left of the close button while the search has results.
  std::uint8_t selection = 0;
  bool clear = false;
  const std::array<ui::BottomPanelView, 2> views{{{0, "Search results"}, {1, "Timeline"}}};
  bool changed = false;
  const auto bottom = [&] {
    changed = ui::bottom_panel(selection, views, std::string_view("3 hits"), ui::SearchPart{true, &clear}).changed;
  };
  ui.frame(bottom);
  const float first = kit::text_size(kit::Family::Proportional, 12, "Search results").x;
  ui.click({18.0f - 4.0f + first + 16.0f + 2.0f + 10.0f, 18.0f + 16.0f}, bottom);
  EXPECT_EQ(selection, 1);
  EXPECT_TRUE(changed);
  const float clear_w = kit::button_width(kit::ButtonSize::Compact, kit::text_size(kit::Family::Proportional, 11, "Clear search").x, false);
  ui.click({18.0f + 304.0f - 22.0f - 2.0f - clear_w / 2.0f, 18.0f + 16.0f}, bottom);
  EXPECT_TRUE(clear);
  ui.click(close_at(18.0f, 32.0f), bottom);
  EXPECT_FALSE(ui.kit().memory.GetBool(kit::pair_id("flag", "table"), true));
}

}  // namespace kit_widgets_test
