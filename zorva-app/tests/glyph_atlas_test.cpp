// The window's font atlas, covered by the programs' own glyph rasteriser: it lays text out
// exactly as the toolkit's own builder would (so no widget moves), and its glyphs, the white
// pixel and the cursors are where their boxes say.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/glyph_atlas.h"
#include "kit/kit.h"
#include "zorva/testkit/temp_dir.h"

namespace glyph_atlas_test {

using namespace zorva::app;
namespace fs = std::filesystem;

// WINDIR for the life of the scope (the Windows fallbacks are looked for under it); none
// leaves the environment's own.
class ScopedWindir {
 public:
  explicit ScopedWindir(const char* value) : set_(value != nullptr) {
    if (!set_) return;
    if (const char* was = std::getenv("WINDIR")) was_ = was;
    ::setenv("WINDIR", value, 1);
  }
  ~ScopedWindir() {
    if (!set_) return;
    if (was_)
      ::setenv("WINDIR", was_->c_str(), 1);
    else
      ::unsetenv("WINDIR");
  }
  ScopedWindir(const ScopedWindir&) = delete;
  ScopedWindir& operator=(const ScopedWindir&) = delete;

 private:
  bool set_;
  std::optional<std::string> was_;
};

// DejaVu faces under the names of the Windows fallbacks, so that the wide, Arabic and symbol
// sources merge into the body sizes with their own ranges (machines seldom have the real ones).
bool stand_in_fallbacks(const fs::path& windir) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  std::error_code ec;
  fs::create_directories(windir / "Fonts", ec);
  for (auto [from, to] : {std::pair{"DejaVuSansCondensed.ttf", "msyh.ttc"}, std::pair{"DejaVuSansMono.ttf", "segoeui.ttf"},
                          std::pair{"DejaVuSerif.ttf", "seguisym.ttf"}})
    if (!fs::copy_file(dejavu / from, windir / "Fonts" / to, ec)) return false;
  return true;
}

// The first difference between two fonts' layouts, or nothing.
std::string layout_difference(const ImFont& ours, const ImFont& theirs) {
  std::ostringstream out;
  if (ours.FontSize != theirs.FontSize) out << "size " << ours.FontSize << " vs " << theirs.FontSize << "; ";
  if (ours.Ascent != theirs.Ascent) out << "ascent " << ours.Ascent << " vs " << theirs.Ascent << "; ";
  if (ours.Descent != theirs.Descent) out << "descent " << ours.Descent << " vs " << theirs.Descent << "; ";
  if (ours.FallbackChar != theirs.FallbackChar || ours.EllipsisChar != theirs.EllipsisChar)
    out << "fallback or ellipsis differs; ";
  if (ours.Glyphs.Size != theirs.Glyphs.Size) {
    out << ours.Glyphs.Size << " glyphs vs " << theirs.Glyphs.Size;
    return out.str();
  }
  for (int i = 0; i < ours.Glyphs.Size; ++i) {
    const ImFontGlyph &a = ours.Glyphs[i], &b = theirs.Glyphs[i];
    if (a.Codepoint != b.Codepoint) {
      out << "glyph " << i << " is U+" << std::hex << a.Codepoint << " vs U+" << b.Codepoint;
      return out.str();
    }
    if (a.AdvanceX != b.AdvanceX) {
      out << "U+" << std::hex << a.Codepoint << std::dec << " advances " << a.AdvanceX << " vs " << b.AdvanceX;
      return out.str();
    }
    if (a.Visible != b.Visible) {
      out << "U+" << std::hex << a.Codepoint << " visible " << a.Visible << " vs " << b.Visible;
      return out.str();
    }
    // The two rasterisers bound a glyph alike to within a pixel: a glyph placed upside
    // down, off its baseline or at the wrong scale is further off.
    if (a.Visible && (std::abs(a.X0 - b.X0) > 1.0f || std::abs(a.X1 - b.X1) > 1.0f || std::abs(a.Y0 - b.Y0) > 1.0f ||
                      std::abs(a.Y1 - b.Y1) > 1.0f)) {
      out << "U+" << std::hex << a.Codepoint << std::dec << " box " << a.X0 << "," << a.Y0 << " " << a.X1 << ","
          << a.Y1 << " vs " << b.X0 << "," << b.Y0 << " " << b.X1 << "," << b.Y1;
      return out.str();
    }
  }
  return out.str();
}

// Every family and size the kit adds, at both display scales, with and without merged
// fallbacks: the same glyphs, advances and vertical metrics as the toolkit's builder gives.
TEST(GlyphAtlas, LaysTextOutAsTheToolkitsOwnBuilder) {
  zorva::testkit::TempDir dir{"zorva-glyph-atlas"};
  const std::string windir = (dir.path() / "windows").string();
  const bool stand_ins = stand_in_fallbacks(windir);
  // Latin, digits and punctuation, Greek, the dashes and ellipsis, a DejaVu-only triangle,
  // an Arabic letter and a star from the fallbacks, a character no face has.
  const ImWchar probes[] = {'A', 'g', 'W', 'i', '0', '7', '.', ',', ' ', 0x00E9, 0x03B1, 0x0394,
                            0x2014, 0x2026, 0x2009, 0x25B8, 0x0628, 0x2605, 0x4E2D};
  std::vector<const char*> windirs{nullptr};  // the machine's own fallbacks
  if (stand_ins) windirs.push_back(windir.c_str());
  for (const char* windows : windirs)
    for (const float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(std::string(windows ? "stand-in fallbacks" : "the machine's fallbacks") + " at scale " +
                   std::to_string(scale));
      const ScopedWindir env(windows);
      ImFontAtlas ours, theirs;
      const kit::Fonts fonts = kit::Fonts::add_to(ours, scale);
      (void)kit::Fonts::add_to(theirs, scale);
      EXPECT_EQ(ours.FontBuilderIO, kit::glyph_atlas_builder());
      theirs.FontBuilderIO = nullptr;
      ASSERT_TRUE(ours.Build());
      ASSERT_TRUE(theirs.Build());
      EXPECT_TRUE(ours.IsBuilt());
      ASSERT_EQ(ours.Fonts.Size, theirs.Fonts.Size);
      for (kit::Family family : {kit::Family::Proportional, kit::Family::Medium, kit::Family::Light, kit::Family::Mono})
        for (float px : kit::Fonts::sizes(family)) {
          const ImFont* font = fonts.get(family, px);
          const auto at = std::find(ours.Fonts.begin(), ours.Fonts.end(), font) - ours.Fonts.begin();
          ASSERT_LT(at, ours.Fonts.Size);
          const ImFont& theirs_font = *theirs.Fonts[static_cast<int>(at)];
          const std::string where = "family " + std::to_string(static_cast<int>(family)) + " at " + std::to_string(px);
          EXPECT_EQ(layout_difference(*font, theirs_font), "") << where;
          for (ImWchar c : probes) {
            const ImFontGlyph* a = font->FindGlyphNoFallback(c);
            const ImFontGlyph* b = theirs_font.FindGlyphNoFallback(c);
            ASSERT_EQ(a != nullptr, b != nullptr) << where << " U+" << std::hex << c;
            if (a) {
              EXPECT_EQ(a->AdvanceX, b->AdvanceX) << where << " U+" << std::hex << c;
            }
          }
          // The table reaches what it means to: the merged faces and, with the stand-ins, the
          // fallbacks of the body sizes.
          EXPECT_NE(font->FindGlyphNoFallback(0x03B1), nullptr) << where;
          if (fonts.complete()) {
            EXPECT_NE(font->FindGlyphNoFallback(0x25B8), nullptr) << where;
          }
          if (windows && family == kit::Family::Proportional && px >= 11.0f && px <= 13.0f) {
            EXPECT_NE(font->FindGlyphNoFallback(0x0628), nullptr) << where;
          }
        }
    }
}

TEST(GlyphAtlas, GlyphsCoverTheirBoxesInTheTexture) {
  ImFontAtlas atlas;
  (void)kit::Fonts::add_to(atlas, 1.0f);
  ASSERT_TRUE(atlas.Build());
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  // The coverage summed over the texels of a box in texture coordinates.
  const auto covered = [&](ImVec2 uv0, ImVec2 uv1) {
    const int x0 = static_cast<int>(std::lround(uv0.x * width)), x1 = static_cast<int>(std::lround(uv1.x * width));
    const int y0 = static_cast<int>(std::lround(uv0.y * height)), y1 = static_cast<int>(std::lround(uv1.y * height));
    long total = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) total += pixels[static_cast<std::ptrdiff_t>(y) * width + x];
    return total;
  };
  const ImVec2 white = atlas.TexUvWhitePixel;
  EXPECT_EQ(pixels[static_cast<int>(white.y * height) * width + static_cast<int>(white.x * width)], 255);
  ImVec2 offset, size, fill[2], border[2];
  ASSERT_TRUE(atlas.GetMouseCursorTexData(ImGuiMouseCursor_Arrow, &offset, &size, border, fill));
  EXPECT_GT(covered(fill[0], fill[1]), 0) << "the arrow cursor";

  for (const ImFont* font : atlas.Fonts) {
    const std::string where = std::to_string(font->FontSize) + " px, " + std::to_string(font->Glyphs.Size) + " glyphs";
    int outside = 0, blank = 0, visible = 0;
    for (const ImFontGlyph& g : font->Glyphs) {
      const bool inside = g.U0 >= 0.0f && g.U0 <= g.U1 && g.U1 <= 1.0f && g.V0 >= 0.0f && g.V0 <= g.V1 && g.V1 <= 1.0f;
      outside += !inside;
      if (!g.Visible || !inside) continue;
      ++visible;
      blank += covered({g.U0, g.V0}, {g.U1, g.V1}) == 0;
    }
    EXPECT_EQ(outside, 0) << where;
    EXPECT_EQ(blank, 0) << where;
    EXPECT_GT(visible, 90) << where;
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    ASSERT_NE(space, nullptr) << where;
    EXPECT_FALSE(space->Visible) << where;
    EXPECT_GT(space->AdvanceX, 0.0f) << where;
    const ImFontGlyph* ellipsis = font->FindGlyphNoFallback(font->EllipsisChar);
    ASSERT_NE(ellipsis, nullptr) << where;
    EXPECT_TRUE(ellipsis->Visible) << where;
    ASSERT_NE(font->FallbackGlyph, nullptr) << where;
  }
}

}  // namespace glyph_atlas_test
