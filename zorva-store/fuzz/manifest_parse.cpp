// Bundles come from anywhere: the manifest reader must refuse bad text, never crash,
// and what it accepts must write back to text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/store/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = zorva::store::manifest::Manifest::parse(text);
  if (!m) return 0;
  const std::string again = m->to_pretty_json();
  auto back = zorva::store::manifest::Manifest::parse(again);
  if (!back || back->to_pretty_json() != again) std::abort();
  return 0;
}
