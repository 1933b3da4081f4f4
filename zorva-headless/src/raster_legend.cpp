/*
 * Lays out legend rows from measured text and blends them onto an RGBA image. One set of metrics,
 * row heights and content width serves both the size query and the painting, so the reported box
 * is the painted one. Painting goes back to front: the panel first, then the rows from top to
 * bottom. Discs, strips and glyphs turn their shapes into per-pixel coverage, and a single
 * blending routine does the bounds check and writes the bytes. When there is no face, the text is
 * left out but the shapes are still painted.
 */
#include "raster_legend.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/utf8.h"
#include "zorva/headless/glyphs.h"
#include "zorva/render/style/color.h"

namespace zorva::headless::legend {

namespace {

// The characters of a text; a byte that starts no well-formed sequence is U+FFFD.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, n] = utf8::decode_at(s, i);
    f(c);
    // Advances by at least one byte even on malformed input, so the loop ends.
    i += n != 0 ? n : std::max<std::size_t>(1, utf8::invalid_at(s, i));
  }
}

std::uint8_t blend_channel(float channel, float a, std::uint8_t old) {
  using render::style::byte_unit;
  return render::style::unit_byte(channel * a + byte_unit(old) * (1.0f - a));
}

// Fills the pixel boxes of a rectangle, each with its overlap with the rectangle times
// `opacity` (the panel and the ramp strips).
void fill_rect(LegendCanvas& c, float x0, float y0, float x1, float y1, const Rgba& color, float opacity) {
  // Rounding outwards takes in the partly covered edge pixels; their share is worked out below.
  const auto row0 = static_cast<std::int64_t>(std::floor(y0)), row1 = static_cast<std::int64_t>(std::ceil(y1));
  const auto col0 = static_cast<std::int64_t>(std::floor(x0)), col1 = static_cast<std::int64_t>(std::ceil(x1));
  for (std::int64_t y = std::max<std::int64_t>(row0, 0); y < row1 && y < c.height; ++y) {
    // Overlap of this pixel row with the rectangle: with y0 = 16.8, row 16 gets 17 - 16.8 = 0.2
    // and row 17 gets 1.
    const float cy = std::clamp(std::min(static_cast<float>(y) + 1.0f, y1) - std::max(y0, static_cast<float>(y)), 0.0f, 1.0f);
    for (std::int64_t x = std::max<std::int64_t>(col0, 0); x < col1 && x < c.width; ++x) {
      const float cx = std::clamp(std::min(static_cast<float>(x) + 1.0f, x1) - std::max(x0, static_cast<float>(x)), 0.0f, 1.0f);
      const float a = std::clamp(cx * cy * opacity, 0.0f, 1.0f);
      // The colour goes in with alpha 1 because blend_pixel multiplies by alpha again; the ramp
      // already passes its stop's alpha as the opacity.
      blend_pixel(c, x, y, Rgba{color[0], color[1], color[2], 1.0f}, a);
    }
  }
}

void fill_disc(LegendCanvas& c, float cx, float cy, float r, const Rgba& color) {
  // The box is a pixel wider than the disc on each side to hold the soft edge. It may leave the
  // canvas, since blend_pixel drops such pixels.
  const auto y0 = static_cast<std::int64_t>(cy - r - 1.0f), y1 = static_cast<std::int64_t>(cy + r + 1.0f);
  const auto x0 = static_cast<std::int64_t>(cx - r - 1.0f), x1 = static_cast<std::int64_t>(cx + r + 1.0f);
  for (std::int64_t y = y0; y <= y1; ++y)
    for (std::int64_t x = x0; x <= x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      // Coverage falls from 1 to 0 across one pixel around the radius: for r = 5, a pixel centre
      // at distance 4.5 gets 1, at 5 gets 0.5 and at 5.5 gets 0.
      const float cover = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      blend_pixel(c, x, y, Rgba{color[0], color[1], color[2], 1.0f}, std::clamp(cover * color[3], 0.0f, 1.0f));
    }
}

struct Palette {
  Rgba panel;
  float panel_opacity;
  Rgba primary;
  Rgba secondary;
};
constexpr Palette kDark{{0.06f, 0.07f, 0.09f, 1.0f}, 0.78f, {0.92f, 0.92f, 0.93f, 1.0f}, {0.66f, 0.66f, 0.70f, 1.0f}};
constexpr Palette kLight{{1.0f, 1.0f, 1.0f, 1.0f}, 0.82f, {0.10f, 0.10f, 0.12f, 1.0f}, {0.36f, 0.36f, 0.40f, 1.0f}};

// The measured layout of a row list at size factor k.
struct Metrics {
  float k, pad, margin, row, content_left, first_top;
};
// At 1200 by 1200, k is 1, which gives pad 12, margin 16.8, row 18, content_left 28.8 and
// first_top 25.2.
Metrics metrics_of(std::uint32_t width, std::uint32_t height) {
  const float k = size_factor(width, height);
  const float pad = 12.0f * k;
  const float margin = 1.4f * pad;
  return {k, pad, margin, 18.0f * k, margin + pad, margin + 0.7f * pad};
}

// The one source of vertical advance, used for the panel's height and for stepping while painting.
// A ramp takes two rows, one for the bar and one for its end labels.
float row_height(const LegendRow& r, float row) {
  if (std::holds_alternative<Title>(r)) return 1.15f * row;
  if (std::holds_alternative<Ramp>(r)) return 2.0f * row;
  return row;
}

// Widest row in pixels. The font sizes and the 19.6 label offset must match those in
// draw_raster_legend, or the panel no longer fits its text. Without a face, text counts as 0, but
// swatches and ramps keep their fixed widths.
float content_width(const Face* face, const Metrics& m, std::uint32_t width, std::span<const LegendRow> rows) {
  auto measure = [&](float size, std::string_view t) { return face ? text_width(*face, size, t) : 0.0f; };
  float w = 0.0f;
  for (const auto& r : rows) {
    float rw = 0.0f;
    if (const auto* t = std::get_if<Title>(&r))
      rw = measure(15.0f * m.k, t->text);
    else if (const auto* s = std::get_if<Swatch>(&r))
      rw = measure(12.5f * m.k, s->label) + 19.6f * m.k;
    else if (const auto* rp = std::get_if<Ramp>(&r))
      rw = std::max(measure(11.0f * m.k, rp->low) + measure(11.0f * m.k, rp->high) + m.pad, 160.0f * m.k);
    else if (const auto* n = std::get_if<Note>(&r))
      rw = measure(11.0f * m.k, n->text);
    w = std::max(w, rw);
  }
  // Caps the content at 0.6 of the image width, so 720 pixels on an image 1200 wide.
  return std::min(w, 0.6f * static_cast<float>(width));
}

}  // namespace

// Adds up in font units and scales once at the end. With 1000 units per em, size 12, advances 600
// and 500 and kerning -50, the result is 1050 * 0.012 = 12.6 pixels.
float text_width(const Face& face, float size, std::string_view text) {
  const float scale = size / face.units();
  float units = 0.0f;
  std::uint32_t prev = 0;
  // A flag rather than a test on prev, since 0 can itself be a glyph index.
  bool first = true;
  for_each_char(text, [&](char32_t c) {
    const std::uint32_t g = face.glyph(c);
    if (!first) units += face.kerning(prev, g);
    units += face.advance(g);
    prev = g;
    first = false;
  });
  return units * scale;
}

void draw_text(LegendCanvas& canvas, const Face& face, float size, float x, float baseline, std::string_view text,
               const Rgba& color) {
  const float scale = size / face.units();
  glyphs::Coverage cover;
  float pen = x;
  std::uint32_t prev = 0;
  bool first = true;
  for_each_char(text, [&](char32_t c) {
    const std::uint32_t g = face.glyph(c);
    if (!first) pen += face.kerning(prev, g) * scale;
    prev = g;
    first = false;
    // Splits the pen into a whole pixel for placement and a fraction for the rasteriser: 10.3
    // gives 10 and 0.3. Flooring keeps the fraction within 0 to 1 for negative pens too, so -0.3
    // gives -1 and 0.7.
    const float ox = std::floor(pen), oy = std::floor(baseline);
    if (face.render(g, size, 1.0f, pen - ox, baseline - oy, cover)) {
      const auto left = static_cast<std::int64_t>(ox) + cover.left;
      // Image rows grow downwards while cover.top counts upwards from the baseline, hence the
      // subtraction.
      const auto top = static_cast<std::int64_t>(oy) - cover.top;
      for (int row = 0; row < cover.rows; ++row) {
        const std::uint8_t* line = cover.pixels.data() + static_cast<std::ptrdiff_t>(row) * cover.width;
        for (int col = 0; col < cover.width; ++col)
          blend_pixel(canvas, left + col, top + row, color, render::style::byte_unit(line[col]));
      }
    }
    // Outside the branch above, so a glyph that renders nothing still moves the pen.
    pen += face.advance(g) * scale;
  });
}

void blend_pixel(LegendCanvas& c, std::int64_t x, std::int64_t y, const Rgba& color, float coverage) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  const float a = std::clamp(coverage * color[3], 0.0f, 1.0f);
  // Widening to size_t before multiplying avoids 32-bit overflow on large images. The check above
  // uses width and height alone, so bytes must hold width * height * 4.
  std::uint8_t* p = c.bytes.data() + (static_cast<std::size_t>(y) * c.width + static_cast<std::size_t>(x)) * 4;
  for (int i = 0; i < 3; ++i) p[i] = blend_channel(color[i], a, p[i]);
  p[3] = 255;
}

PanelBox legend_panel(std::uint32_t width, std::uint32_t height, std::span<const LegendRow> rows) {
  if (rows.empty()) return {};
  const Metrics m = metrics_of(width, height);
  const auto face = Face::carried();
  const float cw = content_width(face.get(), m, width, rows);
  float sum = 0.0f;
  for (const auto& r : rows) sum += row_height(r, m.row);
  // Both edges are measured from the image's corner, so the bottom counts the margin twice, once
  // above the panel and once as padding inside it. At k = 1, a title and two swatches sum to 56.7,
  // and the bottom is 56.7 + 33.6 = 90.3.
  return {m.margin + cw + 2.0f * m.pad, sum + 2.0f * m.margin, cw};
}

void draw_raster_legend(LegendCanvas canvas, std::span<const LegendRow> rows, bool light) {
  if (rows.empty()) return;
  const Palette& pal = light ? kLight : kDark;
  const Metrics m = metrics_of(canvas.width, canvas.height);
  const auto face = Face::carried();
  const float cw = content_width(face.get(), m, canvas.width, rows);
  float sum = 0.0f;
  for (const auto& r : rows) sum += row_height(r, m.row);
  // Must come before the rows, which blend over it.
  fill_rect(canvas, m.margin, m.margin, m.margin + cw + 2.0f * m.pad, sum + 2.0f * m.margin, pal.panel,
            pal.panel_opacity);
  auto text = [&](float size, float x, float y, std::string_view t, const Rgba& color) {
    if (face) draw_text(canvas, *face, size, x, y, t, color);
  };
  float top = m.first_top;
  for (const auto& r : rows) {
    const float baseline = top + 0.72f * m.row;
    if (const auto* t = std::get_if<Title>(&r)) {
      text(15.0f * m.k, m.content_left, baseline, t->text, pal.primary);
    } else if (const auto* n = std::get_if<Note>(&r)) {
      text(11.0f * m.k, m.content_left, baseline, n->text, pal.secondary);
    } else if (const auto* s = std::get_if<Swatch>(&r)) {
      // The centre lies one radius in, so the disc's left edge lines up with the text of other
      // rows.
      fill_disc(canvas, m.content_left + 5.0f * m.k, baseline - 4.5f * m.k, 5.0f * m.k, s->color);
      text(12.5f * m.k, m.content_left + 19.6f * m.k, baseline, s->label, pal.primary);
    } else if (const auto* rp = std::get_if<Ramp>(&r)) {
      const std::size_t n = rp->stops.size();
      // Guards the division by cw and keeps n - 1 from wrapping when there are no stops.
      if (cw > 0.0f && n > 0) {
        const auto columns = static_cast<std::int64_t>(std::ceil(cw));
        for (std::int64_t i = 0; i < columns; ++i) {
          // Picks the nearest stop, without interpolating. With 3 stops and cw = 160, column 39
          // gives 0.4875 and stop 0, column 40 gives 0.5 and stop 1, and column 159 gives stop 2.
          const auto stop = static_cast<std::size_t>(
              std::round(static_cast<float>(i) / cw * static_cast<float>(n - 1)));
          const Rgba& c = rp->stops[std::min(stop, n - 1)];
          const float x0 = m.content_left + static_cast<float>(i);
          fill_rect(canvas, x0, top + 0.25f * m.row, x0 + 1.0f, top + 0.85f * m.row, c, c[3]);
        }
      }
      const float label_y = top + 1.75f * m.row;
      text(11.0f * m.k, m.content_left, label_y, rp->low, pal.secondary);
      const float hw = face ? text_width(*face, 11.0f * m.k, rp->high) : 0.0f;
      // Subtracting the measured width right-aligns the high label with the end of the bar.
      text(11.0f * m.k, m.content_left + cw - hw, label_y, rp->high, pal.secondary);
    }
    top += row_height(r, m.row);
  }
}

}  // namespace zorva::headless::legend
