/*
 * Loads a font from memory with FreeType, measures its glyphs in unscaled font units and renders
 * single glyphs to 8-bit coverage. A caller maps a character with glyph(), places it with
 * advance() and kerning(), then passes the index to render(). Although const, render() changes the
 * size, transform and glyph slot of the shared FreeType face, so one Face must not render on two
 * threads at once.
 */
#include "zorva/headless/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>

#include "zorva/headless/faces.h"

namespace zorva::headless::glyphs {

struct Face::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float units = 1.0f;
  // The character size last set, in 26.6 points at 72 dpi: setting it rescales the face.
  FT_F26Dot6 width = -1, height = -1;
  // The face belongs to the library, so it goes first. Either may still be null when from_bytes
  // gave up early.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;

std::unique_ptr<Face> Face::from_bytes(std::span<const std::uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
  // FreeType reads from these bytes without copying them, so they must outlive the Face.
  if (FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &impl->face) != 0)
    return nullptr;
  if (!FT_IS_SCALABLE(impl->face)) return nullptr;
  // The descender is normally negative: 1000 and -300 give a span of 1300 units. A span of zero or
  // less falls back to the em size, which keeps the division in render() sound.
  const int span = impl->face->ascender - impl->face->descender;
  impl->units = span > 0 ? static_cast<float>(span) : static_cast<float>(impl->face->units_per_EM);
  return std::unique_ptr<Face>(new Face(std::move(impl)));
}

std::unique_ptr<Face> Face::carried() { return from_bytes(carried_face(CarriedFace::Regular)); }

int Face::ascender() const { return impl_->face->ascender; }
int Face::descender() const { return impl_->face->descender; }
float Face::units() const { return impl_->units; }

std::uint32_t Face::glyph(char32_t c) const { return FT_Get_Char_Index(impl_->face, c); }

float Face::advance(std::uint32_t glyph) const {
  FT_Fixed adv = 0;
  if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
  return static_cast<float>(adv);
}

float Face::kerning(std::uint32_t left, std::uint32_t right) const {
  if (!FT_HAS_KERNING(impl_->face)) return 0.0f;
  FT_Vector k{};
  if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0.0f;
  return static_cast<float>(k.x);
}

bool Face::render(std::uint32_t glyph, float size, float x_scale, float dx, float dy, Coverage& out) const {
  out.width = out.rows = out.left = out.top = 0;
  out.pixels.clear();
  Impl& m = *impl_;
  FT_Face face = m.face;
  // Pixels per em such that one font unit is size / (ascender - descender) pixels.
  const double ppem = static_cast<double>(size / m.units) * face->units_per_EM;
  if (!(ppem > 0.0) || !(x_scale > 0.0f)) return false;
  // Size 13 with a span of 1300 and 1000 units per em is 10 pixels per em, or 640 in 26.6 form; an
  // x_scale of 0.5 makes the width 320.
  const auto height = static_cast<FT_F26Dot6>(std::lround(ppem * 64.0));
  const auto width = static_cast<FT_F26Dot6>(std::lround(ppem * static_cast<double>(x_scale) * 64.0));
  if (width != m.width || height != m.height) {
    // Marks the size as unknown until the call succeeds, so a failed change is tried again next
    // time.
    m.width = m.height = -1;
    if (FT_Set_Char_Size(face, width, height, 72, 72) != 0) return false;
    m.width = width;
    m.height = height;
  }
  // FreeType's y axis points up, hence the negated dy. A dx of 0.25 pixel becomes 16.
  FT_Vector delta{static_cast<FT_Pos>(std::lround(dx * 64.0f)), static_cast<FT_Pos>(-std::lround(dy * 64.0f))};
  FT_Set_Transform(face, nullptr, &delta);
  const bool drawn = FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                     face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0 &&
                     FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
  // The transform stays with the face, so it is cleared on failure too.
  FT_Set_Transform(face, nullptr, nullptr);
  if (!drawn) return false;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.width == 0 || bm.rows == 0) return false;
  out.width = static_cast<int>(bm.width);
  out.rows = static_cast<int>(bm.rows);
  out.left = face->glyph->bitmap_left;
  out.top = face->glyph->bitmap_top;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.rows));
  // Source rows may be padded to the pitch; the copy is packed at exactly `width` bytes a row.
  for (int row = 0; row < out.rows; ++row)
    std::memcpy(out.pixels.data() + static_cast<std::ptrdiff_t>(row) * out.width,
                bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch, static_cast<std::size_t>(out.width));
  return true;
}

}  // namespace zorva::headless::glyphs
