#pragma once
// Films as frame folders: numbered PNG frames with a manifest whose key lets an interrupted
// render resume with every frame it finished, and a render.json report beside the folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/compose/composition.h"
#include "zorva/core/budget.h"
#include "zorva/compose/render.h"
#include "zorva/compose/still.h"
#include "zorva/store/writer_lock.h"

namespace zorva::compose {

// What a frame folder's manifest says of itself, and how it names the frames.
inline constexpr std::string_view kFramesKind = "zorva-frames";
inline constexpr std::string_view kFramePattern = "frame-%06d.png";

struct FramesManifest {
  std::string kind{kFramesKind};
  std::uint32_t schema = 1;
  std::string key;
  std::uint64_t frames = 0;
  double fps = 0.0;
  std::array<std::uint32_t, 2> size{};
  std::uint32_t supersample = 1;
  std::string pattern{kFramePattern};
  std::string zorva_version;
  Composition composition;
};

constexpr auto describe(json::Tag<FramesManifest>) {
  using R = FramesManifest;
  return json::record<R>(
      "FramesManifest", json::field("kind", &R::kind, "always zorva-frames"), json::field("schema", &R::schema, "1"),
      json::field("key", &R::key, "the resume key"), json::field("frames", &R::frames, "frame count"),
      json::field("fps", &R::fps, "frames per second"), json::field("size", &R::size, "width and height"),
      json::field("supersample", &R::supersample, "samples per pixel side"),
      json::field("pattern", &R::pattern, "frame file names"),
      json::field("zorva_version", &R::zorva_version, "program version"),
      json::field("composition", &R::composition, "the composition"));
}

struct FilmReport {
  std::string output;
  std::string format = "frames";
  Composition composition;
  std::uint64_t frames = 0;
  double fps = 0.0;
  double duration = 0.0;
  std::array<std::uint32_t, 2> size{};
  std::uint32_t supersample = 1;
  std::uint64_t resumed = 0;
  std::optional<std::string> frames_dir;
  std::optional<std::uint32_t> sampled;
  std::uint64_t edges_in_scope = 0, nodes_in_scope = 0;
  double render_ms = 0.0, total_ms = 0.0;
  std::map<std::string, std::string> fingerprints;
  std::vector<std::string> notes;
  RendererReport renderer;
  std::uint64_t created = 0;
};

constexpr auto describe(json::Tag<FilmReport>) {
  using R = FilmReport;
  return json::record<R>(
      "FilmReport", json::field("output", &R::output, "the frame folder as given"),
      json::field("format", &R::format, "frames"), json::field("composition", &R::composition, "as rendered"),
      json::field("frames", &R::frames, "frame count"), json::field("fps", &R::fps, "frames per second"),
      json::field("duration", &R::duration, "film length, seconds"), json::field("size", &R::size, "width and height"),
      json::field("supersample", &R::supersample, "samples per pixel side"),
      json::field("resumed", &R::resumed, "frames kept from an earlier run"),
      json::field("frames_dir", &R::frames_dir, "the folder of the frames"),
      json::field("sampled", &R::sampled, "one edge in this many drawn in the last frame rendered"),
      json::field("edges_in_scope", &R::edges_in_scope, "edges in scope"),
      json::field("nodes_in_scope", &R::nodes_in_scope, "nodes in scope"),
      json::field("render_ms", &R::render_ms, "drawing time of the frames rendered, milliseconds"),
      json::field("total_ms", &R::total_ms, "wall time of the run, milliseconds"),
      json::field("fingerprints", &R::fingerprints, "input fingerprints"), json::field("notes", &R::notes, "remarks"),
      json::field("renderer", &R::renderer, "what rendered it"),
      json::field("created", &R::created, "Unix seconds when written"));
}

struct FilmProgress {
  std::optional<double> eta_seconds;
  std::uint64_t done = 0, total = 0, reused = 0;
  float fraction = 0.0f;
  bool finished = false;
};

struct FilmHooks {
  std::function<bool()> cancelled;
  std::function<void(const FilmProgress&)> progress;
  // Asked once, just before the film's report says it is whole: false (the run was cancelled
  // by then) writes no report; the frames stay for a later run to resume. None: it is
  // written.
  std::function<bool()> commit;
  // Who renders, as a film held by this run names it to another that would write the
  // same folder ("zorva-graph compose").
  std::string writer = "Zorva";
  // Where the film is admitted; none: the memory available when it starts.
  budget::SharedBudget memory;
};

namespace video {

// Largest film: frames, frames per second and seconds.
inline constexpr std::uint64_t kMaxFrames = 1'000'000;
inline constexpr double kMaxFps = 240.0;
inline constexpr double kMaxDuration = 24.0 * 3600.0;

// The manifest a frame folder holds.
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kFilmHolds[] = {kManifestName};
// A film's output as the output check takes it: a folder holding its manifest (and its
// frames), with its report beside it.
store::output::Request film_request(const std::filesystem::path& folder);
// Whether `folder` holds a film's manifest as a render writes it: its frames may be replaced.
bool film_written(const zorva::fs::Dir& folder);

// "frame-000012.png".
std::string frame_name(std::uint64_t index);
// Hash of everything that decides the frames' pixels and count, of the settings as drawn
// (as_drawn): the accumulation precision among them.
std::string resume_key(const Composition& c, const RenderSettings& settings);
bool manifest_matches(const zorva::fs::Dir& folder, std::string_view key);
// For frames the output itself, for a video format the output with the extension "frames".
std::filesystem::path frames_folder(const Composition& c, const std::filesystem::path& out);
// The frames a render into the checked film folder would keep (none when the folder is
// not there yet), of the settings as drawn (as_drawn).
std::uint64_t frames_already_rendered(const Composition& c, const RenderSettings& settings,
                                      const store::output::Output& folder);
// Refuses a length or rate that is not a positive finite number, one beyond the bounds above,
// and an output of no pixels: what no film of the composition could be made from, nor its
// timeline shown.
ComposeResult<void> check_film_timing(const Composition& c);
// check_film_timing, then refuses any format but frames (there is no video encoder).
ComposeResult<void> check_film_output(const Composition& c);
// Unless `replace` is Any, refuses a film into `folder` that would replace a file no earlier
// film wrote there, naming the first in the order the film writes them: a manifest.json
// that is not a film's, a frame of this film beyond those the folder's film manifest counts
// (any frame, in a folder without one), the report beside the folder.
ComposeResult<void> check_film_outputs(const Composition& c, const store::output::Output& folder, Replace replace);
// A film folder held by one run, by the lock beside it, from before the run changes
// anything to its report; empty when default made.
struct FilmHold {
  std::optional<store::dataset::WriterLock> lock;
};
// Holds the checked folder for `writer`; a film already being written there by another run
// (of this process or another) is refused, naming its writer.
ComposeResult<FilmHold> hold_film(const store::output::Output& folder, std::string_view writer);

// Renders the film into the checked folder (made with its missing parents, through the
// folder the check held) and writes its report beside it. The folder is held by this run
// from its first write to its report (`held`, when the caller took it first; else taken
// here as hold_film takes it, with hooks.writer), and refused before anything is written
// when another run holds it. Frames are written as frame-NNNNNN.png.partial and the
// manifest as .manifest.json.partial, each renamed once complete.
ComposeResult<FilmReport> render_frames(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                        const RenderSettings& settings, const store::output::Output& folder,
                                        const FilmHooks& hooks, Replace replace = Replace::Own, FilmHold held = {});

// The film's folder at a path, checked (film_request); a refusal as a ComposeError.
ComposeResult<store::output::Output> check_film_folder(const std::filesystem::path& folder,
                                                       std::span<const std::filesystem::path> inputs = {});
// The same three at a path, checked first.
std::uint64_t frames_already_rendered(const Composition& c, const RenderSettings& settings,
                                      const std::filesystem::path& folder);
ComposeResult<void> check_film_outputs(const Composition& c, const std::filesystem::path& folder, Replace replace);
ComposeResult<FilmReport> render_frames(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                        const RenderSettings& settings, const std::filesystem::path& folder,
                                        const FilmHooks& hooks, Replace replace = Replace::Own);

}  // namespace video
}  // namespace zorva::compose
