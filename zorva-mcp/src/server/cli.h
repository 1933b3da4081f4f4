#pragma once
// zorva-mcp's entry: the command line (help, version, doctor, schemas, serving), the
// profile option, and the exit status with its error text.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "zorva/base/fs.h"
#include "zorva/base/result.h"
#include "zorva/store/output.h"

namespace zorva::mcp::server {

// One command of the program, picked by the first argument; serving, the default, has no word.
struct Command {
  std::string_view word;
  std::string_view usage;    // what follows the word on its usage line
  std::string_view summary;  // that line's description
  // Its exit status for the arguments after the word (all of them for serving).
  int (*run)(const std::vector<std::string>& rest);
  // A command that writes at the path its first argument names: what the output check gets
  // for that path, which says what it writes there and how an earlier run of it is known.
  store::output::Request (*output)(const std::filesystem::path&) = nullptr;
};

// Serving, doctor and schemas, in the usage text's order.
std::span<const Command> commands();

// The process's exit status for these arguments (without the program's own path).
int main(const std::vector<std::string>& args);

// The profile named by "--profile NAME" or "--profile=NAME" (the last one counts), "desktop"
// when none; an error when the option has no name or the name breaks the rule.
Result<std::string, std::string> parse_profile_arg(const std::vector<std::string>& args);

std::string usage_text();
std::string version_line();

// The doctor's report, written to `out`; its exit status (0 when nothing failed).
int doctor(std::string_view profile, std::FILE* out);
// Writes the 28 schema files into `dir`.
Result<void, std::string> write_schemas(const std::string& dir);
// Whether the file at one of the schema files' names is one an earlier schemas run wrote:
// that tool's schema of that kind, as the writer writes it (another build's may differ).
bool schema_written(const zorva::fs::Place& file);

}  // namespace zorva::mcp::server
