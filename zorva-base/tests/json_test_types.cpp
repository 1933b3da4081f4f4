/*
 * Decodes one input string as the C++ type a name stands for, writes the value back as JSON and
 * gives the outcome as a single string. run_case matches the name and calls run with that type;
 * run picks the decoder by mode, then reports either the error text or the rewritten value. No
 * state is kept between calls, so cases can run in any order.
 */
#include "json_test_types.h"

namespace zorva::json_test {

namespace {

template <class T>
std::string run(std::string_view mode, std::string_view input, format::FloatStyle floats) {
  // Result has to hold something before the branches choose, so it starts as an error; each path
  // below overwrites it.
  Result<T, json::Error> r = zorva::fail(json::Error());
  if (mode == "text") {
    r = json::from_text<T>(input);
  } else {
    // Whatever mode is not "text" is parsed into a json::Value first; of these only "content"
    // selects ValueMode::Content, and the rest decode as ValueMode::Json.
    auto v = json::parse(input);
    if (!v) {
      r = zorva::fail(v.error());
    } else {
      r = json::from_value<T>(*v, mode == "content" ? json::ValueMode::Content : json::ValueMode::Json);
    }
  }
  if (!r) return "ERR " + r.error().text();
  json::WriteOptions opts;
  opts.floats = floats;
  return "OK " + json::to_text(*r, opts);
}

}  // namespace

std::string run_case(std::string_view type, std::string_view mode, std::string_view input,
                     format::FloatStyle floats) {
  if (type == "LockOwner") return run<LockOwner>(mode, input, floats);
  if (type == "DiscoveryRecord") return run<DiscoveryRecord>(mode, input, floats);
  if (type == "IdType") return run<IdType>(mode, input, floats);
  if (type == "EdgeIdSource") return run<EdgeIdSource>(mode, input, floats);
  if (type == "PropType") return run<PropType>(mode, input, floats);
  if (type == "FieldDef") return run<FieldDef>(mode, input, floats);
  if (type == "Sem") return run<Sem>(mode, input, floats);
  if (type == "Strict") return run<Strict>(mode, input, floats);
  if (type == "Spec") return run<Spec>(mode, input, floats);
  if (type == "Shape") return run<Shape>(mode, input, floats);
  if (type == "Holder") return run<Holder>(mode, input, floats);
  if (type == "Nested") return run<Nested>(mode, input, floats);
  if (type == "Floats") return run<Floats>(mode, input, floats);
  if (type == "Ints") return run<Ints>(mode, input, floats);
  if (type == "u32") return run<std::uint32_t>(mode, input, floats);
  if (type == "u64") return run<std::uint64_t>(mode, input, floats);
  if (type == "i64") return run<std::int64_t>(mode, input, floats);
  if (type == "f64") return run<double>(mode, input, floats);
  if (type == "f32") return run<float>(mode, input, floats);
  if (type == "bool") return run<bool>(mode, input, floats);
  if (type == "String") return run<std::string>(mode, input, floats);
  if (type == "VecU32") return run<std::vector<std::uint32_t>>(mode, input, floats);
  if (type == "OptU32") return run<std::optional<std::uint32_t>>(mode, input, floats);
  if (type == "MapU64") return run<std::map<std::string, std::uint64_t>>(mode, input, floats);
  if (type == "Value") return run<json::Value>(mode, input, floats);
  if (type == "MapU32") return run<std::map<std::uint32_t, std::string>>(mode, input, floats);
  if (type == "MapI8") return run<std::map<std::int8_t, bool>>(mode, input, floats);
  if (type == "Arr2") return run<std::array<double, 2>>(mode, input, floats);
  if (type == "Pair") return run<std::pair<std::uint32_t, std::string>>(mode, input, floats);
  return "?? " + std::string(type);
}

}  // namespace zorva::json_test
