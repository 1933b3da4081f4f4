// How an error names a path that could not be made: the folder at fault is found along the
// path as the user wrote it, relative or absolute.
#include "zorva/base/os_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zorva::IoError;

TEST(FailedPathText, NamesTheFolderThatIsMissingOrIsAFile) {
  zorva::testkit::TempDir tmp("zorva-os-error");
  fs::create_directories(tmp / "here");
  std::ofstream(tmp / "here" / "file") << "x";
  const std::string t = tmp.path().string();
  struct Case {
    std::string given;
    int err;
    std::string text;
  };
  const Case cases[] = {
      {t + "/gone/x.png", ENOENT, t + "/gone/x.png (the folder " + t + "/gone does not exist)"},
      // The outermost missing folder, not the one the file would be in.
      {t + "/gone/deeper/x.png", ENOENT, t + "/gone/deeper/x.png (the folder " + t + "/gone does not exist)"},
      {t + "/here/file/x.png", ENOTDIR, t + "/here/file/x.png (" + t + "/here/file is not a folder)"},
      {t + "/here/file/a/b", ENOTDIR, t + "/here/file/a/b (" + t + "/here/file is not a folder)"},
      // Every folder is there: the file itself is what is missing, or the cause lies elsewhere.
      {t + "/here/x.png", ENOENT, t + "/here/x.png"},
      {t + "/gone/x.png", EACCES, t + "/gone/x.png"},
      {"x.png", ENOENT, "x.png"},
      // Relative paths are looked at from the working folder and named as written.
      {"gone/x.json", ENOENT, "gone/x.json (the folder gone does not exist)"},
      {"here/file/x.json", ENOTDIR, "here/file/x.json (here/file is not a folder)"},
  };
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  for (const Case& c : cases)
    EXPECT_EQ(zorva::failed_path_text(c.given, IoError::from_errno(c.err)), c.text) << c.given;
  // An error of our own carries no system code to explain.
  EXPECT_EQ(zorva::failed_path_text("gone/x", IoError::other("not a regular file", EINVAL)), "gone/x");
  fs::current_path(before);
}

}  // namespace
