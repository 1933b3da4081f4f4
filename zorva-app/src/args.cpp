/*
 * Turns the command line into a version request or the first path to open, passing over other
 * dashed arguments, and an automation variable's text into a delay in seconds.
 */
#include "args.h"

#include <cmath>
#include <string>

#include "zorva/base/number.h"

namespace zorva::app {

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine out;
  for (std::string_view a : args)
    if (a == "--version" || a == "-V") {
      out.version = true;
      return out;
    }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Another platform's launcher adds these with a value after them.
    if ((a.size() >= 3 && a.starts_with("-NS")) || (a.size() >= 6 && a.starts_with("-Apple"))) {
      // Skips the launcher's value too; left in place, it would be taken as the path to open.
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    out.open_path = std::filesystem::path(std::string(a));
    break;
  }
  return out;
}

double screenshot_delay(const char* value) {
  constexpr double kDefault = 3.0;
  if (!value) return kDefault;
  const auto s = number::parse_literal(value);
  // Above 1e6 the result is the default, not the limit.
  if (!s || !std::isfinite(*s) || *s < 0.0 || *s > 1e6) return kDefault;
  return *s;
}

}  // namespace zorva::app
