#pragma once
// The one glyph rasteriser of the programs: the raster legends and the window's font atlas
// both draw their text through it. Outlines are unhinted and covered by area, at a size
// where one font unit is size / (ascender - descender) pixels.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zorva::headless::glyphs {

// A glyph's coverage, rows from the top, one byte per pixel. `left` is the first column's
// distance right of the pen, `top` the first row's distance above the baseline.
struct Coverage {
  int width = 0;
  int rows = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> pixels;  // width × rows
};

class Face {
 public:
  // A face from font bytes (which must outlive it); none when they are no scalable font.
  static std::unique_ptr<Face> from_bytes(std::span<const std::uint8_t> bytes);
  // The carried Geist Regular; none only if the program's own bytes were damaged.
  static std::unique_ptr<Face> carried();
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  int ascender() const;
  int descender() const;
  // ascender - descender in font units (units per em when that is not positive).
  float units() const;

  // The glyph of a character; 0, the missing glyph, when the face has none.
  std::uint32_t glyph(char32_t c) const;
  // The advance and the legacy-table pair kerning, in font units.
  float advance(std::uint32_t glyph) const;
  float kerning(std::uint32_t left, std::uint32_t right) const;

  // Covers `glyph` at `size` pixels, `x_scale` times wider (oversampling), with the pen
  // `dx` right and `dy` down of a pixel corner (in the covered pixels). False, leaving `out`
  // empty, when the glyph has no outline to cover.
  bool render(std::uint32_t glyph, float size, float x_scale, float dx, float dy, Coverage& out) const;

  struct Impl;

 private:
  explicit Face(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva::headless::glyphs
