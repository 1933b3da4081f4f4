#pragma once
// zorva-mcp's entry: the command line (help, version, doctor, schemas, serving), the
// profile option, and the exit status with its error text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "zorva/base/result.h"

namespace zorva::mcp::server {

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

}  // namespace zorva::mcp::server
