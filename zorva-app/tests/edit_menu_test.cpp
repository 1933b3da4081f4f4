// The Edit menu's actions reach the text field that had the focus before the menu took it:
// two fields and a menu in a toolkit context without a window, driven by a synthetic pointer
// and keys, with the frame's hand-over (focus given back, then the shortcut) between frames.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "kit/kit.h"
#include "kit_headless.h"
#include "window/keys.h"

namespace edit_menu_test {

using namespace zorva::app;
using zorva::app::testing::Headless;

namespace {

// Key codes of the toolkit's key map, as the windowing back end fills it.
constexpr int kLeft = 1, kEnd = 2;

class EditMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_LeftArrow] = kLeft;
    io.KeyMap[ImGuiKey_End] = kEnd;
    for (const auto& [k, letter] : {std::pair{ImGuiKey_A, 'A'}, {ImGuiKey_C, 'C'}, {ImGuiKey_V, 'V'}, {ImGuiKey_X, 'X'}})
      io.KeyMap[k] = letter;
    // The clipboard of this test, as the window's back end hands over the system's.
    io.ClipboardUserData = &clipboard_;
    io.SetClipboardTextFn = [](void* to, const char* text) { *static_cast<std::string*>(to) = text; };
    io.GetClipboardTextFn = [](void* from) { return static_cast<const std::string*>(from)->c_str(); };
  }

  // The fields below the room of a menu bar across the top, which holds the Edit menu.
  void body() {
    ui::track_edit_target();
    ImGui::Dummy({200.0f, 40.0f});
    first_ = kit::text_input(first_text_, "first", 200.0f);
    second_ = kit::text_input(second_text_, "second", 200.0f);
    ImGui::Dummy({200.0f, 40.0f});
    empty_ = kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (ImGui::BeginMainMenuBar()) {
      const bool open = ImGui::BeginMenu("Edit");
      if (!open) menu_ = kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      if (open) {
        for (const char* item : {"Cut", "Copy", "Paste", "Select all"}) {
          if (ImGui::MenuItem(item)) chosen_ = item;
          items_[item] = kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        }
        ImGui::EndMenu();
      }
      ImGui::EndMainMenuBar();
    }
  }
  void frame() {
    ui_.frame([this] { body(); });
  }
  void click(ImVec2 at) { ui_.click(at, [this] { body(); }); }
  // A key held for one frame, with Ctrl and Shift as asked.
  void key(int code, bool ctrl, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[code] = true;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    frame();
    io.KeysDown[code] = false;
    io.KeyCtrl = io.KeyShift = false;
    frame();
  }
  // Edit ▸ `item`, then the next frame as the window runs it: the remembered field gets the
  // focus back and, when it did, receives the item's shortcut. Whether a field took it.
  bool choose(const std::string& item) {
    click(kit::middle(menu_));
    chosen_.clear();
    click(kit::middle(items_.at(item)));
    EXPECT_EQ(chosen_, item);
    if (!ui::focus_edit_target()) {
      frame();
      return false;
    }
    key(item == "Cut" ? 'X' : item == "Copy" ? 'C' : item == "Paste" ? 'V' : 'A', true);
    return true;
  }
  ImGuiID active() const { return GImGui->ActiveId; }
  std::pair<int, int> selection() const {
    const auto& stb = GImGui->InputTextState.Stb;
    return {std::min(stb.select_start, stb.select_end), std::max(stb.select_start, stb.select_end)};
  }

  Headless ui_{{320.0f, 300.0f}};
  std::string clipboard_;
  std::string first_text_ = "alpha beta", second_text_;
  kit::Response first_, second_;
  kit::Rect empty_, menu_;
  std::map<std::string, kit::Rect> items_;
  std::string chosen_;
};

TEST_F(EditMenu, CopyCutPasteAndSelectAllReachTheFieldThatHadTheFocus) {
  frame();
  click({first_.rect.max_x - 4.0f, first_.rect.center()[1]});
  key(kEnd, false);
  for (int i = 0; i < 4; ++i) key(kLeft, false, true);
  ASSERT_EQ(active(), first_.id);
  ASSERT_EQ(selection(), std::make_pair(6, 10));

  // Paste with an empty clipboard changes nothing.
  ASSERT_TRUE(choose("Paste"));
  EXPECT_EQ(first_text_, "alpha beta");
  EXPECT_EQ(selection(), std::make_pair(6, 10));

  // Copy takes only the selected word, and the field keeps its selection afterwards.
  ASSERT_TRUE(choose("Copy"));
  EXPECT_EQ(clipboard_, "beta");
  EXPECT_EQ(active(), first_.id);
  EXPECT_EQ(selection(), std::make_pair(6, 10));

  // Into the other field.
  click(kit::middle(second_.rect));
  ASSERT_EQ(active(), second_.id);
  ASSERT_TRUE(choose("Paste"));
  EXPECT_EQ(second_text_, "beta");

  // Select all, then Cut, in the first field: the whole text moves to the clipboard.
  click(kit::middle(first_.rect));
  ASSERT_TRUE(choose("Select all"));
  EXPECT_EQ(selection(), std::make_pair(0, 10));
  ASSERT_TRUE(choose("Cut"));
  EXPECT_EQ(first_text_, "");
  EXPECT_EQ(clipboard_, "alpha beta");
}

TEST_F(EditMenu, ReachNothingWhenNoFieldHadTheFocus) {
  // Never focused; and focused, then left by a click beside it before the menu opened.
  frame();
  EXPECT_FALSE(choose("Copy"));
  click(kit::middle(first_.rect));
  ASSERT_EQ(active(), first_.id);
  click(kit::middle(empty_));
  ASSERT_EQ(active(), 0u);
  EXPECT_FALSE(choose("Select all"));
  EXPECT_EQ(active(), 0u);
  EXPECT_EQ(clipboard_, "");
  EXPECT_EQ(first_text_, "alpha beta");
}

}  // namespace

}  // namespace edit_menu_test
