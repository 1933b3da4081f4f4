/*
 * Draws the Render tab anew each frame over one shared RenderTab. Workspace first takes arrived
 * frames, reloads if needed and looks at the render job, then lays out the panes; each pane reads
 * that state, draws its widgets and turns clicks into calls of the render_tab functions. The
 * composition is optional and can change while a frame is drawn, so panes test for it before they
 * use it. Where the desktop has no file chooser, pick_path leaves a prompt in the tab's memory,
 * and the workspace shows it after the panes and starts the render with the typed path.
 */
#include "render/render_tab.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/options.h"
#include "kit/theme.h"
#include "panels/render_sections.h"
#include "platform/dialogs.h"
#include "shell/compositions.h"
#include "ui/chrome.h"
#include "ui/area_memory.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/render_tab/pane.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/window/render_area.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::render {

namespace {

namespace rt = workbench::render_tab;
namespace cp = compose;
namespace ws = workbench::state;
using workbench::state::WindowState;

void caption(const std::string& text) { kit::caption(text); }
// Small texts: secondary values grey, warnings orange.
void small_text(kit::Rgba color, const std::string& text) {
  kit::label(kit::StyledText{text, kit::Family::Proportional, 11, color});
}
bool button(const std::string& label, bool enabled = true, std::string_view hover = {},
            kit::ButtonKind kind = kit::ButtonKind::Secondary, std::optional<kit::IconKind> icon = std::nullopt) {
  // The hover text is attached after EndDisabled, outside the greyed block, and the result is
  // tested against enabled once more, so a disabled button cannot report a click.
  if (!enabled) ImGui::BeginDisabled();
  const kit::Response r = kit::button(kit::Button{label, kit::ButtonSize::Compact, false, kind, icon});
  if (!enabled) ImGui::EndDisabled();
  r.hover_text(hover);
  return r.clicked && enabled;
}

// Draws `controls` on the current row so that they end at the screen x `right`, laid out
// with the width they took in the last frame.
void right_aligned(const char* id, float right, const std::function<void()>& controls) {
  // Storage and key are taken before the controls run, so the width is read and written under the
  // same key in the same window. The first frame finds 0 and starts the controls at `right`; the
  // next one has the measured width and places them properly.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // With `right` at 800 and a remembered width of 220 the controls start at 580. The max keeps
  // them from sliding back over what already stands on the row when the pane is narrow.
  ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, right - memory->GetFloat(key, 0.0f)), at.y));
  ImGui::BeginGroup();
  controls();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the full width of the controls,
  // including any that appeared or vanished in this frame.
  memory->SetFloat(key, ImGui::GetItemRectSize().x);
}

// ---- the composition header: chooser, actions, delete question, rename ----------------------

void composition_header(WindowState& state) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  ImGui::PushID("render-composition");
  // Both are filled while the widgets are drawn and acted on only after PopID, so the names and
  // the current composition stay unchanged while the drop-down is reading them.
  std::optional<std::string> action, requested;
  if (tab.rename_text) {
    bool commit = false, cancel = false;
    ui::rename_row(*tab.rename_text, commit, cancel);
    // Cancel is tested first and wins if both flags are set in one frame. Dropping rename_text is
    // what brings the chooser back.
    if (cancel) tab.rename_text.reset();
    else if (commit) rt::commit_rename(state);
  } else {
    const std::string current = tab.composition ? tab.composition->name : std::string();
    kit::drop_down("render-composition", current, -1.0f,
                   [&] { ui::composition_options(tab.names, current, requested); });
    ui::composition_actions(action);
    ui::delete_confirm_row(current, action, tab.delete_confirm);
  }
  ImGui::PopID();
  if (requested) rt::select_composition(state, *requested);
  if (!action) return;
  // "delete" only opens the question in the row; the composition goes when a later frame delivers
  // "delete-yes".
  if (*action == "new") rt::new_composition(state);
  else if (*action == "dup") rt::duplicate_composition(state);
  else if (*action == "rename") rt::open_rename(state);
  else if (*action == "delete") tab.delete_confirm = true;
  else if (*action == "delete-yes") rt::delete_composition(state);
}

// ---- the Scene page and its requests ------------------------------------------------------

void scene_page(WindowState& state) {
  const workbench::window::ViewArea& v = ws::view_area(state);
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  // "Replace" answers a question that was open when the page was drawn.
  const bool confirming = tab.replace_confirm;
  // The page only marks what was asked for; the work is done below, once its sections are drawn.
  panels::SourceRequests asked;
  panels::scene_sections(v.view ? workbench::window::view_dataset(*v.view).dataset->manifest.name : std::string(), tab,
                         [&] { composition_header(state); }, asked);
  // Tested after drawing, because the header handed to the page can select, create or delete a
  // composition. Without a view or a composition the requests are dropped.
  if (!v.view || !tab.composition) return;
  if (asked.undo) rt::undo_replace(tab);
  if (asked.copy_view) rt::replace_with_view(state, confirming);
  if (asked.record_inputs) rt::use_current_data(state);
  if (asked.fit) rt::fit_graph(tab);
}

// ---- controls pane ------------------------------------------------------------------------

void controls_pane(WindowState& state) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  static constexpr kit::Tab kTabs[] = {{std::nullopt, "Scene", 0, kit::IconKind::Graph},
                                       {std::nullopt, "Look", 1, kit::IconKind::Palette},
                                       {std::nullopt, "Output", 2, kit::IconKind::FrameCorners}};
  // The number serves both as index into kTabs and as ControlsTab value, so the order of kTabs,
  // the numbers in its entries and the enum have to agree.
  std::uint8_t selected = static_cast<std::uint8_t>(tab.controls_tab);
  kit::tab_bar(selected, kTabs);
  tab.controls_tab = static_cast<rt::ControlsTab>(selected);
  std::optional<std::string> subtitle;
  if (tab.composition) {
    const cp::Composition& c = *tab.composition;
    subtitle = tab.controls_tab == rt::ControlsTab::Scene  ? c.name
               : tab.controls_tab == rt::ControlsTab::Look ? panels::preset_label(c.look.preset)
                                                           : fmt::format("{}×{}", c.output.width, c.output.height);
  }
  kit::tab_header(kTabs[selected].label, subtitle, 32);
  // The tab's number is part of the child's id, so each page keeps its own scroll position when
  // the user switches between them.
  ImGui::BeginChild(fmt::format("render-tab-{}", selected).c_str());
  switch (tab.controls_tab) {
    case rt::ControlsTab::Scene: scene_page(state); break;
    case rt::ControlsTab::Look: panels::look_sections(tab); break;
    case rt::ControlsTab::Output:
      if (tab.composition) panels::output_sections(*tab.composition, !tab.timeline.empty());
      break;
  }
  // Leaves 12 points free below the last section when the page is scrolled to its end.
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::EndChild();
}

// ---- render controls ------------------------------------------------------------------------

// Laid out from the right: the first control stands at the row's end.
void output_panel(WindowState& state, const RenderHost& host) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  // While a job exists the row offers only its progress and Cancel, so a second render cannot be
  // started from here.
  if (tab.render_job) {
    caption(rt::progress_caption(tab));
    ImGui::SameLine();
    kit::progress_bar(rt::progress_share(tab), 140);
    ImGui::SameLine();
    if (button("Cancel")) rt::cancel_render(tab);
    return;
  }
  if (!tab.composition) return;
  if (tab.last_output) {
    // The host's functions may be empty, and calling an empty std::function throws, hence the test
    // after the click.
    if (button("Open", true, {}, kit::ButtonKind::Quiet) && host.open) host.open(*tab.last_output);
    ImGui::SameLine();
    if (button("Reveal", true, {}, kit::ButtonKind::Quiet) && host.reveal) host.reveal(*tab.last_output);
    ImGui::SameLine();
  }
  const rt::RenderButton b = rt::render_button(*tab.composition);
  if (button(b.label, b.enabled, b.hover, kit::ButtonKind::Primary)) {
    rt::start_render(state, host.pick ? host.pick : [](const rt::PickRequest&) -> std::optional<std::filesystem::path> {
      return std::nullopt;
    });
  }
}

void mode_switch(rt::RenderTab& tab) {
  if (!tab.composition) return;
  static constexpr kit::PlainOption<cp::Mode> kModes[] = {{cp::Mode::Image, "Image"}, {cp::Mode::Video, "Video"}};
  // The switch edits a copy. The composition's mode changes through set_mode alone, and only in
  // the frame in which the user picks another one.
  cp::Mode mode = tab.composition->mode;
  if (kit::segmented_plain(mode, kModes).changed) rt::set_mode(tab, mode);
}

// ---- preview pane -------------------------------------------------------------------------

void preview_pane(WindowState& state, const RenderHost& host) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  if (!tab.composition) {
    const char* text = "Compute a layout to compose a render.";
    const ImVec2 size = ImGui::GetContentRegionAvail(), t = ImGui::CalcTextSize(text);
    // Half of the space left over goes before the text: 600 points of width and a text of 240 give
    // a start at 180.
    ImGui::SetCursorPos(ImVec2((size.x - t.x) / 2, (size.y - t.y) / 2));
    caption(text);
    return;
  }
  // Name, the mode switch in its 130 × 24 box, and the render controls at the row's right end.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  kit::label(kit::sized_text(tab.composition->name, 13));
  ImGui::SameLine(0.0f, 10.0f);
  const ImGuiWindowFlags box = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                               ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginChild("render-mode", ImVec2(130, 24), false, box)) mode_switch(tab);
  // EndChild has to follow every BeginChild, even one that returned false, so it stands outside
  // the condition here and in the workspace.
  ImGui::EndChild();
  right_aligned("render-output", right, [&] { output_panel(state, host); });

  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Keeps 8 points free above the picture and 26 below it for the status row. With 400 points
  // available the area is 366 high and ends 374 below the top. The max holds the height at 1 or
  // more in a very low pane.
  const rt::Rect area{top.x, top.y + 8, top.x + avail.x, top.y + 8 + std::max(avail.y - 8 - 26, 1.0f)};
  const rt::Rect frame = rt::frame_rect(area, tab.composition->output);
  kit::current().note("render-frame", frame);
  const ImGuiIO& io = ImGui::GetIO();
  // Framebuffer pixels per point, needed because the layout is in points and the preview is
  // rendered in pixels. A scale that is not above zero counts as 1.
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  rt::pane_frame(state, rt::frame_pixels(frame, ppp), rt::Clock::now(), ImGui::IsAnyMouseDown());
  // Tested a second time because pane_frame receives the whole window state, and everything below
  // dereferences the composition.
  if (!tab.composition) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = kit::top_left(frame), b = kit::bottom_right(frame);
  const auto& bg = tab.composition->look.background;
  // The background is painted first, so the frame has its colour before any picture exists and
  // wherever a reprojected picture does not cover it.
  dl->AddRectFilled(a, b, kit::straight(kit::from_unit(bg[0], bg[1], bg[2])));
  const auto camera = rt::current_camera(tab);
  if (const auto shown = rt::shown_frame(tab); shown && camera && host.texture) {
    if (ImTextureID id = host.texture(*shown)) {
      // The shown picture may have been made with an earlier camera. It is placed where the
      // current camera would put it, which gives an immediate answer to a drag while a new preview
      // is on its way. Its rectangle can reach beyond the frame, hence the clip.
      const rt::Rect r = rt::reproject(*shown, *camera, frame, rt::aspect(tab.composition->output));
      dl->PushClipRect(a, b, true);
      dl->AddImage(id, kit::top_left(r), kit::bottom_right(r));
      dl->PopClipRect();
    }
  }
  dl->AddRect(a, b, IM_COL32(22, 22, 22, 22));
  ImGui::SetCursorScreenPos(a);
  // Covers the picture with an item that takes the mouse, so the queries below refer to it. ImGui
  // does not accept an invisible button of size zero, hence the minimum of 1.
  ImGui::InvisibleButton("render-frame", ImVec2(std::max(frame.width(), 1.0f), std::max(frame.height(), 1.0f)));
  if (camera) {
    std::array<float, 2> drag{0, 0};
    // The item stays active until the button is released, so a drag that began on the picture goes
    // on outside it. The threshold of 0 makes the first movement count; MouseDelta is the movement
    // of this frame alone.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) drag = {io.MouseDelta.x, io.MouseDelta.y};
    double factor = 1.0;
    std::optional<std::array<float, 2>> pointer;
    if (ImGui::IsItemHovered()) {
      // The exponent is 0.3 per wheel step, so one step up multiplies by about 1.35 and one step
      // down by about 0.74. Being exponential, equal steps up and down cancel out.
      factor = std::exp(0.0025 * 120.0 * io.MouseWheel);
      // Relative to the frame's top left corner, and set only under the pointer, so navigate can
      // tell a zoom at a point from none.
      pointer = std::array<float, 2>{io.MousePos.x - frame.min_x, io.MousePos.y - frame.min_y};
    }
    const rt::Camera moved = rt::navigate(*camera, drag, factor, pointer, frame);
    // Compared first so that frames without input leave the tab's camera alone.
    if (moved != *camera) rt::set_camera(tab, moved);
  }

  // Status row.
  ImGui::SetCursorScreenPos(ImVec2(frame.min_x, frame.max_y + 4));
  const rt::StatusTexts status = rt::status_texts(tab);
  if (tab.prepare_pending || tab.preview_pending) {
    kit::spinner(10);
    ImGui::SameLine();
  }
  caption(status.caption);
  if (!status.out_of_date.empty()) {
    ImGui::SameLine();
    small_text(kit::ink::caption, status.out_of_date);
  }
  if (!status.camera_differs.empty()) {
    ImGui::SameLine();
    small_text(theme::visuals().warning, status.camera_differs);
  }
  right_aligned("render-check", frame.max_x, [&] {
    if (tab.check_pending) {
      kit::spinner(10);
      ImGui::SameLine();
    }
    // Disabled while a check is pending, so the button cannot ask for another before the first has
    // ended.
    if (button(tab.check_pending ? "Checking…" : "Check frame", !tab.check_pending,
               "Render this moment at the output's size and quality")) {
      rt::request_check(state);
    }
  });
}

// ---- animation pane -----------------------------------------------------------------------

void animation_pane(WindowState& state) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  if (!tab.composition) return;
  cp::Composition& c = *tab.composition;
  if (button(tab.playing ? "Pause" : "Play", true, {}, kit::ButtonKind::Secondary, kit::IconKind::Play))
    rt::toggle_playback(tab, rt::Clock::now());
  ImGui::SameLine();
  small_text(kit::ink::dim, fmt::format("{} / {}", rt::time_text(c.time), rt::time_text(c.animation.duration)));
  ImGui::SameLine();
  caption("Animation time");
  ImGui::SameLine();
  if (button("Capture camera", true, "Write the preview's camera as a keyframe at the playhead (replacing one there)")) {
    rt::capture_keyframe(state);
  }
  ImGui::SameLine();
  // The drag field works on a float copy of the double. It is written back only on a change, so
  // mere drawing does not round the stored duration.
  float length = static_cast<float>(c.animation.duration);
  ImGui::SetNextItemWidth(80);
  constexpr float kShortest = 0.5f, kLongest = 3600.0f;
  // AlwaysClamp applies the limits of 0.5 and 3600 seconds to typed values as well as to dragged
  // ones.
  if (kit::stock_drag(kit::unlabelled("length"), ImGuiDataType_Float, &length, 0.1f, &kShortest, &kLongest, "%.1f s",
                      ImGuiSliderFlags_AlwaysClamp)) {
    c.animation.duration = length;
  }
  if (ImGui::IsItemHovered()) kit::tooltip("Film length");
  ImGui::SameLine();
  caption("Length");

  // The keyframe strip.
  const std::vector<double> keys = cp::timeline::keyframe_times(tab.timeline);
  const std::vector<double> cameras = rt::camera_times(tab);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::InvisibleButton("render-strip", ImVec2(width, 26));
  // The floor of 0.1 keeps the division in x_of defined for a film of no length.
  const double D = c.animation.duration > 0.1 ? c.animation.duration : 0.1;
  // On a strip 500 wide a film of 10 seconds puts time 2.5 at 125 from the left. Times outside the
  // film are held at the ends instead of being drawn beyond the strip.
  const auto x_of = [&](double t) { return p.x + static_cast<float>(std::clamp(t / D, 0.0, 1.0)) * width; };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float mid = p.y + 13 + 4;
  dl->AddLine(ImVec2(p.x, mid), ImVec2(p.x + width, mid), IM_COL32(31, 31, 31, 31), 2);
  for (const double t : keys) {
    // A key time that matches a camera time is drawn larger and brighter. The times are doubles,
    // so they count as equal within a millionth of a second.
    const bool camera = std::any_of(cameras.begin(), cameras.end(), [&](double k) { return std::abs(k - t) < 1e-6; });
    const float h = camera ? 4.0f : 3.0f, x = x_of(t), y = mid - 6;
    dl->AddQuadFilled(ImVec2(x, y - h), ImVec2(x + h, y), ImVec2(x, y + h), ImVec2(x - h, y),
                      camera ? IM_COL32(237, 237, 237, 255) : IM_COL32(127, 127, 127, 255));
  }
  dl->AddLine(ImVec2(x_of(c.time), p.y), ImVec2(x_of(c.time), p.y + 26), IM_COL32(237, 237, 237, 255), 1.5f);
  // Draw list calls add no items, so the last item is still the strip's invisible button.
  if (ImGui::IsItemActive()) {
    c.time = rt::scrub_time(keys, ImGui::GetIO().MousePos.x, p.x, width, c.animation.duration);
    // Scrubbing ends playback, so the playhead stays where the pointer put it.
    tab.playing.reset();
  }

  // Script status, editor and apply row.
  if (button("Zorva Script", true, {}, kit::ButtonKind::Quiet,
             tab.editor_open ? kit::IconKind::ChevronDown : kit::IconKind::ChevronRight))
    tab.editor_open = !tab.editor_open;
  ImGui::SameLine();
  // An error takes precedence over the hint about unapplied edits, which needs only a difference
  // between the field's text and the composition's script.
  if (tab.script_error) {
    // A refusal of the keys' memory belongs to no line.
    const std::string said = tab.script_error->admission ? tab.script_error->message : tab.script_error->text();
    small_text(theme::visuals().warning, fmt::format("{} — the last valid animation is in use", said));
  } else if (tab.script_text != c.animation.script) {
    caption("Edited — Apply to use it");
  } else {
    // Ends the row that SameLine kept open; otherwise the next widget would stand beside the
    // script button.
    ImGui::NewLine();
  }
  if (!tab.editor_open) return;
  // Read before the field is drawn, so the example text below depends on what the field held at
  // the start of this frame.
  const bool empty = tab.script_text.empty();
  ImFont* mono = kit::current().fonts.get(kit::Family::Mono, 12);
  if (mono) ImGui::PushFont(mono);
  // In a multi-line field Enter breaks the line and Ctrl+Enter ends the edit, which is the
  // apply shortcut; the field takes the keyboard back in the next frame.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID refocus = ImGui::GetID("render-script-refocus");
  // SetKeyboardFocusHere applies to the next widget, so it has to come directly before the text
  // field. The flag is cleared at once, or the field would seize the keyboard in every frame.
  if (memory->GetBool(refocus)) {
    ImGui::SetKeyboardFocusHere();
    memory->SetBool(refocus, false);
  }
  const bool shortcut = kit::text_area(tab.script_text, "script", ImVec2(-1, ImGui::GetTextLineHeight() * 7 + 8),
                                       ImGuiInputTextFlags_EnterReturnsTrue);
  if (shortcut) memory->SetBool(refocus, true);
  kit::current().note("render-script", kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  // The example is only painted over the empty, inactive field and never enters script_text, so it
  // cannot be applied by accident.
  if (empty && !ImGui::IsItemActive()) {
    const ImVec2 r = ImGui::GetItemRectMin();
    kit::paint_text(kit::painter(), kit::Family::Mono, 11.5f, ImVec2(r.x + 4, r.y + 3), {127, 127, 127, 255},
                    "at 0s look 0 0 1\nat 6s look 35 -12 1.4\nat 4s node-glow 1.2");
  }
  if (mono) ImGui::PopFont();
  // The button stands to the left of the `||`, so it is drawn in the frame of the shortcut too.
  if (button("Apply", true, {}, kit::ButtonKind::Primary) || shortcut) rt::script_edited(state);
  ImGui::SameLine();
  if (button("Revert", true, {}, kit::ButtonKind::Quiet)) {
    // Goes back to the script the composition holds and clears the error, which belonged to the
    // discarded text.
    tab.script_text = c.animation.script;
    tab.script_error.reset();
  }
  ImGui::SameLine();
  caption("at <time> look <x> <y> <zoom> · at <time> <parameter> <value> · ease linear|in|out|in-out");
}

}  // namespace

namespace {

void draw_path_prompt(WindowState& state, ui::RenderTabMemory& p) {
  if (!p.prompt) return;
  const char* id = "render-path";
  // The stored prompt decides whether the popup is open: as long as it is set, a popup that is not
  // open is opened again.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // EndPopup may be called only when this returned true, so the early return skips it.
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) return;
  // Refers into p.prompt, so it must not be read after either reset below.
  const rt::PickRequest& r = *p.prompt;
  kit::label(kit::sized_text(r.title.empty() ? (r.folder ? "Choose a folder" : "Save as") : r.title, 13));
  kit::text_input(p.prompt_text, r.folder ? "Folder" : "File", 420);
  const std::filesystem::path typed(p.prompt_text);
  // A relative path such as "out/film.mp4" leaves the button disabled, since it would depend on
  // the directory the process runs in.
  const bool usable = !p.prompt_text.empty() && typed.is_absolute();
  if (button(r.folder ? "Choose" : "Save", usable, "An absolute path", kit::ButtonKind::Primary)) {
    p.prompt.reset();
    ImGui::CloseCurrentPopup();
    // Starts the render anew with a picker that answers at once. It holds its own copy of the
    // path, and the prompt is already cleared, so a further request can set a new one.
    rt::start_render(state, [typed](const rt::PickRequest&) { return std::optional<std::filesystem::path>(typed); });
  }
  ImGui::SameLine();
  if (button("Cancel")) {
    p.prompt.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

std::optional<std::filesystem::path> pick_path(ui::RenderTabMemory& p, const rt::PickRequest& request) {
  platform::PickResult got = platform::pick(request);
  // Nothing waits here for the typed answer. The request is stored, and draw_path_prompt later
  // starts the render itself.
  if (got.no_chooser) {
    p.prompt = request;
    const char* home = std::getenv("HOME");
    // The request's own start folder comes first, then HOME, then the root. With HOME at
    // "/home/me" and a suggestion of "film.mp4" the field opens with "/home/me/film.mp4".
    std::filesystem::path start = request.start.value_or(std::filesystem::path(home ? home : "/"));
    p.prompt_text = (start / request.suggested).string();
  }
  return got.path;
}

ImTextureID preview_texture(ui::RenderTabMemory& memory, const workbench::jobs::PreviewFrame& frame) {
  // Request numbers come from one counter, so a frame's number names it.
  const std::string key = fmt::format("{}:{}:{}x{}", frame.epoch, frame.number, frame.width, frame.height);
  return memory.shown.get(key, frame.width, frame.height, frame.rgba);
}

bool workspace(WindowState& state, const RenderHost& host, const ImVec2& pos, const ImVec2& size) {
  rt::RenderTab& tab = ws::render_area(state).render_tab;
  // These three come before any drawing, so the panes show the newest frames and job state.
  rt::take_frames(tab);
  rt::reload_if_needed(state);
  rt::watch_render_job(tab);

  // Panes are children of the window that hosts the tab, so they are drawn over it and
  // take its pointer input.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysUseWindowPadding;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  // The controls pane's width is the user's, kept in the window's memory.
  static constexpr ui::PanelSize kControls{300.0f, 260.0f, 480.0f};
  // State storage belongs to the current window, here the host. The grip below writes through this
  // pointer from inside its own child window, where a fresh GetStateStorage would return another
  // store.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID width_key = ImGui::GetID("render-controls-width");
  const float controls_width = ui::resized(kControls, memory->GetFloat(width_key, kControls.initial), 0.0f);
  // Settled once for the whole layout. If the mode switch is used while the preview is drawn, the
  // panes keep this frame's arrangement and change in the next.
  const bool film = tab.composition && tab.composition->mode == cp::Mode::Video;
  // An animation pane with its editor open gets 260 points, a closed one 96, and an image none,
  // which leaves the preview the full height.
  const float bottom = film ? std::max(tab.editor_open ? 260.0f : 96.0f, 20.0f) : 0.0f;
  // The side pane and a film's animation pane are cards: glass, outline and shadow.
  ui::paint_chrome(ui::Chrome::Card, kit::Rect{pos.x, pos.y, pos.x + controls_width, pos.y + size.y});
  if (film)
    ui::paint_chrome(ui::Chrome::Card,
                     kit::Rect{pos.x + controls_width, pos.y + size.y - bottom, pos.x + size.x, pos.y + size.y});
  ImGui::SetCursorScreenPos(pos);
  if (ImGui::BeginChild("render-controls", ImVec2(controls_width, size.y), false, flags)) controls_pane(state);
  ImGui::EndChild();

  ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width, pos.y));
  // Gives the preview wider padding than the other panes; it is popped before the animation pane
  // begins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 10));
  if (ImGui::BeginChild("render-preview", ImVec2(size.x - controls_width, size.y - bottom), false, flags))
    preview_pane(state, host);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  if (film) {
    ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width, pos.y + size.y - bottom));
    if (ImGui::BeginChild("render-animation", ImVec2(size.x - controls_width, bottom), false, flags))
      animation_pane(state);
    ImGui::EndChild();
  }
  // The grip on the controls pane's edge, after the panes so that it lies over them.
  ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width - 3, pos.y));
  // Six points wide and centred on the edge: a controls width of 300 puts it from 297 to 303.
  if (ImGui::BeginChild("render-controls-edge", ImVec2(6, size.y), false,
                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width - 3, pos.y));
    ImGui::InvisibleButton("render-controls-edge", ImVec2(6, size.y));
    kit::current().note("render-controls-edge", kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // Tests for active, not hovered, so the resize goes on when a quick drag leaves the narrow
    // grip.
    if (ImGui::IsItemActive())
      memory->SetFloat(width_key, ui::resized(kControls, controls_width, ImGui::GetIO().MouseDelta.x));
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // Runs after the panes, so a prompt that pick_path stored during this frame's click appears in
  // the same frame.
  if (host.memory) draw_path_prompt(state, *host.memory);
  // Each of these changes the picture without input, so the caller has to keep drawing while one
  // of them is set.
  return tab.playing.has_value() || tab.prepare_pending.has_value() || tab.preview_pending.has_value() ||
         tab.check_pending.has_value() || tab.render_job.has_value();
}

}  // namespace zorva::app::render
