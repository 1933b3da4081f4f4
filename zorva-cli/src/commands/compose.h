#pragma once
// `compose`: a saved composition (or one built from a view) rendered without a window, as a
// still PNG or a film of PNG frames that resumes after an interruption. Everything it
// prints goes to the error stream.
#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// What --out and --format ask for: a still, or a film in one of the four formats.
struct ComposeOutput {
  bool film = false;
  std::string format;  // h264, hevc, prores or frames, for a film
};
CommandResult<ComposeOutput> compose_output(const std::optional<std::string>& format, const std::filesystem::path& out);

// Writes through `out`, the checked --out.
CommandResult<> run_compose(const cmd::Compose& c, const store::output::Output& out);

}  // namespace zorva::cli
