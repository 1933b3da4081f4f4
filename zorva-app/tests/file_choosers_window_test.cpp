// The file chooser from the real window on a virtual display: a bundle opened by a path
// relative to the working folder (`zorva-app b/ring.zorva`), File ▸ Save view… and Load
// view… open the chooser in its views folder. The chooser is a stand-in that does what
// zenity does with a start it cannot resolve: it opens the working folder and keeps only
// the file's name, so a relative start would save the view there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "window_fixture.h"

namespace file_choosers_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kStandIn = R"SH(#!/bin/sh
printf '%s\n' "$@" >> "$CHOOSER_ARGS"
for a; do case "$a" in --filename=*) f="${a#--filename=}";; esac; done
case "$f" in /*) ;; *) f="$PWD/$(basename "$f")";; esac
case "$f" in */) f="${f}view.json";; esac
printf '%s\n' "$f"
)SH";

constexpr const char* kSteps = R"SH(
menu() { retry "^at $2: " click_at "at $1"; click_at "at $2"; }
opened "^node 0 at: "
menu "File" "Save view…"
wait_for "^notice: saved view" || fail
settle; keep saved; shoot saved
menu "File" "Load view…"
i=0; until grep -q -- "--title=Load view" "$CHOOSER_ARGS" 2>/dev/null; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
settle; keep loaded
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(FileChoosersWindow, SaveAndLoadViewStartInTheViewsFolderOfABundleOpenedByARelativePath) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("choosers-relative");
  const fs::path& d = window.dir();
  fs::create_directories(d / "b");
  const fs::path bundle = ring_bundle(d / "b");
  const fs::path bin = d / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << kStandIn;
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  // The window starts in the run's folder, on the bundle's path relative to it.
  std::ofstream(d / "driver.sh") << kDriverStart << "cd \"$D\"\n" << kDriverLaunch << kSteps;
  WindowOptions how(Capture::Each);
  how.env = {path_first(bin), "CHOOSER_ARGS=" + (d / "args").string(), "ZORVA_SCREENSHOT_AFTER=0"};
  window.launch({"sh", (d / "driver.sh").string(), d.string(), ZORVA_PROGRAM, "b/ring.zorva"}, how);
  ASSERT_EQ(window.run.status, 0) << window.log;
  const std::string args = read_text(d / "args");
  EXPECT_NE(args.find("--filename=" + (bundle / "views" / "view.json").string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--filename=" + (bundle / "views" / "").string() + "\n"), std::string::npos) << args;
  EXPECT_TRUE(fs::exists(bundle / "views" / "view.json"));
  EXPECT_FALSE(fs::exists(d / "view.json")) << "saved in the working folder";
  EXPECT_NE(window.step("saved").find("notice: saved view `view`\n"), std::string::npos) << window.step("saved");
  EXPECT_EQ(window.step("loaded").find("error notice: "), std::string::npos) << window.step("loaded");
  EXPECT_GT(window.shot("saved").width, 0u);
}

}  // namespace file_choosers_window_test
