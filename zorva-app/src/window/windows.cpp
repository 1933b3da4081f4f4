#include "window/windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "agent/access.h"
#include "import/dialog.h"
#include "kit/kit.h"
#include "kit/scroll.h"
#include "kit/theme.h"
#include "shell/about.h"
#include "shell/history.h"
#include "shell/presets.h"
#include "ui/window_ui.h"
#include "updates/updates_ui.h"
#include "zorva/script/presets.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// How long the Questions window shows the presets folders as read before it reads them
// again (seconds of the toolkit's clock).
constexpr double kPresetsReread = 2.0;

// Where a view window first opens, as an offset from the main window's top-left corner or,
// when negative, from its bottom-right corner, so that view windows opened together do not
// cover each other. None: where the toolkit places it.
struct FirstPlace {
  float x = 0.0f, y = 0.0f;
};

}  // namespace

FloatingFrame floating_frame(std::string_view title) {
  static const FloatingFrame kFrames[] = {
      {.title = "About Zorva", .fitted = true, .scrolls = false, .pinned = true, .content_may_close = false},
      {.title = "Keyboard shortcuts", .fitted = true, .scrolls = false, .content_may_close = false},
      {.title = "Community profile", .size = {380, 560}},
      {.title = "Communities", .size = {680, 620}, .minimum = {420, 360}, .scrolls = false},
      {.title = "Arrangement", .size = {620, 700}},
      {.title = "Questions", .size = {460, 0}},
      {.title = "Version comparison", .size = {520, 0}},
      {.title = "Communities over time", .size = {900, 480}, .minimum = {480, 340}, .scrolls = false},
      {.title = "Agent access", .size = {560, 0}, .scrolls = false},
      {.title = "Session history", .size = {520, 0}, .scrolls = false, .content_may_close = false},
      // The dialog's inputs scroll inside it above its output and Import rows, which need a
      // height to stand in.
      {.title = "Import graph", .size = {640, 560}, .scrolls = false},
  };
  for (const FloatingFrame& f : kFrames)
    if (f.title == title) return f;
  return {.title = title};
}

namespace {

// The room a floating window may take: the main window less a margin on every side.
constexpr float kScreenMargin = 8.0f;
// How far each window opened while others are open moves down and right, so none hides
// another's title bar.
constexpr float kCascadeStep = 28.0f;
// The frames after a window appears in which it still measures its content: it stays on
// its anchor while its size settles.
constexpr int kSettleFrames = 3;
// The toolkit's own place for a new window, from the main window's top-left corner.
constexpr float kToolkitPlace = 60.0f;
// The widest a line of the script question grows before it wraps.
constexpr float kScriptTextWidth = 560.0f;

// The height a content-high window was given in its last frame, and whether the user has
// since sized it by hand.
kit::Id fitted_key(const std::string& name) { return kit::pair_id("fitted height", name); }
kit::Id by_hand_key(const std::string& name) { return kit::pair_id("sized by hand", name); }

ImVec2 room() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return {std::max(vp->Size.x - 2.0f * kScreenMargin, 1.0f), std::max(vp->Size.y - 2.0f * kScreenMargin, 1.0f)};
}

// Where a window goes when it appears, centred on `anchor` by `pivot`.
struct Anchor {
  ImVec2 at, pivot;
};

Anchor first_anchor(const std::optional<FirstPlace>& at, int others_open) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (!at) {
    // Where the toolkit puts a new window, one step further for each window already open.
    const float step = kCascadeStep * static_cast<float>(others_open);
    return {{vp->Pos.x + kToolkitPlace + step, vp->Pos.y + kToolkitPlace + step}, {0.0f, 0.0f}};
  }
  const float px = at->x >= 0 ? vp->Pos.x + at->x : vp->Pos.x + vp->Size.x + at->x;
  const float py = at->y >= 0 ? vp->Pos.y + at->y : vp->Pos.y + vp->Size.y + at->y;
  return {{std::max(px, vp->Pos.x), std::max(py, vp->Pos.y)}, {0.0f, 0.0f}};
}

// Where a floating window was at the end of its last frame, by axis.
kit::Id placed_key(const char* name, char axis) { return kit::pair_id(std::string("placed ") + axis, name); }

// Records where the current window is as its frame ends (call before its End).
void record_place(const char* name) {
  const ImGuiWindow& w = *ImGui::GetCurrentWindow();
  kit::current().memory.SetFloat(placed_key(name, 'x'), w.Pos.x);
  kit::current().memory.SetFloat(placed_key(name, 'y'), w.Pos.y);
}

// Places a floating window named `name` before it begins: on its anchor as it appears and
// while its size settles (always, when pinned), and back on the screen whenever it would
// leave it, never over the top bar (above the toolkit's own place for windows). `size` is
// the size it is about to take, where known. Says the largest size it may take.
ImVec2 place_window(const char* name, const Anchor& anchor, bool pinned, ImVec2 size = {0.0f, 0.0f}) {
  ImGuiStorage& memory = kit::current().memory;
  const kit::Id since = kit::pair_id("appeared at", name);
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  const int frame = ImGui::GetFrameCount();
  // A new window goes to its anchor. One opened again stays where it was left, but would
  // show its old size for a frame: it is measured unseen first, as a new one is.
  if (w == nullptr) memory.SetInt(since, frame);
  if (w != nullptr && !w->WasActive) w->HiddenFramesCannotSkipItems = std::max<int>(w->HiddenFramesCannotSkipItems, 1);
  // Moved since its last frame (by the user, or set from elsewhere): it stays where it went.
  if (w != nullptr && !pinned && (w->Pos.x != memory.GetFloat(placed_key(name, 'x'), w->Pos.x) ||
                                  w->Pos.y != memory.GetFloat(placed_key(name, 'y'), w->Pos.y)))
    memory.SetInt(since, frame - kSettleFrames - 1);
  if (w != nullptr) size = w->SizeFull;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 lo{vp->Pos.x + kScreenMargin, vp->Pos.y + kToolkitPlace};
  const ImVec2 end{vp->Pos.x + vp->Size.x - kScreenMargin, vp->Pos.y + vp->Size.y - kScreenMargin};
  const ImVec2 most{std::max(end.x - lo.x, 1.0f), std::max(end.y - lo.y, 1.0f)};
  const auto kept = [&](ImVec2 at) {
    return ImVec2{std::clamp(at.x, lo.x, std::max(lo.x, end.x - size.x)), std::clamp(at.y, lo.y, std::max(lo.y, end.y - size.y))};
  };
  if (pinned || anchor.pivot.x > 0.0f || anchor.pivot.y > 0.0f) {
    if (pinned || w == nullptr || frame - memory.GetInt(since, 0) <= kSettleFrames)
      ImGui::SetNextWindowPos(anchor.at, ImGuiCond_Always, anchor.pivot);
    return room();
  }
  if (w == nullptr || frame - memory.GetInt(since, 0) <= kSettleFrames) {
    ImGui::SetNextWindowPos(kept(anchor.at), ImGuiCond_Always);
    return most;
  }
  // Moved or grown since: kept on the screen.
  const ImVec2 at = kept(w->Pos);
  if (at.x != w->Pos.x || at.y != w->Pos.y) ImGui::SetNextWindowPos(at, ImGuiCond_Always);
  return most;
}

// Draws a shown floating window; true when its close button was clicked.
template <class F>
bool floating_window(WindowUi& ui, std::string_view title, F&& content, const std::optional<FirstPlace>& at) {
  const FloatingFrame f = floating_frame(title);
  bool local = true;
  const std::string name(title);
  // Sized windows take the kit's resize corner in place of the toolkit's grip.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize;
  if (f.fitted) flags |= ImGuiWindowFlags_AlwaysAutoResize;
  if (!f.scrolls) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (f.pinned) flags |= ImGuiWindowFlags_NoMove;
  const Anchor centre{ImGui::GetMainViewport()->GetCenter(), {0.5f, 0.5f}};
  const ImVec2 space = place_window(name.c_str(), f.pinned ? centre : first_anchor(at, ui.floating_open), f.pinned,
                                    f.fitted ? ImVec2{0.0f, 0.0f} : ImVec2{f.size[0], f.size[1]});
  ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, space);
  if (!f.fitted) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    if (f.size[1] > 0) {
      ImGui::SetNextWindowSize(ImVec2(f.size[0], f.size[1]), ImGuiCond_FirstUseEver);
    } else {
      // Only the width is the window's: its height follows the content whenever it changes,
      // until the user sizes the window by its corner.
      ImGuiStorage& memory = kit::current().memory;
      const float fitted = memory.GetFloat(fitted_key(name), -1.0f);
      if (w != nullptr && w->WasActive && fitted >= 0.0f && w->SizeFull.y != fitted) memory.SetBool(by_hand_key(name), true);
      if (!memory.GetBool(by_hand_key(name), false))
        ImGui::SetNextWindowSize({w != nullptr ? w->SizeFull.x : f.size[0], 0.0f}, ImGuiCond_Always);
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(f.minimum[0], space.x), std::min(f.minimum[1], space.y)), space);
  }
  ++ui.floating_open;
  const bool shown = ImGui::Begin(name.c_str(), &local, flags);
  if (!f.fitted) kit::resize_corner();
  if (shown) content();
  // Tests find the window (and its close button at the title bar's right end) and its resize
  // corner by these.
  const ImGuiWindow& w = *ImGui::GetCurrentWindow();
  if (!f.fitted && f.size[1] <= 0) kit::current().memory.SetFloat(fitted_key(name), w.SizeFull.y);
  record_place(name.c_str());
  const ImRect bar = w.TitleBarRect();
  ui.hit_boxes["window " + name] = kit::rect_of(bar.Min, bar.Max);
  if (!f.fitted) {
    const float side = theme::visuals().resize_corner;
    const ImVec2 end{w.Pos.x + w.Size.x, w.Pos.y + w.Size.y};
    ui.hit_boxes["corner " + name] = {end.x - side, end.y - side, end.x, end.y};
  }
  ImGui::End();
  return !local;
}

template <class F>
void floating(WindowUi& ui, std::string_view title, bool& flag, F&& content,
              const std::optional<FirstPlace>& at = std::nullopt) {
  if (!flag) return;
  const bool closed = floating_window(ui, title, content, at);
  // A content that may close its window does so by clearing the flag; the close button
  // clears it in every case.
  if (!floating_frame(title).content_may_close || closed) flag = !closed;
}

// A window whose flag a command owns: its close button runs `close`.
template <class F, class Close>
void command_window(WindowUi& ui, std::string_view title, bool shown, F&& content, const std::optional<FirstPlace>& at,
                    Close&& close) {
  if (shown && floating_window(ui, title, content, at)) close();
}

// The presets folders for the Questions window: read when it opens, then again once the
// last reading is a few seconds old.
const script::presets::LoadedPresets& preset_folders(WindowUi& ui) {
  const double now = ImGui::GetTime();
  if (!ui.preset_folders || now - ui.preset_folders_read_at >= kPresetsReread || now < ui.preset_folders_read_at) {
    ui.preset_folders = std::make_shared<const script::presets::LoadedPresets>(read_preset_folders());
    ui.preset_folders_read_at = now;
  }
  return *ui.preset_folders;
}

// A script from outside that writes files runs only once the user agrees.
void script_question(ws::WindowState& s, WindowUi& ui) {
  const workbench::window::AgentArea& agent = ws::agent_area(s);
  if (!agent.script_confirmation || ui.question != Question::Script) return;
  ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f},
                                      place_window("Run this script?", {ImGui::GetMainViewport()->GetCenter(), {0.5f, 0.5f}}, true));
  if (ImGui::Begin("Run this script?", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                                   ImGuiWindowFlags_NoCollapse)) {
    // Its first frame only measures it: draw the next one at once, not at the next input.
    if (ImGui::IsWindowAppearing()) kit::current().request_frame();
    const workbench::window::ScriptConfirmation& c = *agent.script_confirmation;
    // Long commands wrap at a width of their own: the window's width follows its content.
    const float wrap = std::min(kScriptTextWidth, room().x - 2.0f * ImGui::GetStyle().WindowPadding.x);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    kit::label(kit::sized_text(c.source + " writes files:", 12));
    for (const std::string& w : c.writes) kit::caption(w);
    ImGui::PopTextWrapPos();
    bool answered = false, run = false;
    kit::Button yes, no;
    yes.label = "Run";
    yes.kind = kit::ButtonKind::Primary;
    no.label = "Don't run";
    if (kit::button(yes).clicked) answered = run = true;
    ImGui::SameLine();
    if (kit::button(no).clicked) answered = true;
    if (answered) ws::answer_script_confirmation(s, run);
  }
  if (const ImGuiWindow& w = *ImGui::GetCurrentWindow(); !w.Hidden) {
    const ImRect bar = w.TitleBarRect();
    ui.hit_boxes["window Run this script?"] = kit::rect_of(bar.Min, bar.Max);
  }
  ImGui::End();
}

}  // namespace

void windows(ws::WindowState& s, WindowUi& ui) {
  ui.floating_open = 0;
  updates::prompt(s, ui.question == Question::UpdateConsent);
  workbench::window::PanelsArea& area = ws::panels_area(s);
  auto& p = area.panels;
  floating(ui, "About Zorva", ui.about_open, [&] { about_window(area); });
  floating(ui, "Keyboard shortcuts", ui.shortcuts_open, [] { shortcuts_window(); });
  command_window(ui, "Community profile", p.profile_shown, [&] { community_profile_content(s); }, FirstPlace{-400, 96},
                 [&] { ws::close_profile(s); });
  const auto hide = [&](script::Layer window) { return [&s, window] { ws::show_view_window(s, window, false); }; };
  command_window(ui, "Communities", p.communities_shown, [&] { communities_content(s, ui.communities); },
                 FirstPlace{340, 96}, hide(script::Layer::Communities));
  command_window(ui, "Arrangement", p.arrangement_shown, [&] { arrangement_content(s); }, FirstPlace{360, 110},
                 hide(script::Layer::Arrangement));
  if (ui.presets_open)
    floating(ui, "Questions", ui.presets_open, [&] { questions_content(s, ui.preset_values, &preset_folders(ui)); });
  else
    ui.preset_folders.reset();
  floating(ui, "Version comparison", p.comparison_shown, [&] { version_comparison_content(s); });
  command_window(ui, "Communities over time", p.alluvial_shown, [&] { communities_over_time_content(s); },
                 FirstPlace{330, -520}, hide(script::Layer::Alluvial));
  if (ui.agent) floating(ui, "Agent access", ui.agent_open, [&] { agent_access_content(*ui.agent, s); });
  floating(ui, "Session history", ui.history_open, [&] { history_window(s); });
  floating(ui, "Import graph", ui.import_open, [&] { import_dialog::draw(s, ui); });
  script_question(s, ui);
}

bool view_window_shown(const ws::WindowState& s, script::Layer window) {
  return ws::view_window_switch(ws::panels_area(s).panels, window);
}

}  // namespace zorva::app::ui
