// The gexf reader over arbitrary bytes (see graphfile_fuzz.h).
#include "graphfile/xml.h"
#include "graphfile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorva::import::fuzz::run_reader(data, size, "gexf", [](auto&&... a) { return zorva::import::xml::read_gexf(std::forward<decltype(a)>(a)...); });
  return 0;
}
