// The Social Media bundle as the build makes it (share/zorva beside the programs): what the
// welcome card, the tour and its offer rely on, checked through the stored analyses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "social_media.h"
#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/base/time.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/files/saved_view.h"

namespace zorva::samples {
namespace {

const std::filesystem::path kShare = std::filesystem::path(ZORVA_BINARY_DIR) / "share" / "zorva";

// Opens the built bundle once and shares it between the tests, which read it and leave it
// unchanged. A test that modified it would affect those that run after it.
class SampleBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = store::dataset::open(kShare / "SocialMedia.zorva");
    ASSERT_TRUE(opened) << opened.error().text();
    ds_ = new store::dataset::Dataset(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete ds_;
    ds_ = nullptr;
  }

  // A missing column is recorded as a failure but does not stop the test: the result is then
  // empty, so its size has to be settled before indexing by node.
  static std::vector<double> column(std::string_view result, std::string_view name) {
    auto c = analysis::result::open_column(*ds_, result, name);
    EXPECT_TRUE(c) << result << "/" << name << ": " << (c ? "" : c.error().text());
    return c ? analysis::column::to_f64_vec(c->data) : std::vector<double>{};
  }
  // An unknown ID also fails without stopping, and index 0 stands in for it. Values read through
  // that index afterwards say nothing about the ID asked for.
  static std::uint32_t node(std::string_view id) {
    const auto n = store::ids::find_node(ds_->node_id_column, ds_->node_sorted.values(), id);
    EXPECT_TRUE(n) << id;
    return n.value_or(0);
  }

  static store::dataset::Dataset* ds_;
};
store::dataset::Dataset* SampleBundle::ds_ = nullptr;

TEST_F(SampleBundle, CoreOfFortyKeepsTheCoordinatedNetwork) {
  const auto cores = column("cores", "core");
  ASSERT_EQ(cores.size(), ds_->node_count());
  // An exact count, so one channel too many or too few at core number 40 fails. The next two lines
  // pin the sides: the bot stays in the filtered core, the video's author falls out of it.
  EXPECT_EQ(std::count_if(cores.begin(), cores.end(), [](double k) { return k >= 40; }),
            static_cast<std::ptrdiff_t>(kCoreSize));
  EXPECT_GE(cores[node(kBotId)], 40);
  EXPECT_LT(cores[node(kAuthorId)], 40);
  for (const char* standard : {"leiden", "pagerank", "degree"})
    EXPECT_TRUE(analysis::result::stored(ds_->path, standard)) << standard;
}

TEST_F(SampleBundle, TheVideoSpikesInMidJuly) {
  EXPECT_EQ(column("degree", "in")[node(kAuthorId)], static_cast<double>(kAuthorInDegree));
  EXPECT_GT(ds_->node_count(), 8500u);
  EXPECT_EQ(ds_->edge_count(), kEdgeCount);

  ASSERT_TRUE(ds_->t0);
  // The stored times are microseconds, unlike the Unix seconds of Post::time.
  constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
  const std::int64_t april = time::days_from_civil({2026, 4, 1});
  // One slot per day: 30 + 31 + 30 + 31 + 31 + 30 = 183, with 1 April at 0 and 30 September at
  // 182.
  std::array<std::size_t, 183> per_day{};
  for (const std::int64_t t : ds_->t0->values()) {
    const std::int64_t d = t / kMicrosPerDay - april;
    // Both bounds are asserted before the cast, since a negative day would turn into a huge index.
    ASSERT_GE(d, 0) << "an edge before April";
    ASSERT_LT(d, 183) << "an edge after September";
    ++per_day[static_cast<std::size_t>(d)];
  }
  EXPECT_GT(per_day.front(), 0u);
  EXPECT_GT(per_day.back(), 0u);
  // 14 July is day 104 (91 days of April to June, then 13), so the peak must fall on days 104 to
  // 109, 14 to 19 July.
  const std::int64_t july14 = time::days_from_civil({2026, 7, 14}) - april;
  const auto busiest = std::max_element(per_day.begin(), per_day.end()) - per_day.begin();
  EXPECT_GE(busiest, july14);
  EXPECT_LE(busiest, july14 + 5);
  auto sorted = per_day;
  // Index 91 is the median of 183 days. The partial sort runs on a copy because `per_day` must
  // stay in date order for the lookup by `busiest`.
  std::nth_element(sorted.begin(), sorted.begin() + 91, sorted.end());
  EXPECT_GT(per_day[static_cast<std::size_t>(busiest)], 3 * sorted[91]);
}

TEST_F(SampleBundle, EightPlatformsColoredByDefault) {
  const auto& fields = ds_->node_props.fields;
  const auto field = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.name == "platform"; });
  ASSERT_NE(field, fields.end());
  // Dictionaries run parallel to the fields, so the field's position selects its dictionary.
  const auto& dictionary = ds_->node_props.dictionaries[static_cast<std::size_t>(field - fields.begin())];
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(std::set<std::string>(dictionary->begin(), dictionary->end()),
            std::set<std::string>(platforms().begin(), platforms().end()));

  auto view = workbench::files::SavedView::from_json(testkit::slurp(ds_->path / "views" / "default.json"));
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->dataset_id, ds_->manifest.dataset_id);
  EXPECT_EQ(view->style.color.source, render::style::Source::property("platform"));
  EXPECT_EQ(view->style.size.source, render::style::Source::analysis("pagerank"));
  EXPECT_TRUE(view->fingerprints.contains("analysis:pagerank"));

  std::vector<std::string> compositions;
  for (const auto& e : std::filesystem::directory_iterator(ds_->path / "renders"))
    compositions.push_back(e.path().filename().string());
  EXPECT_EQ(compositions, std::vector<std::string>{"Arvenia.json"});
}

TEST_F(SampleBundle, StillsHaveTheirSizes) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{"SocialMedia.png", 512, 288}, Case{"hero.png", 920, 518}}) {
    SCOPED_TRACE(c.file);
    const std::string png = testkit::slurp(kShare / c.file);
    // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then two 4-byte numbers.
    ASSERT_GE(png.size(), 24u);
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    const auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      // Big-endian, so 00 00 02 00 reads as 512. The cast stops a byte of 0x80 or more from being
      // sign-extended over the higher bits.
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
  }
}

}  // namespace
}  // namespace zorva::samples
