/*
 * Builds the help screens and usage lines from the command tree, as plain strings. render_help
 * composes a whole screen, for the root when sub is null and for one subcommand otherwise, and
 * takes its usage from usage_line, which the parser also puts into its errors. Entries are first
 * gathered as rows, because the column of the right-hand texts is known only once every left side
 * has been measured.
 */
#include <algorithm>

#include "help_text.h"
#include "parser.h"

namespace zorva::cli {

namespace {

// The left side carries its own indent, so its size is the full width it takes on the line.
struct Row {
  std::string left;
  std::string right;
};

// Help texts stay on one line each, so that every text reads exactly as written.
void render_rows(std::string& out, const std::vector<Row>& rows, std::size_t column) {
  for (const Row& r : rows) {
    out += r.left;
    if (!r.right.empty()) {
      // column must be at least as large as every left side that has a right side, or this
      // unsigned subtraction wraps. render_help passes the widest left side plus 2, which also
      // leaves a gap of two spaces.
      out += std::string(column - r.left.size(), ' ');
      out += r.right;
    }
    out += '\n';
  }
}

std::string about_text(std::string_view about) { return std::string(about) + "\n"; }

// Joins only the parts that exist, so an argument with no help text but a default of 7 gives
// "[default: 7]" with no leading space. With no parts the result is empty and render_rows adds no
// padding.
std::string arg_help(const Arg& a) {
  std::vector<std::string> parts;
  if (!a.help.empty()) parts.push_back(a.help);
  if (a.default_text) parts.push_back(fmt::format("[default: {}]", *a.default_text));
  if (a.kind == ValueKind::Enum)
    parts.push_back(fmt::format("[possible values: {}]", joined_words(a.words)));
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += ' ';
    s += parts[i];
  }
  return s;
}

}  // namespace

std::string help_command_help(const Command& root) {
  std::string s = about_text(kHelpCommandAbout);
  s += fmt::format("\nUsage: {} help [COMMAND]\n\nArguments:\n", root.name);
  s += "  [COMMAND]  Print help for the subcommand(s)\n";
  return s;
}

// Optional options collapse into [OPTIONS], then come the required options, then the positionals
// in declared order, as in "sub [OPTIONS] --out <OUT> <DATASET>". Neither a hidden option nor the
// built-in --help brings in [OPTIONS] by itself.
std::string usage_line(const Command& root, const Command* sub) {
  if (!sub) return fmt::format("{} <COMMAND>", root.name);
  std::string s = fmt::format("{} {}", root.name, sub->name);
  bool optional_options = false;
  for (const Arg& a : sub->args)
    if (!a.positional() && !a.required && !a.hidden) optional_options = true;
  if (optional_options) s += " [OPTIONS]";
  for (const Arg& a : sub->args)
    if (!a.positional() && a.required) {
      s += ' ';
      s += display(a);
    }
  for (const Arg& a : sub->args) {
    if (!a.positional()) continue;
    s += a.required ? fmt::format(" <{}>", a.value_name) : fmt::format(" [{}]", a.value_name);
  }
  return s;
}

std::string render_help(const Command& root, const Command* sub) {
  std::string out;
  if (!sub) {
    out += about_text(root.about);
    out += fmt::format("\nUsage: {}\n\nCommands:\n", usage_line(root, nullptr));
    std::vector<Row> commands;
    for (const Command& c : root.subcommands) commands.push_back({"  " + c.name, c.about});
    commands.push_back({"  help", std::string(kHelpCommandAbout)});
    std::vector<Row> options{{"  -h, --help", "Print help"}, {"  -V, --version", "Print version"}};
    // One width serves both tables, so their texts line up. If "  -V, --version" (15) is the
    // widest, the column is 17 and "  help" (6) is followed by 11 spaces.
    std::size_t width = 0;
    for (const auto* rows : {&commands, &options})
      for (const Row& r : *rows) width = std::max(width, r.left.size());
    render_rows(out, commands, width + 2);
    out += "\nOptions:\n";
    render_rows(out, options, width + 2);
    return out;
  }
  out += about_text(sub->about);
  out += fmt::format("\nUsage: {}\n", usage_line(root, sub));
  std::vector<Row> arguments, options;
  for (const Arg& a : sub->args) {
    if (a.hidden) continue;
    if (a.positional()) {
      arguments.push_back(
          {a.required ? fmt::format("  <{}>", a.value_name) : fmt::format("  [{}]", a.value_name),
           arg_help(a)});
    } else {
      // Six spaces stand where "  -h, " does in the help row, so the long names align.
      options.push_back({"      " + display(a), arg_help(a)});
    }
  }
  options.push_back({"  -h, --help", "Print help"});
  std::size_t width = 0;
  for (const auto* rows : {&arguments, &options})
    for (const Row& r : *rows) width = std::max(width, r.left.size());
  if (!arguments.empty()) {
    out += "\nArguments:\n";
    render_rows(out, arguments, width + 2);
  }
  out += "\nOptions:\n";
  render_rows(out, options, width + 2);
  return out;
}

}  // namespace zorva::cli
