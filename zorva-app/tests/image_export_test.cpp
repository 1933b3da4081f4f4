// The view exported as a picture (lavapipe, validation layer): twice the canvas size, the
// sidecar beside it, the notices, and nothing at all without an open view.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <limits>
#include <string>

#include "canvas_gpu_fixture.h"
#include "image_export.h"
#include "zorva/render/canvas/offscreen.h"
#include "zorva/workbench/state/exports.h"
#include "window_fixture.h"

namespace zorva::app::image_export_test {
namespace {

namespace fs = std::filesystem;
namespace ie = image_export;

TEST(ImageExportRules, SizeIsTwiceTheCanvas) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Size {
    std::array<float, 2> canvas;
    std::array<std::uint32_t, 2> size;
  };
  for (const Size& c : {Size{{800, 600}, {1600, 1200}}, Size{{400.7f, 0.2f}, {801, 0}}, Size{{-3, 1}, {0, 2}},
                        Size{{kMax, 3e9f}, {4294967295u, 4294967295u}}})
    EXPECT_EQ(ie::export_size(c.canvas), c.size) << c.canvas[0] << " x " << c.canvas[1];
}

// Every step of the window's GPU work gets its failure into the "GPU: {}" notices once,
// named, however many frames repeat it; another failure is kept, and the same one again
// once the step was marked as working.
TEST(GpuFailureNotices, EachStepsFailureReachesTheNoticesOnceUntilItWorks) {
  std::set<std::string_view> names;
  for (const GpuStep step : kGpuSteps) {
    const std::string name(step_name(step));
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(step_name(step)).second) << "two steps share a name";
    auto events = std::make_shared<gpu::GpuEvents>();
    GpuFailures failures(events);
    const DatasetError oom = DatasetError::other("the GPU is out of memory (no room)");
    const DatasetError lost = DatasetError::other("the texture could not be made");
    struct Step {
      const char* name;
      std::optional<DatasetError> error;  // none: the step worked
      std::vector<std::string> kept;      // what the window takes after the step
    };
    const Step steps[] = {
        {"first failure", oom, {name + ": " + oom.text()}},
        {"the same on the next frame", oom, {}},
        {"another failure", lost, {name + ": " + lost.text()}},
        {"the step works", std::nullopt, {}},
        {"the first again", oom, {name + ": " + oom.text()}},
    };
    for (const Step& s : steps) {
      if (s.error) {
        EXPECT_FALSE(failures.check(step, fail(*s.error))) << s.name;
      } else {
        EXPECT_TRUE(failures.check(step, {})) << s.name;
      }
      EXPECT_EQ(gpu::context::take_errors(*events), s.kept) << s.name;
    }
    // A step's failures leave the other steps' ones to be shown.
    for (const GpuStep other : kGpuSteps) failures.failed(other, oom);
    EXPECT_EQ(gpu::context::take_errors(*events).size(), kGpuSteps.size() - 1);
  }
}

// What the sidecar says of the picture, as read back.
struct Sidecar {
  render::style::Camera camera;
  std::string dataset_id;
  std::map<std::string, std::string> fingerprints;
  std::optional<std::string> layout;
  std::string legend;
  std::string mode;
  std::array<std::uint32_t, 2> size{0, 0};
  std::string stats;
  std::string zorva_version;
};

constexpr auto describe(json::Tag<Sidecar>) {
  using R = Sidecar;
  return json::record<R>("ImageSidecar", json::field("camera", &R::camera, ""), json::field("dataset_id", &R::dataset_id, ""),
                         json::field("fingerprints", &R::fingerprints, ""), json::field("layout", &R::layout, ""),
                         json::field("legend", &R::legend, ""), json::field("mode", &R::mode, ""),
                         json::field("size", &R::size, ""), json::field("stats", &R::stats, ""),
                         json::field("zorva_version", &R::zorva_version, ""));
}

class ImageExport : public testing::CanvasGpuTest {
 protected:
  // A 60-node ring with its layout open, uploaded to the renderer as the window does.
  void open_ring() {
    open(app_test::ring_bundle(dir_.path()));
    ASSERT_TRUE(state_->view && state_->view->positions && state_->view->style_result);
    upload();
  }
  // Through the window's route: the path checked, then written as the next frame writes it.
  void export_to(const fs::path& path) {
    workbench::state::export_image(*state_, path);
    if (auto out = std::exchange(state_->pending_export, nullptr))
      ie::export_image({ctx_, *renderer_, *canvas_gpu_, format_, plain_params}, *state_, *out);
  }

  testkit::TempDir dir_{"zorva-image-export"};
};

TEST_F(ImageExport, WritesThePictureAtTwiceTheCanvasWithItsSidecar) {
  open_ring();
  state_->canvas_size = state_->visible_size = {160.0f, 120.0f};
  state_->view->camera.zoom = 0.5;
  state_->view->camera.center = {0.0, 0.0};
  state_->view->style.edge_alpha = 0.1f;
  const fs::path png = dir_.path() / "view.png";
  export_to(png);
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_EQ(state_->notices.back().text, "exported image " + png.string());
  EXPECT_FALSE(state_->notices.back().is_error);

  const app_test::Image img = app_test::read_png(png);
  ASSERT_EQ(img.width, 320u);
  ASSERT_EQ(img.height, 240u);
  // The ring of radius 100 at zoom 1 fills the middle of the picture; its centre and the
  // corners stay black.
  std::size_t drawn = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) drawn += img.sum(x, y) > 60;
  EXPECT_GT(drawn, 300u);
  EXPECT_LT(img.sum(160, 120), 24);
  EXPECT_LT(img.sum(2, 2), 24);

  auto sidecar = json::from_text<Sidecar>(app_test::read_text(dir_.path() / "view.json"));
  ASSERT_TRUE(sidecar) << sidecar.error().text();
  EXPECT_EQ(sidecar->size, (std::array<std::uint32_t, 2>{320, 240}));
  EXPECT_DOUBLE_EQ(sidecar->camera.zoom, 1.0);
  EXPECT_EQ(sidecar->layout, std::optional<std::string>("ring"));
  EXPECT_EQ(sidecar->dataset_id, state_->view->dataset->manifest.dataset_id);
  EXPECT_EQ(sidecar->mode, "Detail");
  EXPECT_EQ(sidecar->stats.rfind("PacketStats { nodes_in_region: 60,", 0), 0u) << sidecar->stats;
  EXPECT_EQ(sidecar->legend.rfind("Legend { ", 0), 0u) << sidecar->legend;
  EXPECT_TRUE(sidecar->fingerprints.contains("layout:ring"));
  EXPECT_EQ(sidecar->zorva_version, "1.4.0");
  // Keys in ascending order, two blanks of indentation, no line feed after the brace.
  const std::string text = app_test::read_text(dir_.path() / "view.json");
  EXPECT_LT(text.find("\n  \"camera\""), text.find("\n  \"dataset_id\""));
  EXPECT_LT(text.find("\n  \"style\""), text.find("\n  \"zorva_version\""));
  EXPECT_EQ(text.back(), '}');
  // Floats widened as the stored documents have them, not in their shortest 32-bit form.
  EXPECT_NE(text.find("\"edge_alpha\": 0.10000000149011612"), std::string::npos) << text;
}

// The picture is held whole while it is drawn, and on a software driver its tiles too: it
// is admitted in the window's budget first, refused with what it needs when that is short,
// and nothing stays reserved either way.
TEST_F(ImageExport, ThePictureIsAdmittedInTheWindowsBudget) {
  open_ring();
  state_->canvas_size = state_->visible_size = {160.0f, 120.0f};
  const render::offscreen::ImageNeed need = render::offscreen::image_need(320, 240);
  const std::uint64_t bytes = need.host + (gpu::context::host_memory(ctx_) ? need.gpu.total_bytes : 0);
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool written;
  };
  for (const Case c : {Case{"short", bytes - 1, false}, Case{"exact", bytes, true}, Case{"roomy", bytes * 8, true}}) {
    SCOPED_TRACE(c.name);
    state_->memory = budget::MemoryBudget::make(c.limit, [] { return std::uint64_t{0}; });
    const fs::path png = dir_.path() / (std::string(c.name) + ".png");
    export_to(png);
    ASSERT_FALSE(state_->notices.empty());
    const std::string& notice = state_->notices.back().text;
    if (c.written) {
      EXPECT_EQ(notice, "exported image " + png.string());
    } else {
      EXPECT_EQ(notice.rfind("image export: admission refused: an image of 320 x 240 pixels needs ", 0), 0u) << notice;
      EXPECT_TRUE(state_->notices.back().is_error);
    }
    EXPECT_EQ(fs::exists(png), c.written);
    EXPECT_EQ(fs::exists(dir_.path() / (std::string(c.name) + ".json")), c.written);
    EXPECT_EQ(state_->memory->reserved(), 0u) << "nothing is held after the export";
  }
  state_->memory.reset();
}

TEST_F(ImageExport, FailuresAreErrorNoticesAndNoViewDoesNothing) {
  export_to(dir_.path() / "none.png");
  EXPECT_TRUE(state_->notices.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "none.png"));

  open_ring();
  state_->canvas_size = {40.0f, 30.0f};
  const std::size_t before = state_->notices.size();
  export_to(dir_.path() / "missing" / "view.png");
  ASSERT_EQ(state_->notices.size(), before + 1);
  EXPECT_EQ(state_->notices.back().text.rfind("image export: ", 0), 0u) << state_->notices.back().text;
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_FALSE(fs::exists(dir_.path() / "missing" / "view.json"));

  // A folder where the sidecar goes is refused before the picture is drawn: neither is written.
  fs::create_directory(dir_.path() / "blocked.json");
  export_to(dir_.path() / "blocked.png");
  EXPECT_FALSE(fs::exists(dir_.path() / "blocked.png"));
  EXPECT_EQ(state_->notices.back().text,
            "image export: " + (dir_.path() / "blocked.json").string() + " is a folder: give a file path");
}

}  // namespace
}  // namespace zorva::app::image_export_test
