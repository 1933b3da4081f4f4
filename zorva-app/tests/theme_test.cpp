// The workbench's faces and style: fallback fonts looked for where the system keeps them, the
// carried Geist faces behind each family, and the style values the panels rely on.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "kit/kit.h"
#include "kit/theme.h"
#include "zorva/headless/faces.h"
#include "zorva/testkit/temp_dir.h"

namespace theme_test {

using namespace zorva::app;
using zorva::headless::CarriedFace;
namespace fs = std::filesystem;

// With WINDIR set the search looks for exactly the Windows candidates in that folder, each
// in its place in the order, and for every other candidate where it was.
TEST(Theme, WindirMovesExactlyTheWindowsCandidates) {
  const auto plain = theme::wide_candidates(nullptr);
  EXPECT_EQ(theme::wide_candidates(""), plain) << "an empty WINDIR is no WINDIR";
  const auto moved = theme::wide_candidates("/mnt/win");
  ASSERT_EQ(moved.size(), plain.size());
  const std::string windows = "C:\\Windows\\Fonts\\";
  std::size_t under_windows = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::string was = plain[i].string();
    if (was.starts_with(windows)) {
      ++under_windows;
      EXPECT_EQ(moved[i], fs::path("/mnt/win/Fonts") / was.substr(windows.size())) << was;
    } else {
      EXPECT_EQ(moved[i], plain[i]);
    }
  }
  EXPECT_GT(under_windows, 0u);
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
    CarriedFace face;
  } cases[] = {{kit::Family::Proportional, 12, CarriedFace::Regular},
               {kit::Family::Medium, 13, CarriedFace::Medium},
               {kit::Family::Light, 12, CarriedFace::Light},
               {kit::Family::Mono, 11.5f, CarriedFace::Mono}};
  for (const auto& c : cases) {
    const ImFont* f = fonts.get(c.family, c.px);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(f->ConfigDataCount, 1);
    // The atlas keeps its own copy of the bytes.
    const auto want = zorva::headless::carried_face(c.face);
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
  EXPECT_LT(s.ScrollbarSize, 0.01f) << "the kit's bars float over the content instead";
  EXPECT_EQ(s.WindowRounding, 4.0f);
  EXPECT_EQ(s.FrameRounding, 3.0f);
  EXPECT_FLOAT_EQ(s.DisabledAlpha, 0.38f);
  // The glass tint (15, 15, 16, 189) premultiplied, which the painter frosts.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), IM_COL32(20, 20, 22, 189));
  // White veils: frames take each state's fill, buttons and list rows its weak fill.
  const auto white = [](std::uint32_t a) { return IM_COL32(255, 255, 255, a); };
  struct Veil {
    ImGuiCol col;
    std::uint32_t alpha;
  };
  for (const Veil& v : {Veil{ImGuiCol_FrameBg, 31}, {ImGuiCol_FrameBgHovered, 41}, {ImGuiCol_FrameBgActive, 51},
                        {ImGuiCol_Button, 11}, {ImGuiCol_ButtonHovered, 17}, {ImGuiCol_ButtonActive, 23},
                        {ImGuiCol_HeaderHovered, 17}, {ImGuiCol_HeaderActive, 23}, {ImGuiCol_Header, 26},
                        {ImGuiCol_TextSelectedBg, 26}, {ImGuiCol_Border, 22}, {ImGuiCol_Separator, 13},
                        {ImGuiCol_TableRowBgAlt, 5}})
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[v.col]), white(v.alpha)) << ImGui::GetStyleColorName(v.col);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_TextDisabled]), IM_COL32(127, 127, 127, 255));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Text]), IM_COL32(237, 237, 237, 255));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_ChildBg]), IM_COL32(13, 13, 14, 255));
  EXPECT_EQ(s.FramePadding.y, 3.0f);
  EXPECT_EQ(s.ItemSpacing.y, 6.0f);
  EXPECT_EQ(s.PopupRounding, 4.0f);
  EXPECT_EQ(s.FrameBorderSize, 1.0f);
  EXPECT_EQ(s.PopupBorderSize, 1.0f);
  ImGui::DestroyContext(ctx);
}

// The strokes and fills of each widget state, which the kit's stock widgets draw.
TEST(Theme, WidgetStatesCarryTheirStrokesAndFills) {
  using S = theme::WidgetState;
  using kit::veil;
  struct Row {
    S state;
    kit::Rgba background, foreground, fill, weak;
  };
  const kit::Rgba panel{13, 13, 14, 255}, text{237, 237, 237, 255}, white{255, 255, 255, 255};
  for (const Row& r : {Row{S::NonInteractive, veil(13), text, panel, panel},
                       Row{S::Inactive, veil(22), text, veil(31), veil(11)},
                       Row{S::Hovered, veil(36), white, veil(41), veil(17)},
                       Row{S::Active, veil(77), white, veil(51), veil(23)},
                       Row{S::Open, veil(77), white, veil(41), veil(17)}}) {
    SCOPED_TRACE(static_cast<int>(r.state));
    const theme::WidgetLook& l = theme::widget_look(r.state);
    EXPECT_EQ(l.background, (theme::Stroke{1, r.background}));
    EXPECT_EQ(l.foreground, (theme::Stroke{1, r.foreground}));
    EXPECT_EQ(l.fill, r.fill);
    EXPECT_EQ(l.weak_fill, r.weak);
    EXPECT_EQ(l.rounding, 3.0f);
    EXPECT_EQ(l.expansion, 0.0f);
  }
}

// Popups, menus and tooltips cast the popup shadow; other top-level windows with a background
// the deeper window shadow; child windows and windows that paint their own card none.
TEST(Theme, WindowsCastTheShadowOfTheirKind) {
  const theme::Shadow* window = &theme::visuals().window_shadow;
  const theme::Shadow* popup = &theme::visuals().popup_shadow;
  EXPECT_EQ(window->offset_y, 24.0f);
  EXPECT_EQ(window->blur, 56.0f);
  EXPECT_EQ(window->color, (kit::Rgba{0, 0, 0, 178}));
  EXPECT_EQ(popup->offset_y, 16.0f);
  EXPECT_EQ(popup->blur, 40.0f);
  EXPECT_EQ(popup->color, (kit::Rgba{0, 0, 0, 150}));
  struct Case {
    const char* what;
    int flags;
    const theme::Shadow* shadow;
  };
  for (const Case& c : {
           Case{"a floating window", ImGuiWindowFlags_NoCollapse, window},
           Case{"a modal question", ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal, window},
           Case{"a popup", ImGuiWindowFlags_Popup, popup},
           Case{"a submenu", ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu | ImGuiWindowFlags_ChildWindow, popup},
           Case{"a tooltip", ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoTitleBar, popup},
           Case{"a popup that paints its own card", ImGuiWindowFlags_Popup | ImGuiWindowFlags_NoBackground, nullptr},
           Case{"a child area", ImGuiWindowFlags_ChildWindow, nullptr},
           Case{"a panel that paints its card", ImGuiWindowFlags_NoBackground, nullptr},
       }) {
    EXPECT_EQ(theme::shadow_for(c.flags), c.shadow) << c.what;
  }
}

}  // namespace theme_test
