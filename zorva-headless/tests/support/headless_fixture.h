#pragma once
// Small bundles with a stored layout and analysis results, for the headless tests: a
// showcase of three clusters (categorical, numeric and partition columns), and helpers to
// save layouts, write view files and read files back.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render_fixture.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/view.h"
#include "zorva/layout/slots/slot.h"

namespace zorva::headless::testing {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TestGraph;
using render::testing::prop;
using render::testing::store_column;
using Kind = store::schema::PropType::Kind;

// Stores the positions as slot `name` and makes it active.
inline void save_layout(const store::dataset::Dataset& ds, std::vector<geometry::Position> positions,
                        const std::string& name = "default") {
  auto r = layout::slot::from_positions(ds, std::move(positions), name, "test");
  ASSERT_TRUE(r) << r.error().text();
  auto s = layout::slot::save(ds, *r);
  ASSERT_TRUE(s) << s.error().text();
}

// Three clusters of eight nodes ("n0" .. "n23") around (−10, 0), (10, 0) and (0, 12),
// each a ring with a chord, joined by three bridges; node 23 has no score.
//   kind categorical: "a", "b", "c" by cluster
//   score f64:        the node's number / 4
// Results: leiden/community (partition by cluster), pagerank/pagerank (numeric).
struct Showcase {
  TempDir dir;
  fs::path bundle;
  store::dataset::DatasetHandle ds;
  std::vector<geometry::Position> positions;
};

inline TestGraph showcase_graph() {
  TestGraph g;
  g.n = 24;
  g.directed = true;
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t i = 0; i < 8; ++i) g.edges.push_back({c * 8 + i, c * 8 + (i + 1) % 8});
    g.edges.push_back({c * 8, c * 8 + 4});
  }
  g.edges.push_back({0, 8});
  g.edges.push_back({9, 16});
  g.edges.push_back({17, 1});
  for (std::uint32_t i = 0; i < g.n; ++i) g.text_ids.push_back("n" + std::to_string(i));
  auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b", "c"});
  std::vector<store::props::PropValue> kinds, scores;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    kinds.push_back(store::props::PropValue::str((*texts)[i / 8]));
    scores.push_back(i == 23 ? store::props::PropValue::null() : store::props::PropValue::f64(i / 4.0));
  }
  g.node_props.push_back(prop("kind", Kind::Categorical, kinds, texts));
  g.node_props.push_back(prop("score", Kind::F64, scores));
  return g;
}

inline std::vector<geometry::Position> showcase_positions() {
  const float cx[3] = {-10.0f, 10.0f, 0.0f}, cy[3] = {0.0f, 0.0f, 12.0f};
  std::vector<geometry::Position> p;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 8; ++i) {
      const double a = i * 3.14159265358979 / 4.0;
      p.push_back({cx[c] + static_cast<float>(4.0 * std::cos(a)), cy[c] + static_cast<float>(4.0 * std::sin(a))});
    }
  return p;
}

// With `results` the leiden and pagerank results are stored.
inline void make_showcase(Showcase& s, bool results = true) {
  s.bundle = s.dir / "show.zorva";
  s.ds = testkit::build_graph(s.bundle, showcase_graph());
  ASSERT_TRUE(s.ds);
  s.positions = showcase_positions();
  save_layout(*s.ds, s.positions);
  if (!results) return;
  using namespace analysis::result;
  std::vector<std::uint32_t> community;
  std::vector<double> rank;
  for (std::uint32_t i = 0; i < 24; ++i) {
    community.push_back(i / 8);
    rank.push_back(0.01 + 0.002 * i);
  }
  store_column(*s.ds, "leiden", "community", EntityKind::Node, Partition{3, 0}, community);
  store_column(*s.ds, "pagerank", "pagerank", EntityKind::Node, Numeric{}, rank);
}

// A suite on one showcase bundle (with its results), and views of it prepared for an image.
template <class Base = ::testing::Test>
class ShowcaseSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    show_ = new Showcase;
    make_showcase(*show_);
  }
  static void TearDownTestSuite() {
    delete show_;
    show_ = nullptr;
  }
  static PreparedRender prepare(const std::string& script, bool light = false, std::uint32_t w = 400,
                                std::uint32_t h = 300) {
    auto v = open_default_view(show_->bundle);
    EXPECT_TRUE(v) << v.error().text();
    auto p = render_view(show_->bundle, *v, script, w, h, RenderBudgets{}, light);
    EXPECT_TRUE(p) << p.error().text();
    return std::move(*p);
  }
  static inline Showcase* show_ = nullptr;
};

inline std::string read_text(const fs::path& p) { return testkit::slurp(p); }

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline fs::path data_path(const std::string& rel) { return fs::path(ZORVA_TEST_DATA) / rel; }

// Compares `actual` with the golden file tests/data/<rel> byte for byte; with
// ZORVA_UPDATE_GOLDEN=1 in the environment the file is rewritten instead.
inline void expect_golden(const std::string& rel, const std::string& actual) {
  const fs::path p = data_path(rel);
  const char* update = std::getenv("ZORVA_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    write_file(p, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(p)) << "missing golden file " << p;
  const std::string want = read_text(p);
  EXPECT_TRUE(want == actual) << "differs from " << p << " (ZORVA_UPDATE_GOLDEN=1 rewrites it)";
}

// A PNG file's pixels, 8-bit RGB or RGBA as stored.
struct Image {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return bytes.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

inline Image read_png(const fs::path& p) {
  Image img;
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, p.c_str())) {
    ADD_FAILURE() << "cannot read " << p << ": " << pi.message;
    return img;
  }
  img.channels = (pi.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  pi.format = img.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  img.width = pi.width;
  img.height = pi.height;
  img.bytes.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.bytes.data(), 0, nullptr)) ADD_FAILURE() << pi.message;
  return img;
}

// Compares pixels with the golden PNG tests/data/<rel> (pixels, not file bytes); with
// ZORVA_UPDATE_GOLDEN=1 the golden file is replaced by `actual_png`.
inline void expect_golden_png(const std::string& rel, const fs::path& actual_png) {
  const fs::path p = data_path(rel);
  const char* update = std::getenv("ZORVA_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    fs::create_directories(p.parent_path());
    fs::copy_file(actual_png, p, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(p)) << "missing golden file " << p;
  const Image want = read_png(p), got = read_png(actual_png);
  ASSERT_EQ(want.width, got.width);
  ASSERT_EQ(want.height, got.height);
  ASSERT_EQ(want.channels, got.channels);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < want.bytes.size(); ++i) differ += want.bytes[i] != got.bytes[i];
  EXPECT_EQ(differ, 0u) << "bytes differ from " << p << " (ZORVA_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace zorva::headless::testing
