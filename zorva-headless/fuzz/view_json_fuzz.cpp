// Fuzz target of the view-file reader: any bytes read as a view file. A view that reads
// has every member within what its records accept; errors format.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/base/json.h"
#include "zorva/headless/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto view = zorva::headless::view_from_text(text);
  if (!view) {
    (void)view.error().text();
    return 0;
  }
  if (const auto* cam = std::get_if<zorva::headless::CameraAbsolute>(&view->camera))
    if (!(cam->zoom > 0)) std::abort();
  return 0;
}
