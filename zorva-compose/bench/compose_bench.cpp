// Compose benchmark on the 1,000,000-node / ~8,000,000-edge generator graph (multilevel
// layout, Leiden colour, PageRank size), on the machine's GPU (lavapipe where there is none).
//
// Goals: a 3840×2160 still at standard quality in at most 15 s (ultra reported); a film of
// 5 s at 30 fps at 1920×1080, standard, reported in frames per second; a film run stopped
// half way and started again reuses every finished frame, and its frames equal those of an
// uninterrupted run byte for byte.
//
// The bundle is built once with zorva-graph under $ZORVA_BENCH_DIR (default: the temporary
// folder)/zorva-compose-bench and kept. ZORVA_COMPOSE_FILM_SECONDS shortens the film (0 leaves
// it and the ultra still out); ZORVA_COMPOSE_STILLS=0 leaves the stills out, =standard the ultra one;
// ZORVA_COMPOSE_KEEP names a file the standard still is copied to, to be looked at.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/still.h"
#include "zorva/compose/timeline.h"
#include "zorva/compose/video.h"
#include "zorva/gpu/context.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/style/style.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace tk = zorva::testkit;
namespace cp = zorva::compose;
using Clock = std::chrono::steady_clock;

using zorva::testkit::since;

// Uses the same folder name as million() below. The scratch folder "out" is created inside it, and
// only that one is deleted at the end.
fs::path data_dir() { return tk::kept_dir("zorva-compose-bench"); }

fs::path million(const std::string& program) { return tk::million_graph(program, "zorva-compose-bench", "compose-bench"); }

// Leaves through exit, so the locals of main are not destroyed and "out" stays on disk. The next
// run clears it before it starts.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "[compose-bench] %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  // Line buffering lets each result appear as soon as it is printed, even when the output goes to
  // a pipe during a long run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path bundle = million(tk::zorva_graph_program());
  auto opened = zorva::store::dataset::open(bundle);
  if (!opened) die(opened.error().text());
  // Shared and const, because the dataset is handed on to the scene preparation while main goes on
  // using it.
  auto ds = std::make_shared<const zorva::store::dataset::Dataset>(std::move(*opened));
  auto slot = zorva::layout::slot::active_name(*ds);
  if (!slot) die("no layout");

  cp::Composition c;
  c.name = "bench";
  c.dataset_id = ds->manifest.dataset_id;
  c.layout = *slot;
  c.seed = 1;
  c.style.color.source = zorva::render::style::Source{zorva::render::style::AnalysisRef{"leiden/community"}};
  c.style.color.categorical = true;
  c.style.color.palette = zorva::render::style::Palette::Categorical;
  c.style.size.source = zorva::render::style::Source{zorva::render::style::AnalysisRef{"pagerank/pagerank"}};
  // Has to come after the layout and both style sources are set: the results to load are worked
  // out from the composition as it stands at this call.
  c.fingerprints = cp::prepare::load_inputs(*ds, c.layout, cp::prepare::referenced_results(c));

  auto t0 = Clock::now();
  auto scene = cp::render::prepare_scene(ds, c);
  if (!scene) die(scene.error().text());
  const double prep_s = since(t0);
  // The camera can be set only now, since the fit needs the bounds of the prepared scene.
  const auto [centre, zoom] = cp::timeline::fit(scene->bounds, 3840, 2160);
  c.camera.center = centre;
  c.camera.zoom = zoom;

  auto instance = zorva::gpu::context::create_instance();
  if (!instance) die(instance.error().text());
  auto ctx = zorva::gpu::context::create_for_app(*instance);
  if (!ctx) die(ctx.error().text());
  auto renderer = cp::OfflineRenderer::create(*ctx);
  if (!renderer) die(renderer.error().text());
  std::printf("compose-bench: %zu nodes, %zu edges in scope; adapter %s; preparation %.2f s\n", scene->nodes.size(),
              scene->edges.size(), (*ctx).adapter.info().name.c_str(), prep_s);

  const fs::path out = data_dir() / "out";
  // Frames left by an aborted run must go, or the film could reuse them and both the timing and
  // the resume check would be wrong.
  zorva::fs::remove_tree(out);
  fs::create_directories(out);
  // Changes the shared composition and restarts the shared clock t0, so the film has to set its
  // own output size and quality after a still.
  auto still = [&](cp::Quality q) {
    c.output.width = 3840;
    c.output.height = 2160;
    c.output.quality = q;
    t0 = Clock::now();
    auto rep = cp::job::render_image(**renderer, *scene, c, 0.0, cp::settings_for(q, 3840, 2160),
                                     out / (std::string(zorva::json::text_of(q)) + ".png"), {});
    if (!rep) die(rep.error().text());
    const char* keep = std::getenv("ZORVA_COMPOSE_KEEP");
    if (keep && *keep && q == cp::Quality::Standard) {
      // Relies on the file having been named after the text of the quality, which must therefore
      // be "standard" here.
      fs::copy_file(out / "standard.png", keep, fs::copy_options::overwrite_existing);
    }
    std::printf("still 3840x2160 %-8s %7.2f s (tiles %u, render %.2f s)%s\n", std::string(zorva::json::text_of(q)).c_str(),
                since(t0), rep->tiles, rep->render_ms / 1000.0,
                q == cp::Quality::Standard ? (since(t0) <= 15.0 ? "  goal <= 15 s: met" : "  goal <= 15 s: MISSED") : "");
  };
  const char* stills_env = std::getenv("ZORVA_COMPOSE_STILLS");
  // Unset and empty mean the same: both stills. Values other than "0" and "standard" also act like
  // that.
  const std::string stills_mode = stills_env ? stills_env : "";
  const bool stills = stills_mode != "0";
  if (stills) still(cp::Quality::Standard);

  const char* secs = std::getenv("ZORVA_COMPOSE_FILM_SECONDS");
  // atof gives 0 for text that is not a number, so such a setting ends the run here too, with
  // status 0.
  if (secs && std::atof(secs) <= 0.0) {
    zorva::fs::remove_tree(out);
    return 0;
  }
  c.output.width = 1920;
  c.output.height = 1080;
  c.output.quality = cp::Quality::Standard;
  c.output.fps = 30.0;
  c.output.format = cp::VideoFormat::Frames;
  c.mode = cp::Mode::Video;
  c.animation.duration = secs ? std::atof(secs) : 5.0;
  // Two timed steps, from the whole graph to a closer look at its centre. to_string writes six
  // decimals, so 5 seconds gives "at 5.000000s look ...".
  c.animation.script = "at 0s fit\nat " + std::to_string(c.animation.duration) + "s look " +
                       std::to_string(centre[0]) + " " + std::to_string(centre[1]) + " 3";
  // The same settings go to every film run and to the count of finished frames, so that the frames
  // can be compared.
  const cp::RenderSettings fs1080 = cp::as_drawn(**renderer, cp::settings_for(cp::Quality::Standard, 1920, 1080));
  const std::uint64_t n = cp::film_frames(c);

  // Separate folders keep the resumed film from finding the frames of the uninterrupted one.
  const fs::path whole = out / "film-whole", resumed = out / "film-resumed";
  t0 = Clock::now();
  auto film = cp::video::render_frames(**renderer, *scene, c, fs1080, whole, {});
  if (!film) die(film.error().text());
  const double film_s = since(t0);
  std::printf("film 1920x1080 standard, %llu frames: %.2f s, %.2f frames/s\n", static_cast<unsigned long long>(n),
              film_s, static_cast<double>(n) / film_s);

  // Stopped half way, then started again.
  std::uint64_t drawn = 0;
  cp::FilmHooks stop;
  // The two hooks work together through drawn: progress stores the number of frames done, and this
  // one asks for a stop once it reaches half. With 150 frames that is at 75.
  stop.cancelled = [&] { return drawn >= n / 2; };
  stop.progress = [&](const cp::FilmProgress& p) { drawn = p.done; };
  // An error is the expected outcome here, so it is not passed to die but printed in the report.
  auto first = cp::video::render_frames(**renderer, *scene, c, fs1080, resumed, stop);
  // Must be counted before the second run, which fills the same folder.
  const std::uint64_t kept = cp::video::frames_already_rendered(c, fs1080, resumed);
  t0 = Clock::now();
  auto second = cp::video::render_frames(**renderer, *scene, c, fs1080, resumed, {});
  if (!second) die(second.error().text());
  std::uint64_t same = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string name = cp::video::frame_name(i);
    same += tk::slurp(whole / name) == tk::slurp(resumed / name) ? 1 : 0;
  }
  std::printf("resume: first run %s after %llu frames; second run reused %llu (%llu on disk before it), rendered the "
              "rest in %.2f s; %llu of %llu frames equal the uninterrupted run byte for byte\n",
              first ? "finished" : first.error().text().c_str(), static_cast<unsigned long long>(kept),
              static_cast<unsigned long long>(second->resumed), static_cast<unsigned long long>(kept), since(t0),
              static_cast<unsigned long long>(same), static_cast<unsigned long long>(n));
  // Comes last and sets the output back to 3840 by 2160 itself, so it does not depend on the
  // film's settings.
  if (stills && stills_mode != "standard") still(cp::Quality::Ultra);
  zorva::fs::remove_tree(out);
  // Only the frame comparison decides the status; a missed time goal is printed but does not fail
  // the run.
  return same == n ? 0 : 1;
}
