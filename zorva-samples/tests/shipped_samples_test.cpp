// The three sample bundles as the build ships them (share/zorva beside the programs): each
// opens and verifies, its card's counts are its manifest's, its still is a render of it, and
// each holds what its card promises.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channel_network.h"
#include "default_view.h"
#include "night_sky.h"
#include "zorva/base/json.h"
#include "zorva/compose/job.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/store/props.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/files/saved_view.h"

namespace zorva::samples {
namespace {

namespace fs = std::filesystem;
const fs::path kShipped = fs::path(ZORVA_BINARY_DIR) / "share" / "zorva";

// A decoded PNG: `pixels` is tightly packed, 3 or 4 bytes a pixel as the caller asked, while
// `color_type` tells what the file itself stores.
struct Picture {
  std::uint32_t width = 0, height = 0;
  int color_type = -1;  // of the file: 2 RGB, 6 RGBA
  std::vector<std::uint8_t> pixels;
};

// The file's pixels as RGB over black, or as RGBA.
Picture decode(const fs::path& file, bool rgba) {
  Picture p;
  const std::string bytes = testkit::slurp(file);
  // Taken from the raw header, where the colour type is byte 25, after the signature, chunk
  // header, two sizes and bit depth. libpng converts to the requested format, so the decoded
  // pixels would not show whether the file has alpha.
  if (bytes.size() > 25 && bytes.substr(12, 4) == "IHDR") p.color_type = static_cast<unsigned char>(bytes[25]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    // The failure is recorded and an empty picture returned, with sizes of 0, so the caller's own
    // comparisons still run.
    ADD_FAILURE() << file << ": " << image.message;
    return p;
  }
  image.format = rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, p.pixels.data(), 0, nullptr)) ADD_FAILURE() << file << ": " << image.message;
  p.width = image.width;
  p.height = image.height;
  return p;
}

// Gives the position that also selects the field's dictionary. For an unknown name it records a
// failure and returns the number of fields, one past the last valid position.
std::size_t field_index(const store::props::PropTable& t, std::string_view name) {
  const auto it = std::find_if(t.fields.begin(), t.fields.end(), [&](const auto& f) { return f.name == name; });
  EXPECT_NE(it, t.fields.end()) << name;
  return static_cast<std::size_t>(it - t.fields.begin());
}

// The distinct values of a categorical column, as a set so that dictionary order does not matter.
// A column without a dictionary fails the check and yields an empty set.
std::set<std::string> categories(const store::props::PropTable& t, std::string_view name) {
  const auto& d = t.dictionaries[field_index(t, name)];
  EXPECT_TRUE(d) << name << " is not categorical";
  return d ? std::set<std::string>(d->begin(), d->end()) : std::set<std::string>{};
}

// Reads the view the bundle opens with and checks that it was written for this very dataset. If it
// cannot be parsed, the failure is recorded and a default view returned, so the caller's style
// checks may then fail as well.
workbench::files::SavedView default_view(const store::dataset::Dataset& ds) {
  auto view = workbench::files::SavedView::from_json(testkit::slurp(ds.path / "views" / "default.json"));
  EXPECT_TRUE(view) << view.error().text();
  if (!view) return {};
  EXPECT_EQ(view->dataset_id, ds.manifest.dataset_id);
  return *view;
}

TEST(ShippedSamples, OpenVerifyCountAndShowARenderOfThemselves) {
  struct Case {
    const char* name;
    bool rgba;  // the card's still
  };
  // The flag has to agree with the channels the still was written with: it picks both the decoding
  // and the expected colour type.
  for (const Case& c : {Case{"SocialMedia", false}, Case{"NightSky", false}, Case{"ChannelNetwork", true}}) {
    SCOPED_TRACE(c.name);
    // A copy, so neither check can touch what ships.
    testkit::TempDir dir;
    const fs::path bundle = dir / (std::string(c.name) + ".zorva");
    fs::copy(kShipped / (std::string(c.name) + ".zorva"), bundle, fs::copy_options::recursive);
    auto ds = store::dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    // Runs the real program in a process of its own, so its exit status and output are what a user
    // would get.
    const auto verify = testkit::run_process({ZORVA_GRAPH_PROGRAM, "verify", bundle.string()});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    // The card reads its counts from the manifest.
    auto manifest = json::parse(testkit::slurp(bundle / "manifest.json"));
    ASSERT_TRUE(manifest);
    // The file is parsed here independently of the opened dataset, so a renamed key or a count
    // stored as something other than an unsigned number is caught too.
    for (const auto& [key, count] : {std::pair{"node_count", ds->node_count()}, {"edge_count", ds->edge_count()}}) {
      const json::Value* v = manifest->find(key);
      ASSERT_TRUE(v && v->is_u64()) << key;
      EXPECT_EQ(v->as_u64(), count) << key;
    }

    const fs::path rendered = dir / "render.png";
    // Size and legend setting must match those the still was made with, because the pixels are
    // compared exactly below.
    const auto render = testkit::run_process({ZORVA_GRAPH_PROGRAM, "render", bundle.string(), "--out", rendered.string(),
                                              "--width", "512", "--height", "288", "--no-legend"});
    ASSERT_EQ(render.status, 0) << render.out << render.err;
    const Picture still = decode(kShipped / (std::string(c.name) + ".png"), c.rgba);
    // The fresh render goes through the same conversion as the still. For an RGB card that
    // flattens any alpha over black, as `rewrite_still` does; without it the buffers would differ
    // in length.
    const Picture fresh = decode(rendered, c.rgba);
    EXPECT_EQ(still.color_type, c.rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(still.width, 512u);
    EXPECT_EQ(still.height, 288u);
    // Compared inside EXPECT_TRUE so that a mismatch prints this message instead of hundreds of
    // thousands of bytes.
    EXPECT_TRUE(still.pixels == fresh.pixels) << "the still is not a render of the shipped bundle";
    // Not an empty picture: the nodes are drawn over the background.
    EXPECT_GT(std::set<std::uint8_t>(still.pixels.begin(), still.pixels.end()).size(), 32u);
  }
}

TEST(ShippedSamples, NightSkyIsAChartWithItsFilm) {
  auto opened = store::dataset::open(kShipped / "NightSky.zorva");
  ASSERT_TRUE(opened) << opened.error().text();
  const auto& ds = *opened;
  // Generated afresh from the default seed, so the bundle must come from the same generator and
  // seed as this test.
  const Sky sky = night_sky();
  EXPECT_EQ(ds.node_count(), sky.stars.size());
  EXPECT_EQ(ds.edge_count(), sky.lines.size());

  // Placed by their sky coordinates: the active layout is the imported chart.
  EXPECT_EQ(layout::slot::active_name(ds), "sky");
  auto chart = layout::slot::load_positions(ds, "sky");
  ASSERT_TRUE(chart) << chart.error().text();
  auto ra = store::props::numeric_values(ds.node_props, field_index(ds.node_props, "ra"));
  auto dec = store::props::numeric_values(ds.node_props, field_index(ds.node_props, "dec"));
  ASSERT_TRUE(ra && dec);
  // Each stored position is compared with the chart position of the same row's own coordinates, so
  // the check needs no agreement with the order of `sky.stars`. The assertions end the test at the
  // first misplaced star rather than reporting thousands.
  for (std::size_t v = 0; v < ds.node_count(); ++v) {
    const auto p = chart_position((*ra)[v], (*dec)[v]);
    ASSERT_NEAR(chart->positions[v][0], p[0], 1e-3) << v;
    ASSERT_NEAR(chart->positions[v][1], p[1], 1e-3) << v;
  }
  auto magnitude = store::props::numeric_values(ds.node_props, field_index(ds.node_props, "magnitude"));
  auto bv = store::props::numeric_values(ds.node_props, field_index(ds.node_props, "color_index"));
  ASSERT_TRUE(magnitude && bv);
  // Magnitudes run backwards, smaller being brighter, so this asks for at least one star brighter
  // than magnitude 1. A higher colour index is redder, and the next line asks for one above 1.
  EXPECT_LT(*std::min_element(magnitude->begin(), magnitude->end()), 1.0);
  EXPECT_GT(*std::max_element(bv->begin(), bv->end()), 1.0);
  std::set<std::string> names;
  for (const auto& k : sky.constellations) names.insert(k.name);
  EXPECT_EQ(categories(ds.node_props, "constellation"), names);
  EXPECT_EQ(categories(ds.edge_props, "constellation"), names);  // every figure has lines

  const auto view = default_view(ds);
  EXPECT_EQ(view.style.color.source, render::style::Source::property("temperature"));
  EXPECT_EQ(view.style.size.source, render::style::Source::property("brightness"));
  EXPECT_TRUE(view.style.show_edges);
  EXPECT_EQ(view.style.label_field, "name");

  // The film the Render workspace opens on.
  EXPECT_EQ(compose::job::list_compositions(ds), std::vector<std::string>{"Night Sky"});
  auto film = compose::job::load_composition(ds, "Night Sky");
  ASSERT_TRUE(film) << film.error().text();
  EXPECT_EQ(film->mode, compose::Mode::Video);
  EXPECT_EQ(film->output.format, compose::VideoFormat::Frames);  // what Render can write here
  EXPECT_EQ(film->animation.duration, 42.0);
  // The stored script must equal one generated now, so a change to `film_script` or to the sky
  // needs the bundle built again.
  EXPECT_EQ(film->animation.script, film_script(sky));
  // The script's camera keys are chart coordinates, so on another layout the close-ups would miss
  // their figures.
  EXPECT_EQ(film->layout, "sky");
  EXPECT_GT(film->look.twinkle, 0.0f);
  EXPECT_GT(film->look.node_glow, 0.0f);
  EXPECT_GT(film->look.bloom, 0.0f);
  EXPECT_EQ(film->style.color.source, view.style.color.source);

  // Said where a reader of the bundle looks, and not on the card.
  EXPECT_NE(testkit::slurp(ds.path / "README.md").find("The sky is made up"), std::string::npos);
}

TEST(ShippedSamples, ChannelNetworkReadsNodeByNode) {
  auto opened = store::dataset::open(kShipped / "ChannelNetwork.zorva");
  ASSERT_TRUE(opened) << opened.error().text();
  const auto& ds = *opened;
  EXPECT_EQ(ds.node_count(), kChannelNodes);
  EXPECT_EQ(ds.edge_count(), kChannelEdges);
  EXPECT_TRUE(ds.directed());
  EXPECT_EQ(categories(ds.node_props, "kind"), (std::set<std::string>{"news channel", "website", "account"}));
  EXPECT_EQ(categories(ds.node_props, "country").size(), 8u);
  EXPECT_EQ(categories(ds.node_props, "language").size(), 7u);  // Austria and Germany share one
  EXPECT_EQ(categories(ds.edge_props, "type"), (std::set<std::string>{"reposts", "cites", "links"}));
  // These columns are optional, and the weights are dereferenced on the next line, so a missing
  // one has to stop the test here.
  ASSERT_TRUE(ds.etype && ds.weight && ds.t0);
  EXPECT_GE(*std::min_element(ds.weight->values().begin(), ds.weight->values().end()), 1.0f);
  // A row comes back as pairs of field name and optional value, in column order. The first column
  // must be the name, and the first outlet must have one.
  auto first = store::props::row_values(ds.node_props, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front().first, "name");
  ASSERT_TRUE(first->front().second);
  EXPECT_FALSE(first->front().second->empty());

  const auto view = default_view(ds);
  EXPECT_TRUE(view.style.show_labels);
  EXPECT_EQ(view.style.label_field, "name");
  EXPECT_TRUE(view.style.show_edges);
  EXPECT_EQ(view.style.color.source, render::style::Source::property("country"));
}

// The recipe a sample's view is written from: labels by the bundle's label column unless it
// names another, and a line the saved view would drop is a mistake that stops the build.
TEST(ShippedSamples, DefaultViewKeepsEveryLineOfItsRecipe) {
  // One recipe and its outcome: either the label field the view ends up with, or a word the
  // refusal must contain. An empty `label_field` with no refusal means that labels are switched
  // off.
  struct Case {
    const char* script;
    std::optional<std::string> label_field;  // when written
    const char* refused;                     // a word of the refusal, when refused
  };
  // The first recipe names no label field and falls back to the bundle's "name", the second
  // overrides it with "id", the third turns it off, and the fourth is refused for its second line
  // although the first is valid.
  for (const Case& c : {Case{"color country", "name", nullptr}, Case{"color country; label-field id", "id", nullptr},
                        Case{"label-field none", std::nullopt, nullptr},
                        Case{"color country; show charts", std::nullopt, "show charts"}}) {
    SCOPED_TRACE(c.script);
    testkit::TempDir dir;
    const fs::path bundle = dir / "ChannelNetwork.zorva";
    fs::copy(kShipped / "ChannelNetwork.zorva", bundle, fs::copy_options::recursive);
    // The shipped view is removed first. Otherwise it could pass for the one written here, and the
    // check that a refused recipe leaves no file would fail.
    fs::remove(bundle / "views" / "default.json");
    const auto written = write_default_view(bundle, c.script);
    if (c.refused) {
      ASSERT_FALSE(written);
      // The message must quote the offending line, so whoever edits a recipe can find it.
      EXPECT_NE(written.error().find(c.refused), std::string::npos) << written.error();
      EXPECT_FALSE(fs::exists(bundle / "views" / "default.json"));
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    // Opened after the write, and read back through `default_view`, which also confirms that the
    // new view carries this dataset's ID.
    auto ds = store::dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    EXPECT_EQ(default_view(*ds).style.label_field, c.label_field);
  }
}

}  // namespace
}  // namespace zorva::samples
