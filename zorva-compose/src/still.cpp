/*
 * Draws one frame of a composition to a PNG and writes a JSON report beside it; the report checks
 * and memory admission here also serve the film renderer. A still parses its animation script,
 * evaluates it at one time, judges the report's place, reserves memory and only then opens the
 * encoder. Tiles pass through a sink that gathers them into strips for the encoder, so the whole
 * picture is not held here. The source data is checked again after drawing, then the commit hook
 * is asked, the PNG finished and the report written, in that order.
 */
#include "zorva/compose/still.h"

#include <sys/stat.h>

#include <cstring>

#include <fmt/core.h>

#include "offline_renderer.h"
#include "zorva/base/fs.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/timeline.h"
#include "zorva/headless/png.h"
#include "zorva/store/dataset.h"

namespace zorva::compose::job {
namespace {

// An I/O failure keeps its cause and is tied to the PNG's path; any other encoder error is passed
// on as its text.
ComposeError png_error(const std::filesystem::path& png, const headless::Error& e) {
  if (const auto* io = std::get_if<IoError>(&e.wrapped())) return ComposeError::io(png, *io);
  return ComposeError::format(e.text());
}

}  // namespace

RendererReport renderer_report(const OfflineRenderer& renderer, const RenderSettings& settings) {
  const auto& info = renderer.impl().gpu.adapter.info();
  RendererReport r;
  r.zorva_version = std::string(kZorvaVersion);
  r.adapter = info.name;
  r.backend = std::string(gpu::platform::backend_name(info.backend));
  // When one of the two parts is empty, trimming removes the joining space left at that end.
  r.driver = std::string(utf8::trim_white_space(info.driver + " " + info.driver_info));
  r.accumulation = accumulation(renderer.impl(), settings).full ? "f32" : "f16";
  return r;
}

// Makes the same extension change as render_image, so a caller can find the report without
// rendering.
std::filesystem::path report_path(const std::filesystem::path& output) {
  return fs::Place(output).with_extension(kReportExtension).path();
}

store::output::Request still_request(const std::filesystem::path& png) {
  return {png, store::output::Writes::File, {std::string(kReportExtension)}};
}

// Recognises a report by its shape: a string `output`, an object `composition`, a `renderer` that
// converts to RendererReport and an unsigned `created`. A file that cannot be read or parsed gives
// false, so check_report refuses to replace it. What the composition holds is not examined.
bool written_by_render(const fs::Place& path) {
  auto text = fs::read_entry(path);
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  const json::Value* output = doc->find("output");
  const json::Value* composition = doc->find("composition");
  const json::Value* renderer = doc->find("renderer");
  const json::Value* created = doc->find("created");
  return output && output->is_string() && composition && composition->is_object() && renderer &&
         json::from_value<RendererReport>(*renderer).has_value() && created && created->is_u64();
}

// True only when something other than a folder stands at the path; an empty place and a failed
// status lookup both give false.
bool replaceable(const fs::Place& p) {
  auto st = fs::status_of(p);
  return st && *st && !S_ISDIR((*st)->st_mode);
}

ComposeError not_written_by_render(const std::filesystem::path& file) {
  return ComposeError::format(store::output::Refusal::not_earlier(file, file.string(), "render").text("render"));
}

ComposeResult<void> check_report(const fs::Place& report, Replace replace) {
  if (replace == Replace::Any) return {};
  // A folder is never replaced: the rename over it fails.
  if (!replaceable(report) || written_by_render(report)) return {};
  return fail(not_written_by_render(report.path()));
}

ComposeResult<budget::Reservation> admit_render(const OfflineRenderer& renderer, const PreparedScene& scene,
                                                const Composition& c, const RenderSettings& settings,
                                                std::optional<double> still_time, const budget::SharedBudget& budget) {
  if (auto ok = check_size(settings); !ok) return fail(ok.error());
  // Starts at zero bytes because the number of keys is unknown until parse_script has counted
  // them; parse_script then grows this reservation.
  auto held = budget::MemoryBudget::admit(budget, 0, "the animation");
  if (!held) return fail(ComposeError::zorva(held.error()));
  auto tl = timeline::parse_script(c.animation.script, &*held);
  if (!tl) return fail(timeline::animation_error(std::move(tl.error())));
  // `held` lives until this call returns, so the keys stay counted against the budget while the
  // frames are measured.
  return admit_render(renderer, scene, c, *tl, settings, still_time, budget);
}

// Reserves the most that one frame needs to be drawn, plus the finished pixels waiting to be
// written. A 1920×1080 image is 8,294,400 bytes, so a film adds four of them, 33,177,600 bytes, to
// its largest frame.
ComposeResult<budget::Reservation> admit_render(const OfflineRenderer& renderer, const PreparedScene& scene,
                                                const Composition& c, const timeline::AnimationTimeline& tl,
                                                const RenderSettings& settings, std::optional<double> still_time,
                                                const budget::SharedBudget& budget) {
  if (auto ok = check_size(settings); !ok) return fail(ok.error());
  // Widening the first factor makes the whole product 64-bit: 40000 × 40000 × 4 is 6,400,000,000,
  // more than 32 bits hold.
  const std::uint64_t image = std::uint64_t{settings.width} * settings.height * 4;
  std::uint64_t largest = 0, rows = 0;
  auto frame_at = [&](double t) -> ComposeResult<void> {
    const FrameState f = timeline::evaluate(tl, c, scene.bounds, t);
    auto bytes = frame_memory(renderer, scene, f, settings);
    if (!bytes) return fail(bytes.error());
    largest = std::max(largest, *bytes);
    rows = std::max<std::uint64_t>(rows, plan_tiles(scene, f, settings).tile_h);
    return {};
  };
  std::uint64_t frames_held = 0;
  if (still_time) {
    if (auto ok = frame_at(*still_time); !ok) return fail(ok.error());
  } else {
    // The look may be animated: the film needs what its largest frame needs.
    for (std::uint64_t i = 0, n = film_frames(c); i < n; ++i) {
      // Frame i stands at i / fps seconds, as in render_frames, so the moments measured are the
      // moments drawn: at 30 fps frame 45 is at 1.5 s.
      if (auto ok = frame_at(static_cast<double>(i) / c.output.fps); !ok) return fail(ok.error());
    }
    frames_held = 4;  // one drawn, two queued, one being written
  }
  // A still's strip of tiles goes to the encoder; a film's frames are whole images.
  const std::uint64_t held = still_time ? std::uint64_t{settings.width} * rows * 4 : frames_held * image;
  auto r = budget::MemoryBudget::admit(budget, largest + held, "the render");
  if (!r) return fail(ComposeError::zorva(DatasetError::admission(r.error().message() +
                                                                  "; lower the quality, the size or the glow radius")));
  return std::move(*r);
}

ComposeResult<void> admit_record(budget::Reservation& render, const Composition& c, std::string_view label) {
  // grow_to takes the new total, not the increase, so the bytes already reserved are added in.
  auto ok = render.grow_to(render.bytes() + record_bytes(c), label);
  if (!ok)
    return fail(ComposeError::zorva(DatasetError::admission(ok.error().message() +
                                                            "; shorten the animation, or run it where more memory is free")));
  return {};
}

ComposeResult<RenderReport> render_image(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                         double time, const RenderSettings& settings, const fs::Place& out,
                                         const RenderHooks& hooks, Replace replace) {
  const std::filesystem::path png = out.path();
  const fs::Place report = out.with_extension(kReportExtension);
  if (auto ok = check_size(settings); !ok) return fail(ok.error());
  // What the keys hold is admitted, and then counted as used.
  const budget::SharedBudget memory = budget::MemoryBudget::given_or_available(hooks.memory);
  auto held = budget::MemoryBudget::admit(memory, 0, "the animation");
  if (!held) return fail(ComposeError::zorva(held.error()));
  auto tl = timeline::parse_script(c.animation.script, &*held);
  if (!tl) return fail(timeline::animation_error(std::move(tl.error())));
  const FrameState frame = timeline::evaluate(*tl, c, scene.bounds, time);
  // What the render writes is judged before the memory it needs.
  if (c.output.destination && !utf8::valid(*c.output.destination)) {
    // The destination is part of the composition that goes into the report, so bad text stops the
    // render before any drawing.
    return fail(ComposeError::format("path contains invalid UTF-8 characters"));
  }
  if (auto ok = check_report(report, replace); !ok) return fail(ok.error());
  auto admitted = admit_render(renderer, scene, c, *tl, settings, time, memory);
  if (!admitted) return fail(admitted.error());
  if (auto ok = admit_record(*admitted, c, "the render with the composition in its report"); !ok) return fail(ok.error());

  auto writer = headless::png::StreamWriter::create(out, settings.width, settings.height, headless::png::Channels::Rgba,
                                                    {}, out.partial());
  if (!writer) return fail(png_error(png, writer.error()));
  // Tiles of one strip are gathered, then the strip goes to the encoder.
  const std::size_t W = settings.width;
  std::vector<std::uint8_t> strip;
  std::uint32_t rows = 0;
  // Depends on tile order: left to right within a strip, strips from top to bottom, since no
  // vertical position is read here. With W = 2500 and tiles 1024 wide, x runs 0, 1024, 2048; the
  // last tile is 452 wide and 2048 + 452 = 2500 sends the strip on.
  auto sink = [&](const TileImage& t) -> ComposeResult<void> {
    if (t.x == 0) {
      rows = t.height;
      strip.assign(W * rows * 4, 0);
    }
    for (std::uint32_t i = 0; i < t.height; ++i) {
      // Strip rows are W pixels apart and tile rows t.width apart. For W = 2500, row 2 of a tile
      // at x = 1024 lands at byte (1024 + 5000) × 4 = 24,096.
      std::memcpy(strip.data() + (t.x + W * i) * 4, t.pixels.data() + std::size_t{i} * t.width * 4,
                  std::size_t{t.width} * 4);
    }
    // A tile as wide as the image meets both conditions, so its strip starts and leaves in the
    // same call.
    if (t.x + t.width == W) {
      if (auto w = writer->write_rows(std::span(strip).first(W * rows * 4)); !w) return fail(png_error(png, w.error()));
    }
    return {};
  };
  auto stats = render::render_tile(renderer, scene, frame, settings, hooks, sink);
  if (!stats) return fail(stats.error());
  // A file cut or rewritten under the map while the picture was drawn gave it other values.
  if (scene.dataset) {
    if (auto ok = store::dataset::check_unchanged(*scene.dataset); !ok) return fail(ComposeError::zorva(ok.error()));
  }
  // The last point at which the render can be called off; without a hook it goes ahead.
  if (hooks.commit && !hooks.commit()) return fail(ComposeError::cancelled());
  if (auto f = writer->finish(); !f) return fail(png_error(png, f.error()));

  RenderReport rep;
  rep.output = png.string();
  rep.composition = c;
  rep.time = time;
  rep.size = {settings.width, settings.height};
  rep.supersample = settings.supersample;
  rep.sampled = stats->sampled;
  rep.edges_drawn = stats->edges_drawn;
  rep.nodes_drawn = stats->nodes_drawn;
  rep.edges_in_scope = scene.edges.size();
  rep.nodes_in_scope = scene.nodes.size();
  rep.tiles = stats->tiles;
  rep.render_ms = stats->render_ms;
  rep.fingerprints = scene.fingerprints;
  rep.notes = scene.notes;
  rep.renderer = renderer_report(renderer, settings);
  rep.created = time::unix_seconds();
  const std::string text = json::to_pretty(rep);
  if (auto w = fs::write_atomic_at(report, report.partial(), text); !w) {
    return fail(ComposeError::io(png, w.error()));
  }
  return rep;
}

}  // namespace zorva::compose::job
