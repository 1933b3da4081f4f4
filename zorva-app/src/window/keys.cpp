#include "window/keys.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "kit/kit.h"
#include "ui/window_ui.h"

namespace zorva::app::ui {

namespace {

// The field the Edit menu works on, and its window, in the kit's memory.
kit::Id edit_field_key() { return kit::pair_id("edit-target", "field"); }
kit::Id edit_window_key() { return kit::pair_id("edit-target", "window"); }

// The text field holding the keyboard focus (0 for none): the active widget whose text state
// the toolkit keeps.
ImGuiID focused_text_field() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId ? g.ActiveId : 0;
}

bool menu_open() {
  for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
    if (p.Window && (p.Window->Flags & ImGuiWindowFlags_ChildMenu)) return true;
  return false;
}

// Whether a text field held the focus as this frame began, in the kit's memory (each
// window's own). The toolkit's own flag says so for the last frame, and stays set for one
// frame after Escape or a click left the field.
kit::Id field_at_start_key() { return kit::pair_id("keys", "field-at-start"); }
bool field_at_start() { return kit::current().memory.GetBool(field_at_start_key()); }

}  // namespace

bool keys_to_text() {
  const ImGuiContext& g = *GImGui;
  const bool tabbing = (g.NavMoveSubmitted || g.NavMoveScoringItems) && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
  return field_at_start() || focused_text_field() != 0 || g.NavActivateInputId != 0 || tabbing;
}

bool search_key_pressed() {
  constexpr int kKeyF = 'F', kKeySlash = 47;
  ImGuiIO& io = ImGui::GetIO();
  if (keys_to_text()) return false;
  if (io.KeyCtrl && !io.KeyShift && ImGui::IsKeyPressed(kKeyF, false)) return true;
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || !ImGui::IsKeyPressed(kKeySlash, false)) return false;
  // The frame's characters come with the key that typed them.
  ImVector<ImWchar>& typed = io.InputQueueCharacters;
  for (int i = 0; i < typed.Size; ++i)
    if (typed[i] == '/') {
      typed.erase(typed.Data + i);
      break;
    }
  return true;
}

void route_keys(WindowUi& ui) {
  kit::current().memory.SetBool(field_at_start_key(), focused_text_field() != 0);
  ui.escape_taken = false;
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
  // A text field answers Escape itself: it leaves the field.
  if (keys_to_text()) {
    ui.escape_taken = true;
    return;
  }
  const ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.empty()) return;
  const ImGuiPopupData& innermost = g.OpenPopupStack.back();
  if (innermost.Window && (innermost.Window->Flags & ImGuiWindowFlags_Modal) != 0) return;
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
  ui.escape_taken = true;
}

void track_edit_target() {
  ImGuiStorage& memory = kit::current().memory;
  if (const ImGuiID field = focused_text_field()) {
    memory.SetInt(edit_field_key(), static_cast<int>(field));
    memory.SetInt(edit_window_key(), static_cast<int>(GImGui->ActiveIdWindow->ID));
  } else if (!menu_open()) {
    memory.SetInt(edit_field_key(), 0);  // the focus went elsewhere, not into a menu
  }
}

bool focus_edit_target() {
  if (focused_text_field() != 0) return true;
  ImGuiContext& g = *GImGui;
  const ImGuiStorage& memory = kit::current().memory;
  const auto field = static_cast<ImGuiID>(memory.GetInt(edit_field_key()));
  // The toolkit keeps the text state of the last field that had the focus only.
  if (field == 0 || g.InputTextState.ID != field) return false;
  ImGuiWindow* window = ImGui::FindWindowByID(static_cast<ImGuiID>(memory.GetInt(edit_window_key())));
  if (!window || !window->Active) return false;
  ImGui::FocusWindow(window);
  // Made active between frames, the field takes the next frame's keys. A click would move
  // its cursor, and a focus request takes effect only a frame later.
  ImGui::SetActiveID(field, window);
  // The keys a focused field claims, as on a click.
  g.ActiveIdUsingNavDirMask |= (1u << ImGuiDir_Left) | (1u << ImGuiDir_Right);
  if (!g.InputTextState.Stb.single_line) g.ActiveIdUsingNavDirMask |= (1u << ImGuiDir_Up) | (1u << ImGuiDir_Down);
  g.ActiveIdUsingNavInputMask |= 1u << ImGuiNavInput_Cancel;
  g.ActiveIdUsingKeyInputMask |= (ImU64{1} << ImGuiKey_Home) | (ImU64{1} << ImGuiKey_End);
  return true;
}

}  // namespace zorva::app::ui
