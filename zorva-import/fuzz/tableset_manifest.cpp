// Table-set manifests from arbitrary bytes: the text reader, the parsed-value reader,
// the checks, and the loader over an in-memory file. A manifest that reads must write
// back to text that reads as the same manifest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/import/tableset.h"

#include "memfd_input.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = decl::TableSet::from_json(text);
  if (set) {
    (void)decl::check_table_set(*set, true);
    (void)decl::check_table_set(*set, false);
    (void)decl::field_defs(set->edges.properties);
    if (set->nodes) (void)decl::field_defs(set->nodes->properties, set->nodes->label);
    auto again = decl::TableSet::from_json(zorva::json::to_compact(*set));
    if (!again || !(*again == *set)) __builtin_trap();
  }
  if (auto value = zorva::json::parse(text)) {
    auto from_value = decl::TableSet::from_value(*value);
    if (from_value && set && !(*from_value == *set)) __builtin_trap();
  }
  const MemfdInput input("manifest", data, size);
  if (input.ok()) (void)decl::load_table_set(input.path());
  return 0;
}
