/*
 * Decodes a PNG through libpng's simplified API into one 8-bit buffer and hands it to the headless
 * writer, so the output's channels follow `rgba` and not the input.
 */
#include "still.h"

#include <png.h>

#include <fmt/format.h>

#include <vector>

#include "zorva/headless/png.h"

namespace zorva::samples {

Result<void, std::string> rewrite_still(const std::filesystem::path& in, const std::filesystem::path& out, bool rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, in.c_str())) return fail(fmt::format("{}: {}", in.string(), image.message));
  // Read over black, so a render with see-through parts keeps the colours it showed.
  image.format = rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Needs `format` set first, since the size depends on its channels: 512x288 takes 442,368 bytes
  // as RGB and 589,824 as RGBA.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, pixels.data(), 0, nullptr))
    return fail(fmt::format("{}: {}", in.string(), image.message));
  namespace png = headless::png;
  if (auto ok = png::write(out, image.width, image.height, rgba ? png::Channels::Rgba : png::Channels::Rgb, pixels);
      !ok)
    return fail(ok.error().text());
  return {};
}

}  // namespace zorva::samples
