// The session log: its history (cap, undo, redo), its steps and the session script it
// writes into the bundle.
#include <gtest/gtest.h>
#include <unistd.h>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"
#include "zorva/workbench/session/log.h"

namespace zorva::workbench::session {
namespace {

namespace cmd = script::cmd;
using testkit::TempDir;

window::Snapshot numbered(int i) {
  window::Snapshot s;
  s.camera.zoom = i + 1;
  return s;
}

TEST(SessionHistory, UndoStackKeepsTheNewest200) {
  SessionLog log;
  for (int i = 0; i < 202; ++i) push_undo(log, numbered(i), {});
  ASSERT_EQ(log.undo_stack.size(), kMaxUndo);
  EXPECT_EQ(log.undo_stack.front(), numbered(1));
  EXPECT_EQ(log.undo_stack.back(), numbered(200));
  EXPECT_EQ(*log.current, numbered(201));
  int undone = 0;
  while (undo(log)) ++undone;
  EXPECT_EQ(undone, 200);
  EXPECT_EQ(log.redo_stack.size(), 200u);
  EXPECT_EQ(*log.current, numbered(1));
}

TEST(SessionHistory, UndoRedoRoundTripAndANewStepDropsTheRedoList) {
  SessionLog log;
  push_undo(log, numbered(0), {cmd::Fit{}});
  EXPECT_TRUE(log.undo_stack.empty());  // the first snapshot has nothing below it
  push_undo(log, numbered(1), {cmd::Zoom{2}, cmd::Zoom{3}});
  const auto before_undo = log.undo_stack;
  EXPECT_EQ(undo(log), numbered(0));
  EXPECT_EQ(redo(log), numbered(1));
  EXPECT_EQ(log.undo_stack, before_undo);
  EXPECT_TRUE(log.redo_stack.empty());
  EXPECT_EQ(to_script_text(log), "fit\nzoom 2\nzoom 3\nundo\nredo\n");
  undo(log);
  push_undo(log, numbered(5), {});
  EXPECT_FALSE(redo(log));
  EXPECT_EQ(to_script_text(log), "fit\nzoom 2\nzoom 3\nundo\nredo\nundo\n");
  SessionLog fresh;
  EXPECT_FALSE(undo(fresh));
  EXPECT_EQ(to_script_text(fresh), "");
}

// A recorded step is found again by its number through undo and redo: the current view,
// undone (also once a new step has dropped the redo list), or under later steps (also once
// older than the 200 the stack keeps).
TEST(SessionHistory, AStepIsFoundAgainByItsNumber) {
  SessionLog log;
  push_undo(log, numbered(0), {});
  const std::uint64_t first = log.current_number;
  push_undo(log, numbered(1), {});
  const std::uint64_t second = log.current_number;
  EXPECT_NE(first, second);
  EXPECT_EQ(place_of(log, second), StepPlace::Current);
  EXPECT_EQ(place_of(log, first), StepPlace::Under);
  undo(log);
  EXPECT_EQ(place_of(log, second), StepPlace::Undone);
  EXPECT_EQ(place_of(log, first), StepPlace::Current);
  redo(log);
  EXPECT_EQ(place_of(log, second), StepPlace::Current);
  undo(log);
  push_undo(log, numbered(2), {});  // the redo list, and `second` with it, are gone
  EXPECT_EQ(place_of(log, second), StepPlace::Undone);
  EXPECT_EQ(place_of(log, first), StepPlace::Under);
  for (int i = 3; i < 210; ++i) push_undo(log, numbered(i), {});
  EXPECT_EQ(place_of(log, first), StepPlace::Under) << "dropped from the bottom";
  while (undo(log)) {}
  EXPECT_EQ(*log.current, numbered(9));
  EXPECT_EQ(place_of(log, log.current_number), StepPlace::Current);
}

TEST(SessionScript, LinesAndPadding) {
  EXPECT_EQ(step_line("undo", 12.34), "undo" + std::string(56, ' ') + " # +12.3s");
  const std::string long_text(61, 'x');
  EXPECT_EQ(step_line(long_text, 0.0), long_text + " # +0.0s");
  // Characters count, not bytes: 59 characters in 60 bytes get one space.
  const std::string accents = "search \"" + std::string(49, 'a') + "\xc3\xa9\"";
  EXPECT_EQ(step_line(accents, 1.0), accents + "  # +1.0s");
  EXPECT_EQ(script_file_name(-5, 42), "0-42.zorva-script");
  EXPECT_EQ(script_file_name(1700000000, 7), "1700000000-7.zorva-script");
}

TEST(SessionScript, RecordingWritesHeaderStepsAndNotes) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "b.zorva", testkit::plain(2, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  SessionLog log;
  note(log, "dropped while not recording");
  append(log, script::ScriptCommand{cmd::Fit{}});
  EXPECT_EQ(log.steps.back().elapsed, 0.0);
  reset(log, *ds, true);
  ASSERT_TRUE(log.recording);
  EXPECT_TRUE(log.steps.empty());
  const auto path = log.recording->path();
  EXPECT_EQ(path.parent_path(), dir / "b.zorva" / "derived" / "sessions");
  start_log(log, *ds);  // already recording: the same file, no second header
  append(log, std::vector<script::ScriptCommand>{cmd::Zoom{2}, cmd::Fit{}});
  EXPECT_EQ(log.steps[0].elapsed, log.steps[1].elapsed);
  note(log, "two\nlines\r\nand a\rreturn");
  stop_log(log);
  append(log, script::ScriptCommand{cmd::Undo{}});
  const std::string text = testkit::slurp(path);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << text;
  const std::string started = path.filename().string().substr(0, path.filename().string().find('-'));
  EXPECT_EQ(lines[0], "# Zorva session · " + ds->manifest.name + " · dataset " + ds->manifest.dataset_id + " (" +
                          ds->path.string() + ") · started " + started + " (unix) · zorva 1.4.0");
  EXPECT_EQ(lines[1], "# Replay with ZORVA_SCRIPT=\"$(cat <this file>)\" or File ▸ Run script…");
  EXPECT_EQ(lines[1].size() + 1, 74u);
  EXPECT_EQ(lines[2].substr(0, 60), "zoom 2" + std::string(54, ' '));
  EXPECT_EQ(lines[2].substr(60, 4), " # +");
  EXPECT_EQ(lines[4], "# two lines and a return");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(to_script_text(log), "zoom 2\nfit\nundo\n");
  // The script reads back as exactly the recorded commands.
  auto parsed = script::parse_script(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->size(), 2u);
}

// Another dataset's files copied over the recorded bundle: the script, still in its folder,
// gets nothing more (it would claim the new dataset's bundle for the old one's session), the
// recording stops and the steps go on without it.
TEST(SessionScript, ARecordingStopsOnceAnotherDatasetIsCopiedOverItsBundle) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "b.zorva", testkit::plain(2, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  SessionLog log;
  reset(log, *ds, true);
  ASSERT_TRUE(log.recording);
  const auto path = log.recording->path();
  append(log, script::ScriptCommand{cmd::Zoom{2}});
  const std::string written = testkit::slurp(path);
  ASSERT_TRUE(testkit::build_graph(dir / "other.zorva", testkit::plain(3, true, {{0, 1}, {1, 2}})));
  testkit::copy_into(dir / "other.zorva", dir / "b.zorva");
  append(log, script::ScriptCommand{cmd::Fit{}});
  note(log, "after the copy");
  EXPECT_FALSE(log.recording);
  EXPECT_EQ(testkit::slurp(path), written);
  EXPECT_EQ(to_script_text(log), "zoom 2\nfit\n");
}

TEST(SessionScript, AFolderThatCannotBeMadeLeavesRecordingOff) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "b.zorva", testkit::plain(2, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::filesystem::create_directories(dir / "b.zorva" / "derived");
  dir.write("b.zorva/derived/sessions", "a file in the folder's place");
  SessionLog log;
  reset(log, *ds, true);
  EXPECT_FALSE(log.recording);
  append(log, script::ScriptCommand{cmd::Fit{}});
  EXPECT_EQ(log.steps.size(), 1u);
}

}  // namespace
}  // namespace zorva::workbench::session
