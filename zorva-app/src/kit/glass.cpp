// The glass fills of kit/theme.h, apart from the style: they need the kit's rectangles.
#include <imgui.h>

#include <cstdlib>

#include "kit/kit.h"
#include "kit/theme.h"

namespace zorva::app::glass {

void fill(ImDrawList& list, const kit::Rect& rect, float rounding, float opacity) {
  list.AddRectFilled(rect.min, rect.max, kit::straight(theme::kGlassTint, opacity), rounding);
}

std::optional<float> strength(std::uint32_t colour) {
  static const std::uint32_t tint = kit::straight(theme::kGlassTint);
  const auto byte = [](std::uint32_t c, int i) { return static_cast<int>((c >> (8 * i)) & 0xFFu); };
  const int a = byte(colour, 3);
  if (a < 32 || a > theme::kGlassTint.a) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (std::abs(byte(colour, i) - byte(tint, i)) > 1) return std::nullopt;
  return static_cast<float>(a) / static_cast<float>(theme::kGlassTint.a);
}

}  // namespace zorva::app::glass
