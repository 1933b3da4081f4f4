#pragma once
// The command line and the automation variables of the workbench.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace zorva::app {

struct CommandLine {
  bool version = false;
  std::optional<std::filesystem::path> open_path;
};

// `args` without the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

// Seconds of ZORVA_SCREENSHOT_AFTER: 3 when unset, unparsable, negative or not finite.
double screenshot_delay(const char* value);

}  // namespace zorva::app
