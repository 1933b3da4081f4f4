// The graphml reader over arbitrary bytes (see graphfile_fuzz.h).
#include "graphfile/xml.h"
#include "graphfile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorva::import::fuzz::run_reader(data, size, "graphml", [](auto&&... a) { return zorva::import::xml::read_graphml(std::forward<decltype(a)>(a)...); });
  return 0;
}
