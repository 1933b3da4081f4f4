// The gml reader over arbitrary bytes (see graphfile_fuzz.h).
#include "graphfile/gml.h"
#include "graphfile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorva::import::fuzz::run_reader(data, size, "gml", [](auto&&... a) { return zorva::import::gml::parse(std::forward<decltype(a)>(a)...); });
  return 0;
}
