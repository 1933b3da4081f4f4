#pragma once
// The workbench's line icons, painted as vector shapes on a 24 × 24 grid centred in any
// rectangle (sized by its shorter side). The kit paints them through its icon hook.
#include <cstdint>

#include "kit/kit.h"

namespace zorva::app::kit {

// The shape of `kind` in `colour` (packed as the painter takes it).
void paint_icon_shape(ImDrawList& dl, const Rect& rect, IconKind kind, std::uint32_t color);
// Takes a side × side square of the layout and paints the icon into it.
Response icon(IconKind kind, float side, Rgba color);
// The pen width for a grid unit u: max(1.6·u, 0.9) points.
float icon_pen(float unit);

}  // namespace zorva::app::kit
