// The pajek reader over arbitrary bytes (see graphfile_fuzz.h).
#include "graphfile/pajek.h"
#include "graphfile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorva::import::fuzz::run_reader(data, size, "net", [](auto&&... a) { return zorva::import::pajek::read(std::forward<decltype(a)>(a)...); });
  return 0;
}
