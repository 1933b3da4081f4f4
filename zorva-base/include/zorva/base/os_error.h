#pragma once
// The text of an I/O error as error records show it: our own sentence as it is, the
// system's message followed by its code ("No such file or directory (os error 2)").
#include <string>

#include "zorva/base/io_error.h"

namespace zorva {

inline std::string text_with_code(const IoError& e) {
  std::string own = e.text();
  if (own != e.code().message()) return own;
  return own + " (os error " + std::to_string(e.code().value()) + ")";
}

}  // namespace zorva
