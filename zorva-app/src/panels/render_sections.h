#pragma once
// The Render tab's Scene page sections as kit sections: "Composition" (the tab's chooser),
// "Source" (what the open composition renders, a failed preparation with the way to accept
// the current inputs, and taking the workbench's view with its question and undo),
// "Camera" (where the render looks, "Fit graph") and "Included" (what a render draws).
// The sections only raise requests; the tab carries them out after the page is drawn.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::compose {
struct Scope;
struct Composition;
enum class VideoFormat : std::uint8_t;
}
namespace zorva::workbench::render_tab {
struct RenderTab;
}

namespace zorva::app::panels {

struct SourceRequests {
  bool record_inputs = false;  // "Use current data"
  bool copy_view = false;      // "Use current workbench view" or "Replace"
  bool undo = false;           // "Undo"
  bool fit = false;            // "Fit graph"
};

// "whole graph", else the parts "{n} filter(s)", "edge types" and the time window joined
// with " · ".
std::string scope_text(const compose::Scope& scope);

// The Source section's body for the tab's open composition; "Keep" closes the tab's
// replace question itself.
void source_body(const std::string& dataset_name, workbench::render_tab::RenderTab& tab, SourceRequests& out);

// "Camera": the live preview camera, else the composition's; its zoom against the fit zoom
// when known; "Fit graph".
void camera_body(const workbench::render_tab::RenderTab& tab, SourceRequests& out);
// "Included": what a render draws, then the prepared scene's notes.
void included_body(const workbench::render_tab::RenderTab& tab);

// The Scene page: "Composition" always (its body is `composition`), the other three while
// the tab has a composition. The tab then carries out `out` in the order undo, copy view,
// record inputs, and fits the camera on `fit` while the fit zoom is known.
void scene_sections(const std::string& dataset_name, workbench::render_tab::RenderTab& tab,
                    const std::function<void()>& composition, SourceRequests& out);

// ---- the Look page --------------------------------------------------------------------------

// The name a look's preset text shows under: "Restrained ink", "Soft glow", "Luminous edges";
// a text that names no preset as it is.
std::string preset_label(std::string_view preset);

// "Preset", "Nodes" and "Edges" (with their switches), "Light" and "Effects" (last) over
// the tab's open composition; look sliders mark what the animation sets at this moment.
void look_sections(workbench::render_tab::RenderTab& tab);

// ---- the Output page ------------------------------------------------------------------------

// The label of the size preset of exactly this size, or "Custom".
std::string size_label(std::uint32_t width, std::uint32_t height);
// "{frames} ({m}:{ss.s})": duration × fps rounded, at least 1 (not a number: 1).
std::string frames_text(double duration, double fps);
// The warning under a video's rows: none for PNG frames of a usable length and rate.
std::optional<std::string> video_warning(double duration, double fps, compose::VideoFormat format);

// "Size", "Quality", then "Video" or "Image" (last), each writing straight into the
// composition; `has_tracks`: the animation has at least one track ("Moment" row).
void output_sections(compose::Composition& composition, bool has_tracks);

}  // namespace zorva::app::panels
