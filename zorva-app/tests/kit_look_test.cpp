// The kit's colours and geometry as pure functions, against the look's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/look.h"
#include "kit/text.h"

namespace kit_look_test {

using namespace zorva::app;
using kit::Rgba;
using kit::veil;

TEST(KitLook, PremultipliedColorsBecomeStraightAlpha) {
  struct Case {
    Rgba in;
    float opacity;
    std::uint32_t out;
  };
  const Case cases[] = {
      {veil(11), 1.0f, IM_COL32(255, 255, 255, 11)},      // white at 11/255
      {{0, 0, 0, 0}, 1.0f, 0u},                            // transparent
      {{0, 0, 0, 255}, 1.0f, IM_COL32(0, 0, 0, 255)},      // dark ink
      {{237, 237, 237, 255}, 1.0f, IM_COL32(237, 237, 237, 255)},
      {{64, 32, 0, 128}, 1.0f, IM_COL32(128, 64, 0, 128)},  // half-transparent orange
      {{237, 237, 237, 255}, 0.38f, IM_COL32(237, 237, 237, 97)},  // a switched-off section body
      {{200, 10, 10, 100}, 1.0f, IM_COL32(255, 26, 26, 100)},      // bytes above alpha are clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kit::straight(c.in, c.opacity), c.out) << int(c.in.r) << "," << int(c.in.a) << " @" << c.opacity;
  }
}

TEST(KitLook, StraightColorsBecomePremultiplied) {
  struct Case {
    std::uint32_t in;
    Rgba out;
  };
  const Case cases[] = {
      {IM_COL32(255, 255, 255, 11), veil(11)},
      {IM_COL32(128, 64, 0, 128), {64, 32, 0, 128}},
      {IM_COL32(255, 100, 1, 114), {114, 45, 0, 114}},  // 44.7 and 0.45 round to the nearest byte
      {IM_COL32(237, 237, 237, 255), {237, 237, 237, 255}},
      {IM_COL32(255, 255, 255, 0), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::from_straight(c.in), c.out) << std::hex << c.in;
  // Back to straight alpha, an opaque or a half-opaque colour keeps its bytes.
  for (const std::uint32_t c : {IM_COL32(12, 200, 99, 255), IM_COL32(128, 64, 0, 128)})
    EXPECT_EQ(kit::straight(kit::from_straight(c)), c);
}

TEST(KitLook, ButtonSizesAndLooks) {
  EXPECT_EQ(kit::button_width(kit::ButtonSize::Regular, 0, false), 18.0f);
  EXPECT_EQ(kit::button_width(kit::ButtonSize::Compact, 0, false), 16.0f);
  EXPECT_EQ(kit::button_width(kit::ButtonSize::Regular, 40, true), 40.0f + 16.0f + 18.0f);
  EXPECT_EQ(kit::button_width(kit::ButtonSize::Compact, 40, true), 40.0f + 15.0f + 16.0f);
  EXPECT_EQ(kit::button_metrics(kit::ButtonSize::Regular).height, 24.0f);
  EXPECT_EQ(kit::button_metrics(kit::ButtonSize::Compact).height, 20.0f);

  using K = kit::ButtonKind;
  struct Case {
    K kind;
    bool hovered, pressed;
    Rgba fill, outline, ink;
  };
  const Case cases[] = {
      {K::Primary, false, false, {237, 237, 237, 255}, {}, {0, 0, 0, 255}},
      {K::Primary, true, false, {255, 255, 255, 255}, {}, {0, 0, 0, 255}},
      {K::Secondary, false, false, veil(11), veil(22), kit::ink::bright},
      {K::Secondary, true, false, veil(17), veil(36), kit::ink::bright},
      {K::Secondary, true, true, veil(23), veil(36), kit::ink::bright},
      {K::Secondary, false, true, veil(23), veil(22), kit::ink::bright},  // pressed, pointer moved off
      {K::Quiet, false, false, {}, {}, kit::ink::dim},
      {K::Quiet, true, false, veil(13), {}, kit::ink::bright},
  };
  for (const Case& c : cases) {
    const kit::ButtonLook l = kit::button_look(c.kind, c.hovered, c.pressed);
    EXPECT_EQ(l.fill, c.fill);
    EXPECT_EQ(l.outline, c.outline);
    EXPECT_EQ(l.ink, c.ink);
  }
}

TEST(KitLook, ToggleBlendsEachByteAndGlidesTheKnob) {
  const kit::ToggleLook off = kit::toggle_look(0.0f, false);
  EXPECT_EQ(off.track, veil(31));
  EXPECT_EQ(off.knob, (Rgba{140, 140, 140, 255}));
  EXPECT_EQ(off.knob_x, 7.0f);
  EXPECT_EQ(kit::toggle_look(0.0f, true).track, veil(41));
  const kit::ToggleLook on = kit::toggle_look(1.0f, true);
  EXPECT_EQ(on.track, kit::ink::bright);  // hover brightens only the off part
  EXPECT_EQ(on.knob, kit::ink::dark);
  EXPECT_EQ(on.knob_x, 17.0f);
  const kit::ToggleLook half = kit::toggle_look(0.5f, false);
  EXPECT_EQ(half.track, (Rgba{134, 134, 134, 143}));  // 31/2 + 237/2 + 0.5 = 134; 31/2 + 255/2 + 0.5 = 143
  EXPECT_EQ(half.knob, (Rgba{70, 70, 70, 255}));
  EXPECT_EQ(half.knob_x, 12.0f);
  EXPECT_FLOAT_EQ(kit::ease_out_cubic(0.5f), 0.875f);
  EXPECT_EQ(kit::ease_out_cubic(0.0f), 0.0f);
  EXPECT_EQ(kit::ease_out_cubic(1.0f), 1.0f);
}

TEST(KitLook, SegmentsAndTabsFillTheirRow) {
  struct Case {
    float width;
    std::size_t n;
    std::vector<kit::Span> spans;
  };
  const Case segments[] = {
      {122, 3, {{2, 40}, {42, 80}, {82, 120}}},
      {104, 2, {{2, 51}, {53, 102}}},
      {100, 0, {}},
  };
  for (const Case& c : segments) EXPECT_EQ(kit::segment_spans(c.width, c.n), c.spans) << c.n;
  EXPECT_EQ(kit::segmented_width(100, 5), 200.0f);  // 40 px per option at least
  EXPECT_EQ(kit::segmented_width(300, 5), 300.0f);
  EXPECT_EQ(kit::segmented_width(300, 0), 300.0f);

  const Case tabs[] = {
      {316, 5, {{4, 64}, {66, 126}, {128, 188}, {190, 250}, {252, 312}}},
      {108, 1, {{4, 104}}},
      {108, 0, {}},
  };
  for (const Case& c : tabs) EXPECT_EQ(kit::tab_spans(c.width, c.n), c.spans) << c.n;

  char buf[4];
  EXPECT_STREQ(kit::tab_badge_text(0, buf), "");
  EXPECT_STREQ(kit::tab_badge_text(7, buf), "7");
  EXPECT_STREQ(kit::tab_badge_text(12, buf), "9+");
}

TEST(KitLook, TrackFollowsThePointerAndRounds) {
  // Track from 0 to 110: ends at 5 and 105.
  EXPECT_EQ(kit::track_fraction(55, 0, 110), 0.5f);
  EXPECT_EQ(kit::track_fraction(-20, 0, 110), 0.0f);
  EXPECT_EQ(kit::track_fraction(500, 0, 110), 1.0f);
  EXPECT_EQ(kit::track_value(1, 50, 0.5f), 25.5);
  EXPECT_EQ(kit::track_value(2, 2, 0.7f), 2.0);    // empty range writes the minimum
  EXPECT_EQ(kit::track_value(10, 0, 0.25f), 7.5);  // reversed range follows in reverse
  EXPECT_EQ(kit::track_value_u32(0, 2, 0.25f), 1u);  // a half step goes up
  EXPECT_EQ(kit::track_value_u32(0, 2000, 1.0f), 2000u);
  EXPECT_EQ(kit::fill_fraction(25.5, 1, 50), 0.5f);
  EXPECT_EQ(kit::fill_fraction(5, 5, 5), 0.0f);
  EXPECT_EQ(kit::fill_fraction(5, 10, 0), 0.0f);
  EXPECT_EQ(kit::fill_fraction(99, 0, 10), 1.0f);
}

TEST(KitLook, IndicatorsSweep) {
  const kit::Span start = kit::indeterminate_segment(0.0);
  EXPECT_EQ(start.from, 0.0f);
  EXPECT_EQ(start.to, 0.0f);
  // Head at the right edge at p = 1/1.3, i.e. t = 1.25/1.3.
  EXPECT_NEAR(kit::indeterminate_segment(1.25 / 1.3).to, 1.0f, 1e-5);
  const kit::Span end = kit::indeterminate_segment(1.2499999);
  EXPECT_NEAR(end.from, 1.0f, 1e-5);
  EXPECT_EQ(end.to, 1.0f);

  const auto arc = kit::spinner_arc(0.0, 4.8f);
  EXPECT_FLOAT_EQ(arc[0][0], 4.8f);  // starts pointing right
  EXPECT_NEAR(arc[0][1], 0.0f, 1e-6);
  EXPECT_GT(kit::spinner_arc(0.1, 4.8f)[0][1], 0.0f);  // turns clockwise on a y-down screen
  const auto back = kit::spinner_arc(2.0 * 3.14159265358979 / 5.0, 4.8f);
  EXPECT_NEAR(back[0][0], 4.8f, 1e-4);
}

TEST(KitLook, SwatchesAndRamps) {
  EXPECT_EQ(kit::from_unit(0.5f, 0.5f, 0.5f), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(kit::from_unit(-1.0f, 2.0f, 1.0f), (Rgba{0, 255, 255, 255}));
  struct Case {
    bool color, highlighted;
    Rgba outline;
    bool slash;
  };
  const Case cases[] = {{true, false, veil(30), false},
                        {true, true, veil(90), false},
                        {false, false, veil(70), true},
                        {false, true, veil(110), true}};
  for (const Case& c : cases) {
    const kit::SwatchLook l = kit::swatch_look(c.color, c.highlighted);
    EXPECT_EQ(l.outline, c.outline);
    EXPECT_EQ(l.slash, c.slash);
  }
  for (std::size_t k = 0; k < kit::kRampColumns; ++k) EXPECT_EQ(kit::ramp_entry(k, 1), 0u);
  EXPECT_EQ(kit::ramp_entry(31, 2), 0u);  // the left half takes the first colour
  EXPECT_EQ(kit::ramp_entry(32, 2), 1u);  // round(0.5) is 1
  EXPECT_EQ(kit::ramp_entry(64, 2), 1u);
  EXPECT_EQ(kit::ramp_entry(64, 256), 255u);
  EXPECT_EQ(kit::ramp_entry(16, 5), 1u);
}

TEST(KitLook, ShadowLayersAddUpToTheirAlphaAcrossTheBlur) {
  struct Case {
    std::uint8_t alpha;
    float blur;
    std::size_t layers;
  };
  for (const Case c : {Case{150, 40.0f, 8}, Case{255, 10.0f, 4}, Case{20, 40.0f, 1}}) {
    const auto layers = kit::shadow_layers(c.alpha, c.blur, c.layers);
    ASSERT_EQ(layers.size(), c.layers);
    // Stacked, the layers cover the middle with the asked alpha (within a byte's rounding
    // per layer); outermost first, spread evenly over the blur about the card's edge.
    double clear = 1.0;
    for (const auto& l : layers) clear *= 1.0 - l.alpha / 255.0;
    EXPECT_NEAR((1.0 - clear) * 255.0, c.alpha, 0.5 * static_cast<double>(c.layers) + 0.5) << int(c.alpha);
    EXPECT_FLOAT_EQ(layers.front().outset, -layers.back().outset);
    EXPECT_NEAR(layers.front().outset - layers.back().outset, c.blur * (1.0f - 1.0f / c.layers), 1e-4);
    for (std::size_t i = 1; i < layers.size(); ++i) EXPECT_LT(layers[i].outset, layers[i - 1].outset);
  }
  EXPECT_TRUE(kit::shadow_layers(0, 40.0f).empty());
}

TEST(KitLook, ValueTextForms) {
  using F = kit::ValueForm;
  struct Case {
    F form;
    double v;
    const char* text;
  };
  const Case cases[] = {
      {F::AutoAtZero, 0, "auto"},   {F::AutoAtZero, 1, "1"},         {F::Whole, 7.6, "8"},
      {F::FractionPercent, 0.02, "2%"}, {F::FractionPercent, 1, "100%"}, {F::PercentStored, 25, "25%"},
      {F::Factor, 12, "12×"},       {F::Pixels1, 2.5, "2.5 px"},     {F::PixelsWhole, 12, "12 px"},
      {F::Decimals2, 0.25, "0.25"}, {F::MultiplierBefore, 1.5, "×1.5"}, {F::RatePerSecond, 0.15, "0.15/s"},
      {F::Points, 120, "120 pt"},   {F::MultiplierAfter, 2, "2.0×"},  {F::Decimals1, -0.5, "-0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::value_text(c.form, c.v), c.text) << c.v;
}

// What a widget shows of a text: the text itself while short and free of NUL, else a copy
// cut at 1000 characters and with each NUL, where a C string would end, as U+FFFD.
TEST(KitText, ShownTextsAreBoundedAndKeepWhatFollowsANul) {
  const std::string nul("a\0b", 3), fffd = "a\xEF\xBF\xBD" "b";
  std::string room;
  const std::string_view plain = "plain";
  EXPECT_EQ(text::shown(plain, room).data(), plain.data()) << "no copy of a short text";
  EXPECT_EQ(text::shown(nul, room), fffd);
  const std::string long_nul = nul + std::string(2000, 'x');
  const std::string_view cut = text::shown(long_nul, room);
  EXPECT_EQ(cut.substr(0, fffd.size()), fffd);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_EQ(text::readable(std::string("\0\0", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::readable("é"), "é");
}

// Text reaches the toolkit only through the kit, which shows it by that one rule: a call of
// a toolkit function that takes a text to show, anywhere else in the window's sources, could
// hand it a NUL or a "##" that hides the rest of what it shows.
TEST(KitText, OnlyTheKitHandsTextToTheToolkit) {
  namespace fs = std::filesystem;
  static const std::regex call(
      R"((ImGui::(Text|TextV|TextUnformatted|TextColored|TextDisabled|TextWrapped|LabelText|BulletText|SetTooltip)"
      R"(|SetTooltipV|Button|SmallButton|Selectable|MenuItem|BeginMenu|Checkbox|RadioButton|CollapsingHeader|TreeNode)"
      R"(|TreeNodeEx|BeginCombo|Combo|ListBox|InputText|InputTextWithHint|InputTextMultiline|SliderFloat|SliderInt)"
      R"(|SliderScalar|DragFloat|DragInt|DragScalar|BeginTabItem|TabItemButton|LogText)|AddText)\()");
  // Each call, as "file:line: the line".
  const auto calls = [](const fs::path& dir, const fs::path& except) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file() || e.path().parent_path() == except) continue;
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n)
        if ((line.find("ImGui::") != std::string::npos || line.find("AddText(") != std::string::npos) &&
            std::regex_search(line, call))
          out.push_back(e.path().lexically_relative(dir).string() + ":" + std::to_string(n) + ": " + line);
    }
    return out;
  };
  const fs::path src = fs::path(ZORVA_SOURCE_DIR) / "zorva-app" / "src";
  ASSERT_FALSE(calls(src / "kit", {}).empty()) << "the kit's own calls are found";
  for (const std::string& c : calls(src, src / "kit")) ADD_FAILURE() << c;
}

TEST(KitText, CapitalizeFirst) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"viridis", "Viridis"},
      {"Ember", "Ember"},
      {"leiden communities", "Leiden communities"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},           // é → É, rest intact
      {"\xC3\x9F" "e", "SSe"},                                // ß → SS
      {"\xC5\x89x", "\xCA\xBCNx"},                            // ŉ → ʼN, one byte longer
      {"3 cores", "3 cores"},
      {" x", " x"},
      {"\xF0\x9F\x99\x82ok", "\xF0\x9F\x99\x82ok"},          // outside the basic plane, no upper case
      {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80x"},            // Deseret small letter long i, four bytes
      {"\xFFz", "\xFFz"},                                     // not UTF-8 at the start: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(text::capitalize_first(c.in), c.out) << c.in;
}

}  // namespace kit_look_test
