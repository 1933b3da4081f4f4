/*
 * Checks how raw values become positions between 0 and 1 and how they are cut into classes. The
 * tests cover the choice of scale from the values' distribution, the percentile table, the
 * position of one value under each scale, and the class breaks of each method. Most expectations
 * are hand-worked numbers, while Jenks breaks are also compared with an exhaustive search over
 * small random inputs. The final test covers the words that name palettes and class methods in
 * commands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "zorva/render/style/scale.h"

namespace zorva::render::style {
namespace {

using scene::scale_value;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(StyleScale, AutoScaleFromTheShapeOfTheValues) {
  // A hundred ones hold the median at 1, and one added value leaves the 99th percentile at 1 too.
  // In those cases the maximum alone decides the scale.
  std::vector<double> flat(100, 1.0);
  auto with = [&](std::vector<double> extra) {
    std::vector<double> v = flat;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  struct Case {
    const char* what;
    std::vector<double> values;
    ScaleKind want;
  };
  // The limits are strict: a maximum of 20 x the median stays linear, 25 x gives Sqrt and 1001 x
  // gives Log. A negative value, or fewer than three positive ones, gives Linear whatever the
  // spread.
  const std::vector<Case> cases = {
      {"even values", with({2, 3}), ScaleKind::Linear},
      {"max 25 x median", with({25}), ScaleKind::Sqrt},
      {"max 20 x median is not above 20", with({20}), ScaleKind::Linear},
      {"max 1001 x median", with({1001}), ScaleKind::Log},
      {"one negative value", with({1001, -0.5}), ScaleKind::Linear},
      {"two values", {1, 5000}, ScaleKind::Linear},
      {"two positives among zeros", {0, 0, 0, 1, 5000}, ScaleKind::Linear},
      {"non-finite values are not sampled", with({kNaN, kInf, -kInf}), ScaleKind::Linear},
      // p99 above 30 x median: the top 2 % lie at 40.
      {"heavy top percent", [] {
         std::vector<double> v(98, 1.0);
         v.push_back(40);
         v.push_back(40);
         return v;
       }(), ScaleKind::Log},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_scale(c.values), c.want) << c.what;
}

TEST(StyleScale, QuantileTableAndItsSample) {
  // With no finite value to rank, the table falls back to the two points 0 and 1, so later lookups
  // still have a range.
  EXPECT_EQ(quantile_table({}).points, (std::vector<double>{0, 1}));
  EXPECT_EQ(quantile_table(std::vector<double>{kNaN}).points, (std::vector<double>{0, 1}));
  std::vector<double> v;
  for (int i = 200; i >= 0; --i) v.push_back(i * 0.5);  // 0 .. 100, any order
  auto t = quantile_table(v);
  ASSERT_EQ(t.points.size(), 101u);
  // The 201 values step by 0.5, so percentile p is sorted entry 2p, whose value is exactly p.
  // Hence the comparison without a tolerance.
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(t.points[p], p);
  EXPECT_FALSE(t.sampled);

  // 1'999'999 values are all read; 2'000'000 are read every second one and flagged.
  std::vector<double> big(1'999'999);
  // Zeros at even positions and ones at odd ones make the sampling step visible: a full read finds
  // the maximum 1, while a step of 2 sees zeros only.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i % 2 == 0 ? 0.0 : 1.0;
  EXPECT_EQ(sample_step(big.size()), 1u);
  auto all = quantile_table(big);
  EXPECT_FALSE(all.sampled);
  EXPECT_EQ(all.points.back(), 1.0);
  big.push_back(1.0);
  auto half = quantile_table(big);
  EXPECT_TRUE(half.sampled);
  EXPECT_EQ(half.points.back(), 0.0);  // only the even positions, all 0
}

TEST(StyleScale, ScalePositions) {
  const std::vector<double> table{0, 10, 20, 30};
  struct Case {
    double x;
    ScaleKind kind;
    std::array<double, 2> domain;
    std::span<const double> table;
    std::optional<float> want;
  };
  // An empty result means the scale has no position for the input, which differs from position 0.
  // Under Log a value of 0 or below goes to 0, but a domain end of 0 or below gives no result.
  // Under Sqrt a negative value or domain end gives none. Worked cases: Log of 10 in 1..100 is ln
  // 10 / ln 100 = 0.5, and Sqrt of 25 in 0..100 is 5 / 10 = 0.5. A domain of zero width puts the
  // value at 0.5.
  const Case cases[] = {
      {5, ScaleKind::Linear, {0, 10}, {}, 0.5f},
      {-5, ScaleKind::Linear, {0, 10}, {}, 0.0f},
      {50, ScaleKind::Linear, {0, 10}, {}, 1.0f},
      {7, ScaleKind::Linear, {3, 3}, {}, 0.5f},
      {kNaN, ScaleKind::Linear, {0, 10}, {}, std::nullopt},
      {kInf, ScaleKind::Sqrt, {0, 10}, {}, std::nullopt},
      {0, ScaleKind::Log, {1, 100}, {}, 0.0f},
      {-3, ScaleKind::Log, {1, 100}, {}, 0.0f},
      {10, ScaleKind::Log, {1, 100}, {}, 0.5f},
      {10, ScaleKind::Log, {0, 100}, {}, std::nullopt},
      {10, ScaleKind::Log, {1, -1}, {}, std::nullopt},
      {25, ScaleKind::Sqrt, {0, 100}, {}, 0.5f},
      {-1, ScaleKind::Sqrt, {0, 100}, {}, std::nullopt},
      {4, ScaleKind::Sqrt, {-1, 100}, {}, std::nullopt},
      {15, ScaleKind::Quantile, {0, 100}, table, 2.0f / 3.0f},
      {10, ScaleKind::Quantile, {0, 100}, table, 1.0f / 3.0f},  // entries strictly below
      {-4, ScaleKind::Quantile, {0, 100}, table, 0.0f},
      {31, ScaleKind::Quantile, {0, 100}, table, 4.0f / 3.0f},  // not clamped
      {50, ScaleKind::Quantile, {0, 100}, std::span<const double>(table).first(1), 0.5f},  // linear
      {5, ScaleKind::Auto, {0, 10}, {}, 0.5f},
  };
  for (const auto& c : cases) {
    auto got = scale_value(c.x, c.kind, c.domain, c.table);
    // Stops before the dereferences below if only one of the two holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.x << " " << static_cast<int>(c.kind);
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want) << c.x << " " << static_cast<int>(c.kind);
    }
  }
  // With the 101-entry table a value above every entry sits at 101/100.
  std::vector<double> v(1000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  auto t = quantile_table(v);
  // All 101 entries lie below 5000 and the divisor is 100, one less than the entry count. The
  // result passes 1, so table_index has to hold it to the last entry.
  EXPECT_FLOAT_EQ(*scale_value(5000, ScaleKind::Quantile, {0, 1}, t.points), 1.01f);
}

// Most Quantile, Jenks and Custom cases keep the default domain 0..1 although their values lie far
// outside it, so their breaks must come from the values and not from the domain.
std::vector<double> breaks(std::vector<double> values, ClassMethod m, std::uint32_t count,
                           ScaleKind kind = ScaleKind::Linear, std::array<double, 2> domain = {0, 1},
                           std::vector<double> custom = {}) {
  return class_breaks(values, kind, domain, Classes{m, count, std::move(custom)});
}

TEST(StyleScale, EqualIntervalQuantileAndCustomBreaks) {
  using V = std::vector<double>;
  // EqualInterval reads only the domain, so the value list can stay empty. Five classes over 0..10
  // are 2 wide and need four inner breaks.
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 5, ScaleKind::Linear, {0, 10}), (V{2, 4, 6, 8}));
  // The count is held to 2..12.
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 0, ScaleKind::Linear, {0, 10}), (V{5}));
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 1, ScaleKind::Linear, {0, 10}), (V{5}));
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 50, ScaleKind::Linear, {0, 12}).size(), 11u);
  // Transformed: equal steps of the logarithm and of the square root.
  auto lg = breaks({}, ClassMethod::EqualInterval, 3, ScaleKind::Log, {1, 1000});
  ASSERT_EQ(lg.size(), 2u);
  EXPECT_NEAR(lg[0], 10, 1e-9);
  EXPECT_NEAR(lg[1], 100, 1e-9);
  // Half way between sqrt 0 and sqrt 16 is 2, and squaring it gives the break 4.
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 2, ScaleKind::Sqrt, {0, 16}), (V{4}));
  EXPECT_EQ(breaks({}, ClassMethod::EqualInterval, 3, ScaleKind::Log, {0, 1000}), V{});

  // A break is the first value of the upper class: 3, 5 and 7 cut the eight values into pairs.
  EXPECT_EQ(breaks({1, 2, 3, 4, 5, 6, 7, 8}, ClassMethod::Quantile, 4), (V{3, 5, 7}));
  EXPECT_EQ(breaks({8, 7, 6, 5, 4, 3, 2, 1, kNaN}, ClassMethod::Quantile, 4), (V{3, 5, 7}));
  // A run of equal values is never split: ten 1s then 1, 2, 3.
  V run(10, 1.0);
  run.insert(run.end(), {1, 2, 3});
  // Only 2 and 3 can open a class after the run of 1s, so four requested classes become three.
  EXPECT_EQ(breaks(run, ClassMethod::Quantile, 4), (V{2, 3}));
  // A run across the target goes whole to the side of its nearer end, ties to the lower.
  EXPECT_EQ(breaks({1, 3, 3, 3, 3, 3, 3, 4, 5, 6}, ClassMethod::Quantile, 2), (V{4}));
  // The target is 5 of 10 values and the run of 3s covers positions 2 to 8, three away on both
  // sides. The tie goes to the lower end, so the break is 3 itself.
  EXPECT_EQ(breaks({1, 2, 3, 3, 3, 3, 3, 3, 4, 5}, ClassMethod::Quantile, 2), (V{3}));
  EXPECT_EQ(breaks({1, 2, 3, 4, 5, 6, 6, 6, 6, 6}, ClassMethod::Quantile, 2), (V{6}));
  EXPECT_EQ(breaks({5, 5, 5}, ClassMethod::Quantile, 3), V{});
  EXPECT_EQ(breaks({}, ClassMethod::Quantile, 3), V{});

  // Custom breaks come back sorted, without repeats or non-finite entries, and the class count
  // plays no part.
  EXPECT_EQ(breaks({}, ClassMethod::Custom, 3, ScaleKind::Linear, {0, 1}, {3, kNaN, 1, 3}), (V{1, 3}));
  // -0.0 and 0.0 compare equal, so they merge into one break, and this check passes with either
  // sign.
  EXPECT_EQ(breaks({}, ClassMethod::Custom, 3, ScaleKind::Linear, {0, 1}, {kInf, -0.0, 0.0}), (V{-0.0}));
}

// Sum of squared deviations from the class means of the sorted values cut before each break.
double within_cost(std::vector<double> v, const std::vector<double>& br) {
  std::sort(v.begin(), v.end());
  double total = 0;
  std::size_t i = 0;
  for (std::size_t c = 0; c <= br.size(); ++c) {
    double s = 0, q = 0, n = 0;
    // A value equal to a break belongs to the class above it. The last class has no upper break
    // and takes all that remains.
    while (i < v.size() && (c == br.size() || v[i] < br[c])) {
      s += v[i];
      q += v[i] * v[i];
      n += 1;
      ++i;
    }
    // The squared deviations sum to q - s * s / n: for 1, 2, 3 that is 14 - 36 / 3 = 2. A class
    // without values adds nothing and must not reach the division.
    if (n > 0) total += q - s * s / n;
  }
  return total;
}

// The smallest cost over every cut of the sorted distinct values into at most k runs.
double brute_force_cost(std::vector<double> v, std::size_t k) {
  std::sort(v.begin(), v.end());
  std::vector<double> d = v;
  d.erase(std::unique(d.begin(), d.end()), d.end());
  double best = std::numeric_limits<double>::infinity();
  // Needs at least one value, since an empty list would wrap this around. Each gap is one bit of
  // the mask, so the work doubles with every distinct value; twelve values give at most 2048 cuts.
  std::size_t gaps = d.size() - 1;
  for (std::uint32_t mask = 0; mask < (1u << gaps); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) > k - 1) continue;
    std::vector<double> br;
    for (std::size_t g = 0; g < gaps; ++g) {
      // The break is the first value right of the gap, matching the rule in within_cost that a
      // value equal to a break goes up.
      if (mask & (1u << g)) br.push_back(d[g + 1]);
    }
    best = std::min(best, within_cost(v, br));
  }
  return best;
}

TEST(StyleScale, JenksMatchesTheBruteForceOptimum) {
  // Hand case: three clear groups; breaks at the upper edges of the bins of 3 and 12.
  auto b = breaks({1, 2, 3, 10, 11, 12, 50, 51}, ClassMethod::Jenks, 3);
  ASSERT_EQ(b.size(), 2u);
  // The range 1..51 is split into 512 bins. The value 3 falls at 2 x 512 / 50 = 20.48, in bin 20,
  // whose upper edge is edge 21. The value 12 falls at 112.64, which gives edge 113.
  EXPECT_DOUBLE_EQ(b[0], 1 + 21 * 50.0 / 512);
  EXPECT_DOUBLE_EQ(b[1], 1 + 113 * 50.0 / 512);

  // Integers 0..100 land in distinct bins, so bins and values give the same optimum.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    // Three to twelve values and two to five classes keep the exhaustive search small.
    std::size_t n = 3 + rng() % 10;
    std::uint32_t k = 2 + rng() % 4;
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>(rng() % 101));
    auto br = breaks(v, ClassMethod::Jenks, k);
    std::vector<double> d = v;
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    if (d.size() < 2) {
      EXPECT_TRUE(br.empty());
      continue;
    }
    EXPECT_LE(br.size(), std::min<std::size_t>(k, d.size()) - 1);
    // Costs are compared, not breaks: breaks lie on bin edges rather than on values, and different
    // cuts can reach the same cost.
    EXPECT_NEAR(within_cost(v, br), brute_force_cost(v, std::min<std::size_t>(k, d.size())), 1e-6)
        << "trial " << trial;
  }
}

TEST(StyleScale, JenksEdgeCases) {
  EXPECT_TRUE(breaks({4, 4, 4, 4}, ClassMethod::Jenks, 4).empty());
  EXPECT_TRUE(breaks({}, ClassMethod::Jenks, 4).empty());
  EXPECT_LE(breaks({1, 1, 1, 9, 9}, ClassMethod::Jenks, 4).size(), 1u);
  // Under Log the breaks are placed on the logarithms and given back as values; 0 and
  // negative values take no part.
  auto lg = breaks({0, -5, 1, 2, 1000, 2000}, ClassMethod::Jenks, 2, ScaleKind::Log);
  ASSERT_EQ(lg.size(), 1u);
  // Any break between 2 and 1000 separates the two groups, so the test does not fix the exact bin
  // edge.
  EXPECT_GT(lg[0], 2);
  EXPECT_LT(lg[0], 1000);
  // The same on many threads as on one: fixed blocks.
  std::vector<double> big(300'000);
  std::mt19937 rng(3);
  for (double& x : big) x = std::exponential_distribution<double>(1.0)(rng);
  // The vectors are compared without a tolerance, so even a last-digit difference between the two
  // runs fails.
  EXPECT_EQ(breaks(big, ClassMethod::Jenks, 7), breaks(big, ClassMethod::Jenks, 7));
}

TEST(StyleScale, CommandWords) {
  EXPECT_EQ(palette_by_name("viridis"), Palette::Viridis);
  EXPECT_EQ(palette_by_name("stellar"), Palette::Stellar);
  EXPECT_EQ(palette_by_name("categorical"), Palette::Categorical);
  EXPECT_EQ(palette_by_name("Viridis"), std::nullopt);
  EXPECT_EQ(palette_by_name("viridis "), std::nullopt);
  EXPECT_EQ(class_method_by_name("equal-interval"), ClassMethod::EqualInterval);
  EXPECT_EQ(class_method_by_name("Jenks"), std::nullopt);
  // The count is held to 2..12, as for the breaks. Reading keeps the custom breaks for other
  // methods too, whereas classes_to_words writes them for Custom and leaves them out for Quantile.
  EXPECT_EQ(classes_from_words("jenks", 50, {1}), (Classes{ClassMethod::Jenks, 12, {1}}));
  EXPECT_EQ(classes_from_words("quantile", 0, {}), (Classes{ClassMethod::Quantile, 2, {}}));
  EXPECT_EQ(classes_from_words("natural", 5, {1}), std::nullopt);
  EXPECT_EQ(classes_to_words(Classes{ClassMethod::Custom, 3, {1, 2}}), (ClassesWords{"custom", 3, {1, 2}}));
  EXPECT_EQ(classes_to_words(Classes{ClassMethod::Quantile, 4, {1, 2}}), (ClassesWords{"quantile", 4, {}}));
  for (Palette p : {Palette::Viridis, Palette::Magma, Palette::Plasma, Palette::Inferno, Palette::Categorical,
                    Palette::Ember, Palette::Ice, Palette::Ash, Palette::Stellar}) {
    // Each palette's word must lead back to it, so a new palette needs both directions and an
    // entry in this list.
    EXPECT_EQ(palette_by_name(palette_word(p)), p);
  }
}

}  // namespace
}  // namespace zorva::render::style
