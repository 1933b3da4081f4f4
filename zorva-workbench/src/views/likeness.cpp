#include "zorva/workbench/views/likeness.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/format.h"

namespace zorva::workbench::likeness {

std::optional<std::string> tie_note(std::uint64_t ties, std::size_t rows) {
  if (!(2 * ties > std::max<std::uint64_t>(rows, 1))) return std::nullopt;
  return fmt::format(
      "{} matches score within 0.001 of the best: their neighbourhoods are near-identical (e.g. leaves of one hub), so "
      "their order is arbitrary.",
      ties);
}

std::string link_caption(const jobs::LinkRow& row) {
  return fmt::format("AA {} · RA {} · {} common", format::fixed(row.adamic_adar, 2), format::fixed(row.resource_allocation, 4),
                     row.common);
}

std::uint8_t link_alpha(double adamic_adar, double best) {
  const double a = std::min(std::max(adamic_adar / best * 175.0 + 80.0, 0.0), 255.0);
  return static_cast<std::uint8_t>(std::isnan(a) ? 80.0 : a);
}

std::array<float, 2> to_screen(const CanvasMapping& m, float x, float y) {
  const double sx = m.width_px / 2 + (static_cast<double>(x) - m.camera.center[0]) * m.camera.zoom;
  const double sy = m.height_px / 2 - (static_cast<double>(y) - m.camera.center[1]) * m.camera.zoom;
  return {static_cast<float>(m.left) + static_cast<float>(sx) / static_cast<float>(m.ppp),
          static_cast<float>(m.top) + static_cast<float>(sy) / static_cast<float>(m.ppp)};
}

}  // namespace zorva::workbench::likeness
