#include "render/render_tab.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kit/kit.h"
#include "platform/dialogs.h"
#include "views/textures.h"
#include "zorva/compose/look.h"
#include "zorva/workbench/render/pane.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::render {

namespace {

namespace rt = workbench::render_tab;
namespace cp = compose;
using workbench::state::WindowState;

constexpr kit::Rgba kWarning{240, 154, 64, 255};

void caption(const std::string& text) { kit::caption(text); }
// Small texts: secondary values grey, warnings orange.
void small_text(kit::Rgba colour, const std::string& text) {
  kit::label(kit::StyledText{text, kit::Family::Proportional, 11, colour});
}
bool button(const std::string& label, bool enabled = true, std::string_view hover = {},
            kit::ButtonKind kind = kit::ButtonKind::Secondary) {
  if (!enabled) ImGui::BeginDisabled();
  const kit::Response r = kit::button(kit::Button{label, kit::ButtonSize::Compact, false, kind, std::nullopt});
  if (!enabled) ImGui::EndDisabled();
  r.hover_text(hover);
  return r.clicked && enabled;
}

// The toolkit's own combos and items, noted like the kit's labelled widgets so a driven
// window can find them.
void note_item(std::string_view label) {
  kit::current().note(label, kit::Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

// ---- header: selector, actions, rename, delete --------------------------------------------

void composition_header(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  ImGui::PushID("render-composition");
  enum class Action { None, New, Duplicate, Rename, Delete, Select } action = Action::None;
  std::string picked;
  if (tab.rename_text) {
    kit::text_input(*tab.rename_text, "Name");
    const bool enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      tab.rename_text.reset();
    } else if (button("OK") || enter) {
      rt::commit_rename(state);
    }
  } else {
    const std::string current = tab.composition ? tab.composition->name : std::string();
    ImGui::SetNextItemWidth(-40);
    const bool listing = ImGui::BeginCombo("##selector", current.c_str());
    note_item("render-composition");
    if (listing) {
      for (const std::string& name : tab.names) {
        if (ImGui::Selectable(name.c_str(), name == current)) {
          action = Action::Select;
          picked = name;
        }
        note_item(name);
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (button("…")) ImGui::OpenPopup("render-actions");
    if (ImGui::BeginPopup("render-actions")) {
      const auto item = [&](const char* label, const char* hover, Action a) {
        if (ImGui::Selectable(label)) action = a;
        note_item(label);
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
    kit::label(kit::sized_text(fmt::format("Delete “{}”?", tab.composition->name), 12));
    if (button("Delete", true, {}, kit::ButtonKind::Primary)) {
      rt::delete_composition(state);
    } else {
      ImGui::SameLine();
      if (button("Keep")) tab.delete_confirm = false;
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
  kit::Section("Composition").show([&] { composition_header(state); });
  if (!state.view || !tab.composition) return;
  bool use_current = false, replace = false, undo = false, fit = false;
  const bool confirming = tab.replace_confirm;
  kit::Section("Source").show([&] {
    const cp::Composition& c = *tab.composition;
    kit::value_row("Layout", c.layout);
    if (tab.prepare_pending) {
      caption("Preparing the scene…");
    } else if (tab.prepare_failed && tab.prepare_failed->key == rt::scene_key(c)) {
      small_text(kWarning, tab.prepare_failed->text);
      use_current = button("Use current data");
    }
    if (confirming) {
      caption("The workbench view has another layout, scope or style.");
      replace = button("Replace", true, {}, kit::ButtonKind::Primary);
      ImGui::SameLine();
      if (button("Keep")) tab.replace_confirm = false;
    } else {
      replace = button("Use current workbench view");
    }
    if (tab.source_undo) {
      ImGui::SameLine();
      undo = button("Undo");
    }
  });
  const auto fit_zoom = rt::fit_zoom(tab);
  kit::Section("Camera").show([&] {
    const auto camera = tab.preview_camera ? *tab.preview_camera : tab.composition->camera;
    kit::value_row("Centre", fmt::format("{:.2f}, {:.2f}", camera.center[0], camera.center[1]));
    if (fit_zoom) kit::value_row("Zoom", kit::value_text(kit::ValueForm::MultiplierAfter, camera.zoom / *fit_zoom));
    fit = button("Fit graph");
  });
  kit::Section("Included").last().show([&] {
    if (const auto scene = rt::ready_scene(tab)) {
      kit::value_row("Nodes", workbench::jobs::count_text(scene->nodes.size()));
      kit::value_row("Edges", workbench::jobs::count_text(scene->edges.size()));
      for (const std::string& note : scene->notes) caption(note);
    }
  });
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
  const kit::ValueForm form = s.decimals == 0   ? kit::ValueForm::Whole
                              : s.decimals == 1 ? kit::ValueForm::Decimals1
                                                : kit::ValueForm::Decimals2;
  const kit::Response r = kit::slider_row(s.label, value, s.low, s.high, form);
  if (r.changed) cp::look::set_animated(s.property, look, value);
  if (animated) {
    r.hover_text(fmt::format("Animated: {:.2f} at this moment. The slider sets the base value, used where the "
                             "animation does not set one.",
                             *animated));
    kit::painter().AddCircleFilled(ImVec2(r.rect.min.x - 4, r.rect.center().y), 2.5f,
                                   kit::colour(kit::ink::bright));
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
  kit::Section("Preset").show([&] {
    static constexpr cp::LookPreset kPresets[] = {cp::LookPreset::Ink, cp::LookPreset::SoftGlow,
                                                  cp::LookPreset::Luminous};
    std::uint8_t selected = 255;
    std::vector<kit::PlainOption> options;
    for (const cp::LookPreset p : kPresets) {
      if (look.preset == json::text_of(p)) selected = static_cast<std::uint8_t>(p);
      options.push_back({static_cast<std::uint8_t>(p), json::debug_name_of(p)});
    }
    if (kit::segmented_plain(selected, options).changed) cp::look::apply_preset(static_cast<cp::LookPreset>(selected), look);
  });
  kit::Section("Nodes").with_switch(look.nodes).show([&] {
    rows({{"Size", P::NodeScale, 0.05f, 6, 2}, {"Shading", P::NodeShading, 0, 1, 2}, {"Glow", P::NodeGlow, 0, 3, 2}});
    kit::slider_row("Follow zoom", look.zoom_scaling, 0.0f, 1.0f, kit::ValueForm::Decimals2);
  });
  kit::Section("Edges").with_switch(look.edges).show([&] {
    rows({{"Width", P::EdgeWidth, 0.1f, 6, 1},
          {"Opacity", P::EdgeAlpha, 0.01f, 1, 2},
          {"Curvature", P::Curvature, -0.5f, 0.5f, 2},
          {"Gradient", P::Gradient, 0, 1, 2},
          {"Glow", P::EdgeGlow, 0, 3, 2}});
  });
  kit::Section("Light").show([&] {
    rows({{"Bloom", P::Bloom, 0, 3, 2}, {"Radius", P::GlowRadius, 4, 160, 1}, {"Exposure", P::Exposure, -3, 3, 2}});
    const kit::Rgb bg{look.background[0], look.background[1], look.background[2]};
    kit::field_label("Background");
    ImGui::SameLine();
    const auto [swatch, pick] = kit::swatch_button({"render-background", "look"}, bg, {}, 28, 16);
    if (pick && pick->kind == kit::SwatchPick::Kind::Colour) look.background = {pick->colour.r, pick->colour.g, pick->colour.b};
  });
  kit::Section("Effects").last().show([&] {
    rows({{"Twinkle", P::Twinkle, 0, 3, 2}, {"Pulses", P::Pulses, 0, 3, 2}, {"Pulse speed", P::PulseSpeed, 10, 1000, 0}});
  });
}

// ---- Output tab ---------------------------------------------------------------------------

void output_tab(rt::RenderTab& tab) {
  if (!tab.composition) return;
  cp::Composition& c = *tab.composition;
  cp::Output& out = c.output;
  kit::Section("Size").show([&] {
    std::string current = "Custom";
    for (const auto& p : rt::size_presets())
      if (p.width == out.width && p.height == out.height) current = std::string(p.label);
    ImGui::SetNextItemWidth(-1);
    const bool listing = ImGui::BeginCombo("##render-size", current.c_str());
    note_item("render-size");
    if (listing) {
      for (const auto& p : rt::size_presets()) {
        if (ImGui::Selectable(std::string(p.label).c_str(), p.width == out.width && p.height == out.height)) {
          out.width = p.width;
          out.height = p.height;
        }
        note_item(p.label);
      }
      ImGui::EndCombo();
    }
    kit::slider_row("Width", out.width, 16u, 16384u, kit::ValueForm::Whole);
    kit::slider_row("Height", out.height, 16u, 16384u, kit::ValueForm::Whole);
  });
  kit::Section("Quality").show([&] {
    std::uint8_t q = static_cast<std::uint8_t>(out.quality);
    std::vector<kit::PlainOption> options;
    for (std::uint8_t i = 0; i < 4; ++i) options.push_back({i, rt::quality_label(static_cast<cp::Quality>(i))});
    if (kit::segmented_plain(q, options).changed) out.quality = static_cast<cp::Quality>(q);
  });
  if (c.mode == cp::Mode::Image) {
    kit::Section("Image").last().show([&] { kit::value_row("Moment", rt::time_text(c.time)); });
    return;
  }
  kit::Section("Video").last().show([&] {
    ImGui::SetNextItemWidth(-1);
    const bool listing = ImGui::BeginCombo("##render-format", std::string(cp::format_label(out.format)).c_str());
    note_item("render-format");
    if (listing) {
      for (const cp::VideoFormat f :
           {cp::VideoFormat::H264, cp::VideoFormat::Hevc, cp::VideoFormat::ProRes, cp::VideoFormat::Frames}) {
        const bool usable = f == cp::VideoFormat::Frames;
        if (!usable) ImGui::BeginDisabled();
        if (ImGui::Selectable(std::string(cp::format_label(f)).c_str(), out.format == f) && usable) out.format = f;
        note_item(cp::format_label(f));
        if (!usable) ImGui::EndDisabled();
      }
      ImGui::EndCombo();
    }
    kit::slider_row("Frame rate", out.fps, 1.0, 240.0, kit::ValueForm::Decimals1);
    kit::value_row("Frames", workbench::jobs::count_text(cp::film_frames(c)));
  });
}

// ---- controls pane ------------------------------------------------------------------------

void controls_pane(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  static constexpr kit::Tab kTabs[] = {{std::nullopt, "Scene", 0, 0}, {std::nullopt, "Look", 1, 0},
                                       {std::nullopt, "Output", 2, 0}};
  std::uint8_t selected = static_cast<std::uint8_t>(tab.controls_tab);
  kit::tab_bar(selected, kTabs);
  tab.controls_tab = static_cast<rt::ControlsTab>(selected);
  std::optional<std::string> subtitle;
  if (tab.composition) {
    const cp::Composition& c = *tab.composition;
    subtitle = tab.controls_tab == rt::ControlsTab::Scene  ? c.name
               : tab.controls_tab == rt::ControlsTab::Look ? c.look.preset
                                                           : fmt::format("{}×{}", c.output.width, c.output.height);
  }
  kit::tab_header(kTabs[selected].label, subtitle, 32);
  ImGui::BeginChild(fmt::format("render-tab-{}", selected).c_str());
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
    kit::progress_bar(rt::progress_share(tab), 140);
    ImGui::SameLine();
    caption(rt::progress_caption(tab));
    return;
  }
  if (!tab.composition) return;
  const rt::RenderButton b = rt::render_button(*tab.composition);
  if (button(b.label, b.enabled, b.hover, kit::ButtonKind::Primary)) {
    rt::start_render(state, host.pick ? host.pick : [](const rt::PickRequest&) -> std::optional<std::filesystem::path> {
      return std::nullopt;
    });
  }
  if (tab.last_output) {
    ImGui::SameLine();
    if (button("Reveal", true, {}, kit::ButtonKind::Quiet) && host.reveal) host.reveal(*tab.last_output);
    ImGui::SameLine();
    if (button("Open", true, {}, kit::ButtonKind::Quiet) && host.open) host.open(*tab.last_output);
  }
}

void mode_switch(rt::RenderTab& tab) {
  if (!tab.composition) return;
  static constexpr kit::PlainOption kModes[] = {{0, "Image"}, {1, "Video"}};
  std::uint8_t mode = tab.composition->mode == cp::Mode::Video ? 1 : 0;
  if (kit::segmented_plain(mode, kModes).changed) rt::set_mode(tab, mode == 1 ? cp::Mode::Video : cp::Mode::Image);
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
  // The render controls before the mode switch, which takes the rest of the row.
  kit::label(kit::sized_text(tab.composition->name, 13));
  ImGui::SameLine();
  output_panel(state, host);
  ImGui::SameLine();
  mode_switch(tab);

  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const rt::Rect area{top.x, top.y + 8, avail.x, std::max(avail.y - 8 - 26, 1.0f)};
  const rt::Rect frame = rt::frame_rect(area, tab.composition->output);
  kit::current().note("render-frame", kit::Rect{{frame.x, frame.y}, {frame.x + frame.w, frame.y + frame.h}});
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
    small_text(kWarning, status.camera_differs);
  }
  ImGui::SameLine();
  if (button(tab.check_pending ? "Checking…" : "Check frame", !tab.check_pending,
             "Render this moment at the output's size and quality")) {
    rt::request_check(state);
  }
  if (tab.check_pending) {
    ImGui::SameLine();
    kit::spinner(10);
  }
}

// ---- animation pane -----------------------------------------------------------------------

void animation_pane(WindowState& state) {
  rt::RenderTab& tab = state.render_tab;
  if (!tab.composition) return;
  cp::Composition& c = *tab.composition;
  if (button(tab.playing ? "Pause" : "Play")) rt::toggle_playback(tab, rt::Clock::now());
  ImGui::SameLine();
  small_text(kit::ink::dim, fmt::format("{} / {}", rt::time_text(c.time), rt::time_text(c.animation.duration)));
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
  if (button("Zorva Script", true, {}, kit::ButtonKind::Quiet)) tab.editor_open = !tab.editor_open;
  ImGui::SameLine();
  if (tab.script_error) {
    small_text(kWarning, fmt::format("line {}: {} — the last valid animation is in use", tab.script_error->line,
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
  if (button("Apply", true, {}, kit::ButtonKind::Primary) || shortcut) rt::script_edited(state);
  ImGui::SameLine();
  if (button("Revert", true, {}, kit::ButtonKind::Quiet)) {
    tab.script_text = c.animation.script;
    tab.script_error.reset();
  }
  ImGui::SameLine();
  caption("at <time> look <x> <y> <zoom> · at <time> <parameter> <value> · ease linear|in|out|in-out");
}

}  // namespace

namespace {

// Where there is no desktop chooser, the path is asked for in the window, and the render
// starts again with the typed path.
struct PathPrompt {
  std::optional<rt::PickRequest> request;
  std::string text;
};
PathPrompt& path_prompt() {
  static PathPrompt p;
  return p;
}

void draw_path_prompt(WindowState& state) {
  PathPrompt& p = path_prompt();
  if (!p.request) return;
  const char* id = "render-path";
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) return;
  const rt::PickRequest& r = *p.request;
  kit::label(kit::sized_text(r.title.empty() ? (r.folder ? "Choose a folder" : "Save as") : r.title, 13));
  kit::text_input(p.text, r.folder ? "Folder" : "File", 420);
  const std::filesystem::path typed(p.text);
  const bool usable = !p.text.empty() && typed.is_absolute();
  if (button(r.folder ? "Choose" : "Save", usable, "An absolute path", kit::ButtonKind::Primary)) {
    p.request.reset();
    ImGui::CloseCurrentPopup();
    rt::start_render(state, [typed](const rt::PickRequest&) { return std::optional<std::filesystem::path>(typed); });
  }
  ImGui::SameLine();
  if (button("Cancel")) {
    p.request.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

std::optional<std::filesystem::path> pick_path(const rt::PickRequest& request) {
  platform::PickResult got = platform::pick(request);
  if (got.no_chooser) {
    PathPrompt& p = path_prompt();
    p.request = request;
    const char* home = std::getenv("HOME");
    std::filesystem::path start = request.start.value_or(std::filesystem::path(home ? home : "/"));
    p.text = (start / request.suggested).string();
  }
  return got.path;
}

ImTextureID preview_texture(const workbench::jobs::PreviewFrame& frame) {
  static views::KeyedTexture shown;
  // Request numbers come from one counter, so a frame's number names it.
  const std::string key = fmt::format("{}:{}:{}x{}", frame.epoch, frame.number, frame.width, frame.height);
  return shown.get(key, frame.width, frame.height, frame.rgba);
}

bool workspace(WindowState& state, const RenderHost& host, const ImVec2& pos, const ImVec2& size) {
  rt::RenderTab& tab = state.render_tab;
  rt::take_frames(tab);
  rt::reload_if_needed(state);
  rt::watch_render_job(tab);

  // Panes are children of the window that hosts the tab, so they are drawn over it and
  // take its pointer input.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysUseWindowPadding;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  static float controls_width = 300.0f;
  controls_width = std::clamp(controls_width, 260.0f, 480.0f);
  ImGui::SetCursorScreenPos(pos);
  if (ImGui::BeginChild("render-controls", ImVec2(controls_width, size.y), false, flags)) controls_pane(state);
  ImGui::EndChild();

  const bool film = tab.composition && tab.composition->mode == cp::Mode::Video;
  const float bottom = film ? std::max(tab.editor_open ? 260.0f : 96.0f, 20.0f) : 0.0f;
  ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width, pos.y));
  if (ImGui::BeginChild("render-preview", ImVec2(size.x - controls_width, size.y - bottom), false, flags))
    preview_pane(state, host);
  ImGui::EndChild();
  if (film) {
    ImGui::SetCursorScreenPos(ImVec2(pos.x + controls_width, pos.y + size.y - bottom));
    if (ImGui::BeginChild("render-animation", ImVec2(size.x - controls_width, bottom), false, flags))
      animation_pane(state);
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();
  draw_path_prompt(state);
  return tab.playing.has_value() || tab.prepare_pending.has_value() || tab.preview_pending.has_value() ||
         tab.check_pending.has_value() || tab.render_job.has_value();
}

}  // namespace zorva::app::render
