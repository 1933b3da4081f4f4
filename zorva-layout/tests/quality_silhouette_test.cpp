#include "zorva/layout/quality/silhouette.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>

#include "zorva/base/rng.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/peer.h"

namespace zorva::layout::quality {
namespace {

constexpr std::uint32_t kNo = kNoGroup;

TEST(QualitySilhouette, HandMadeDrawings) {
  struct Case {
    const char* name;
    std::vector<Position> points;
    std::vector<std::uint32_t> codes;
    double want;
  };
  const std::vector<Case> cases{
      {"one group", {{0, 0}, {1, 0}, {5, 5}}, {3, 3, 3}, 0.0},
      {"every node alone", {{0, 0}, {1, 0}, {5, 5}}, {0, 1, 2}, 0.0},
      {"no node grouped", {{0, 0}, {1, 0}}, {kNo, kNo}, 0.0},
      {"no node", {}, {}, 0.0},
      {"all on one point", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, {0, 0, 1, 1}, 0.0},
      // Interleaved groups lie nearer the other group: -0.49, -0.5, -0.5, -0.49.
      {"interleaved", {{0, 0}, {10, 0}, {0.1f, 0}, {10.1f, 0}}, {0, 0, 1, 1}, -0.495},
      // Ungrouped nodes add nothing; a group of one gives no value of its own but is
      // another group for the rest; codes may be sparse. a = 1, b = (100 + sqrt(10001)) / 2.
      {"ungrouped and singletons", {{0, 0}, {0, 1}, {100, 0}, {100, 1}, {50, 50}, {-1000, 0}},
       {9, 9, 4000, 4000, kNo, 12}, 1.0 - 2.0 / (100.0 + std::sqrt(10001.0))},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(silhouette(c.points, c.codes, 3000, 1), c.want, 1e-6) << c.name;
  }
}

TEST(QualitySilhouette, TwoFarClustersScoreNearOne) {
  std::vector<Position> p;
  std::vector<std::uint32_t> codes;
  for (int i = 0; i < 50; ++i) {
    p.push_back({static_cast<float>(i % 7) * 0.01f, static_cast<float>(i / 7) * 0.01f});
    codes.push_back(0);
    p.push_back({1000.0f + static_cast<float>(i % 5) * 0.01f, static_cast<float>(i / 5) * 0.01f});
    codes.push_back(1);
  }
  EXPECT_GT(silhouette(p, codes, 3000, 7), 0.999);
}

TEST(QualitySilhouette, BadInputGivesAValueNotACrash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN position poisons its group's means: the mean is not finite (printed as null).
  EXPECT_TRUE(std::isnan(silhouette(std::vector<Position>{{0, 0}, {nan, 1}, {5, 5}, {6, 5}},
                                    std::vector<std::uint32_t>{0, 0, 1, 1}, 100, 1)));
  // Codes shorter than the positions: the missing ones count as no group.
  EXPECT_EQ(silhouette(std::vector<Position>{{0, 0}, {1, 0}, {9, 9}}, std::vector<std::uint32_t>{0}, 100, 1), 0.0);
  // A sample of zero evaluates nothing.
  EXPECT_EQ(silhouette(std::vector<Position>{{0, 0}, {1, 0}}, std::vector<std::uint32_t>{0, 1}, 0, 1), 0.0);
}

// A seeded scatter of `n` points in `groups` overlapping blobs.
void blobs(std::uint32_t n, std::uint32_t groups, std::vector<Position>& p, std::vector<std::uint32_t>& codes) {
  rng::Xoshiro256 r(99);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t g = static_cast<std::uint32_t>(r.below(groups));
    p.push_back({static_cast<float>(g * 3.0 + 4.0 * r.uniform()), static_cast<float>(g % 2 + 4.0 * r.uniform())});
    codes.push_back(g);
  }
}

TEST(QualitySilhouette, SampleIsCappedAndThreadCountFree) {
  std::vector<Position> p;
  std::vector<std::uint32_t> codes;
  blobs(5000, 5, p, codes);
  for (std::size_t i = 0; i < codes.size(); i += 3) codes[i] = kNo;
  const std::vector<std::uint32_t> sample =
      sample_nodes(300, p.size(), [&](std::uint32_t v) { return codes[v] != kNo; }, 5);
  ASSERT_EQ(sample.size(), 300u);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  for (std::uint32_t v : sample) EXPECT_NE(codes[v], kNo);
  double mean = 0.0;
  for (std::uint32_t v : sample) mean += silhouette_of(p, codes, sample, v);
  mean /= static_cast<double>(sample.size());
  double one = 0.0, many = 0.0;
  tbb::task_arena(1).execute([&] { one = silhouette(p, codes, 300, 5); });
  tbb::task_arena(8).execute([&] { many = silhouette(p, codes, 300, 5); });
  EXPECT_EQ(std::bit_cast<std::uint64_t>(one), std::bit_cast<std::uint64_t>(many));
  EXPECT_NEAR(one, mean, 1e-12);  // every group has many sampled members here
  EXPECT_NE(one, silhouette(p, codes, 300, 6));
}

TEST(QualitySilhouette, AgreesWithScikitLearn) {
  std::vector<Position> p;
  std::vector<std::uint32_t> codes;
  blobs(400, 4, p, codes);
  testkit::TempDir dir;
  {
    std::ofstream f(dir / "points.txt");
    f.precision(9);
    for (std::size_t i = 0; i < p.size(); ++i) f << p[i][0] << " " << p[i][1] << " " << codes[i] << "\n";
  }
  const json::Value peer =
      testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/quality_peer.py", {"silhouette", (dir / "points.txt").string()});
  ASSERT_TRUE(peer.is_object());
  const double ours = silhouette(p, codes, 3000, 1);
  EXPECT_GT(ours, 0.05);
  EXPECT_NEAR(ours, peer.find("silhouette")->number_as_f64(), 1e-6);
}

}  // namespace
}  // namespace zorva::layout::quality
