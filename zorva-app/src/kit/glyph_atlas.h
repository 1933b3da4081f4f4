#pragma once
// The window's font atlas builder: every font of the atlas is covered by the programs' own
// glyph rasteriser (zorva/headless/glyphs.h), laid out as the toolkit's own builder lays it
// out (the same advances, ascents and glyph sets), so widgets keep their sizes.
struct ImFontBuilderIO;

namespace zorva::app::kit {

const ImFontBuilderIO* glyph_atlas_builder();

}  // namespace zorva::app::kit
