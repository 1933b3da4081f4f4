#pragma once
// The headless showcase bundle (three clusters, a stored layout and results) with a
// composition of it, and the offline renderer on the shared test GPU.
#include <memory>

#include "headless_fixture.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/render.h"
#include "zorva/compose/timeline.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::compose::testing {

using headless::testing::Showcase;

// A composition of the showcase's "default" layout, framed to fit, with its fingerprints.
inline Composition showcase_composition(const Showcase& s, std::uint32_t w = 320, std::uint32_t h = 240) {
  Composition c;
  c.name = "show";
  c.dataset_id = s.ds->manifest.dataset_id;
  c.layout = "default";
  c.seed = 1;
  c.output.width = w;
  c.output.height = h;
  c.output.format = VideoFormat::Frames;
  c.style.color.source = ::zorva::render::style::Source::property("kind");
  c.style.color.categorical = true;
  c.style.color.palette = ::zorva::render::style::Palette::Categorical;
  c.style.size.source = ::zorva::render::style::Source{::zorva::render::style::AnalysisRef{"pagerank/pagerank"}};
  const auto [centre, zoom] = timeline::fit(geometry::bounds(s.positions), w, h);
  c.camera.center = centre;
  c.camera.zoom = zoom;
  c.fingerprints = prepare::load_inputs(*s.ds, c.layout, prepare::referenced_results(c));
  return c;
}

class ComposeGpuTest : public testkit::GpuTest {
 protected:
  static void SetUpTestSuite() {
    show_ = new Showcase;
    headless::testing::make_showcase(*show_);
  }
  static void TearDownTestSuite() {
    delete show_;
    show_ = nullptr;
    renderer_.reset();
  }
  static OfflineRenderer& renderer() {
    if (!renderer_) {
      auto r = OfflineRenderer::create(testkit::shared_context(), 4096);
      EXPECT_TRUE(r) << r.error().text();
      renderer_ = *r;
    }
    return *renderer_;
  }
  static PreparedScene prepared(const Composition& c) {
    auto p = render::prepare_scene(show_->ds, c);
    EXPECT_TRUE(p) << p.error().text();
    return std::move(*p);
  }
  static inline Showcase* show_ = nullptr;
  static inline std::shared_ptr<OfflineRenderer> renderer_;
};

}  // namespace zorva::compose::testing
