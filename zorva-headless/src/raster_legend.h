#pragma once
// The legend painted straight into an RGBA image (PNG renders): a translucent panel at the
// top left whose width follows the measured text, swatch discs, the ramp bar and text in
// the carried face (Geist Regular), all anti-aliased and blended onto the picture. The
// geometry is the SVG legend's times the size factor k = min(width, height) / 1200 within
// 0.6..4 (legend.h: size_factor).
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "zorva/headless/glyphs.h"
#include "zorva/headless/legend.h"

namespace zorva::headless::legend {

// The pixel target: rows from the top, 4 bytes (red, green, blue, alpha) per pixel.
struct LegendCanvas {
  std::span<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The legend's text is drawn by the programs' one glyph rasteriser.
using Face = glyphs::Face;

// Sum of the scaled advances plus the scaled pair kerning of the face's legacy kerning
// table; characters missing from the face take its missing glyph.
float text_width(const Face& face, float size, std::string_view text);
// Draws text with its pen starting at x on the baseline y, at sub-pixel positions.
void draw_text(LegendCanvas& canvas, const Face& face, float size, float x, float baseline, std::string_view text,
               const Rgba& color);
// Blends one pixel: a = clamp(coverage × colour alpha, 0, 1); each colour byte becomes
// round((channel × a + old / 255 × (1 − a)) × 255) (halves away from zero), alpha 255.
// Pixels outside the canvas are left alone.
void blend_pixel(LegendCanvas& canvas, std::int64_t x, std::int64_t y, const Rgba& color, float coverage);

// Paints the rows top left; no rows: nothing. `light` picks the light-background colours.
void draw_raster_legend(LegendCanvas canvas, std::span<const LegendRow> rows, bool light);

// The measured panel of a legend at an image size: its right edge and its bottom edge in
// pixels (for tests and callers that lay out around it); both 0 for no rows.
struct PanelBox {
  float right = 0.0f;
  float bottom = 0.0f;
  float content_width = 0.0f;
};
PanelBox legend_panel(std::uint32_t width, std::uint32_t height, std::span<const LegendRow> rows);

}  // namespace zorva::headless::legend
