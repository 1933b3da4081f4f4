#pragma once
// The shape of a command tree: commands and their arguments with value kind, default text,
// rules and help text, as the parser (parser.h) matches a command line against them and the
// help screens show them. zorva-graph's own tree is declared in command_tree.cpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/store/output.h"

namespace zorva::cli {

enum class ValueKind { Flag, Text, Path, U64, U32, F32, F64, Enum, Center };

// Sanity limits on size, count and factor options, checked after conversion so that no
// run divides by zero, overflows an allocation or starts from NaN.
struct IntBound {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
struct FloatBound {
  double lo = 0;
  double hi = 0;
  bool lo_exclusive = false;
};
using Bound = std::variant<std::monostate, IntBound, FloatBound>;

// What a command writes at the path an argument names: a file, the files of a folder, or
// a dataset bundle (the output check's own words).
using Writes = store::output::Writes;

struct Arg {
  std::string id;
  std::string long_name;   // empty for a positional argument
  std::string value_name;  // shown as <VALUE_NAME>
  ValueKind kind = ValueKind::Text;
  std::span<const std::string_view> words;  // the enumeration's words (ValueKind::Enum)
  std::optional<std::string> default_text;
  bool required = false;
  std::string help;
  bool hidden = false;
  bool allow_hyphen_values = false;
  bool multiple = false;
  std::string conflicts_with;  // id of the other side of an exclusive pair
  // Id of the option without which this one has no effect: given alone, it is accepted and
  // a note names the missing one.
  std::string used_with;
  Bound bound;
  // What the command writes at this path, as refusals name it ("picture", "report"); empty
  // for an argument that names no output (outputs.h).
  std::string output;
  // What the command reads at this path, a file of a kind it parses whole, as its admission
  // names it ("view", "look"); empty for an argument that names no such file.
  std::string reads;
  // The command adds to the bundle at this path (a result, a layout, a composition), on every
  // run or on the runs its record says: the bundle's own folders are checked before any work.
  bool adds_to_bundle = false;

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct ArgGroup {
  std::string name;
  std::vector<std::string> ids;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // root only
  // The declared arguments, which outlive every tree made of them.
  std::span<const Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool help_on_empty = false;  // an empty command line shows the help as a usage error

  const Command* find_subcommand(std::string_view n) const {
    for (const Command& c : subcommands)
      if (c.name == n) return &c;
    return nullptr;
  }
  const Arg* find_arg(std::string_view id) const {
    for (const Arg& a : args)
      if (a.id == id) return &a;
    return nullptr;
  }
  const Arg* find_long(std::string_view long_name) const {
    for (const Arg& a : args)
      if (!a.positional() && a.long_name == long_name) return &a;
    return nullptr;
  }
};

}  // namespace zorva::cli
