// The glass fills of kit/theme.h, apart from the style: they need the kit's rectangles.
#include <imgui.h>

#include <cstdlib>

#include "kit/kit.h"
#include "kit/theme.h"
#include "zorva/render/style/color.h"

namespace zorva::app::glass {

// `opacity` scales the theme's glass tint, which is what strength reads back from a finished
// colour.
void fill(ImDrawList& list, const geometry::Rect& rect, float rounding, float opacity) {
  list.AddRectFilled(kit::top_left(rect), kit::bottom_right(rect), kit::straight(theme::kGlassTint, opacity), rounding);
}

// Tells whether a packed colour is the glass tint at some opacity, and at which: the tint's full
// alpha gives 1, half of it gives 0.5. An alpha under 32 or above the tint's own, or a channel off
// by more than 1, gives nothing.
std::optional<float> strength(std::uint32_t color) {
  static const auto tint = render::style::unpack_bytes(kit::straight(theme::kGlassTint));
  const auto bytes = render::style::unpack_bytes(color);
  const int a = bytes[3];
  if (a < 32 || a > theme::kGlassTint.a) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(int{bytes[i]} - int{tint[i]}) > 1) return std::nullopt;
  return static_cast<float>(a) / static_cast<float>(theme::kGlassTint.a);
}

}  // namespace zorva::app::glass
