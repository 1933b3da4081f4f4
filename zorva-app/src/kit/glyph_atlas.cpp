#include "kit/glyph_atlas.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_rect_pack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "zorva/headless/glyphs.h"

namespace zorva::app::kit {
namespace {

namespace glyphs = headless::glyphs;

struct Glyph {
  ImWchar codepoint = 0;
  std::uint32_t index = 0;
  glyphs::Coverage cover;  // widened by the oversampling filter
  int rect = -1;           // into the packed rectangles; none for a glyph with nothing to cover
};

struct Source {
  ImFontConfig* cfg = nullptr;
  std::unique_ptr<glyphs::Face> face;
  std::vector<Glyph> glyphs;
};

// Averages each run of `n` columns, widening the coverage by n - 1: sampled between texels
// at 1/n of the oversampled width this reads as the glyph's coverage at any sub-pixel
// position, and the quad moves left by (n - 1) / 2n to keep the glyph where it was.
void box_filter(glyphs::Coverage& c, int n) {
  if (n <= 1 || c.width == 0) return;
  const int width = c.width + n - 1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(c.rows));
  for (int row = 0; row < c.rows; ++row) {
    const std::uint8_t* in = c.pixels.data() + static_cast<std::ptrdiff_t>(row) * c.width;
    std::uint8_t* line = out.data() + static_cast<std::ptrdiff_t>(row) * width;
    unsigned total = 0;
    for (int x = 0; x < width; ++x) {
      if (x < c.width) total += in[x];
      if (x >= n) total -= in[x - n];
      line[x] = static_cast<std::uint8_t>(total / static_cast<unsigned>(n));
    }
  }
  c.width = width;
  c.pixels = std::move(out);
}

// Coverages already made, by font file, size, oversampling and glyph: an atlas built again
// (to take in new characters, or another window's, or a test's) covers only what is new.
// The font bytes outlive every atlas (kit.cpp keeps them for the process), so their address
// names them.
class CoverageCache {
 public:
  struct Key {
    const void* data;
    int size;
    float px;
    int over;
    std::uint32_t glyph;
    friend bool operator<(const Key& a, const Key& b) {
      return std::tie(a.data, a.size, a.px, a.over, a.glyph) < std::tie(b.data, b.size, b.px, b.over, b.glyph);
    }
  };
  // The glyph's coverage, made by `make` the first time; false when it has none.
  template <class Make>
  bool get(const Key& key, glyphs::Coverage& out, Make&& make) {
    {
      std::lock_guard lock(mu_);
      if (auto it = done_.find(key); it != done_.end()) {
        out = it->second.cover;
        return it->second.drawn;
      }
    }
    const bool drawn = make(out);
    std::lock_guard lock(mu_);
    done_.emplace(key, Entry{drawn, out});
    return drawn;
  }

 private:
  struct Entry {
    bool drawn;
    glyphs::Coverage cover;
  };
  std::mutex mu_;
  std::map<Key, Entry> done_;
};

CoverageCache& coverage_cache() {
  static auto* cache = new CoverageCache;  // never destroyed: atlases may be built late
  return *cache;
}

// The width the glyphs pack into: the smallest of the usual sizes whose square holds them.
int texture_width(const ImFontAtlas& atlas, long long surface) {
  if (atlas.TexDesiredWidth > 0) return atlas.TexDesiredWidth;
  const float side = std::sqrt(static_cast<float>(surface)) + 1.0f;
  for (int w : {4096, 2048, 1024})
    if (side >= static_cast<float>(w) * 0.7f) return w;
  return 512;
}

bool build(ImFontAtlas* atlas) {
  ImFontAtlasBuildInit(atlas);
  atlas->TexID = nullptr;
  atlas->TexWidth = atlas->TexHeight = 0;
  atlas->TexUvScale = ImVec2(0.0f, 0.0f);
  atlas->TexUvWhitePixel = ImVec2(0.0f, 0.0f);
  atlas->ClearTexData();

  // Each font's glyph set: the first of its sources that has a character gives its glyph.
  std::vector<Source> sources(static_cast<std::size_t>(atlas->ConfigData.Size));
  std::vector<std::vector<bool>> taken(static_cast<std::size_t>(atlas->Fonts.Size));
  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    Source& s = sources[static_cast<std::size_t>(i)];
    s.cfg = &atlas->ConfigData[i];
    const auto dst = std::find(atlas->Fonts.begin(), atlas->Fonts.end(), s.cfg->DstFont) - atlas->Fonts.begin();
    if (s.cfg->DstFont == nullptr || dst >= atlas->Fonts.Size) return false;
    s.face = glyphs::Face::from_bytes(
        {static_cast<const std::uint8_t*>(s.cfg->FontData), static_cast<std::size_t>(s.cfg->FontDataSize)});
    if (!s.face) return false;
    std::vector<bool>& set = taken[static_cast<std::size_t>(dst)];
    set.resize(IM_UNICODE_CODEPOINT_MAX + 1);
    const ImWchar* ranges = s.cfg->GlyphRanges != nullptr ? s.cfg->GlyphRanges : atlas->GetGlyphRangesDefault();
    for (const ImWchar* r = ranges; r[0] != 0 && r[1] != 0; r += 2)
      for (unsigned c = r[0]; c <= r[1]; ++c) {
        if (set[c]) continue;
        const std::uint32_t index = s.face->glyph(c);
        if (index == 0) continue;
        set[c] = true;
        s.glyphs.push_back({static_cast<ImWchar>(c), index, {}, -1});
      }
    // In character order, as the toolkit's builder adds them, whatever order the ranges are in.
    std::sort(s.glyphs.begin(), s.glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.codepoint < b.codepoint; });
  }

  // Cover every glyph, oversampled across only (text sits on whole pixel rows), into one
  // rectangle each, padded on its left and top.
  const int pad = atlas->TexGlyphPadding;
  std::vector<stbrp_rect> rects;
  long long surface = 0;
  for (Source& s : sources) {
    const int over = std::max(1, s.cfg->OversampleH);
    for (Glyph& g : s.glyphs) {
      const CoverageCache::Key key{s.cfg->FontData, s.cfg->FontDataSize, s.cfg->SizePixels, over, g.index};
      const bool drawn = coverage_cache().get(key, g.cover, [&](glyphs::Coverage& cover) {
        if (!s.face->render(g.index, s.cfg->SizePixels, static_cast<float>(over), 0.0f, 0.0f, cover)) return false;
        box_filter(cover, over);
        return true;
      });
      if (!drawn) continue;
      g.rect = static_cast<int>(rects.size());
      stbrp_rect r{};
      r.id = g.rect;
      r.w = g.cover.width + pad;
      r.h = g.cover.rows + pad;
      surface += static_cast<long long>(r.w) * r.h;
      rects.push_back(r);
    }
  }

  // The toolkit's own rectangles (the white pixel, the mouse cursors, the lines) go first, at
  // the top left, then the glyphs.
  constexpr int kMaxHeight = 1024 * 32;
  atlas->TexWidth = texture_width(*atlas, surface);
  atlas->TexHeight = 0;
  std::vector<stbrp_node> nodes(static_cast<std::size_t>(atlas->TexWidth - pad));
  stbrp_context packer{};
  stbrp_init_target(&packer, atlas->TexWidth - pad, kMaxHeight - pad, nodes.data(), static_cast<int>(nodes.size()));
  ImFontAtlasBuildPackCustomRects(atlas, &packer);
  if (!rects.empty() && stbrp_pack_rects(&packer, rects.data(), static_cast<int>(rects.size())) == 0) return false;
  for (const stbrp_rect& r : rects) atlas->TexHeight = std::max(atlas->TexHeight, r.y + r.h);
  atlas->TexHeight = (atlas->Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) != 0 ? atlas->TexHeight + 1
                                                                               : ImUpperPowerOfTwo(atlas->TexHeight);
  atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(atlas->TexWidth), 1.0f / static_cast<float>(atlas->TexHeight));
  const auto texels = static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight);
  atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(texels));
  std::memset(atlas->TexPixelsAlpha8, 0, texels);

  // The pixels, the fonts' metrics and their glyphs. The rectangles kept their order: the
  // packer sorts a copy of its own order and puts it back.
  for (Source& s : sources) {
    if (s.glyphs.empty()) continue;
    ImFontConfig& cfg = *s.cfg;
    unsigned char multiply[256];
    if (cfg.RasterizerMultiply != 1.0f) ImFontAtlasBuildMultiplyCalcLookupTable(multiply, cfg.RasterizerMultiply);
    const float scale = cfg.SizePixels / s.face->units();
    const int up = s.face->ascender(), down = s.face->descender();
    // Whole pixels, a pixel beyond the face's extent, as the toolkit's own builder rounds them.
    const float ascent = ImFloor(static_cast<float>(up) * scale + (up > 0 ? 1.0f : -1.0f));
    const float descent = ImFloor(static_cast<float>(down) * scale + (down > 0 ? 1.0f : -1.0f));
    ImFont* font = cfg.DstFont;
    ImFontAtlasBuildSetupFont(atlas, font, &cfg, ascent, descent);
    const float over = static_cast<float>(std::max(1, cfg.OversampleH));
    const float shift = -(over - 1.0f) / (2.0f * over);
    const float off_x = cfg.GlyphOffset.x, off_y = cfg.GlyphOffset.y + IM_ROUND(font->Ascent);
    for (const Glyph& g : s.glyphs) {
      const float advance = s.face->advance(g.index) * scale;
      if (g.rect < 0) {
        font->AddGlyph(&cfg, g.codepoint, off_x, off_y, off_x, off_y, 0.0f, 0.0f, 0.0f, 0.0f, advance);
        continue;
      }
      const stbrp_rect& r = rects[static_cast<std::size_t>(g.rect)];
      const int x = r.x + pad, y = r.y + pad;
      for (int row = 0; row < g.cover.rows; ++row)
        std::memcpy(atlas->TexPixelsAlpha8 + static_cast<std::ptrdiff_t>(y + row) * atlas->TexWidth + x,
                    g.cover.pixels.data() + static_cast<std::ptrdiff_t>(row) * g.cover.width,
                    static_cast<std::size_t>(g.cover.width));
      if (cfg.RasterizerMultiply != 1.0f)
        ImFontAtlasBuildMultiplyRectAlpha8(multiply, atlas->TexPixelsAlpha8, x, y, g.cover.width, g.cover.rows,
                                           atlas->TexWidth);
      const float x0 = static_cast<float>(g.cover.left) / over + shift;
      const float x1 = x0 + static_cast<float>(g.cover.width) / over;
      const float y0 = static_cast<float>(-g.cover.top), y1 = y0 + static_cast<float>(g.cover.rows);
      const ImVec2 uv = atlas->TexUvScale;
      font->AddGlyph(&cfg, g.codepoint, x0 + off_x, y0 + off_y, x1 + off_x, y1 + off_y, static_cast<float>(x) * uv.x,
                     static_cast<float>(y) * uv.y, static_cast<float>(x + g.cover.width) * uv.x,
                     static_cast<float>(y + g.cover.rows) * uv.y, advance);
    }
  }

  ImFontAtlasBuildFinish(atlas);
  return true;
}

}  // namespace

const ImFontBuilderIO* glyph_atlas_builder() {
  static const ImFontBuilderIO io{&build};
  return &io;
}

}  // namespace zorva::app::kit
