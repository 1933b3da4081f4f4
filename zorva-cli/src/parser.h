#pragma once
// Matches a command line against the command tree: help and version requests, every usage
// error with its exact text, and the typed values of the accepted arguments by id.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/result.h"
#include "command.h"
#include "tree.h"

namespace zorva::cli {

// The position of an enumeration's word.
struct EnumIndex {
  std::size_t value = 0;
};

// A converted value.
using ArgValue = std::variant<bool, std::string, std::filesystem::path, std::uint64_t,
                              std::uint32_t, float, double, EnumIndex, Center>;

// The accepted command line: the chosen subcommand and, per argument id, its values in the
// order given (defaults included; flags always present).
class Matches {
 public:
  std::string subcommand;
  std::map<std::string, std::vector<ArgValue>, std::less<>> values;
  // Lines ("note: …\n") for options given without the option they work with, to be said
  // before the command does anything.
  std::vector<std::string> notes;

  bool contains(std::string_view id) const;
  // Takes the single value of `id` out, or nothing. Asking for another type than the
  // argument's is a programming error and stops the program.
  template <class T>
  std::optional<T> take(std::string_view id);
  template <class T>
  std::vector<T> take_all(std::string_view id);
};

enum class ErrorKind {
  DisplayHelp,
  DisplayVersion,
  DisplayHelpOnMissingArgumentOrSubcommand,
  MissingSubcommand,
  InvalidSubcommand,
  UnknownArgument,
  MissingRequiredArgument,
  NoValue,
  InvalidValue,
  ValueValidation,
  ArgumentConflict,
  UsedMultipleTimes,
  UnexpectedValue,
  InvalidUtf8,
};

// A refusal or a display request, with the complete text to print.
struct ParseError {
  ErrorKind kind;
  std::string text;

  bool is_display() const {
    return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion;
  }
  // Help and version go to the output stream, everything else to the error stream.
  bool to_stdout() const { return is_display(); }
  int exit_code() const { return is_display() ? 0 : 2; }
};

// `args` excludes the program name.
Result<Matches, ParseError> parse(const Command& root, std::span<const std::string> args);

// An error of the reading of the matches ("a subcommand is required but one was not
// provided", ...), laid out with the usage line of `root`.
ParseError usage_error(const Command& root, ErrorKind kind, std::string_view message);

// Help screens and usage lines.
std::string render_help(const Command& root, const Command* sub);
std::string usage_line(const Command& root, const Command* sub);

// A refusal of `parse_command` (command_tree.h): a kind and a message, laid out by the
// caller with `usage_error` against a freshly built root.
struct ReadError {
  ErrorKind kind;
  std::string message;
};

// The enumeration value of `text` for the option `arg`, or the invalid-value usage error.
Result<EnumIndex, ParseError> parse_enum_option(const Arg* arg, std::string_view text);

}  // namespace zorva::cli

#include "parser_inl.h"
