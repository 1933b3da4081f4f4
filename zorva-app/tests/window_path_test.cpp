// The PATH the window tests give the window: the desktop programs it starts (which ship with
// it, so the machine may have them) are not on it unless a test puts its stand-in first.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "window_fixture.h"

namespace {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

// Where a lookup along `path` (a PATH entry's value) finds `program`, or "".
std::string lookup(std::string_view path, std::string_view program) {
  while (!path.empty()) {
    const std::size_t end = std::min(path.find(':'), path.size());
    const fs::path candidate = fs::path(std::string(path.substr(0, end))) / program;
    if (end > 0 && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return {};
}

std::string window_path(const std::vector<std::string>& env) {
  for (const std::string& e : env)
    if (e.starts_with("PATH=")) return e.substr(5);
  const char* inherited = std::getenv("PATH");
  return inherited ? inherited : "";
}

TEST(WindowPath, DesktopProgramsAreOnlyTheTestsStandIns) {
  testkit::TempDir dir("zorva-window-path");
  const std::string plain = window_path(app_env(dir.path()));
  for (const std::string_view program : kDesktopPrograms)
    EXPECT_EQ(lookup(plain, program), "") << program << " would be the machine's own";
  // Everything else the window and its driver use is still found.
  for (const char* program : {"sh", "timeout", "xvfb-run"})
    if (!lookup(std::getenv("PATH"), program).empty()) {
      EXPECT_NE(lookup(plain, program), "") << program;
    }

  // A test's stand-in, first on the PATH, is the one found.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\n";
  ::chmod((bin / "zenity").c_str(), 0755);
  const std::string with = path_first(bin).substr(5);
  EXPECT_EQ(lookup(with, "zenity"), (bin / "zenity").string());
  EXPECT_EQ(lookup(with, "curl"), "");
}

}  // namespace
