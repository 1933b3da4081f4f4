// Table-set manifests from arbitrary bytes: the text reader, the parsed-value reader,
// the checks, and the loader over an in-memory file. A manifest that reads must write
// back to text that reads as the same manifest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/import/tableset.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = spec::TableSet::from_json(text);
  if (set) {
    (void)spec::check_table_set(*set, true);
    (void)spec::check_table_set(*set, false);
    (void)spec::field_defs(set->edges.properties);
    if (set->nodes) (void)spec::field_defs(set->nodes->properties, set->nodes->label);
    auto again = spec::TableSet::from_json(zorva::json::to_compact(*set));
    if (!again || !(*again == *set)) __builtin_trap();
  }
  if (auto value = zorva::json::parse(text)) {
    auto from_value = spec::TableSet::from_value(*value);
    if (from_value && set && !(*from_value == *set)) __builtin_trap();
  }
  int fd = memfd_create("manifest", 0);
  if (fd < 0) return 0;
  std::size_t off = 0;
  while (off < size) {
    ssize_t w = write(fd, data + off, size - off);
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  (void)spec::load_table_set("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  return 0;
}
