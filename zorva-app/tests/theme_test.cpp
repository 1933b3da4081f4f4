// The workbench's faces and style: fallback fonts looked for where the system keeps them, the
// carried Geist faces behind each family, and the style values the panels rely on.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "kit/kit.h"
#include "theme/theme.h"
#include "zorva/testkit/temp_dir.h"

using namespace zorva::app;
namespace fs = std::filesystem;

TEST(Theme, WideCandidatesMoveTheWindowsOnesUnderWindir) {
  const auto plain = theme::wide_candidates(nullptr);
  ASSERT_EQ(plain.size(), 11u);
  EXPECT_EQ(plain[0], "/System/Library/Fonts/Supplemental/Arial Unicode.ttf");
  EXPECT_EQ(plain[2], "C:\\Windows\\Fonts\\msyh.ttc");
  EXPECT_EQ(plain[6], "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  EXPECT_EQ(theme::wide_candidates("")[2], plain[2]) << "an empty WINDIR is no WINDIR";

  const auto moved = theme::wide_candidates("/mnt/win");
  const char* expected[] = {"/mnt/win/Fonts/msyh.ttc", "/mnt/win/Fonts/YuGothR.ttc", "/mnt/win/Fonts/malgun.ttf",
                            "/mnt/win/Fonts/seguisym.ttf"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(moved[2 + i], expected[i]);
  EXPECT_EQ(moved[1], plain[1]);
  EXPECT_EQ(moved[10], plain[10]);
}

TEST(Theme, FallbacksComeFromWindirInTheirOrder) {
  zorva::testkit::TempDir dir{"zorva-theme"};
  fs::create_directories(dir.path() / "Fonts");
  // Contents do not matter to the search; the atlas is not built here.
  for (const char* f : {"YuGothR.ttc", "seguisym.ttf", "segoeui.ttf"}) std::ofstream(dir.path() / "Fonts" / f) << f;
  const std::string windir = dir.path().string();
  const auto found = theme::find_fallbacks(windir.c_str());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "unicode-fallback");
  EXPECT_EQ(found[0].path, dir.path() / "Fonts" / "YuGothR.ttc") << "msyh.ttc is missing, so the next candidate";
  EXPECT_EQ(found[1].name, "arabic-fallback");
  EXPECT_EQ(found[2].name, "symbol-fallback");
  EXPECT_EQ(std::string(found[2].bytes.begin(), found[2].bytes.end()), "seguisym.ttf");

  // Without WINDIR no Arabic or symbol font is looked for.
  for (const auto& f : theme::find_fallbacks(nullptr)) EXPECT_EQ(f.name, "unicode-fallback");
}

TEST(Theme, FamiliesUseTheCarriedFacesAtTheirSizes) {
  ImFontAtlas atlas;
  const kit::Fonts fonts = kit::Fonts::add_to(atlas, 1.0f);
  ASSERT_TRUE(atlas.Build());
  const struct {
    kit::Family family;
    float px;
    theme::Face face;
  } cases[] = {{kit::Family::Proportional, 12, theme::Face::Regular},
               {kit::Family::Medium, 13, theme::Face::Medium},
               {kit::Family::Light, 12, theme::Face::Light},
               {kit::Family::Mono, 11.5f, theme::Face::Mono}};
  for (const auto& c : cases) {
    const ImFont* f = fonts.get(c.family, c.px);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(f->ConfigDataCount, 1);
    // The atlas keeps its own copy of the bytes.
    const auto want = theme::face(c.face);
    ASSERT_EQ(static_cast<std::size_t>(f->ConfigData[0].FontDataSize), want.size()) << static_cast<int>(c.family);
    EXPECT_EQ(std::memcmp(f->ConfigData[0].FontData, want.data(), want.size()), 0);
    EXPECT_EQ(f->FontSize, c.px);
  }
  // The proportional 12-point face comes first: it is the toolkit's default.
  EXPECT_EQ(atlas.Fonts[0], fonts.get(kit::Family::Proportional, 12));
  // Glyphs Geist lacks come from the merged fallback at every size: the disclosure triangle is there.
  if (fonts.complete()) {
    for (kit::Family family : {kit::Family::Proportional, kit::Family::Medium, kit::Family::Light, kit::Family::Mono})
      for (float px : kit::Fonts::sizes(family))
        EXPECT_NE(fonts.get(family, px)->FindGlyphNoFallback(0x25B8), nullptr) << static_cast<int>(family) << " " << px;
  }
  // Every face of one file reads the one copy of its bytes, and a second window's faces too.
  ImFontAtlas second;
  (void)kit::Fonts::add_to(second, 2.0f);
  std::map<int, std::set<const void*>> copies;  // by byte count: one file each
  for (const ImFontAtlas* a : {&atlas, &second})
    for (const ImFontConfig& c : a->ConfigData) copies[c.FontDataSize].insert(c.FontData);
  for (const auto& [bytes, pointers] : copies) EXPECT_EQ(pointers.size(), 1u) << "a file of " << bytes << " bytes";
  // Mono advances are equal.
  const ImFont* mono = fonts.get(kit::Family::Mono, 11.5f);
  EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
}

TEST(Theme, StyleCarriesTheWorkbenchValues) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiStyle& s = ImGui::GetStyle();
  theme::install_style(s);
  EXPECT_EQ(s.ItemSpacing.x, 8.0f);
  EXPECT_EQ(s.ItemSpacing.y, 6.0f);
  EXPECT_EQ(s.FramePadding.x, 9.0f);
  EXPECT_EQ(s.WindowPadding.x, 12.0f);
  EXPECT_EQ(s.IndentSpacing, 14.0f);
  EXPECT_EQ(s.ScrollbarSize, 6.0f);
  EXPECT_EQ(s.WindowRounding, 4.0f);
  EXPECT_EQ(s.FrameRounding, 3.0f);
  EXPECT_FLOAT_EQ(s.DisabledAlpha, 0.38f);
  // The glass tint (15, 15, 16, 189) premultiplied, which the painter frosts.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), IM_COL32(20, 20, 22, 189));
  // White veils: the inactive, hovered and active fills.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Button]), IM_COL32(255, 255, 255, 31));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_ButtonHovered]), IM_COL32(255, 255, 255, 41));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_ButtonActive]), IM_COL32(255, 255, 255, 51));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_TextDisabled]), IM_COL32(127, 127, 127, 255));
  ImGui::DestroyContext(ctx);
}
