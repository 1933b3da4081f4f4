#pragma once
// Still images: one frame of a composition streamed strip by strip into a PNG, with its
// render.json report beside it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/compose/composition.h"
#include "zorva/compose/render.h"
#include "zorva/compose/timeline.h"
#include "zorva/core/budget.h"
#include "zorva/store/output.h"

namespace zorva::compose {

struct RendererReport {
  std::string zorva_version;
  std::string adapter;
  std::string backend;
  std::string driver;
  std::string accumulation;  // "f32" or "f16"
};

constexpr auto describe(json::Tag<RendererReport>) {
  using R = RendererReport;
  return json::record<R>("RendererReport", json::field("zorva_version", &R::zorva_version, "program version"),
                         json::field("adapter", &R::adapter, "GPU adapter"),
                         json::field("backend", &R::backend, "GPU back end"),
                         json::field("driver", &R::driver, "driver and its version"),
                         json::field("accumulation", &R::accumulation, "edge accumulation precision"));
}

struct RenderReport {
  std::string output;
  Composition composition;
  double time = 0.0;
  std::array<std::uint32_t, 2> size{};
  std::uint32_t supersample = 1;
  std::optional<std::uint32_t> sampled;
  std::uint64_t edges_drawn = 0, nodes_drawn = 0, edges_in_scope = 0, nodes_in_scope = 0;
  std::uint32_t tiles = 0;
  double render_ms = 0.0;
  std::map<std::string, std::string> fingerprints;
  std::vector<std::string> notes;
  RendererReport renderer;
  std::uint64_t created = 0;
};

constexpr auto describe(json::Tag<RenderReport>) {
  using R = RenderReport;
  return json::record<R>(
      "RenderReport", json::field("output", &R::output, "the image path"),
      json::field("composition", &R::composition, "the composition rendered"),
      json::field("time", &R::time, "the moment shown, seconds"), json::field("size", &R::size, "width and height"),
      json::field("supersample", &R::supersample, "samples per pixel side"),
      json::field("sampled", &R::sampled, "one edge in this many drawn; null: every edge"),
      json::field("edges_drawn", &R::edges_drawn, "edges drawn, each once"),
      json::field("nodes_drawn", &R::nodes_drawn, "nodes drawn, each once"),
      json::field("edges_in_scope", &R::edges_in_scope, "edges in scope"),
      json::field("nodes_in_scope", &R::nodes_in_scope, "nodes in scope"), json::field("tiles", &R::tiles, "tiles"),
      json::field("render_ms", &R::render_ms, "tile rendering, milliseconds"),
      json::field("fingerprints", &R::fingerprints, "input fingerprints"), json::field("notes", &R::notes, "remarks"),
      json::field("renderer", &R::renderer, "what rendered it"),
      json::field("created", &R::created, "Unix seconds when written"));
}

// What a render may replace at the names it writes: only the files an earlier render wrote
// there (a report, a film's manifest and frames), or whatever is there.
enum class Replace : std::uint8_t { Own, Any };

namespace job {

RendererReport renderer_report(const OfflineRenderer& renderer, const RenderSettings& settings);
// Admits what rendering the composition holds at once (its largest frame: the still at
// `still_time`, or every frame of the film when none) against the memory available now,
// or refuses it before any tile with "admission refused: the render needs …; lower the
// quality, the size or the glow radius". The reservation lasts until it is dropped. The
// animation is read first, admitted in the same budget while the frames are.
ComposeResult<budget::Reservation> admit_render(const OfflineRenderer& renderer, const PreparedScene& scene,
                                                const Composition& c, const RenderSettings& settings,
                                                std::optional<double> still_time,
                                                const budget::SharedBudget& budget = budget::MemoryBudget::make_available());
// The same with the composition's animation as read already, held by the caller.
ComposeResult<budget::Reservation> admit_render(const OfflineRenderer& renderer, const PreparedScene& scene,
                                                const Composition& c, const timeline::AnimationTimeline& tl,
                                                const RenderSettings& settings, std::optional<double> still_time,
                                                const budget::SharedBudget& budget = budget::MemoryBudget::make_available());
// Grows the render's reservation by what writing a record that carries the composition
// holds (record_bytes), refused as "admission refused: {label} needs …; shorten the
// animation, or run it where more memory is free".
ComposeResult<void> admit_record(budget::Reservation& render, const Composition& c, std::string_view label);
// What replaces an output's extension in the name of its report beside it.
inline constexpr std::string_view kReportExtension = "render.json";
inline constexpr std::string_view kReportBeside[] = {kReportExtension};
// The report beside an output: its extension replaced by "render.json" (fs::with_extension).
std::filesystem::path report_path(const std::filesystem::path& output);
// A still's output as the output check takes it: a file with its report beside it.
store::output::Request still_request(const std::filesystem::path& png);
// Whether `path` holds a report a render wrote: a file (not a link) whose record names
// its output, its composition, its renderer and when it was made.
bool written_by_render(const zorva::fs::Place& path);
// Whether a rename would replace what stands at `p`: a file or a link, never a folder.
bool replaceable(const zorva::fs::Place& p);
// The refusal of a render that would replace `file`, which no earlier render wrote.
ComposeError not_written_by_render(const std::filesystem::path& file);
// Unless `replace` is Any, refuses to write the report `report` (beside a still or a frame
// folder) over a file that no render wrote. A still's image is the file its caller names,
// and is replaced.
ComposeResult<void> check_report(const zorva::fs::Place& report, Replace replace);
// Renders the composition at `time` into `png` and writes the report beside it; an earlier
// image stays until the new one is complete. The image is written as .NAME.partial beside
// `png` and renamed once complete, all in the folder of `png`'s place (the one an output
// check held, for a checked output).
ComposeResult<RenderReport> render_image(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                         double time, const RenderSettings& settings, const zorva::fs::Place& png,
                                         const RenderHooks& hooks, Replace replace = Replace::Own);

}  // namespace job
}  // namespace zorva::compose
