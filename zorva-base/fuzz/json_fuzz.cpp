// Fuzz target of the JSON layer: any bytes as a free-form value (which must then survive a
// write and a re-read unchanged, compact and pretty) and as the example records, from text
// and from the parsed value in both value modes. Errors must format without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_test_types.h"

namespace jt = zorva::json_test;
namespace json = zorva::json;

namespace {

template <class T, bool RoundTrip = true>
void read_all_ways(std::string_view text, const json::Value* v) {
  auto r = json::from_text<T>(text);
  if (r && RoundTrip) {
    // What was read writes and reads back to the same text.
    std::string once = json::to_compact(*r);
    auto again = json::from_text<T>(once);
    if (!again || json::to_compact(*again) != once) std::abort();
    (void)json::debug_text(*r, true);
  } else if (!r) {
    (void)r.error().text();
  }
  if (v) {
    for (auto mode : {json::ValueMode::Json, json::ValueMode::Content}) {
      auto s = json::from_value<T>(*v, mode);
      if (!s) (void)s.error().text();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  const json::Value* value = nullptr;
  if (v) {
    value = &*v;
    for (auto opts : {json::WriteOptions::compact(), json::WriteOptions::pretty_print()}) {
      std::string out = json::to_text(*v, opts);
      auto back = json::parse(out);
      if (!back || !(*back == *v)) std::abort();
    }
    (void)json::debug_text(*v);
  } else {
    (void)v.error().text();
  }
  read_all_ways<jt::LockOwner>(text, value);
  read_all_ways<jt::DiscoveryRecord>(text, value);
  read_all_ways<jt::PropType>(text, value);
  read_all_ways<jt::FieldDef>(text, value);
  read_all_ways<jt::Holder>(text, value);
  read_all_ways<jt::Nested>(text, value);
  read_all_ways<jt::Strict>(text, value);
  read_all_ways<jt::Spec>(text, value);
  read_all_ways<jt::Floats, false>(text, value);  // a 32-bit overflow writes null
  read_all_ways<jt::Ints>(text, value);
  read_all_ways<std::vector<std::uint32_t>>(text, value);
  read_all_ways<std::map<std::string, std::uint64_t>>(text, value);
  read_all_ways<std::array<double, 2>>(text, value);
  return 0;
}
