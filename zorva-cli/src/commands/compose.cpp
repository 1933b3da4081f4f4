#include "commands/compose.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "bundle.h"
#include "commands/render.h"
#include "elapsed.h"
#include "options.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/geometry.h"
#include "zorva/base/number.h"
#include "zorva/base/utf8.h"
#include "zorva/compose/job.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/still.h"
#include "zorva/compose/timeline.h"
#include "zorva/compose/video.h"
#include "zorva/gpu/context.h"
#include "zorva/headless/options.h"
#include "zorva/headless/png.h"
#include "zorva/headless/progress.h"
#include "zorva/headless/view.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/camera.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "reports/report.h"

namespace zorva::cli {
namespace {

namespace cp = zorva::compose;

void print(const std::string& text) {
  headless::end_progress_line();
  report::say(text);
}

CommandError from_compose_error(const cp::ComposeError& e) { return error::from_string(e.text()); }

cp::Replace replacing(const cmd::Compose& c) { return c.force ? cp::Replace::Any : cp::Replace::Own; }

// A file the command names, through the one reader that says its failures under its path.
template <class Parse>
auto read_file(const std::filesystem::path& p, const headless::FileKind& kind, Parse&& parse) {
  auto read = headless::read_named_file(p, kind, std::forward<Parse>(parse));
  using Value = typename decltype(read)::value_type;
  if (!read) return CommandResult<Value>(fail(error::from_headless_error(std::move(read.error()))));
  return CommandResult<Value>(std::move(*read));
}

using Canvas = std::pair<double, double>;

// Checked before anything is read, whether or not the composition is saved: a saved one
// is not framed again, but a malformed canvas is still a typing error to report.
CommandResult<Canvas> parse_canvas(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return fail(error::from_static("--canvas takes WxH, e.g. 2550x1820"));
  double side[2];
  for (int i = 0; i < 2; ++i) {
    const std::string part = i == 0 ? text.substr(0, x) : text.substr(x + 1);
    auto v = number::parse_literal(part);
    if (!v) {
      return fail(error::format_message("--canvas `{}`: {}", text,
                                        error::from_parse_float_error(part.empty()).text()));
    }
    side[i] = static_cast<float>(*v);
    // The canvas only frames the camera; a size no screen has is a typing error.
    if (!std::isfinite(side[i]) || side[i] <= 0 || side[i] > 1e6) {
      return fail(error::format_message("--canvas sides must be above 0 and at most 1000000, not {}", part));
    }
  }
  return std::pair{side[0], side[1]};
}

// The --preset, then the --look.
CommandResult<> apply_look(const cmd::Compose& c, cp::Look& look) {
  if (c.preset) {
    auto p = json::value_of<cp::LookPreset>(*c.preset);
    if (!p) return fail(error::format_message("unknown preset `{}` (ink, soft-glow, luminous)", *c.preset));
    cp::look::apply_preset(*p, look);
  }
  if (c.look) {
    auto read = read_file(*c.look, headless::FileKind{"look", cp::style_spec::look_parse_holds}, cp::style_spec::read_look);
    if (!read) return fail(std::move(read.error()));
    look = std::move(*read);
  }
  return {};
}

// A composition of the view (the --from-view file, else the default view), with the
// --script applied, framed as the --canvas framed it.
CommandResult<cp::Composition> from_view(const cmd::Compose& c, const store::dataset::Dataset& ds, bool saved,
                                         Canvas canvas) {
  headless::HeadlessView view;
  if (c.from_view) {
    auto v = headless::read_view(*c.from_view);
    if (!v) return fail(error::view_file_error(*c.from_view, "--from-view", std::move(v.error())));
    view = std::move(*v);
  }
  // A view of another dataset is checked whole here, where a failure can say so.
  const auto not_applied = [&](headless::Error e) {
    return fail(error::from_headless_error(headless::applying_view_error(view, ds, std::move(e))));
  };
  if (headless::saved_for_another_dataset(view, ds))
    if (auto ok = headless::check_view_names(view, ds); !ok) return not_applied(std::move(ok.error()));
  std::optional<std::string> slot = view.layout ? view.layout : layout::slot::active_name(ds);
  if (!slot) return fail(error::from_static("dataset has no layout"));
  auto positions = layout::slot::load_positions(ds, *slot);
  if (!positions) return not_applied(headless::Error::dataset(std::move(positions.error())));
  if (c.script) {
    auto commands = headless::read_script(*c.script);
    if (!commands) return fail(error::from_headless_error(std::move(commands.error())));
    for (const auto& cmd : *commands) {
      auto r = headless::resolve_render_options(view, ds, positions->positions, cmd);
      if (!r) return fail(error::from_headless_error(std::move(r.error())));
    }
    // What the script names of the dataset is checked here, where a failure names its line.
    if (auto named = headless::check_script_names(view, ds); !named)
      return fail(error::from_headless_error(std::move(named.error())));
    if (!view.skipped.empty()) print(skipped_line(view.skipped));
    if (view.layout && *view.layout != *slot) {
      slot = view.layout;
      positions = layout::slot::load_positions(ds, *slot);
      if (!positions)
        return fail(error::from_headless_error(
            headless::at_script_line(view.lines.layout, headless::Error::dataset(std::move(positions.error())))));
    }
  }
  const auto [w, h] = canvas;

  // The frame holds the lanes of parallel edges as the look they are drawn in bends them: a
  // saved composition's, with the options' changes.
  std::optional<cp::Composition> old;
  if (saved) {
    auto loaded = cp::job::load_composition(ds, c.name);
    if (!loaded) return fail(from_compose_error(loaded.error()));
    old = std::move(*loaded);
  }
  cp::Look drawn = old ? old->look : cp::Look{};
  if (auto ok = apply_look(c, drawn); !ok) return fail(std::move(ok.error()));
  const auto fit = render::camera::fit(
      cp::prepare::lane_bounds(ds, positions->positions, geometry::bounds(positions->positions), drawn.curvature),
      {w, h});
  cp::prepare::ViewCapture cap;
  if (const auto* rel = std::get_if<headless::CameraRelative>(&view.camera)) {
    cap.zoom = fit.zoom * rel->zoom;
    cap.center = std::isnan(rel->center[0]) ? fit.center : rel->center;
  } else if (const auto* abs = std::get_if<headless::CameraAbsolute>(&view.camera)) {
    cap.zoom = abs->zoom;
    cap.center = abs->center;
  } else {
    cap.zoom = fit.zoom;
    cap.center = fit.center;
  }
  cap.layout = *slot;
  cap.style = view.style;
  cap.filters = view.filters;
  cap.edges = view.edges;
  cap.canvas_width = static_cast<float>(w);
  cap.canvas_height = static_cast<float>(h);
  cap.node_scale = 2.0f;  // the workbench canvas's pixel ratio
  cp::Composition made = cp::prepare::composition_from_view(ds, c.name, cap);
  if (old) {
    made.look = old->look;
    made.output = old->output;
    made.animation = old->animation;
    made.mode = old->mode;
    made.time = old->time;
    made.seed = old->seed;
  }
  return made;
}

// The numbers that replace the composition's own are refused by the option that gave them,
// before anything is read: a length or rate the film cannot have, or a side of no pixel,
// would otherwise fail later under the composition's names or when it is saved.
CommandResult<> check_numbers(const cmd::Compose& c) {
  const auto in_range = [](double v, double hi) { return std::isfinite(v) && v > 0 && v <= hi; };
  if (c.duration && !in_range(*c.duration, cp::video::kMaxDuration))
    return fail(error::format_message("--duration must be a finite number of seconds above 0 and at most {}, not {}",
                                      format::plain(cp::video::kMaxDuration),
                                      format::float_text(*c.duration, format::FloatStyle::brief())));
  if (c.fps && !in_range(*c.fps, cp::video::kMaxFps))
    return fail(error::format_message("--fps must be a finite number of frames per second above 0 and at most {}, not {}",
                                      format::plain(cp::video::kMaxFps),
                                      format::float_text(*c.fps, format::FloatStyle::brief())));
  for (const auto& [option, side] : {std::pair{"--width", c.width}, std::pair{"--height", c.height}}) {
    if (side == 0u) return fail(error::format_message("{} must be at least 1 pixel, not 0", option));
  }
  return {};
}

CommandResult<> apply_overrides(const cmd::Compose& c, cp::Composition& comp) {
  if (auto ok = apply_look(c, comp.look); !ok) return ok;
  if (c.mode) {
    auto m = json::value_of<cp::Mode>(*c.mode);
    if (!m) return fail(error::format_message("unknown mode `{}` (image, video)", *c.mode));
    comp.mode = *m;
  }
  if (c.duration) comp.animation.duration = *c.duration;
  if (c.animation) {
    // The animation keeps its text; the file is read once and checked as it is read, the
    // text and then its keys admitted against the memory free before they are held.
    const std::filesystem::path& file = *c.animation;
    auto held = budget::MemoryBudget::admit(budget::MemoryBudget::make_available(), fs::size_if_known(file).value_or(0),
                                            fmt::format("the animation {}", utf8::lossy(file.string())));
    if (!held) return fail(error::from_dataset_error(std::move(held.error())));
    auto text = headless::read_text_file(file);
    if (!text) return fail(error::from_headless_error(std::move(text.error())));
    auto tl = cp::timeline::parse_script(*text, &*held);
    if (!tl && tl.error().admission) return fail(error::from_dataset_error(DatasetError::admission(tl.error().message)));
    if (!tl)
      return fail(error::from_headless_error(
          headless::Error::in_file(file, headless::Error::message(fmt::format("animation: {}", tl.error().text())))));
    comp.animation.script = std::move(*text);
    const double end = cp::timeline::end_time(*tl);
    if (!std::isnan(end)) comp.animation.duration = std::max(comp.animation.duration, end);
  }
  if (c.width) comp.output.width = *c.width;
  if (c.height) comp.output.height = *c.height;
  if (c.quality) {
    auto q = json::value_of<cp::Quality>(*c.quality);
    if (!q) return fail(error::format_message("unknown quality `{}` (draft, standard, high, ultra)", *c.quality));
    comp.output.quality = *q;
  }
  if (c.time) {
    auto t = cp::timeline::parse_duration(*c.time);
    if (!t) return fail(error::format_message("`{}` is not a time (e.g. 6s)", *c.time));
    comp.time = *t;
  }
  if (c.fps) comp.output.fps = *c.fps;
  return {};
}

CommandResult<> render_film(cp::OfflineRenderer& renderer, const cp::PreparedScene& scene, const cp::Composition& comp,
                            const cp::RenderSettings& settings, const cmd::Compose& c, const store::output::Output& out,
                            cp::video::FilmHold held, RunClock::time_point start) {
  const std::uint64_t total = cp::film_frames(comp);
  if (const std::uint64_t reused = cp::video::frames_already_rendered(comp, settings, out); reused > 0) {
    print(fmt::format("resuming: {} of {} frames are already rendered\n", reused, total));
  }
  std::uint64_t last = headless::kNoFrame;
  cp::FilmHooks hooks;
  hooks.writer = "zorva-graph compose";
  hooks.cancelled = [] { return false; };
  hooks.progress = [&](const cp::FilmProgress& p) {
    // Reused frames were counted by the resuming line; the line follows frames being drawn.
    const bool reuse = p.fraction == static_cast<float>(p.done) / static_cast<float>(p.total);
    if (p.finished || reuse) return;
    headless::FrameProgress fp;
    fp.eta_seconds = p.eta_seconds;
    fp.frame = p.done;
    fp.frames = p.total;
    fp.fraction = p.fraction;
    headless::print_frame_progress(last, fp);
  };
  auto rep = cp::video::render_frames(renderer, scene, comp, settings, out, hooks, replacing(c), std::move(held));
  if (!rep) return fail(from_compose_error(rep.error()));
  const std::string reused = rep->resumed ? fmt::format(", {} frames reused", rep->resumed) : std::string();
  headless::print_closing_line(fmt::format(
      "\rwrote {} ({}, {}×{}, {} frames at {} fps, {}×{} samples{}) in {}\n", c.out.string(),
      cp::format_label(cp::VideoFormat::Frames), rep->size[0], rep->size[1], rep->frames, format::plain(rep->fps),
      rep->supersample, rep->supersample, reused,
      headless::clock_text(std::chrono::duration<double>(RunClock::now() - start).count())));
  return {};
}

}  // namespace

CommandResult<ComposeOutput> compose_output(const std::optional<std::string>& format, const std::filesystem::path& out) {
  const std::string ext = lower_extension(out);
  if (!format) {
    if (ext == "png") return ComposeOutput{false, {}};
    if (ext == "mp4" || ext == "m4v") return ComposeOutput{true, "h264"};
    if (ext == "mov") return ComposeOutput{true, "prores"};
    // This build writes films only as frames: .mp4 and .mov are refused further on.
    return fail(error::from_static(
        "--out must end in .png (a still), or use --format frames for a film (this build has no video encoder)"));
  }
  const std::string& f = *format;
  if (f != "h264" && f != "hevc" && f != "prores" && f != "frames") {
    return fail(error::format_message("unknown format `{}` (h264, hevc, prores, frames)", f));
  }
  if (ext == "png") return fail(error::format_message("--format {} writes a film, not a .png", f));
  if (f == "frames") return ComposeOutput{true, f};
  if (f == "prores") {
    if (ext != "mov") return fail(error::format_message("--format {} writes .{}", f, "mov"));
  } else if (ext != "mp4" && ext != "m4v" && ext != "mov") {
    return fail(error::format_message("--format {} writes .{}", f, "mp4"));
  }
  return ComposeOutput{true, f};
}

CommandResult<> run_compose(const cmd::Compose& c, const store::output::Output& out) {
  if (auto ok = check_numbers(c); !ok) return ok;
  auto canvas = parse_canvas(c.canvas);
  if (!canvas) return fail(std::move(canvas.error()));
  // The name is the file the run saves: refused before anything is read.
  if (auto ok = cp::job::validate_name(c.name); !ok) return fail(from_compose_error(ok.error()));
  auto opened = open_bundle(c.dataset);
  if (!opened) return fail(std::move(opened.error()));
  auto ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));

  const auto names = cp::job::list_compositions(*ds);
  const bool saved = std::find(names.begin(), names.end(), c.name) != names.end();
  cp::Composition comp;
  if (saved && !c.from_view && !c.script) {
    auto loaded = cp::job::load_composition(*ds, c.name);
    if (!loaded) return fail(read_failure(*ds, from_compose_error(loaded.error())));
    comp = std::move(*loaded);
  } else {
    // A bundle moved or replaced since its open holds no layout or composition of the one
    // opened: said to be no longer that bundle.
    auto made = from_view(c, *ds, saved, *canvas);
    if (!made) return fail(read_failure(*ds, std::move(made.error())));
    comp = std::move(*made);
  }
  if (auto r = apply_overrides(c, comp); !r) return r;

  auto kind = compose_output(c.format, c.out);
  if (!kind) return fail(std::move(kind.error()));
  if (kind->film) {
    comp.output.format = *json::value_of<cp::VideoFormat>(kind->format);
    comp.output.keep_frames = c.keep_frames;
    if (auto ok = cp::video::check_film_output(comp); !ok) return fail(from_compose_error(ok.error()));
  }
  // A film another run is writing into the folder is refused before this run saves the
  // composition that would replace the one that run resumes by.
  cp::video::FilmHold film;
  if (kind->film) {
    auto held = cp::video::hold_film(out, "zorva-graph compose");
    if (!held) return fail(from_compose_error(held.error()));
    film = std::move(*held);
  }
  // Files at the names the render writes that no render wrote are kept, unless --force.
  if (auto ok = kind->film ? cp::video::check_film_outputs(comp, out, replacing(c))
                           : cp::job::check_report(out.place().with_extension(cp::job::kReportExtension), replacing(c));
      !ok) {
    if (ok.error().kind() != cp::ComposeError::Kind::Format) return fail(from_compose_error(ok.error()));
    return fail(error::format_message("{} (--force replaces it)", ok.error().text()));
  }
  // Sizes are refused before the bundle is touched or anything is allocated.
  {
    auto admitted = headless::admit_image(comp.output.width, comp.output.height, 4, kind->film ? "a frame" : "the image");
    if (!admitted) return fail(error::from_headless_error(std::move(admitted.error())));
  }
  if (c.accept_current) {
    comp.fingerprints = cp::prepare::load_inputs(*ds, comp.layout, cp::prepare::referenced_results(comp));
  }
  const auto start = RunClock::now();
  // Everything is read and checked against the bundle, the GPU and the memory available
  // before the composition is saved: a run that cannot render changes nothing.
  auto scene = cp::render::prepare_scene(
      ds, comp, [](const std::string& stage) { headless::print_stage(stage); }, nullptr,
      budget::MemoryBudget::make_available());
  if (!scene) return fail(from_compose_error(scene.error()));
  for (const std::string& note : scene->notes) print(fmt::format("note: {}\n", note));
  auto instance = gpu::context::create_instance();
  if (!instance) return fail(error::from_dataset_error(std::move(instance.error())));
  auto ctx = gpu::context::create_for_app(*instance);
  if (!ctx) return fail(error::from_dataset_error(std::move(ctx.error())));
  auto renderer = cp::OfflineRenderer::create(*ctx, cp::kBatchCapacity);
  if (!renderer) return fail(from_compose_error(renderer.error()));
  const cp::RenderSettings settings =
      cp::as_drawn(**renderer, cp::settings_for(comp.output.quality, comp.output.width, comp.output.height));
  auto memory = cp::job::admit_render(**renderer, *scene, comp, settings,
                                      kind->film ? std::nullopt : std::optional<double>(comp.time),
                                      scene->memory.budget());
  if (!memory) return fail(from_compose_error(memory.error()));
  if (auto ok = check_read(*ds); !ok) return fail(std::move(ok.error()));
  {
    // The composition is the one file written into the bundle; other writers are kept out
    // while it is replaced.
    auto lock = lock_bundle(c.dataset, "zorva-graph compose");
    if (!lock) return fail(std::move(lock.error()));
    // The record carries the animation's text, escaped, while it is written and read back.
    auto record_held = budget::MemoryBudget::admit(budget::MemoryBudget::make_available(), cp::record_bytes(comp),
                                                   "saving the composition");
    if (!record_held)
      return fail(error::from_dataset_error(DatasetError::admission(
          record_held.error().message() + "; shorten the animation, or run it where more memory is free")));
    if (auto saved_to = cp::job::save_composition(*ds, comp); !saved_to) return fail(from_compose_error(saved_to.error()));
  }

  if (kind->film) return render_film(**renderer, *scene, comp, settings, c, out, std::move(film), start);

  std::int32_t last = headless::kNoPercentage;
  cp::RenderHooks hooks;
  hooks.cancel = [] { return false; };
  hooks.progress = [&](float f) { headless::print_render_progress(last, f); };
  auto rep = cp::job::render_image(**renderer, *scene, comp, comp.time, settings, out.place(), hooks, replacing(c));
  if (!rep) return fail(from_compose_error(rep.error()));
  const std::string sampled = rep->sampled ? fmt::format(", 1 in {} sampled", *rep->sampled) : std::string();
  headless::print_closing_line(fmt::format(
      "\rwrote {} ({}×{}, {}×{} samples, {} nodes, {} edges{}, {} tile{}) in {:.2f}s\n", c.out.string(), rep->size[0],
      rep->size[1], rep->supersample, rep->supersample, rep->nodes_drawn, rep->edges_drawn, sampled, rep->tiles,
      rep->tiles == 1 ? "" : "s", std::chrono::duration<double>(RunClock::now() - start).count()));
  return {};
}

}  // namespace zorva::cli
