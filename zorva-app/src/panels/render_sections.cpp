/*
 * Draws the sections of the render tab's scene, look and output pages. scene_sections,
 * look_sections and output_sections are the pages' entry points, and each hands its sections to
 * smaller body functions. Edits travel in two ways: the look and output pages write straight into
 * the composition, while the source and camera sections mostly set flags in SourceRequests for the
 * caller to carry out. The scene and look pages can be drawn without a composition and then leave
 * out whatever depends on one.
 */
#include "panels/render_sections.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "kit/options.h"
#include "kit/theme.h"
#include "ui/format.h"
#include "zorva/compose/composition.h"
#include "zorva/compose/look.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/timeline.h"
#include "zorva/script/words.h"
#include "zorva/workbench/render_tab/pane.h"
#include "zorva/workbench/render_tab/tab.h"
#include "zorva/workbench/render_tab/workspace.h"

namespace zorva::app::panels {

namespace rt = workbench::render_tab;

// These limits are passed to the drag fields by address, so their types have to match the
// ImGuiDataType given there: U32 for the sides, Double for the frame rate and U64 for the seed.
constexpr std::uint32_t kMinSide = 16, kMaxSide = 16384;
constexpr double kMinFps = 1.0, kMaxFps = 120.0;
constexpr std::uint64_t kMinSeed = 0, kMaxSeed = 4294967295u;

// Joins only the parts that restrict something: two filters and an edge type selection read "2
// filters · edge types", and no restriction at all reads "whole graph".
std::string scope_text(const compose::Scope& scope) {
  std::vector<std::string> parts;
  if (const std::size_t n = scope.filters.size(); n > 0) parts.push_back(std::to_string(n) + (n == 1 ? " filter" : " filters"));
  if (scope.edges.types) parts.emplace_back("edge types");
  if (const auto& w = scope.edges.window) parts.push_back(script::format_time(w->first) + " – " + script::format_time(w->second));
  if (parts.empty()) return "whole graph";
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

namespace {

kit::Response wide_button(const char* label) {
  return kit::button({label, kit::ButtonSize::Regular, true, kit::ButtonKind::Secondary, {}});
}
kit::Response compact_button(const char* label, kit::ButtonKind kind) {
  return kit::button({label, kit::ButtonSize::Compact, false, kind, {}});
}

// Fields and lists drawn straight by the toolkit are noted like the kit's labelled widgets,
// so a driven window finds them.
void note_item(std::string_view label) {
  // Reads the last item's rectangle, so the call has to come directly after the widget it names.
  kit::current().note(label, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// A row's label in the 84 × 24 column of the slider rows, the row's control after it.
void row_label(const char* text) {
  // The empty item reserves the column and the text is painted over it, so controls line up
  // whatever the label's width. Text 14 points high is painted 5 points down in the 24-point row.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({84.0f, 24.0f});
  const ImVec2 ts = kit::text_size(kit::Family::Proportional, 12, text);
  kit::paint_text(kit::painter(), kit::Family::Proportional, 12, {at.x, at.y + (24.0f - ts.y) / 2}, kit::ink::dim, text);
  ImGui::SameLine();
}


}  // namespace

// Shows where the composition's data comes from and collects requests about it. The only thing
// changed in the tab is the pending replace question, which Keep clears.
void source_body(const std::string& dataset_name, rt::RenderTab& tab, SourceRequests& out) {
  if (!tab.composition) return;
  const compose::Composition& c = *tab.composition;
  // Prepared scenes and failures carry the key of the scene they belong to. Comparing it with the
  // current key hides counts and errors that belong to an earlier state of the composition.
  const std::uint64_t key = rt::scene_key(c);
  kit::value_row("Dataset", dataset_name);
  kit::value_row("Layout", c.layout);
  kit::value_row("Scope", scope_text(c.scope));
  // While a preparation is pending the spinner takes the place of the counts, even if an earlier
  // result is still there.
  if (tab.prepare_pending) {
    kit::spinner(12.0f);
    ImGui::SameLine();
    kit::muted("Preparing the scene…");
  } else if (tab.prepared && tab.prepared->key == key && tab.prepared->scene && tab.prepared->scene->prepared) {
    const auto& scene = *tab.prepared->scene->prepared;
    kit::value_row("In scope", display::count(scene.nodes.size()) + " nodes · " + display::count(scene.edges.size()) + " edges");
  }
  // Tested apart from the branches above, so a failure for the current key is shown whether or not
  // a preparation is pending.
  if (tab.prepare_failed && tab.prepare_failed->key == key) {
    kit::label({tab.prepare_failed->text, kit::Family::Proportional, 11.0f, theme::visuals().warning});
    if (wide_button("Use current data").hover_text("Record the layout and analyses as they are now and render with them").clicked)
      out.record_inputs = true;
  }
  ImGui::Dummy({0.0f, 2.0f});
  // The question takes the place of the copy button and the undo row, hence the early return.
  // Replace sets the same copy_view flag as the plain button.
  if (tab.replace_confirm) {
    kit::caption(
        "The workbench maps colour and size differently or shows other records. Replace this composition's layout, "
        "scope, colours, sizes and camera with the workbench's? The look, output and animation stay.");
    if (compact_button("Replace", kit::ButtonKind::Secondary).clicked) out.copy_view = true;
    ImGui::SameLine();
    if (compact_button("Keep", kit::ButtonKind::Quiet).clicked) tab.replace_confirm = false;
    return;
  }
  if (wide_button("Use current workbench view")
          .hover_text("Copy the workbench's layout, filters, edge selection, colour and size mappings and framing. The "
                      "look, output and animation stay.")
          .clicked)
    out.copy_view = true;
  // Undo is offered only while the tab holds a source to go back to.
  if (tab.source_undo) {
    kit::muted("Copied the workbench view.");
    ImGui::SameLine();
    if (compact_button("Undo", kit::ButtonKind::Quiet).clicked) out.undo = true;
  }
}

// The tab is read-only here; the one thing this section can ask for is a fit.
void camera_body(const rt::RenderTab& tab, SourceRequests& out) {
  if (!tab.composition) return;
  // The preview's camera, when there is one, takes precedence over the composition's stored
  // camera.
  const auto& camera = tab.preview_camera ? *tab.preview_camera : tab.composition->camera;
  kit::value_row("Centre", fmt::format("{:.2f}, {:.2f}", camera.center[0], camera.center[1]));
  // The zoom is shown relative to the zoom that fits the graph: a camera zoom of 3 with a fit of 2
  // reads "1.50× fit". The row is left out when no fit zoom can be given.
  if (const auto fit = rt::fit_zoom(tab)) kit::value_row("Zoom", fmt::format("{:.2f}× fit", camera.zoom / *fit));
  kit::caption(compose::timeline::has_track(tab.timeline, compose::timeline::kCamera)
                   ? "The animation moves the camera. Dragging the preview changes the view only; Capture camera keeps it."
                   : "Drag the preview to pan; scroll to zoom.");
  if (wide_button("Fit graph").clicked) out.fit = true;
}

void included_body(const rt::RenderTab& tab) {
  kit::caption(
      "Nodes and edges with their colour and size mappings, and the look's light. Labels, community regions, the "
      "meta-graph, arrows and other workbench overlays are not included in this version.");
  // The notes are reached through three optional levels, and each has to be tested before the next
  // is read.
  if (tab.prepared && tab.prepared->scene && tab.prepared->scene->prepared)
    for (const std::string& note : tab.prepared->scene->prepared->notes) kit::caption(note);
}

// The request flags are only ever set by these sections, never cleared, so the caller has to start
// from cleared ones.
void scene_sections(const std::string& dataset_name, rt::RenderTab& tab, const std::function<void()>& composition,
                    SourceRequests& out) {
  kit::Section("Composition").show([&] {
    if (composition) composition();
  });
  // The Composition section comes first and is drawn even without a composition. Testing after it
  // means that a composition added or removed by the callback already counts for the sections
  // below.
  if (!tab.composition) return;
  kit::Section("Source").show([&] { source_body(dataset_name, tab, out); });
  kit::Section("Camera").show([&] { camera_body(tab, out); });
  kit::Section("Included").last().show([&] { included_body(tab); });
}

// ---- the Look page --------------------------------------------------------------------------

namespace {

using compose::AnimatedProperty;

// The presets with the names their buttons show.
constexpr std::pair<compose::LookPreset, const char*> kPresets[] = {{compose::LookPreset::Ink, "Restrained ink"},
                                                                    {compose::LookPreset::SoftGlow, "Soft glow"},
                                                                    {compose::LookPreset::Luminous, "Luminous edges"}};

// One slider of the Look page: the property it edits, the slider's limits and the form in which
// its value is shown.
struct LookRow {
  const char* label;
  AnimatedProperty property;
  float low, high;
  kit::ValueForm form;
};

// A slider over one animatable property's base value, stored through the property's clamp;
// a dot and a hover text while the animation sets it at this moment.
void look_slider(compose::Look& look, const LookRow& row, const std::optional<float>& animated) {
  // The slider works on a copy that is stored only after a change, so merely drawing the row never
  // alters the look through the clamp.
  float value = compose::look::get_animated(row.property, look);
  // Taken before the slider is drawn, because drawing it moves the cursor on to the next row.
  const float row_left = ImGui::GetCursorScreenPos().x;
  const kit::Response r = kit::slider_row(row.label, value, row.low, row.high, row.form);
  if (r.changed) compose::look::set_animated(row.property, look, value);
  if (!animated) return;
  r.hover_text(fmt::format("Animated: {:.2f} at this moment. The slider sets the base value, used where the animation "
                           "does not set one.",
                           *animated));
  // The dot sits 4 points left of the row's start, so it covers neither the label nor the slider.
  kit::painter().AddCircleFilled({row_left - 4.0f, r.rect.center()[1]}, 2.5f, kit::color(kit::ink::bright));
}

// Buttons side by side that go on to a new line when the next one does not fit.
bool next_fits(float width) {
  // Measures from the last item drawn, so at least one button has to precede the call. With the
  // edge at 300, the last button ending at 200 and a spacing of 4, a width of 90 fits (294) and
  // one of 100 does not (304).
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  return ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right;
}

}  // namespace

// A preset name that is not in the table is returned unchanged, so it still has something to show.
std::string preset_label(std::string_view preset) {
  for (const auto& [p, label] : kPresets)
    if (json::text_of(p) == preset) return label;
  return std::string(preset);
}

void look_sections(rt::RenderTab& tab) {
  if (!tab.composition) return;
  compose::Composition& c = *tab.composition;
  compose::Look& look = c.look;
  // Read once before any slider is drawn, so the rows' animated marks are taken from the same set
  // of values.
  const auto animated = rt::animated_values(tab);
  // Finds each row's animated value, if there is one, and draws the row at once, so the order of
  // the lists is the order on screen. Should a property occur twice among the values, the first
  // one counts.
  const auto rows = [&](std::initializer_list<LookRow> list) {
    for (const LookRow& row : list) {
      std::optional<float> value;
      for (const auto& [p, v] : animated)
        if (p == row.property && !value) value = v;
      look_slider(look, row, value);
    }
  };
  using P = AnimatedProperty;
  using F = kit::ValueForm;
  kit::Section("Preset").show([&] {
    // Pushed before the loop because next_fits reads the spacing from the style; measuring and
    // placing then use the same 4-point gap. The pop after the loop has to match it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, ImGui::GetStyle().ItemSpacing.y});
    for (std::size_t i = 0; i < std::size(kPresets); ++i) {
      const auto& [preset, label] = kPresets[i];
      const bool current = look.preset == json::text_of(preset);
      // The width is worked out before the button is drawn, since the choice between the same line
      // and a new one has to be made first.
      const float width =
          kit::button_width(kit::ButtonSize::Compact, kit::text_size(kit::Family::Proportional, 11, label).x, false);
      // The first button has no button before it to measure from, and SameLine would attach it to
      // whatever was drawn earlier.
      if (i > 0 && next_fits(width)) ImGui::SameLine();
      if (compact_button(label, current ? kit::ButtonKind::Primary : kit::ButtonKind::Secondary).clicked)
        compose::look::apply_preset(preset, look);
    }
    ImGui::PopStyleVar();
    kit::caption("A preset sets the look; colour and size mappings stay.");
  });
  // The switch edits a local copy, and look.nodes keeps its old value until the section has been
  // drawn. The Edges section does the same.
  bool nodes = look.nodes;
  kit::Section("Nodes").with_switch(nodes).show([&] {
    rows({{"Size", P::NodeScale, 0.05f, 6.0f, F::Decimals2},
          {"Shading", P::NodeShading, 0.0f, 1.0f, F::Decimals2},
          {"Glow", P::NodeGlow, 0.0f, 3.0f, F::Decimals2}});
    // Its help covers the whole row, label and value included.
    ImGui::BeginGroup();
    // The zoom scaling is edited directly, without the clamp and the animation mark that
    // look_slider adds.
    kit::slider_row("Follow zoom", look.zoom_scaling, 0.0f, 1.0f, F::Decimals2);
    ImGui::EndGroup();
    // After EndGroup the group is the last item, so its hover state covers the whole row. The
    // response is filled in by hand only to reuse the kit's hover text.
    kit::Response row;
    row.hovered = ImGui::IsItemHovered();
    row.hover_text("0 keeps nodes one size on screen; 1 scales them with the zoom.");
  });
  look.nodes = nodes;
  bool edges = look.edges;
  kit::Section("Edges").with_switch(edges).show([&] {
    rows({{"Width", P::EdgeWidth, 0.1f, 6.0f, F::Decimals1},
          {"Opacity", P::EdgeAlpha, 0.01f, 1.0f, F::Decimals2},
          {"Curvature", P::Curvature, -0.5f, 0.5f, F::Decimals2},
          {"Gradient", P::Gradient, 0.0f, 1.0f, F::Decimals2},
          {"Glow", P::EdgeGlow, 0.0f, 3.0f, F::Decimals2}});
    kit::caption("Edges blend from source to target colour; parallel and reciprocal edges bend apart.");
  });
  look.edges = edges;
  kit::Section("Light").show([&] {
    rows({{"Bloom", P::Bloom, 0.0f, 3.0f, F::Decimals2},
          {"Radius", P::GlowRadius, 4.0f, 160.0f, F::Decimals1},
          {"Exposure", P::Exposure, -3.0f, 3.0f, F::Decimals2}});
    row_label("Background");
    // The picker writes its three components straight into the look. The "##" prefix gives the
    // widget an id without a visible label.
    kit::stock([&] {
      return ImGui::ColorEdit3("##background", look.background.data(),
                               ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
    });
    // The background does not go through look_slider, so an animation track is marked by a word
    // instead of a dot.
    if (compose::timeline::has_track(tab.timeline, compose::timeline::kBackground)) {
      ImGui::SameLine();
      kit::muted("animated");
    }
  });
  kit::Section("Effects").last().show([&] {
    rows({{"Twinkle", P::Twinkle, 0.0f, 3.0f, F::Decimals2}});
    // Rate, spacing and share are edited directly, so they stand between the calls to rows to keep
    // each one next to the effect it belongs to.
    kit::slider_row("Twinkle rate", look.twinkle_rate, 0.01f, 2.0f, F::RatePerSecond);
    rows({{"Pulses", P::Pulses, 0.0f, 3.0f, F::Decimals2}, {"Pulse speed", P::PulseSpeed, 10.0f, 1000.0f, F::Whole}});
    kit::slider_row("Spacing", look.pulse_spacing, 40.0f, 2000.0f, F::Whole);
    kit::slider_row("Edges lit", look.pulse_share, 0.0f, 1.0f, F::FractionPercent);
    row_label("Seed");
    // A width of -FLT_MIN is ImGui's way of stretching the next item to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The seed belongs to the composition and not to its look, so applying a preset leaves it
    // alone. It is edited as a 64-bit value but held within 32 bits, and AlwaysClamp applies that
    // limit to typed numbers too.
    kit::stock_drag(kit::unlabelled("seed"), ImGuiDataType_U64, &c.seed, 1.0f, &kMinSeed, &kMaxSeed, "%llu", ImGuiSliderFlags_AlwaysClamp);
    kit::caption("Twinkle and pulses are decorative light, fixed by node and edge ids and the seed; they do not show "
                 "observed flows. A still shows them at its moment.");
  });
}

// ---- the Output page ------------------------------------------------------------------------

std::string size_label(std::uint32_t width, std::uint32_t height) {
  // Both sides have to match exactly, so a preset turned on its side reads "Custom" unless that
  // shape is a preset as well.
  for (const auto& p : rt::size_presets())
    if (p.width == width && p.height == height) return std::string(p.label);
  return "Custom";
}

// A length of 2.5 s at 30 fps gives 75 frames. The count is never below 1: 0.01 s at 30 fps rounds
// to 0 and is shown as 1.
std::string frames_text(double duration, double fps) {
  const double frames = std::round(duration * fps);
  // Converting a double beyond the integer's range is undefined, so values from 1.8e19, just below
  // 2 to the power of 64, become the largest integer. NaN fails the first comparison and gives 1.
  const std::uint64_t n = frames >= 1.0 ? (frames < 1.8e19 ? static_cast<std::uint64_t>(frames) : UINT64_MAX) : 1;
  return display::count(n) + " (" + rt::time_text(std::isfinite(duration) ? duration : 0.0) + ")";
}

namespace {

// Shared by the tooltip on a disabled format and by video_warning, so both give the same reason.
std::string encoder_missing(compose::VideoFormat format) {
  return std::string(compose::format_label(format)) + " needs the macOS video encoder; choose PNG frames";
}

}  // namespace

// Length and frame rate are checked before the format, so unusable numbers are reported even for
// PNG frames. With usable numbers, PNG frames are the one format that gives no warning.
std::optional<std::string> video_warning(double duration, double fps, compose::VideoFormat format) {
  const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!usable(duration) || !usable(fps)) return "a video needs a length and a frame rate";
  if (format == compose::VideoFormat::Frames) return std::nullopt;
  return encoder_missing(format);
}

namespace {

void warning_text(const std::string& text) {
  kit::label({text, kit::Family::Proportional, 11.0f, theme::visuals().warning});
}

// Draws nothing until the output has a destination.
void last_saved(const compose::Output& out) {
  if (out.destination) kit::value_row("Last saved to", *out.destination);
}

// The list and the two fields edit the same width and height, so dragging a side away from a
// preset turns the list's label to "Custom", and reaching one brings its name back.
void size_body(compose::Output& out) {
  kit::drop_down("render-size", size_label(out.width, out.height), -1.0f, [&] {
    std::vector<std::string> labels;
    std::optional<std::size_t> at;
    for (const auto& p : rt::size_presets()) {
      // The label count before the push is the index this preset is about to get. The index stays
      // empty for a custom size, and then no option is marked as current.
      if (!at && p.width == out.width && p.height == out.height) at = labels.size();
      labels.emplace_back(p.label);
    }
    if (const auto picked = kit::option_list(labels, at)) {
      // The labels were added in the presets' order, so the picked index addresses the preset
      // directly.
      out.width = rt::size_presets()[*picked].width;
      out.height = rt::size_presets()[*picked].height;
    }
  });
  // Keeps 24 points for the "×" and its gaps and splits the rest: 224 available points give two
  // fields of 100.
  const float w = (ImGui::GetContentRegionAvail().x - 24.0f) / 2.0f;
  ImGui::SetNextItemWidth(w);
  kit::stock_drag(kit::unlabelled("width"), ImGuiDataType_U32, &out.width, 1.0f, &kMinSide, &kMaxSide, "%u px", ImGuiSliderFlags_AlwaysClamp);
  note_item("Width");
  ImGui::SameLine();
  kit::muted("×");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(w);
  kit::stock_drag(kit::unlabelled("height"), ImGuiDataType_U32, &out.height, 1.0f, &kMinSide, &kMaxSide, "%u px", ImGuiSliderFlags_AlwaysClamp);
  note_item("Height");
  kit::caption("Sizes in the look are relative to the frame, so a larger output shows the same picture in more detail.");
}

void quality_body(compose::Output& out) {
  static constexpr kit::SegmentOption<compose::Quality> kOptions[] = {
      {"Draft", compose::Quality::Draft, "One sample per pixel; edges sampled to a budget"},
      {"2×2", compose::Quality::Standard, "4 samples per pixel"},
      {"3×3", compose::Quality::High, "9 samples per pixel"},
      {"4×4", compose::Quality::Ultra, "16 samples per pixel"}};
  kit::segmented(out.quality, kOptions);
  kit::caption("Every node and edge in scope is drawn at any quality but Draft. More samples smooth thin curves at the "
               "cost of render time.");
}

// Edits the output settings and only reads the animation's length, which together with the frame
// rate gives the number of frames.
void video_body(compose::Composition& c) {
  compose::Output& out = c.output;
  row_label("Format");
  kit::drop_down("render-format", compose::format_label(out.format), -1.0f, [&] {
    for (const auto f : {compose::VideoFormat::H264, compose::VideoFormat::Hevc, compose::VideoFormat::ProRes,
                         compose::VideoFormat::Frames}) {
      // Only numbered frames can be written on this platform.
      const bool usable = f == compose::VideoFormat::Frames;
      const std::string label(compose::format_label(f));
      // The stored format is marked as selected even when it cannot be chosen here. A disabled
      // entry is also barred from being stored by the second test.
      if (kit::stock_selectable(label, out.format == f, usable ? 0 : ImGuiSelectableFlags_Disabled) && usable)
        out.format = f;
      // A format that cannot be chosen says why, as the render button does.
      if (!usable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) kit::tooltip(encoder_missing(f));
      note_item(label);
    }
  });
  row_label("Frame rate");
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The field shows three significant digits, so a stored rate of 29.97 reads as 30 fps; the frame
  // count below is worked out from the stored value.
  kit::stock_drag(kit::unlabelled("fps"), ImGuiDataType_Double, &out.fps, 0.1f, &kMinFps, &kMaxFps, "%.3g fps", ImGuiSliderFlags_AlwaysClamp);
  note_item("Frame rate");
  kit::value_row("Frames", frames_text(c.animation.duration, out.fps));
  if (out.format == compose::VideoFormat::Frames) {
    kit::caption("Numbered PNG frames and a manifest, in a folder you name.");
  } else {
    // Keeping the frames is a choice only for encoded formats, since for PNG frames they are the
    // output itself.
    kit::stock_checkbox("Keep the PNG frames", out.keep_frames);
    kit::caption("Frames are written beside the video until it is complete, so a cancelled or interrupted render "
                 "resumes where it stopped.");
  }
  // The warning also covers a composition that already holds one of the formats disabled in the
  // list.
  if (const auto w = video_warning(c.animation.duration, out.fps, out.format)) warning_text(*w);
  last_saved(out);
}

// Without tracks the still looks the same at every moment as far as the animation goes, so the
// field is left out and c.time keeps its value.
void image_body(compose::Composition& c, bool has_tracks) {
  if (has_tracks) {
    ImGui::BeginGroup();
    row_label("Moment");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The moment runs from 0 to the animation's length; a negative length is raised to 0 so the
    // limits stay in order.
    const double lo = 0.0, hi = std::max(c.animation.duration, 0.0);
    kit::stock_drag(kit::unlabelled("moment"), ImGuiDataType_Double, &c.time, 0.05f, &lo, &hi, "%.2f s", ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndGroup();
    // The tooltip is tested on the group, so it appears over the label as well as the field.
    if (ImGui::IsItemHovered()) kit::tooltip("The animation time the still shows.");
  }
  last_saved(c.output);
}

}  // namespace

// Edits the composition in place and needs no requests. has_tracks matters only for a still, where
// it decides whether a moment can be chosen.
void output_sections(compose::Composition& c, bool has_tracks) {
  kit::Section("Size").show([&] { size_body(c.output); });
  kit::Section("Quality").show([&] { quality_body(c.output); });
  // Read once, so the last section's title and body agree.
  const bool video = c.mode == compose::Mode::Video;
  kit::Section(video ? "Video" : "Image").last().show([&] {
    if (video) video_body(c);
    else image_body(c, has_tracks);
  });
}

}  // namespace zorva::app::panels
