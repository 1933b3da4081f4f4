#pragma once
// A composition engine for the Render tab's tests: renders replay scripted progress
// reports and outcomes, previews and stills can be held until released (polling their stop
// test meanwhile), and what each call was given is kept.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::workbench::testing {

class FakeEngine final : public jobs::RenderEngine {
 public:
  template <class T>
  using ComposeResult = jobs::ComposeResult<T>;
  using RendererHandle = jobs::RendererHandle;
  using SharedPrepared = jobs::SharedPrepared;

  std::vector<compose::FilmProgress> film_reports;
  std::vector<float> still_shares;
  std::optional<compose::ComposeError> failure;
  bool stop_when_cancelled = false;
  bool throws = false;
  compose::FilmReport film = [] {
    compose::FilmReport f;
    f.size = {1920, 1080};
    f.frames = 300;
    f.resumed = 120;
    f.render_ms = 59'600.0;  // the summary's time: the frames' rendering, not the whole run
    f.total_ms = 95'000.0;
    return f;
  }();
  compose::RenderReport still = [] {
    compose::RenderReport r;
    r.size = {7680, 4320};
    r.nodes_drawn = 1'234'567;
    r.edges_drawn = 1000;
    r.render_ms = 12'345.0;
    return r;
  }();
  mutable compose::RenderSettings seen_settings;
  mutable double seen_time = -1;
  mutable std::optional<compose::Composition> seen_composition;
  mutable jobs::PositionsHandle seen_layout;  // the window's positions the last preparation was given
  mutable std::vector<std::string> stages{"mapping style", "applying scope", "assigning lanes"};
  // Held previews and stills wait in the engine until released, or stop when told to.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  mutable bool hold = false;
  mutable std::vector<std::uint64_t> rendered;  // the times of the previews rendered
  mutable std::atomic<int> renderers{0};
  mutable std::atomic<int> stopped{0};
  mutable std::atomic<int> entered{0};
  mutable std::atomic<int> preparations{0};
  mutable std::atomic<int> committed{0};  // renders that put their output in place

  void set_hold(bool on) {
    {
      std::lock_guard l(m);
      hold = on;
    }
    cv.notify_all();
  }

  // As the composition admits a render's image in the budget it is given, with its advice.
  static ComposeResult<budget::Reservation> admit_render(const compose::RenderSettings& settings,
                                                         const budget::SharedBudget& memory) {
    auto held = budget::MemoryBudget::admit(budget::MemoryBudget::given_or_available(memory),
                                            std::uint64_t{settings.width} * settings.height * 4, "the render");
    if (!held)
      return fail(compose::ComposeError::zorva(
          DatasetError::admission(held.error().message() + "; lower the quality, the size or the glow radius")));
    return std::move(*held);
  }
  ComposeResult<RendererHandle> make_renderer(const jobs::GpuHandle&) const override {
    std::lock_guard l(m);
    ++renderers;
    return RendererHandle();
  }
  ComposeResult<SharedPrepared> prepare_scene(const jobs::DatasetHandle& dataset, const compose::Composition&,
                                              const compose::render::Stage& stage,
                                              const jobs::PositionsHandle& layout,
                                              const budget::SharedBudget& memory) const override {
    {
      std::lock_guard l(m);
      seen_layout = layout;
    }
    // As the composition admits the positions it reads, in the budget it is given.
    const std::uint64_t read = dataset ? dataset->node_count() * sizeof(geometry::Position) : 0;
    auto held = budget::MemoryBudget::admit(budget::MemoryBudget::given_or_available(memory), read, "the scene");
    if (!held) return fail(compose::ComposeError::zorva(held.error()));
    ++preparations;
    if (!layout) stage("reading layout");
    for (const auto& s : stages) stage(s);
    if (failure) return fail(*failure);
    return SharedPrepared(std::make_shared<const compose::PreparedScene>());
  }
  ComposeResult<std::uint64_t> preview_memory(const RendererHandle&, const compose::PreparedScene&,
                                              const compose::FrameState&,
                                              const compose::RenderSettings& settings) const override {
    return std::uint64_t{settings.width} * settings.height * 4;
  }
  ComposeResult<jobs::PreviewPixels> render_preview(const RendererHandle&, const compose::PreparedScene&,
                                                    const compose::FrameState& frame,
                                                    const compose::RenderSettings& settings,
                                                    const compose::RenderHooks& hooks) const override {
    if (!wait_while_held(hooks.cancel)) return fail(compose::ComposeError::cancelled());
    std::lock_guard l(m);
    rendered.push_back(static_cast<std::uint64_t>(frame.time));
    if (failure) return fail(*failure);
    return jobs::PreviewPixels{std::vector<std::uint8_t>(std::size_t{settings.width} * settings.height * 4, 7), {}};
  }
  ComposeResult<compose::FilmReport> render_frames(const RendererHandle&, const compose::PreparedScene&,
                                                   const compose::Composition&, const compose::RenderSettings& settings,
                                                   const store::output::Output&,
                                                   const compose::FilmHooks& hooks) const override {
    seen_settings = settings;
    if (auto held = admit_render(settings, hooks.memory); !held) return fail(held.error());
    if (throws) throw std::runtime_error("device lost");
    for (const auto& p : film_reports) {
      if (stop_when_cancelled && hooks.cancelled()) return fail(compose::ComposeError::cancelled());
      hooks.progress(p);
    }
    if (failure) return fail(*failure);
    // As the engine does before the film's report says it is whole.
    if (hooks.commit && !hooks.commit()) return fail(compose::ComposeError::cancelled());
    ++committed;
    return film;
  }
  ComposeResult<compose::RenderReport> render_image(const RendererHandle&, const compose::PreparedScene&,
                                                    const compose::Composition& composition, double time,
                                                    const compose::RenderSettings& settings,
                                                    const store::output::Output&,
                                                    const compose::RenderHooks& hooks) const override {
    {
      std::lock_guard l(m);
      seen_settings = settings;
      seen_time = time;
      seen_composition = composition;
    }
    auto held = admit_render(settings, hooks.memory);
    if (!held) return fail(held.error());
    if (!wait_while_held(hooks.cancel)) return fail(compose::ComposeError::cancelled());
    for (const float f : still_shares) {
      if (hooks.cancel()) return fail(compose::ComposeError::cancelled());
      hooks.progress(f);
    }
    if (failure) return fail(*failure);
    // As the engine does before the still is put in place.
    if (hooks.commit && !hooks.commit()) return fail(compose::ComposeError::cancelled());
    ++committed;
    return still;
  }

 private:
  // False when told to stop while held.
  bool wait_while_held(const std::function<bool()>& cancel) const {
    ++entered;
    std::unique_lock l(m);
    while (hold) {
      if (cancel && cancel()) {
        ++stopped;
        return false;
      }
      cv.wait_for(l, std::chrono::milliseconds(1));
    }
    return true;
  }
};

}  // namespace zorva::workbench::testing
