#include "zorva/base/os_error.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "zorva/base/fs.h"

namespace zorva {

namespace {

std::string on_the_way(const std::filesystem::path& given, const IoError& e) {
  const std::error_code& code = e.code();
  const bool errno_code = code.category() == std::generic_category() || code.category() == std::system_category();
  const bool missing = errno_code && code.value() == ENOENT;
  if (!missing && !(errno_code && code.value() == ENOTDIR)) return given.string();
  // An error in our own words says what is missing itself ("/proc is not mounted, ...").
  if (e.text() != code.message()) return given.string();
  // The folders on the way, shortest first, as the user wrote them.
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : given.parent_path()) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
      if (missing && errno == ENOENT)
        return fmt::format("{} (the folder {} does not exist)", given.string(), prefix.string());
      break;
    }
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} ({} is not a folder)", given.string(), prefix.string());
  }
  return given.string();
}

}  // namespace

std::string failed_path_text(const std::filesystem::path& given, const IoError& e) {
  return fs::shown_in(on_the_way(given, e));
}

}  // namespace zorva
