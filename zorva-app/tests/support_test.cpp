// The shell's small services: the diagnostics text, the GPU report it ends with, the
// clipboard through the system's clipboard program, and where shipped resources are found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/support.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/value.h"
#include "zorva/gpu/context.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace support_test {

namespace fs = std::filesystem;
using namespace zorva;
using app::support::SystemFacts;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a program that never ran
// shows up as a text mismatch in the caller and not as an error here.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Diagnostics, LinesFollowWhatIsKnown) {
  const SystemFacts facts{"Linux 6.1.0 (x86_64)", 16.0};
  EXPECT_EQ(app::support::diagnostics_text(facts, nullptr, std::nullopt, std::nullopt),
            "Zorva 1.4.0 (build 107)\nLinux 6.1.0 (x86_64)\nMemory: 16.0 GiB\nGPU: not initialised\n");
  // With no system name the second line falls back to the platform and architecture, and a memory
  // size of zero is still printed. The log line appears only when a path is given, and the GPU
  // text goes in verbatim, its line breaks included.
  EXPECT_EQ(app::support::diagnostics_text({std::nullopt, 0.0}, nullptr, fs::path("/logs/zorva.log"), "{\n  \"a\": 1\n}"),
            "Zorva 1.4.0 (build 107)\nlinux (x86_64)\nMemory: 0.0 GiB\nLog: /logs/zorva.log\nGPU: {\n  \"a\": 1\n}\n");

  // A window without a dataset adds nothing; an open one without a layout says "none".
  testkit::EnvGuard env;
  testkit::TempDir home("zorva-diagnostics");
  // Set before the window state is made, so that a data folder looked up from here on lies in the
  // temporary directory and not in the user's own.
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  auto state = workbench::state::make_window_state();
  EXPECT_EQ(app::support::diagnostics_text(facts, state.get(), std::nullopt, std::nullopt).find("Dataset:"),
            std::string::npos);
  testkit::TestGraph g;
  g.n = 3;
  g.edges = {{0, 1}, {1, 2}};
  auto ds = testkit::build_graph(home.path() / "g.zorva", g);
  ASSERT_TRUE(ds);
  state->view.emplace();
  state->view->dataset = ds;
  // The leading newline in the searched text pins the match to the start of a line. The counts
  // come from the graph above: n = 3 and two edge pairs.
  EXPECT_NE(app::support::diagnostics_text(facts, state.get(), std::nullopt, std::nullopt)
                .find("\nDataset: 3 nodes, 2 edges, layout none\n"),
            std::string::npos);
  state->view->layout_name = "fa2";
  EXPECT_NE(app::support::diagnostics_text(facts, state.get(), std::nullopt, std::nullopt).find("layout fa2\n"),
            std::string::npos);
}

TEST(Diagnostics, TheGpuReportIsIndentedJsonInTheRecordsOrder) {
  gpu::GpuReport r;
  r.adapter_name = "Card \"X\" \\ 2";
  r.backend = "Vulkan";
  r.device_type = "Cpu";
  r.driver = "llvmpipe";
  r.driver_info = "Mesa";
  // The report is handed over without any window or handle, and the next call reads it back from
  // there, so it has to be set first. The diagnostics text takes its GPU part as an argument
  // instead.
  app::support::set_gpu_report(r);
  const auto text = app::support::gpu_report_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\n  \"adapter_name\": \"Card \\\"X\\\" \\\\ 2\",\n  \"backend\": \"Vulkan\",", 0), 0u) << *text;
  EXPECT_NE(text->find("\n  \"features\": [],\n"), std::string::npos) << *text;
  EXPECT_LT(text->find("\"granted_limits\""), text->find("\"timestamp_query\""));
  EXPECT_LT(text->find("\"features\""), text->find("\"memory_budget\""));
  EXPECT_EQ(text->back(), '}');
  auto back = json::from_text<gpu::GpuReport>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->adapter_name, r.adapter_name);
}

TEST(Clipboard, TextReachesTheClipboardProgramAsUtf8) {
  testkit::TempDir bin("zorva-fake-xclip");
  const fs::path xclip = bin.path() / "xclip";
  {
    // The script writes its arguments one per line, then its whole input, to files named after its
    // own path, which puts them beside it in the temporary directory. The unnamed stream closes at
    // the end of the statement, so the script is complete on disk before it is run.
    std::ofstream(xclip) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.got\"\n";
  }
  ::chmod(xclip.c_str(), 0755);
  testkit::EnvGuard env;
  const char* path = std::getenv("PATH");
  // The folder goes in front, so this xclip is found before an installed one. The old entries stay
  // because the script itself needs cat.
  env.set("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  app::support::copy_to_clipboard("Zorva — größe ✓");
  // The files may be read only after this wait succeeds, since until then the script may still be
  // writing them.
  ASSERT_TRUE(app::support::finish_clipboard(std::chrono::seconds(60)));
  EXPECT_EQ(read_text(bin.path() / "xclip.got"), "Zorva — größe ✓");
  EXPECT_EQ(read_text(bin.path() / "xclip.args"), "-selection\nclipboard\n");
}

// As xclip does, the stand-in takes the text and leaves a child that serves the selection
// with its output still open: the copy returns at once, the text is taken, and the child is
// not waited for.
TEST(Clipboard, TheChildServingTheSelectionIsNeverWaitedFor) {
  testkit::TempDir bin("zorva-serving-xclip");
  const fs::path xclip = bin.path() / "xclip";
  {
    // The background sleep inherits the script's output and holds it open for 300 seconds. A copy
    // that waited for that output to end would overrun the 60-second limit below.
    std::ofstream(xclip) << "#!/bin/sh\ncat > \"$0.got\"\nsleep 300 &\necho $! > \"$0.child\"\n";
  }
  ::chmod(xclip.c_str(), 0755);
  testkit::EnvGuard env;
  const char* path = std::getenv("PATH");
  env.set("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  for (const char* text : {"first", "diagnostics\nZorva 1.4.0"}) {
    SCOPED_TRACE(text);
    app::support::copy_to_clipboard(text);
    ASSERT_TRUE(app::support::finish_clipboard(std::chrono::seconds(60)));
    EXPECT_EQ(read_text(bin.path() / "xclip.got"), text);
    const pid_t child = std::stoi(read_text(bin.path() / "xclip.child"));
    // Signal 0 delivers nothing and only reports whether the process exists. The kill that follows
    // keeps the sleep from outliving the test.
    EXPECT_EQ(::kill(child, 0), 0) << "the serving child is left to serve";
    ::kill(child, SIGKILL);
  }
}

TEST(Resources, TheFirstPlaceThatHoldsTheNameWins) {
  testkit::TempDir root("zorva-resources");
  // Only the folder of this path is created, never the program file: the search works from the
  // path alone.
  const fs::path exe = root.path() / "bin" / "zorva-app";
  fs::create_directories(exe.parent_path());
  EXPECT_FALSE(app::support::resource_path_from(exe, "samples"));
  // The places are added from the last in the search order to the first, and earlier ones stay, so
  // each new result shows that the new place outranks those already there.
  fs::create_directories(root.path() / "share" / "zorva" / "samples");
  EXPECT_EQ(app::support::resource_path_from(exe, "samples"), root.path() / "share" / "zorva" / "samples");
  fs::create_directories(root.path() / "bin" / "resources" / "samples");
  EXPECT_EQ(app::support::resource_path_from(exe, "samples"), root.path() / "bin" / "resources" / "samples");
  fs::create_directories(root.path() / "Resources" / "samples");
  EXPECT_EQ(app::support::resource_path_from(exe, "samples"), root.path() / "Resources" / "samples");
}

}  // namespace

}  // namespace support_test
