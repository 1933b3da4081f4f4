// Marks: the Marks section with its rows and editors, the legend's mark rows, the
// "Mark…" menu and the marks of an inspected node, and the colour choice popup. Every
// action becomes a script command handed out, for the code that holds the window to apply
// after drawing.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "ui/area_memory.h"
#include "views/marks_ui.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wm = workbench::marks;
using render::style::LegendMark;
using render::style::Mark;

// Linear search by exact name. The pointer aims into `entries`, so that vector has to outlive it;
// null means the legend holds no entry of that name, which is also the case for every mark before
// a scene exists.
const LegendMark* entry_of(const std::vector<LegendMark>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Writes `choice` only on a click, so several rows can share one `choice` and a row nobody clicked
// leaves the others' result alone.
void swatch_row(std::span<const std::uint32_t> colors, const std::optional<render::style::Rgb>& current,
                wm::Choice& choice) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 6.0f});
  for (std::size_t i = 0; i < colors.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    // Read before the button is submitted, because submitting it moves the cursor on; the swatch
    // and its ring are then painted over the button's 20 by 20 box.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("swatch", {20.0f, 20.0f});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_swatch(dl, {at.x, at.y, at.x + 20, at.y + 20}, wm::from_packed(colors[i]), ImGui::IsItemHovered());
    // The ring stands 2 px outside the box. With 6 px between swatches, 2 px remain even between
    // two ringed neighbours, so rings never touch.
    if (wm::swatch_ringed(colors[i], current))
      dl->AddRect({at.x - 2, at.y - 2}, {at.x + 22, at.y + 22}, pm(kText), 3.0f, 0, 1.5f);
    if (clicked) choice = wm::from_packed(colors[i]);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

// Copies the mark entries of the last style result; empty without a view or before there is a
// result. The marks themselves come from the style, so callers must cope with a mark that has no
// entry here.
std::vector<LegendMark> legend_entries(const workbench::window::ViewArea& s) {
  if (!s.view) return {};
  const workbench::window::SceneHandle& scene = workbench::window::view_style(*s.view).style_result;
  if (!scene) return {};
  return scene->legend.marks;
}

// Draws one mark as a header line and, when open, its editor below. Nothing is changed here: each
// action only adds a command to `out`. `index` must be the mark's place in `names`, since the
// editor's arrows move by it, and `entry` may be null.
void mark_row(const workbench::window::ViewArea& s, ui::MarksMemory& memory, std::size_t index, const Mark& mark,
              const LegendMark* entry, const std::vector<std::string>& names, bool target, wm::Commands& out) {
  // The ID comes from the name, not the index, so the open flag and the editor's stored size
  // follow a mark when its priority changes. After a rename the row looks its flag up under
  // another ID.
  ImGui::PushID(mark.name.data(), mark.name.data() + mark.name.size());
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID open_id = ImGui::GetID("mark-open");
  bool open = st->GetBool(open_id, false);
  // Header.
  if (icon_button(mark.visible ? kit::IconKind::Eye : kit::IconKind::EyeCrossed, mark.visible ? "Hide this mark" : "Show this mark"))
    out.push_back(wm::set_visible(mark.name, !mark.visible));
  ImGui::SameLine(0.0f, 6.0f);
  const wm::Choice picked = color_swatch("mark:" + mark.name, mark.color, "Keep the mapped colour", 14.0f);
  // `picked` is filled on every frame, with or without a click; an empty optional means there is
  // nothing to send.
  if (auto c = wm::choice_command(mark.name, picked)) out.push_back(std::move(*c));
  ImGui::SameLine(0.0f, 6.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The floor of 40 px keeps the button's width above zero in a very narrow pane; ImGui asserts on
  // an invisible button of zero size.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  // Only the local flag flips here. It is stored further down and tested after that, so the editor
  // appears in the same frame as the click.
  if (ImGui::InvisibleButton("row", {w, 24.0f})) open = !open;
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered) dl->AddRectFilled(at, {at.x + w, at.y + 24}, grey(13), 3.0f);
  const float cx = at.x + w - 9.0f, cy = at.y + 12.0f;
  paint_icon(dl, {cx - 5, cy - 5, cx + 5, cy + 5}, open ? kit::IconKind::ChevronUp : kit::IconKind::ChevronDown, pm(kCaption));
  const std::string count = workbench::jobs::count_text(wm::shown_count(mark, entry));
  const ImVec2 cs = text_size(11.0f, count);
  // The line is laid out from the right: chevron, count, then whatever is left for the name. With
  // a row from 0 to 200 and a count 20 px wide, the chevron's centre is at 191, the count starts
  // at 160 and the name gets 148 px from 4, ending by 152, 8 px before the count.
  const float count_left = cx - 5.0f - 6.0f - cs.x;
  text_at(dl, {count_left, cy - cs.y / 2}, 11.0f, pm(kCaption), count);
  const float room = std::max(count_left - at.x - 12.0f, 20.0f);
  const std::string name = kit::fit_line(kit::Family::Proportional, 12, mark.name, room).text;
  text_at(dl, {at.x + 4.0f, cy - text_size(12.0f, name).y / 2}, 12.0f, mark.visible ? pm(kText) : pm(kCaption), name);
  if (hovered) kit::tooltip(wm::row_hover(mark, entry));
  st->SetBool(open_id, open);
  if (open) editor(s, memory, index, mark, entry, names, target, out);
  ImGui::PopID();
}

}  // namespace

// Starts as Unchanged and is overwritten by the control used in this frame, so a frame without
// input returns Unchanged and the caller can tell it from a real colour or from Extra.
wm::Choice colour_choices(const std::optional<render::style::Rgb>& current, const char* extra) {
  wm::Choice choice = wm::Unchanged{};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 6.0f});
  ImGui::Dummy({214.0f, 0.0f});  // the content's width, whatever the rows need
  // Gives the picker the same width as the spacer above. A row of eight swatches takes 8 × 20 + 7
  // × 6 = 202 px, so it fits in 214.
  ImGui::PushItemWidth(214.0f);
  caption("Highlight");
  swatch_row(wm::highlight_colors(), current, choice);
  caption("Categories");
  const auto cats = wm::category_colors();
  // `first` must not ask for more than the span holds, hence the min. Twelve colours give rows of
  // 8 and 4; five give one row and skip the second call.
  swatch_row(cats.first(std::min<std::size_t>(8, cats.size())), current, choice);
  if (cats.size() > 8) swatch_row(cats.subspan(8), current, choice);
  caption("Any colour");
  const auto start = wm::from_packed(wm::picker_start(current));
  // The picker edits this local copy, rebuilt from `current` each frame. It reports true on every
  // frame the value changes, so one drag hands back a series of choices rather than a single one
  // at its end.
  float rgb[3] = {start[0], start[1], start[2]};
  if (ImGui::ColorPicker3("##any", rgb, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview))
    choice = wm::in_bytes({rgb[0], rgb[1], rgb[2]});
  // A null `extra` means no button. Its click returns Extra, which carries no colour.
  if (extra && plain_button(extra).clicked) choice = wm::Extra{};
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
  return choice;
}

// Draws the open mark's fields and turns finished edits into commands. The widgets go to an upper
// draw channel and the background box to a lower one afterwards. There must be no early return
// between the split and the merge, or the channels, the group and the style stack would stay open.
void editor(const workbench::window::ViewArea& s, ui::MarksMemory& memory, std::size_t index, const Mark& mark,
            const LegendMark* entry, const std::vector<std::string>& names, bool target, wm::Commands& out) {
  // The box goes under the editor, once its height is known.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;
  layers.Split(dl, 2);
  layers.SetCurrentChannel(dl, 1);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  ImGui::SetCursorScreenPos({at.x + 8.0f, at.y + 8.0f});
  // The group makes all widgets below count as one item, which is how their common bottom edge can
  // be read after EndGroup.
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  // Name field: its draft lives until focus leaves it.
  auto& drafts = memory.name_drafts;
  auto draft = drafts.find(mark.name);
  std::string text = draft != drafts.end() ? draft->second : mark.name;
  // A draft is stored only once the text changes, so an untouched field keeps showing the mark's
  // current name. The 16 px are the 8 px padding on both sides.
  if (kit::text_input(text, "name", width - 16.0f, "name").changed) drafts[mark.name] = text;
  note_item("mark name");
  // Asks about the last submitted item, so no other widget may come between the text field and
  // this test. The draft is dropped whether or not `rename` yields a command; text that yields
  // none therefore gives way to the mark's own name on the next frame.
  if (ImGui::IsItemDeactivated()) {
    std::span<const Mark> marks;
    if (s.view) marks = workbench::window::view_style(*s.view).style.marks;
    if (auto c = wm::rename(marks, mark.name, text)) out.push_back(std::move(*c));
    drafts.erase(mark.name);
  }
  if (!mark.color) caption("Keeps the mapped colour (pick one with the swatch).");
  // Size: a drag keeps its value until it stops.
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID size_id = ImGui::GetID("mark-size");
  // While a drag runs, the style still holds the old size, so reading `mark.size` every frame
  // would throw the slider back. The stored value carries the drag from frame to frame.
  float size = st->GetFloat(size_id, mark.size);
  kit::stock_slider("Size", size, 0.5f, 4.0f, "%.2f");
  note_item("mark size");
  if (ImGui::IsItemHovered()) kit::tooltip("multiplier on the members' drawn size");
  // Outside a drag the stored value is reset to the mark's, so a size changed elsewhere shows up.
  // Dragging from 1.0 to 2.5 stores each step; on release the store returns to 1.0 and one command
  // with 2.5 goes out. A drag that ends where it began sends nothing.
  if (ImGui::IsItemActive()) {
    st->SetFloat(size_id, size);
  } else {
    st->SetFloat(size_id, mark.size);
    if (ImGui::IsItemDeactivatedAfterEdit() && size != mark.size) out.push_back(wm::set_size(mark.name, size));
  }
  // A local copy for the switch to flip; the mark changes only when the command is applied.
  bool labels = mark.labels;
  const auto label_row = kit::switch_row(labels, "Always label");
  if (label_row.changed) out.push_back(wm::set_labels(mark.name, labels));
  label_row.hover_text(s.view && workbench::window::view_style(*s.view).style.label_field
                           ? "label the members in view first, as space allows"
                           : "labels need a label field (Labels section)");
  // Without an entry the number of missing IDs is unknown, so no warning is shown.
  if (entry && entry->missing > 0)
    kit::label({fmt::format("{} member IDs are not in this dataset.", workbench::jobs::count_text(entry->missing)),
                kit::Family::Proportional, 11.0f, theme::visuals().warning});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
  const char* need = "select a node or build a node set first";
  // The condition is passed in rather than wrapped around the call, because BeginDisabled and
  // EndDisabled have to pair up in either case.
  ImGui::BeginDisabled(!target);
  const auto add = plain_button("Add selection");
  ImGui::SameLine();
  const auto sub = plain_button("Remove selection");
  ImGui::EndDisabled();
  add.hover_text(target ? "add the node set (or the selected node)" : need);
  sub.hover_text(target ? "remove the node set (or the selected node)" : need);
  if (target && add.clicked) out.push_back(wm::add_target(mark.name));
  if (target && sub.clicked) out.push_back(wm::remove_target(mark.name));
  ImGui::SameLine();
  // Worked out on every frame the editor is open, as the result decides both whether the button is
  // enabled and what it sends. The callback dereferences `s.view`, so the view test has to come
  // first.
  const auto select = s.view ? wm::select_members(mark, [&](std::string_view id) {
    const auto& ds = *workbench::window::view_dataset(*s.view).dataset;
    return store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), id).has_value();
  })
                             : std::nullopt;
  ImGui::BeginDisabled(!select);
  const auto members = plain_button("Select members");
  ImGui::EndDisabled();
  members.hover_text(select ? "make the members the node set (to inspect, export or edit)"
                            : "none of its member IDs is in this dataset");
  if (select && members.clicked) out.push_back(*select);
  ImGui::PopStyleVar();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 4.0f});
  // Each direction is tried beforehand: an empty result disables its arrow, and the extra test
  // beside the click guards the dereference. `names` has to be in the marks' current order for
  // `index` to fit.
  const auto up = wm::move(names, index, true), down = wm::move(names, index, false);
  if (icon_button(kit::IconKind::ChevronUp, "Higher priority (drawn over the marks below)", up.has_value()) && up)
    out.push_back(*up);
  ImGui::SameLine();
  if (icon_button(kit::IconKind::ChevronDown, "Lower priority", down.has_value()) && down) out.push_back(*down);
  ImGui::SameLine();
  if (kit::button({"Delete", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked)
    out.push_back(wm::remove(mark.name));
  // Closes two levels: the button row's 2 px spacing and the editor's own spacing pushed after
  // BeginGroup. The spacing of the row before it is already popped.
  ImGui::PopStyleVar(2);
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 8.0f;
  // Channel 0 is merged beneath channel 1, so the box painted last still ends up behind the
  // widgets.
  layers.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(at, {at.x + width, bottom}, grey(9), 3.0f);
  dl->AddRect(at, {at.x + width, bottom}, grey(13), 3.0f, 0, 1.0f);
  layers.Merge(dl);
  // Moves below the padding, then submits an empty item there: moving the cursor alone does not
  // make the parent's content grow to include the box.
  ImGui::SetCursorScreenPos({at.x, bottom});
  ImGui::Dummy({width, 0.0f});
}

// Dereferences `s.view` without a test, so a caller must check it first, as marks_section_body
// does.
void marks_body(const workbench::window::ViewArea& s, ui::MarksMemory& memory, wm::Commands& out) {
  const render::style::Style& style = workbench::window::view_style(*s.view).style;
  const auto& marks = style.marks;
  const auto target = wm::target_description(s);
  // Must live until the rows are drawn, because entry_of hands them pointers into it.
  const auto entries = legend_entries(s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  if (marks.empty())
    caption("Pick out nodes to present: select a node, or build a node set (Shift-drag lassoes, Shift-click adds or "
            "removes a node), then mark it. A mark's colour and size win over any mapping.",
            true);
  ImGui::BeginDisabled(!target);
  const auto new_mark = kit::button({"New mark", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}});
  ImGui::EndDisabled();
  new_mark.hover_text(target ? fmt::format("a new mark with {}", *target) : "select a node or build a node set first");
  if (target && new_mark.clicked) out.push_back(wm::new_mark(marks));
  // Gathered in full before the first row, since an editor needs the whole order to move its mark.
  // The rows only queue commands, so the list and the indices stay valid throughout the loop.
  std::vector<std::string> names;
  for (const auto& m : marks) names.push_back(m.name);
  for (std::size_t i = 0; i < marks.size(); ++i) mark_row(s, memory, i, marks[i], entry_of(entries, marks[i].name), names, target.has_value(), out);
  if (!marks.empty()) {
    ImGui::Dummy({0.0f, 4.0f});
    // One number holds both the switch and the strength: 0 is off, anything above is on. Switching
    // on always sends 0.7, so an earlier strength is not restored. The slider stops at 0.1, so
    // dragging it cannot turn dimming off.
    bool dim = style.dim_unmarked > 0.0f;
    const auto dim_row = kit::switch_row(dim, "Dim everything else");
    if (dim_row.changed) out.push_back(wm::dim(dim ? 0.7f : 0.0f));
    dim_row.hover_text("fade the nodes and edges in no mark, so the marks stand out");
    if (dim) {
      float strength = style.dim_unmarked;
      if (kit::slider_row("Strength", strength, 0.1f, 1.0f, kit::ValueForm::FractionPercent).changed)
        out.push_back(wm::dim(strength));
    }
    if (kit::button({"Save as analysis column", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}})
            .hover_text("write analysis `marks` with a categorical column `mark` (each node's highest mark): colour, "
                        "filter, profile or export by it")
            .clicked)
      out.push_back(script::cmd::SaveMarks{"marks"});
  }
  ImGui::PopStyleVar();
}

void marks_section_body(const workbench::window::ViewArea& s, ui::MarksMemory& memory, wm::Commands& out) {
  if (!s.view) return;
  kit::Section("Marks").subtitle(wm::header_summary(workbench::window::view_style(*s.view).style.marks.size())).show([&] {
    marks_body(s, memory, out);
  });
}

// Lists the marks from the style result's legend, not from the style, and leaves out those not
// visible.
void legend_mark_rows(const workbench::window::ViewArea& s, wm::Commands& out) {
  const auto entries = legend_entries(s);
  // Checked ahead of the loop so that the heading does not stand over an empty list.
  const bool any = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.visible; });
  if (any) {
    caption("Marks");
    for (const auto& e : entries) {
      if (!e.visible) continue;
      ImGui::PushID(e.name.data(), e.name.data() + e.name.size());
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      // Centres the 12 px swatch in the 22 px row, with 5 px above and below.
      ImGui::SetCursorScreenPos({at.x + 1.0f, at.y + 5.0f});
      std::optional<render::style::Rgb> color;
      if (e.color) color = render::style::Rgb{(*e.color)[0], (*e.color)[1], (*e.color)[2]};
      const wm::Choice picked = color_swatch("legend-mark-pick:" + e.name, color, "Keep the mapped colour", 12.0f);
      if (auto c = wm::choice_command(e.name, picked)) out.push_back(std::move(*c));
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const std::string drawn = workbench::jobs::count_text(e.drawn);
      // Measured first because the name gets what the count leaves. In a row of 200 with a count
      // 20 px wide, the count starts at 176 and the name has 147 px from 21, ending by 168.
      const ImVec2 ds = text_size(11.0f, drawn);
      // The name stops short of the count at the row's right end.
      const std::string name =
          kit::fit_line(kit::Family::Proportional, 12, e.name, std::max(w - 4.0f - ds.x - 8.0f - 21.0f, 20.0f)).text;
      text_at(dl, {at.x + 21.0f, at.y + 11.0f - text_size(12.0f, name).y / 2}, 12.0f, pm(kText), name);
      text_at(dl, {at.x + w - 4.0f - ds.x, at.y + 11.0f - ds.y / 2}, 11.0f, pm(kCaption), drawn);
      // The swatch has moved the cursor, so it goes back to the row's start. The spacer then
      // covers the full row, which gives the tooltip its hover area and puts the next row at a
      // fixed distance.
      ImGui::SetCursorScreenPos(at);
      ImGui::Dummy({w, 22.0f});
      note_item("legend mark " + e.name);
      if (ImGui::IsItemHovered()) kit::tooltip(e.name + ": " + drawn + " nodes");
      ImGui::PopID();
    }
  }
}

// With a node, the entries create a mark of it or toggle it in a mark; without one, they work on
// the current target, and a mark's entry only adds.
void mark_menu(const workbench::window::ViewArea& s, std::optional<std::uint32_t> node, wm::Commands& out) {
  if (!s.view) return;
  std::optional<std::string> id;
  if (node) id = store::ids::node_id_text(*workbench::window::view_dataset(*s.view).dataset, *node);
  // Shared by the submenu and the popup below, so both offer the same entries.
  const auto content = [&] {
    const auto& marks = workbench::window::view_style(*s.view).style.marks;
    if (kit::stock_menu_item("New mark")) out.push_back(id ? wm::new_mark_of_node(marks, *id) : wm::new_mark(marks));
    note_item("menu New mark");
    for (const auto& m : marks) {
      const std::string label = wm::menu_entry_label(m, id);
      if (kit::stock_menu_item(label)) out.push_back(id ? wm::toggle_node(m, *id) : wm::add_target(m.name));
      note_item("menu " + label);
    }
  };
  // The node's menu and the node set's may share a pane: each has a menu of its own, or
  // the one opened would list both contents.
  const std::string_view key = id ? std::string_view(*id) : "node set";
  ImGui::PushID(key.data(), key.data() + key.size());
  // Inside a menu it is a submenu; elsewhere a button whose menu opens below it.
  if (ImGui::GetCurrentWindow()->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu)) {
    // The end call sits inside the condition because a menu may only be ended when it was opened.
    if (kit::stock_menu("Mark…")) {
      content();
      kit::stock_end_menu();
    }
  } else {
    if (kit::stock_button("Mark…")) ImGui::OpenPopup("mark-menu");
    // Has to stand between the button and the popup: it reads the button's rectangle and applies
    // to the next window begun. The position is set only as the popup appears.
    ImGui::SetNextWindowPos({ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y}, ImGuiCond_Appearing);
    if (kit::stock_menu_popup("mark-menu")) {
      content();
      kit::stock_end_menu();
    }
  }
  ImGui::PopID();
}

// Membership is read from the style, so hidden marks are listed too, while the deciding mark is
// looked up in the style result.
void node_marks(const workbench::window::ViewArea& s, std::uint32_t node) {
  if (!s.view) return;
  const std::string id = store::ids::node_id_text(*workbench::window::view_dataset(*s.view).dataset, node);
  const workbench::window::ViewStyle& v = workbench::window::view_style(*s.view);
  std::optional<std::string> decider;
  if (const auto& sc = v.style_result; sc && sc->mark_bytes && node < sc->mark_bytes->size()) {
    // The byte is a slot counted from 1, with 0 for no mark: 3 means `marks[2]`. The bounds tests
    // leave `decider` empty for a node or slot the result does not cover.
    const std::uint8_t slot = (*sc->mark_bytes)[node];
    if (slot > 0 && slot - 1u < sc->marks.size()) decider = sc->marks[slot - 1u].name;
  }
  std::optional<std::string> mapping;
  if (!v.style.color.source.is_none()) mapping = v.style.color.source.to_text();
  for (const auto& m : v.style.marks) {
    if (!wm::has_member(m, id)) continue;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    paint_swatch(ImGui::GetWindowDrawList(), {at.x, at.y + 2, at.x + 12, at.y + 14}, m.color, false);
    ImGui::Dummy({12.0f, 16.0f});
    ImGui::SameLine();
    kit::plain(fmt::format("Mark “{}”{}", m.name, m.visible ? "" : " (hidden)"));
    // An empty `decider` compares unequal to every name, so without a result no mark is reported
    // as deciding.
    if (auto note = wm::node_mark_note(m, decider == m.name, mapping)) {
      ImGui::SameLine();
      caption(*note);
    }
  }
}

}  // namespace zorva::app::views
