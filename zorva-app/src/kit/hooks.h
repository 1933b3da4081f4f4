#pragma once
// State that lives with a toolkit context rather than in a static: the hooks of one owner
// carry it, and the context's shutdown deletes it, so every context (a window's, a test's)
// has its own.
#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>

namespace zorva::app::kit {

struct ContextHook {
  ImGuiContextHookType type;
  ImGuiContextHookCallback callback;
};

// The state that `owner`'s hooks on `ctx` carry; null until install_hooked.
template <class State>
State* find_hooked(ImGuiContext& ctx, const char* owner) {
  const ImGuiID id = ImHashStr(owner);
  for (const ImGuiContextHook& h : ctx.Hooks)
    if (h.Owner == id) return static_cast<State*>(h.UserData);
  return nullptr;
}

// A new State for `ctx`: `hooks` are added under `owner` in their order, each carrying it, and
// after them a shutdown hook that deletes it.
template <class State>
State& install_hooked(ImGuiContext& ctx, const char* owner, std::initializer_list<ContextHook> hooks) {
  auto* state = new State();
  const auto add = [&](ImGuiContextHookType type, ImGuiContextHookCallback callback) {
    ImGuiContextHook h;
    h.Type = type;
    h.Owner = ImHashStr(owner);
    h.Callback = callback;
    h.UserData = state;
    ImGui::AddContextHook(&ctx, &h);
  };
  for (const ContextHook& h : hooks) add(h.type, h.callback);
  add(ImGuiContextHookType_Shutdown, [](ImGuiContext*, ImGuiContextHook* h) { delete static_cast<State*>(h->UserData); });
  return *state;
}

}  // namespace zorva::app::kit
