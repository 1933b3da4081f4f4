#pragma once
// Pieces of text shared by the parser's errors and the help screens.
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "tree.h"

namespace zorva::cli {

inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

// An argument as errors and help show it: "<DATASET>", "--force", "--seed <SEED>".
inline std::string display(const Arg& a) {
  if (a.positional()) return fmt::format("<{}>", a.value_name);
  if (!a.takes_value()) return "--" + a.long_name;
  return fmt::format("--{} <{}>", a.long_name, a.value_name);
}

// Words joined by ", ".
inline std::string joined_words(std::span<const std::string_view> words) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) s += ", ";
    s += words[i];
  }
  return s;
}

// The help of the `help` subcommand.
std::string help_command_help(const Command& root);

}  // namespace zorva::cli
