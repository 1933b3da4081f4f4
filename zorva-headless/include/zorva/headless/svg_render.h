#pragma once
// A prepared view written as an SVG document on the CPU: the background, one radial fade
// gradient per group colour, the packet's edges and aggregated connections as lines, its
// groups and nodes as circles (each list in a fixed order of its own), the legend and a
// one-line caption. Exactly what the packet holds is drawn; no culling of its own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "zorva/base/fs.h"
#include "zorva/headless/legend.h"
#include "zorva/headless/options.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/svg.h"

namespace zorva::headless {

// The whole document as an element tree.
svg::Element svg_document(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height,
                          const Background& background, bool with_legend);

// The most svg_document and its text hold at once for `prepared` at this size: each
// element with its attributes, the packet's lists in drawing order, and the text written
// in blocks, then joined, while the tree is still held.
std::uint64_t document_bytes(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height);

// Writes the document to `out` through a temporary file renamed over it, so a failure
// leaves what was there before; what it holds is admitted first in the prepared view's
// budget.
HeadlessResult<> render_svg(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height,
                            const zorva::fs::Place& out, const Background& background, bool with_legend);

}  // namespace zorva::headless

namespace zorva::headless::legend {

// Appends the legend panel (fixed user-space geometry, top left) after the document's
// content; no rows: the document unchanged. A ramp without stops draws its two labels but
// no bar.
svg::Element write_svg_legend(svg::Element document, std::span<const LegendRow> rows, bool light);

// A `text` element with x, y, font-size, font-family and fill, holding `content`.
svg::Element svg_text(std::string content, float x, float y, float size, const render::style::Rgb& color);

}  // namespace zorva::headless::legend
