// The Edit menu in the real window on a virtual display: text typed into the search field and
// partly selected is copied from the menu and pasted into the inspector's node field, then
// selected whole and cut; each step is checked through the state dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "window_fixture.h"

namespace edit_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

constexpr const char* kDriver = R"SH(
# Keys are tapped as a typist would; the window sees each in order however slowly it draws.
press() { xdotool key "$1"; settle; }
# Edit ▸ $1: the menu opens (its entries appear in the dump), then the entry is clicked. The
# pauses after each release let a frame see it before the pointer moves on: a release seen
# only at the entry would read as a drag onto it.
edit() { click_at "at Edit"; wait_for "^at $1: " || fail; click_at "at $1"; }

opened "ring" "^node 0 at: "

# Node 0 inspected: the inspector shows its "node ID" field for shortest paths.
retry "^inspected: 0" click_at "node 0 at" || { echo "node 0 was never inspected" >&2; fail; }
wait_for "^widget node ID: " || fail

# Two words in the search field, the second selected from the keyboard.
wait_for "^at search: " || fail
click_at "at search"
xdotool type --delay 120 'alpha beta'
wait_for "^text field: alpha beta$" || fail
press End; wait_for "^text selection: 10 10$" || fail
for want in "9 10" "8 10" "7 10" "6 10"; do
  xdotool keydown shift; press Left; xdotool keyup shift
  wait_for "^text selection: $want$" || fail
done
settle; keep typed

# Copy: the field gets the focus back with its selection.
edit Copy
wait_for "^text field: alpha beta$" || fail
settle; keep copied

# Paste into the node field.
click_at "widget node ID"
wait_for "^text field: $" || fail
edit Paste
wait_for "^text field: beta$" || fail
settle; keep pasted

# Select all, then Cut, in the search field; pasted after the word in the node field.
click_at "at search"
wait_for "^text field: alpha beta$" || fail
edit "Select all"
wait_for "^text selection: 0 10$" || fail
settle; keep selected
edit Cut
wait_for "^search text: $" || fail
settle; keep cut
click_at "widget node ID"
wait_for "^text field: beta$" || fail
press End; wait_for "^text selection: 4 4$" || fail
edit Paste
wait_for "^text field: betaalpha beta$" || fail
settle; keep pasted-again

last_picture
)SH";

}  // namespace

TEST(EditWindow, CopyPasteSelectAllAndCutFromTheMenuReachTheFocusedField) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("edit");
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kDriver));

  const struct {
    const char* step;
    const char* search;     // the search field's text
    const char* field;      // the focused field's text
    const char* selection;  // its selection
  } want[] = {
      {"typed", "alpha beta", "alpha beta", "6 10"},
      // The copy took the selected word only, and left the selection as it was.
      {"copied", "alpha beta", "alpha beta", "6 10"},
      {"pasted", "alpha beta", "beta", "4 4"},
      {"selected", "alpha beta", "alpha beta", "0 10"},
      {"cut", "", "", "0 0"},
      {"pasted-again", "", "betaalpha beta", "14 14"},
  };
  for (const auto& w : want) {
    const std::string dump = window.step(w.step);
    SCOPED_TRACE(w.step);
    EXPECT_EQ(dump_value(dump, "search text"), w.search) << dump;
    EXPECT_EQ(dump_value(dump, "text field"), w.field) << dump;
    EXPECT_EQ(dump_value(dump, "text selection"), w.selection) << dump;
  }
  EXPECT_EQ(dump_value(window.step("copied"), "last action"), "19");
  EXPECT_EQ(dump_value(window.step("cut"), "last action"), "18");
}

}  // namespace edit_window_test
