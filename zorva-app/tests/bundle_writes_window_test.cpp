// What opening a bundle and replaying its session write into it, in the real window on a
// virtual display. Opened, a bundle shows the layout its default view names and keeps the
// active layout the user left it with; a session recorded on it, which begins with the
// layout it shows, runs again from File ▸ Run script… without a question and writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "window_fixture.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/tree.h"
#include "zorva/workbench/files/saved_view.h"

namespace bundle_writes_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenSteps = R"SH(
opened "^node 0 at: "
wait_for '^        "ring",' || fail
quiet; keep opened; shoot opened
kill $pid; wait $pid
exit 0
)SH";

constexpr const char* kReplaySteps = R"SH(
menu() { retry "^at $2: " click_at "at $1"; click_at "at $2"; }
opened "^node 0 at: "
menu "File" "Run script…"
# Run, or asked first.
i=0; until grep -q "^notice: running \|^at window Run this script?: " "$DUMP"; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
quiet; keep replayed; shoot replayed
kill $pid; wait $pid
exit 0
)SH";

// The bundle's active-layout pointer, to show that nothing wrote it.
testkit::KeptFile active_pointer(const fs::path& bundle) {
  return testkit::KeptFile(bundle / "derived" / "layout" / "active.json");
}

}  // namespace

TEST(BundleWritesWindow, OpeningShowsTheDefaultViewsLayoutAndKeepsTheActiveOne) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("writes-open");
  const fs::path bundle = ring_bundle(window.dir());
  {
    auto ds = store::dataset::open(bundle);
    ASSERT_TRUE(ds);
    // A second layout, a flat ellipse, which the user left active.
    std::vector<std::array<float, 2>> xy;
    for (std::uint32_t i = 0; i < ds->node_count(); ++i) {
      const double a = 6.283185307179586 * i / static_cast<double>(ds->node_count());
      xy.push_back({static_cast<float>(100.0 * std::cos(a)), static_cast<float>(20.0 * std::sin(a))});
    }
    auto slot = layout::slot::from_positions(*ds, std::move(xy), "graph-ne", "test");
    ASSERT_TRUE(slot);
    ASSERT_TRUE(layout::slot::save(*ds, *slot));
    ASSERT_TRUE(layout::slot::set_active(*ds, "graph-ne"));
    workbench::files::SavedView view;
    view.dataset_id = ds->manifest.dataset_id;
    view.layout = "ring";
    auto text = workbench::files::saved_view_json(view);
    ASSERT_TRUE(text);
    fs::create_directories(bundle / "views");
    std::ofstream(bundle / "views" / "default.json") << *text;
  }
  const testkit::KeptFile pointer = active_pointer(bundle);
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kOpenSteps, Capture::Each));
  EXPECT_NE(window.step("opened").find("layout: Some(\n        \"ring\",\n    ),"), std::string::npos)
      << window.step("opened").substr(0, 600);
  EXPECT_FALSE(pointer.written_since()) << "the active layout was written";
  EXPECT_GT(window.shot("opened").width, 0u);
}

TEST(BundleWritesWindow, ASessionReplayedOnItsBundleAsksNothingAndWritesNothing) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("writes-replay");
  const fs::path bundle = ring_bundle(window.dir());
  const fs::path session = window.dir() / "session-1767000000-4242.zorva-script";
  std::ofstream(session) << "# Zorva session \u00b7 test \u00b7 dataset x (" << bundle.string()
                         << ") \u00b7 started 1767000000 (unix) \u00b7 zorva 1.4.0\n"
                         << "# Replay with ZORVA_SCRIPT=\"$(cat <this file>)\" or File \u25b8 Run script\u2026\n"
                         << "layout ring                                                  # +0.0s\n"
                         << "zoom 1.5                                                     # +2.0s\n";
  const fs::path bin = window.dir() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << session.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const testkit::KeptFile pointer = active_pointer(bundle);
  WindowOptions how(Capture::Each);
  how.env = {path_first(bin)};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kReplaySteps, how));
  const std::string replayed = window.step("replayed");
  EXPECT_EQ(replayed.find("at window Run this script?"), std::string::npos) << replayed.substr(0, 800);
  EXPECT_EQ(replayed.find("error notice: "), std::string::npos) << replayed.substr(0, 800);
  EXPECT_FALSE(pointer.written_since()) << "the active layout was written";
  EXPECT_GT(window.shot("replayed").width, 0u);
}

}  // namespace bundle_writes_window_test
