/*
 * Draws a card for each preset question, with a field for each parameter and an "Ask" button that
 * turns the preset into script commands. Built-in presets come first, then those from the preset
 * folders. The field texts live in the caller's map and so outlast the frame, and the fields edit
 * them in place. Commands made by a click wait until all cards are drawn and then go to the script
 * queue; a preset that can't be turned into commands gives a notice instead.
 */
#include "shell/presets.h"

#include <imgui.h>

#include <optional>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "platform/dialogs.h"
#include "zorva/script/presets.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace pr = script::presets;

namespace {

// Gives none when no view is open, nothing is selected, or the selection is something other than a
// node.
std::optional<std::string> selected_node_id(const workbench::window::ViewArea& v) {
  if (!v.view) return std::nullopt;
  const std::optional<workbench::window::Selection>& selected = workbench::window::view_selection(*v.view).selection;
  if (!selected) return std::nullopt;
  const auto* n = std::get_if<workbench::window::selection::Node>(&*selected);
  if (!n) return std::nullopt;
  return store::ids::node_id_text(*workbench::window::view_dataset(*v.view).dataset, n->node);
}

// The value is edited in place, so typing, the selection button and the folder chooser all write
// to the same stored text. Clicking "Use selection" with no node selected leaves it unchanged.
void parameter_row(workbench::window::PanelsArea& panels, const pr::PresetParam& p, std::string& value, const std::string* selected) {
  ImGui::PushID(p.name.c_str());
  ImGui::AlignTextToFramePadding();
  kit::muted(p.name);
  ImGui::SameLine();
  kit::text_input(value, p.help, 260.0f);
  if (p.kind == pr::PresetParamKind::Node) {
    ImGui::SameLine();
    if (kit::button({"Use selection", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked && selected)
      value = *selected;
  } else if (p.kind == pr::PresetParamKind::Bundle) {
    ImGui::SameLine();
    // The chosen folder goes into the field; without a chooser the path is typed.
    if (kit::icon_button(kit::IconKind::Folder, false, "Choose a bundle").clicked) {
      if (auto chosen = platform::pick_earlier_version(panels, "")) value = chosen->string();
    }
  }
  ImGui::PopID();
}

}  // namespace

// Returns the name and value pairs in the preset's own order, and also writes to the map: a
// missing entry is created empty, and an empty node field takes the selected ID. Text that is
// already there is never replaced. The card's index is part of the key, so two presets with the
// same ID keep separate values.
std::vector<std::pair<std::string, std::string>> preset_card_values(std::size_t card, const pr::Preset& preset,
                                                                    PresetValues& values, const std::string* selected_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const pr::PresetParam& p : preset.params) {
    std::string& v = values[{card, preset.id, p.name}];
    if (p.kind == pr::PresetParamKind::Node && v.empty() && selected_id) v = *selected_id;
    out.emplace_back(p.name, v);
  }
  return out;
}

// Errors are collected beside the presets, so a folder with a faulty preset doesn't stop the other
// folders from being read.
pr::LoadedPresets read_preset_folders() {
  pr::LoadedPresets all;
  for (const auto& dir : pr::dirs()) {
    auto loaded = pr::load_dir(dir);
    for (auto& p : loaded.presets) all.presets.push_back(std::move(p));
    for (auto& e : loaded.errors) all.errors.push_back(std::move(e));
  }
  return all;
}

void presets_list(ws::WindowState& s, PresetValues& values, const pr::LoadedPresets* folders) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& panels = ws::panels_area(s);
  // Without folders from the caller, they are read anew on each call. The result needs a name
  // here, because the references below point into it until the end of the function.
  const pr::LoadedPresets read = folders ? pr::LoadedPresets{} : read_preset_folders();
  const pr::LoadedPresets& from = folders ? *folders : read;
  std::vector<pr::Preset> presets = pr::builtin();
  presets.insert(presets.end(), from.presets.begin(), from.presets.end());
  const std::vector<std::string>& errors = from.errors;
  const std::optional<std::string> selected = selected_node_id(v);
  // Filled by a click inside the loop and queued after it, so the commands can't affect the cards
  // still to be drawn.
  std::optional<std::vector<script::ScriptCommand>> pending;
  std::string pending_title;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const pr::Preset& preset = presets[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList& dl = kit::painter();
    dl.ChannelsSplit(2);  // the card goes behind its content, sized after it
    dl.ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({at.x + 10.0f, at.y + 10.0f});
    ImGui::BeginGroup();
    // An item of no height that gives the group the card's full inner width, 10 px in from either
    // side, whatever its content.
    ImGui::Dummy({width - 20.0f, 0.0f});
    kit::label(kit::sized_text(preset.title, 12));
    if (!preset.question.empty()) kit::caption(preset.question);
    // Rows refill an emptied node field from the selection on every frame.
    preset_card_values(i, preset, values, selected ? &*selected : nullptr);
    for (const pr::PresetParam& p : preset.params)
      parameter_row(panels, p, values[{i, preset.id, p.name}], selected ? &*selected : nullptr);
    if (kit::button({"Ask", kit::ButtonSize::Regular, false, kit::ButtonKind::Primary, {}}).clicked) {
      // The values are collected again after the fields were drawn, so text typed or picked in
      // this same frame is part of the commands.
      auto commands =
          pr::instantiate_commands(preset, preset_card_values(i, preset, values, selected ? &*selected : nullptr));
      if (commands) {
        pending = std::move(*commands);
        pending_title = preset.title;
      } else {
        ws::notify(panels, commands.error(), true);
      }
    }
    ImGui::EndGroup();
    // The card's bottom is known only now, from the group just ended: a card starting at 100 whose
    // content ends at 180 reaches 190 and is 90 px high.
    const kit::Rect card{at.x, at.y, at.x + width, ImGui::GetItemRectMax().y + 10.0f};
    dl.ChannelsSetCurrent(0);
    kit::detail::fill(dl, card, 3.0f, kit::veil(9));
    kit::detail::outline_inside(dl, card, 3.0f, kit::veil(13));
    // Must come before the next card splits the same draw list again.
    dl.ChannelsMerge();
    // Goes back to the card's corner and takes up its whole size, so the next card starts below
    // the bottom margin and not right under the content.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy({width, card.height()});
    ImGui::PopID();
  }
  for (const std::string& e : errors) kit::label({e, kit::Family::Proportional, 12, theme::visuals().error});
  kit::caption(pr::hint);
  // A body that writes files is asked about, as any script is.
  if (pending) ws::queue_script(s, std::move(*pending), workbench::window::ScriptOrigin{"the preset “" + pending_title + "”", {}});
}

}  // namespace zorva::app::ui
