#include "render/render_tab.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "zorva/compose/look.h"
#include "zorva/workbench/render/pane.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::render {

namespace {

namespace rt = workbench::render_tab;
namespace cp = compose;
using workbench::state::WindowState;

const ImVec4 kCaption{127 / 255.0f, 127 / 255.0f, 127 / 255.0f, 1.0f};
const ImVec4 kSecondary{158 / 255.0f, 158 / 255.0f, 158 / 255.0f, 1.0f};
const ImVec4 kWarning{240 / 255.0f, 154 / 255.0f, 64 / 255.0f, 1.0f};

void caption(const std::string& text) { ImGui::TextColored(kCaption, "%s", text.c_str()); }
void colored(const ImVec4& color, const std::string& text) { ImGui::TextColored(color, "%s", text.c_str()); }
bool button(const char* label, bool enabled = true, const char* hover = nullptr) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::SmallButton(label);
  if (!enabled) ImGui::EndDisabled();
  if (hover && *hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
  return clicked && enabled;
}
bool section(const char* title) { return ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen); }

// ---- header: selector, actions, rename, delete --------------------------------------------

void composition_header(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  ImGui::PushID("render-composition");
  enum class Action { None, New, Duplicate, Rename, Delete, Select } action = Action::None;
  std::string picked;
  if (tab.rename_text) {
    ImGui::SetNextItemWidth(-40);
    const bool enter = ImGui::InputText("##name", &*tab.rename_text, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      tab.rename_text.reset();
    } else {
      ImGui::SameLine();
      if (ImGui::SmallButton("OK") || enter) rt::commit_rename(state);
    }
  } else {
    const std::string current = tab.composition ? tab.composition->name : std::string();
    ImGui::SetNextItemWidth(-40);
    if (ImGui::BeginCombo("##selector", current.c_str())) {
      for (const std::string& name : tab.names) {
        if (ImGui::Selectable(name.c_str(), name == current)) {
          action = Action::Select;
          picked = name;
        }
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("…")) ImGui::OpenPopup("render-actions");
    if (ImGui::BeginPopup("render-actions")) {
      const auto item = [&](const char* label, const char* hover, Action a) {
        if (ImGui::Selectable(label)) action = a;
        if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
      };
      item("New", "A new composition from the workbench view", Action::New);
      item("Duplicate", "A copy of this composition", Action::Duplicate);
      item("Rename", nullptr, Action::Rename);
      item("Delete", nullptr, Action::Delete);
      ImGui::EndPopup();
    }
  }
  if (tab.delete_confirm && tab.composition) {
    ImGui::TextUnformatted(fmt::format("Delete “{}”?", tab.composition->name).c_str());
    if (ImGui::SmallButton("Delete")) {
      rt::delete_composition(state);
    } else {
      ImGui::SameLine();
      if (ImGui::SmallButton("Keep")) tab.delete_confirm = false;
    }
  }
  ImGui::PopID();
  switch (action) {
    case Action::New: rt::new_composition(state); break;
    case Action::Duplicate: rt::duplicate_composition(state); break;
    case Action::Rename: rt::open_rename(state); break;
    case Action::Delete: tab.delete_confirm = true; break;
    case Action::Select: rt::select_composition(state, picked); break;
    case Action::None: break;
  }
}

// ---- Scene tab ----------------------------------------------------------------------------

void scene_tab(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  if (section("Composition")) composition_header(state);
  if (!state.view || !tab.composition) return;
  bool use_current = false, replace = false, undo = false, fit = false;
  const bool confirming = tab.replace_confirm;
  if (section("Source")) {
    const cp::Composition& c = *tab.composition;
    caption(fmt::format("Layout {}", c.layout));
    if (tab.prepare_pending) {
      caption("Preparing the scene…");
    } else if (tab.prepare_failed && tab.prepare_failed->key == rt::scene_key(c)) {
      colored(kWarning, tab.prepare_failed->text);
      use_current = button("Use current data");
    }
    if (confirming) {
      ImGui::TextWrapped("The workbench view has another layout, scope or style. Replace the source?");
      replace = button("Replace");
      ImGui::SameLine();
      if (button("Keep")) tab.replace_confirm = false;
    } else {
      replace = button("Use current workbench view");
    }
    if (tab.source_undo) {
      ImGui::SameLine();
      undo = button("Undo");
    }
  }
  const auto fit_zoom = rt::fit_zoom(tab);
  if (section("Camera")) {
    const auto camera = tab.preview_camera ? *tab.preview_camera : tab.composition->camera;
    caption(fmt::format("Centre {:.2f}, {:.2f}", camera.center[0], camera.center[1]));
    if (fit_zoom) caption(fmt::format("Zoom {:.2f}× the fit", camera.zoom / *fit_zoom));
    fit = button("Fit graph");
  }
  if (section("Included")) {
    if (const auto scene = rt::ready_scene(tab)) {
      caption(fmt::format("{} nodes, {} edges", workbench::jobs::count_text(scene->nodes.size()),
                          workbench::jobs::count_text(scene->edges.size())));
      for (const std::string& note : scene->notes) caption(note);
    }
  }
  if (undo) rt::undo_replace(tab);
  if (replace) rt::replace_with_view(state, confirming);
  if (use_current) rt::use_current_data(state);
  if (fit) rt::fit_graph(tab);
}

// ---- Look tab -----------------------------------------------------------------------------

struct SliderSpec {
  const char* label;
  cp::AnimatedProperty property;
  float low, high;
  int decimals;
};

void look_slider(cp::Look& look, const SliderSpec& s, const std::optional<float>& animated) {
  float value = cp::look::get_animated(s.property, look);
  const char* format = s.decimals == 0 ? "%.0f" : s.decimals == 1 ? "%.1f" : "%.2f";
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::SetNextItemWidth(-80);
  if (ImGui::SliderFloat(s.label, &value, s.low, s.high, format)) cp::look::set_animated(s.property, look, value);
  if (animated) {
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("Animated: %.2f at this moment. The slider sets the base value, used where the animation does "
                        "not set one.",
                        static_cast<double>(*animated));
    }
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(row.x - 4, row.y + ImGui::GetFrameHeight() / 2), 2.5f,
                                                IM_COL32(237, 237, 237, 255));
  }
}

void look_tab(rt::RenderTab& tab) {
  if (!tab.composition) return;
  cp::Look& look = tab.composition->look;
  const auto animated = rt::animated_values(tab);
  const auto value_of = [&](cp::AnimatedProperty p) -> std::optional<float> {
    for (const auto& [q, v] : animated)
      if (q == p) return v;
    return std::nullopt;
  };
  using P = cp::AnimatedProperty;
  const auto rows = [&](std::initializer_list<SliderSpec> specs) {
    for (const auto& s : specs) look_slider(look, s, value_of(s.property));
  };
  if (section("Preset")) {
    for (const cp::LookPreset p : {cp::LookPreset::Ink, cp::LookPreset::SoftGlow, cp::LookPreset::Luminous}) {
      const std::string id(json::text_of(p));
      if (ImGui::RadioButton(std::string(json::debug_name_of(p)).c_str(), look.preset == id)) cp::look::apply_preset(p, look);
      ImGui::SameLine();
    }
    ImGui::NewLine();
  }
  if (section("Nodes")) {
    ImGui::Checkbox("Draw nodes", &look.nodes);
    if (!look.nodes) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.38f);
    rows({{"Size", P::NodeScale, 0.05f, 6, 2}, {"Shading", P::NodeShading, 0, 1, 2}, {"Glow##n", P::NodeGlow, 0, 3, 2}});
    ImGui::SetNextItemWidth(-80);
    ImGui::SliderFloat("Follow zoom", &look.zoom_scaling, 0, 1, "%.2f");
    if (!look.nodes) ImGui::PopStyleVar();
  }
  if (section("Edges")) {
    ImGui::Checkbox("Draw edges", &look.edges);
    if (!look.edges) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.38f);
    rows({{"Width", P::EdgeWidth, 0.1f, 6, 1},
          {"Opacity", P::EdgeAlpha, 0.01f, 1, 2},
          {"Curvature", P::Curvature, -0.5f, 0.5f, 2},
          {"Gradient", P::Gradient, 0, 1, 2},
          {"Glow##e", P::EdgeGlow, 0, 3, 2}});
    if (!look.edges) ImGui::PopStyleVar();
  }
  if (section("Light")) {
    rows({{"Bloom", P::Bloom, 0, 3, 2}, {"Radius", P::GlowRadius, 4, 160, 1}, {"Exposure", P::Exposure, -3, 3, 2}});
    ImGui::ColorEdit3("Background", look.background.data(), ImGuiColorEditFlags_NoInputs);
  }
  if (section("Effects")) {
    rows({{"Twinkle", P::Twinkle, 0, 3, 2}, {"Pulses", P::Pulses, 0, 3, 2}, {"Pulse speed", P::PulseSpeed, 10, 1000, 0}});
  }
}

// ---- Output tab ---------------------------------------------------------------------------

void output_tab(rt::RenderTab& tab) {
  if (!tab.composition) return;
  cp::Composition& c = *tab.composition;
  cp::Output& out = c.output;
  if (section("Size")) {
    std::string current = "Custom";
    for (const auto& p : rt::size_presets())
      if (p.width == out.width && p.height == out.height) current = std::string(p.label);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##render-size", current.c_str())) {
      for (const auto& p : rt::size_presets()) {
        if (ImGui::Selectable(std::string(p.label).c_str(), p.width == out.width && p.height == out.height)) {
          out.width = p.width;
          out.height = p.height;
        }
      }
      ImGui::EndCombo();
    }
    int size[2] = {static_cast<int>(out.width), static_cast<int>(out.height)};
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputInt2("##custom", size)) {
      out.width = static_cast<std::uint32_t>(std::clamp(size[0], 1, 65535));
      out.height = static_cast<std::uint32_t>(std::clamp(size[1], 1, 65535));
    }
  }
  if (section("Quality")) {
    for (const cp::Quality q : {cp::Quality::Draft, cp::Quality::Standard, cp::Quality::High, cp::Quality::Ultra}) {
      if (ImGui::RadioButton(std::string(rt::quality_label(q)).c_str(), out.quality == q)) out.quality = q;
    }
  }
  if (c.mode == cp::Mode::Image) {
    if (section("Image")) caption(fmt::format("The moment shown: {}", rt::time_text(c.time)));
  } else if (section("Video")) {
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##render-format", std::string(cp::format_label(out.format)).c_str())) {
      for (const cp::VideoFormat f :
           {cp::VideoFormat::H264, cp::VideoFormat::Hevc, cp::VideoFormat::ProRes, cp::VideoFormat::Frames}) {
        const bool usable = f == cp::VideoFormat::Frames;
        if (!usable) ImGui::BeginDisabled();
        if (ImGui::Selectable(std::string(cp::format_label(f)).c_str(), out.format == f) && usable) out.format = f;
        if (!usable) ImGui::EndDisabled();
      }
      ImGui::EndCombo();
    }
    float fps = static_cast<float>(out.fps);
    ImGui::SetNextItemWidth(-80);
    if (ImGui::DragFloat("Frame rate", &fps, 0.1f, 1, 240, "%.1f")) out.fps = fps;
    caption(fmt::format("{} frames", workbench::jobs::count_text(cp::film_frames(c))));
  }
}

// ---- controls pane ------------------------------------------------------------------------

void controls_pane(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  if (ImGui::BeginTabBar("render-controls-tabs")) {
    const std::pair<const char*, rt::ControlsTab> tabs[] = {
        {"Scene", rt::ControlsTab::Scene}, {"Look", rt::ControlsTab::Look}, {"Output", rt::ControlsTab::Output}};
    for (const auto& [name, which] : tabs) {
      if (ImGui::BeginTabItem(name)) {
        tab.controls_tab = which;
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }
  if (tab.composition) {
    const cp::Composition& c = *tab.composition;
    const std::string subtitle = tab.controls_tab == rt::ControlsTab::Scene  ? c.name
                                 : tab.controls_tab == rt::ControlsTab::Look ? c.look.preset
                                                                             : fmt::format("{}×{}", c.output.width, c.output.height);
    colored(kSecondary, subtitle);
  }
  ImGui::BeginChild(fmt::format("render-tab-{}", static_cast<int>(tab.controls_tab)).c_str());
  switch (tab.controls_tab) {
    case rt::ControlsTab::Scene: scene_tab(state); break;
    case rt::ControlsTab::Look: look_tab(tab); break;
    case rt::ControlsTab::Output: output_tab(tab); break;
  }
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::EndChild();
}

// ---- render controls ------------------------------------------------------------------------

void output_panel(WindowState& state, const RenderHost& host) {
  rt::RenderTab& tab = state.render_tab;
  if (tab.render_job) {
    if (button("Cancel")) rt::cancel_render(tab);
    ImGui::SameLine();
    const auto share = rt::progress_share(tab);
    ImGui::ProgressBar(share ? *share : static_cast<float>(-ImGui::GetTime()), ImVec2(140, 0), "");
    ImGui::SameLine();
    caption(rt::progress_caption(tab));
    return;
  }
  if (!tab.composition) return;
  const rt::RenderButton b = rt::render_button(*tab.composition);
  if (button(b.label.c_str(), b.enabled, b.hover.c_str())) {
    rt::start_render(state, host.pick ? host.pick : [](const rt::PickRequest&) -> std::optional<std::filesystem::path> {
      return std::nullopt;
    });
  }
  if (tab.last_output) {
    ImGui::SameLine();
    if (button("Reveal") && host.reveal) host.reveal(*tab.last_output);
    ImGui::SameLine();
    if (button("Open") && host.open) host.open(*tab.last_output);
  }
}

void mode_switch(rt::RenderTab& tab) {
  if (!tab.composition) return;
  const cp::Mode mode = tab.composition->mode;
  if (ImGui::RadioButton("Image", mode == cp::Mode::Image)) rt::set_mode(tab, cp::Mode::Image);
  ImGui::SameLine();
  if (ImGui::RadioButton("Video", mode == cp::Mode::Video)) rt::set_mode(tab, cp::Mode::Video);
}

// ---- preview pane -------------------------------------------------------------------------

void preview_pane(WindowState& state, const RenderHost& host) {
  rt::RenderTab& tab = state.render_tab;
  if (!tab.composition) {
    const char* text = "Compute a layout to compose a render.";
    const ImVec2 size = ImGui::GetContentRegionAvail(), t = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2((size.x - t.x) / 2, (size.y - t.y) / 2));
    caption(text);
    return;
  }
  ImGui::TextUnformatted(tab.composition->name.c_str());
  ImGui::SameLine();
  mode_switch(tab);
  ImGui::SameLine();
  output_panel(state, host);

  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const rt::Rect area{top.x, top.y + 8, avail.x, std::max(avail.y - 8 - 26, 1.0f)};
  const rt::Rect frame = rt::frame_rect(area, tab.composition->output);
  const ImGuiIO& io = ImGui::GetIO();
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  rt::pane_frame(state, rt::frame_pixels(frame, ppp), rt::Clock::now(), ImGui::IsAnyMouseDown());
  if (!tab.composition) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a(frame.x, frame.y), b(frame.x + frame.w, frame.y + frame.h);
  const auto& bg = tab.composition->look.background;
  const auto channel = [](float v) { return static_cast<int>(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
  dl->AddRectFilled(a, b, IM_COL32(channel(bg[0]), channel(bg[1]), channel(bg[2]), 255));
  const auto camera = rt::current_camera(tab);
  if (const auto shown = rt::shown_frame(tab); shown && camera && host.texture) {
    if (ImTextureID id = host.texture(*shown)) {
      const rt::Rect r = rt::reproject(*shown, *camera, frame, rt::aspect(tab.composition->output));
      dl->PushClipRect(a, b, true);
      dl->AddImage(id, ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h));
      dl->PopClipRect();
    }
  }
  dl->AddRect(a, b, IM_COL32(22, 22, 22, 22));
  ImGui::SetCursorScreenPos(a);
  ImGui::InvisibleButton("render-frame", ImVec2(std::max(frame.w, 1.0f), std::max(frame.h, 1.0f)));
  if (camera) {
    std::array<float, 2> drag{0, 0};
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) drag = {io.MouseDelta.x, io.MouseDelta.y};
    double factor = 1.0;
    std::optional<std::array<float, 2>> pointer;
    if (ImGui::IsItemHovered()) {
      factor = std::exp(0.0025 * 120.0 * io.MouseWheel);
      pointer = std::array<float, 2>{io.MousePos.x - frame.x, io.MousePos.y - frame.y};
    }
    const rt::Camera moved = rt::navigate(*camera, drag, factor, pointer, frame);
    if (moved != *camera) rt::set_camera(tab, moved);
  }

  // Status row.
  ImGui::SetCursorScreenPos(ImVec2(frame.x, frame.y + frame.h + 4));
  const rt::StatusTexts status = rt::status_texts(tab);
  caption(status.caption);
  if (!status.out_of_date.empty()) {
    ImGui::SameLine();
    caption(status.out_of_date);
  }
  if (!status.camera_differs.empty()) {
    ImGui::SameLine();
    colored(kWarning, status.camera_differs);
  }
  ImGui::SameLine();
  if (button(tab.check_pending ? "Checking…" : "Check frame", !tab.check_pending,
             "Render this moment at the output's size and quality")) {
    rt::request_check(state);
  }
}

// ---- animation pane -----------------------------------------------------------------------

void animation_pane(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  if (!tab.composition) return;
  cp::Composition& c = *tab.composition;
  if (button(tab.playing ? "Pause" : "Play")) rt::toggle_playback(tab, rt::Clock::now());
  ImGui::SameLine();
  colored(kSecondary, fmt::format("{} / {}", rt::time_text(c.time), rt::time_text(c.animation.duration)));
  ImGui::SameLine();
  caption("Animation time");
  ImGui::SameLine();
  if (button("Capture camera", true, "Write the preview's camera as a keyframe at the playhead (replacing one there)")) {
    rt::capture_keyframe(state);
  }
  ImGui::SameLine();
  float length = static_cast<float>(c.animation.duration);
  ImGui::SetNextItemWidth(80);
  if (ImGui::DragFloat("##length", &length, 0.1f, 0.5f, 3600.0f, "%.1f s", ImGuiSliderFlags_AlwaysClamp)) {
    c.animation.duration = length;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Film length");
  ImGui::SameLine();
  caption("Length");

  // The keyframe strip.
  const std::vector<double> keys = cp::timeline::keyframe_times(tab.timeline);
  const std::vector<double> cameras = rt::camera_times(tab);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::InvisibleButton("render-strip", ImVec2(width, 26));
  const double D = c.animation.duration > 0.1 ? c.animation.duration : 0.1;
  const auto x_of = [&](double t) { return p.x + static_cast<float>(std::clamp(t / D, 0.0, 1.0)) * width; };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float mid = p.y + 13 + 4;
  dl->AddLine(ImVec2(p.x, mid), ImVec2(p.x + width, mid), IM_COL32(31, 31, 31, 31), 2);
  for (const double t : keys) {
    const bool camera = std::any_of(cameras.begin(), cameras.end(), [&](double k) { return std::abs(k - t) < 1e-6; });
    const float h = camera ? 4.0f : 3.0f, x = x_of(t), y = mid - 6;
    dl->AddQuadFilled(ImVec2(x, y - h), ImVec2(x + h, y), ImVec2(x, y + h), ImVec2(x - h, y),
                      camera ? IM_COL32(237, 237, 237, 255) : IM_COL32(127, 127, 127, 255));
  }
  dl->AddLine(ImVec2(x_of(c.time), p.y), ImVec2(x_of(c.time), p.y + 26), IM_COL32(237, 237, 237, 255), 1.5f);
  if (ImGui::IsItemActive()) {
    c.time = rt::scrub_time(keys, ImGui::GetIO().MousePos.x, p.x, width, c.animation.duration);
    tab.playing.reset();
  }

  // Script status, editor and apply row.
  if (button("Zorva Script")) tab.editor_open = !tab.editor_open;
  ImGui::SameLine();
  if (tab.script_error) {
    colored(kWarning, fmt::format("line {}: {} — the last valid animation is in use", tab.script_error->line,
                                  tab.script_error->message));
  } else if (tab.script_text != c.animation.script) {
    caption("Edited — Apply to use it");
  } else {
    ImGui::NewLine();
  }
  if (!tab.editor_open) return;
  const bool empty = tab.script_text.empty();
  ImGui::InputTextMultiline("##script", &tab.script_text, ImVec2(-1, ImGui::GetTextLineHeight() * 7 + 8));
  if (empty && !ImGui::IsItemActive()) {
    const ImVec2 r = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(r.x + 4, r.y + 3), IM_COL32(127, 127, 127, 255),
                                        "at 0s look 0 0 1\nat 6s look 35 -12 1.4\nat 4s node-glow 1.2");
  }
  const bool shortcut = ImGui::IsItemFocused() && ImGui::GetIO().KeyCtrl &&
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  if (button("Apply") || shortcut) rt::script_edited(state);
  ImGui::SameLine();
  if (button("Revert")) {
    tab.script_text = c.animation.script;
    tab.script_error.reset();
  }
  ImGui::SameLine();
  caption("at <time> look <x> <y> <zoom> · at <time> <parameter> <value> · ease linear|in|out|in-out");
}

}  // namespace

bool workspace(WindowState& state, const RenderHost& host, const ImVec2& pos, const ImVec2& size) {
  rt::RenderTab& tab = state.render_tab;
  rt::take_frames(tab);
  if (!tab.composition) rt::reload_compositions(state);
  rt::watch_render_job(tab);

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove;
  static float controls_width = 300.0f;
  controls_width = std::clamp(controls_width, 260.0f, 480.0f);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(ImVec2(controls_width, size.y));
  if (ImGui::Begin("render-controls", nullptr, flags & ~ImGuiWindowFlags_NoMove)) controls_pane(state);
  ImGui::End();

  const bool film = tab.composition && tab.composition->mode == cp::Mode::Video;
  const float bottom = film ? std::max(tab.editor_open ? 260.0f : 96.0f, 20.0f) : 0.0f;
  ImGui::SetNextWindowPos(ImVec2(pos.x + controls_width, pos.y));
  ImGui::SetNextWindowSize(ImVec2(size.x - controls_width, size.y - bottom));
  if (ImGui::Begin("render-preview", nullptr, flags)) preview_pane(state, host);
  ImGui::End();
  if (film) {
    ImGui::SetNextWindowPos(ImVec2(pos.x + controls_width, pos.y + size.y - bottom));
    ImGui::SetNextWindowSize(ImVec2(size.x - controls_width, bottom));
    if (ImGui::Begin("render-animation", nullptr, flags)) animation_pane(state);
    ImGui::End();
  }
  return tab.playing.has_value() || tab.prepare_pending.has_value() || tab.preview_pending.has_value() ||
         tab.check_pending.has_value() || tab.render_job.has_value();
}

}  // namespace zorva::app::render
