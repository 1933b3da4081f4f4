// Where the keys of a frame go, in a toolkit context without a window: the search key
// focuses its field in the frame it is pressed, Escape closes the innermost popup before it
// reaches the canvas, and a text field that has or takes the focus keeps the keys.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <utility>

#include "kit/kit.h"
#include "kit_headless.h"
#include "ui/window_ui.h"
#include "window/keys.h"
#include "window/menu_bar.h"

namespace key_routing_test {

using namespace zorva::app;
using zorva::app::testing::Headless;

namespace {

constexpr int kSlash = 47, kEscape = 256, kA = 'A';

// Presses `key` for the next frame (typing `typed`), lets it go for the one after.
struct Keys {
  Keys() { ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape; }
  void press(int key, const char* typed = nullptr) {
    ImGui::GetIO().KeysDown[key] = true;
    if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
    held = key;
  }
  void release() {
    if (held >= 0) ImGui::GetIO().KeysDown[held] = false;
    held = -1;
  }
  int held = -1;
};

}  // namespace

TEST(KeyRouting, TheSearchKeyFocusesTheFieldInItsOwnFrameWithTheOldTextSelected) {
  Headless h;
  Keys keys;
  ui::WindowUi ui;
  std::string search = "old text", other;
  bool to_text_after = false;  // what the canvas, drawn after the field, sees
  const auto body = [&] {
    if (ui::search_key_pressed()) ui.search_focus_request = true;
    kit::search_field(search, "Search", 200.0f, std::exchange(ui.search_focus_request, false));
    kit::text_input(other, "other", 200.0f);
    to_text_after = ui::keys_to_text();
  };
  h.frame(body);
  EXPECT_FALSE(to_text_after);

  keys.press(kSlash, "/");
  h.frame(body);
  EXPECT_TRUE(to_text_after) << "the canvas would take the keys of this frame";
  keys.release();
  ImGui::GetIO().AddInputCharactersUTF8("L");
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(search, "L") << "the first letter replaces the selected old text; the '/' is not typed";

  // Ctrl+F, after the field was left, selects its text again.
  keys.press(kEscape);
  h.frame(body);
  keys.release();
  h.frame(body);
  h.frame(body);
  EXPECT_FALSE(to_text_after);
  ImGui::GetIO().KeyCtrl = true;
  keys.press('F');
  h.frame(body);
  EXPECT_TRUE(to_text_after) << "Ctrl+F did not focus the field";
  keys.release();
  ImGui::GetIO().KeyCtrl = false;
  h.frame(body);
  ImGui::GetIO().AddInputCharactersUTF8("x");
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(search, "x");

  // In a field that has the focus, "/" is only a character.
  h.click(kit::middle(h.find("other")), body);
  keys.press(kSlash, "/");
  h.frame(body);
  keys.release();
  h.frame(body);
  EXPECT_EQ(other, "/");
  EXPECT_EQ(search, "x");
}

TEST(KeyRouting, EscapeClosesTheInnermostPopupFirstAndOnlyThenReachesTheCanvas) {
  Headless h;
  Keys keys;
  ui::WindowUi ui;
  bool open_outer = false, open_inner = false, open_modal = false, escape_reached_canvas = false;
  const auto body = [&] {
    ui::route_keys(ui);
    if (std::exchange(open_outer, false)) ImGui::OpenPopup("outer");
    if (ImGui::BeginPopup("outer")) {
      if (std::exchange(open_inner, false)) ImGui::OpenPopup("inner");
      if (ImGui::BeginPopup("inner")) ImGui::EndPopup();
      ImGui::EndPopup();
    }
    if (std::exchange(open_modal, false)) ImGui::OpenPopup("modal");
    if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) ImGui::EndPopup();
    escape_reached_canvas = ImGui::IsKeyPressed(kEscape, false) && !ui.escape_taken;
  };
  const auto escape = [&] {
    keys.press(kEscape);
    h.frame(body);
    keys.release();
  };
  const auto open_count = [] { return GImGui->OpenPopupStack.Size; };
  open_outer = true;
  h.frame(body);
  open_inner = true;
  h.frame(body);
  h.frame(body);
  ASSERT_EQ(open_count(), 2);

  struct Step {
    int open_after;
    bool reaches_canvas;
  };
  for (const Step& step : {Step{1, false}, Step{0, false}, Step{0, true}}) {
    escape();
    EXPECT_EQ(open_count(), step.open_after);
    EXPECT_EQ(escape_reached_canvas, step.reaches_canvas);
    h.frame(body);
  }

  // A modal sheet answers Escape itself: it is left open, and the key left to it.
  open_modal = true;
  h.frame(body);
  h.frame(body);
  ASSERT_EQ(open_count(), 1);
  escape();
  EXPECT_EQ(open_count(), 1);
}

TEST(KeyRouting, AFieldWithTheFocusKeepsEscapeAndTheMenuShortcuts) {
  Headless h;
  Keys keys;
  ui::WindowUi ui;
  std::string text = "name";
  std::optional<ui::MenuAction> shortcut;
  bool canvas_escape = false;
  const auto body = [&] {
    ui::route_keys(ui);
    shortcut = ui::scan_shortcuts();
    kit::text_input(text, "field", 200.0f);
    canvas_escape = ImGui::IsKeyPressed(kEscape, false) && !ui.escape_taken;
  };
  h.frame(body);
  h.click(kit::middle(h.find("field")), body);
  ImGui::GetIO().KeyCtrl = true;
  keys.press(kA);
  h.frame(body);
  EXPECT_FALSE(shortcut) << "Ctrl+A went to the menus, not the field";
  keys.release();
  ImGui::GetIO().KeyCtrl = false;
  h.frame(body);
  keys.press(kEscape);
  h.frame(body);
  EXPECT_FALSE(canvas_escape);
}

}  // namespace key_routing_test
