#include "zorva/headless/png_render.h"

#include "zorva/headless/png.h"
#include "zorva/headless/raster_legend.h"

namespace zorva::headless {

HeadlessResult<> finish_png(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const PreparedRender& prepared, const std::filesystem::path& out,
                            const Background& background, bool with_legend) {
  if (with_legend)
    legend::draw_raster_legend(legend::LegendCanvas{rgba, width, height}, image_legend_rows(prepared, width, height),
                               is_light_background(background));
  return png::write(out, width, height, png::Channels::Rgba, rgba);
}

}  // namespace zorva::headless
