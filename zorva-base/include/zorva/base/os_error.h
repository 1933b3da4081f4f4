#pragma once
// The text of an I/O error as error records show it: our own sentence as it is, the
// system's message followed by its code ("No such file or directory (os error 2)").
#include <filesystem>
#include <string>

#include "zorva/base/io_error.h"

namespace zorva {

inline std::string text_with_code(const IoError& e) {
  std::string own = e.text();
  if (own != e.code().message()) return own;
  return own + " (os error " + std::to_string(e.code().value()) + ")";
}

// How an error names a path a user gave whose file or folder could not be made, opened or
// replaced: the path as given, and, when the failure comes from a folder on the way that
// is missing or is not a folder, that folder too
// ("out/x.png (the folder out does not exist)", "a/x.png (a is not a folder)"). A folder
// held through /proc/self/fd is named as its holder named it (fs::shown_in).
std::string failed_path_text(const std::filesystem::path& given, const IoError& e);

}  // namespace zorva
