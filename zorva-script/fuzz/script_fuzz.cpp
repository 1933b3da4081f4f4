// Fuzz target of the script parser: any bytes as a script text and as a preset file. An
// accepted script must print to lines that parse back to the same commands; errors must
// format without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/script/command.h"
#include "zorva/script/presets.h"

namespace script = zorva::script;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = script::parse_script(text);
  if (parsed) {
    std::string printed;
    for (const auto& c : *parsed) {
      script::format_command(printed, c);
      printed.push_back('\n');
    }
    auto again = script::parse_script(printed);
    if (!again || !(*again == *parsed)) std::abort();
    // Printing is stable: the canonical text prints to itself.
    std::string twice;
    for (const auto& c : *again) {
      script::format_command(twice, c);
      twice.push_back('\n');
    }
    if (twice != printed) std::abort();
  } else {
    (void)parsed.error().text();
  }
  auto preset = script::presets::parse(text);
  if (preset) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& p : preset->params) values.emplace_back(p.name, "v a\"l");
    auto filled = script::presets::instantiate(*preset, values);
    if (filled && !script::parse_script(*filled)) std::abort();
  }
  return 0;
}
