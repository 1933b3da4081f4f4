#include "night_sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "zorva/compose/timeline.h"
#include "zorva/import/tableset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::samples {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

double separation(const Star& a, const Star& b) {
  const auto v = [](const Star& s) {
    const double ra = s.ra * 15.0 * kDeg, dec = s.dec * kDeg;
    return std::array<double, 3>{std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
  };
  const auto p = v(a), q = v(b);
  return std::acos(std::clamp(p[0] * q[0] + p[1] * q[1] + p[2] * q[2], -1.0, 1.0)) / kDeg;
}

// Whatever the seed, the chart holds together: every figure line joins two bright stars of
// one constellation, close on the sky and on the chart (no line across the seam), and every
// figure is one connected piece.
TEST(NightSky, FiguresAreConnectedAndLocalForAnySeed) {
  for (const std::uint64_t seed : {kSkySeed, std::uint64_t{1}, std::uint64_t{77}, std::uint64_t{90210}}) {
    SCOPED_TRACE(seed);
    const Sky sky = night_sky(seed);
    ASSERT_EQ(sky.stars.size(), kStarCount);
    ASSERT_EQ(sky.constellations.size(), 32u);
    std::map<std::uint32_t, std::set<std::uint32_t>> reached;  // figure -> stars joined to its first
    for (const auto& [a, b] : sky.lines) {
      const Star& s = sky.stars[a];
      const Star& t = sky.stars[b];
      ASSERT_TRUE(s.in_figure && t.in_figure);
      ASSERT_EQ(s.constellation, t.constellation);
      EXPECT_LT(separation(s, t), 24.0);
      EXPECT_LT(std::abs(chart_position(s.ra, s.dec)[0] - chart_position(t.ra, t.dec)[0]), 120.0)
          << s.name << " – " << t.name;
      EXPECT_LE(std::max(s.magnitude, t.magnitude), 4.4);
    }
    for (const Constellation& c : sky.constellations) {
      SCOPED_TRACE(c.name);
      ASSERT_GE(c.figure.size(), 4u);
      ASSERT_LE(c.figure.size(), 9u);
      EXPECT_LE(std::abs(c.dec), kPoleLimit);
      // Joined: a walk along the lines from the brightest star reaches every figure star.
      std::set<std::uint32_t> seen{c.figure.front()};
      for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [a, b] : sky.lines)
          if (seen.contains(a) != seen.contains(b)) grew = seen.insert(seen.contains(a) ? b : a).second || grew;
      }
      EXPECT_EQ(seen, std::set<std::uint32_t>(c.figure.begin(), c.figure.end()));
    }
  }
}

TEST(NightSky, StarsLookLikeASky) {
  const Sky sky = night_sky();
  std::set<std::string> ids, names;
  std::size_t brighter_than_2 = 0, brighter_than_4 = 0, blue = 0, red = 0;
  for (const Star& s : sky.stars) {
    ids.insert(s.id);
    names.insert(s.name);
    ASSERT_GE(s.ra, 0.0);
    ASSERT_LT(s.ra, 24.0);
    ASSERT_LE(std::abs(s.dec), 90.0);
    ASSERT_GE(s.magnitude, -1.4);
    ASSERT_LE(s.magnitude, 6.3);
    ASSERT_GE(s.color_index, -0.33);
    ASSERT_LE(s.color_index, 2.0);
    brighter_than_2 += s.magnitude < 2.0;
    brighter_than_4 += s.magnitude < 4.0;
    blue += s.color_index < 0.0;
    red += s.color_index > 1.2;
  }
  EXPECT_EQ(ids.size(), sky.stars.size());
  EXPECT_EQ(names.size(), sky.stars.size());
  // Many faint stars, few bright ones, as a real sky has (a few tens brighter than 2).
  EXPECT_GT(brighter_than_2, 10u);
  EXPECT_LT(brighter_than_2, 120u);
  EXPECT_GT(brighter_than_4, 3 * brighter_than_2);
  EXPECT_LT(brighter_than_4, sky.stars.size() / 3);
  EXPECT_GT(blue, 100u);
  EXPECT_GT(red, 100u);
  // IDs follow right ascension.
  EXPECT_TRUE(std::is_sorted(sky.stars.begin(), sky.stars.end(),
                             [](const Star& a, const Star& b) { return a.ra < b.ra; }));
}

TEST(NightSky, ColorIndexGivesTemperatureAndClass) {
  struct Case {
    double bv;
    double kelvin_lo, kelvin_hi;
    char spectral;
  };
  for (const Case& c : {Case{-0.30, 15000, 25000, 'B'}, Case{0.0, 9000, 11000, 'A'}, Case{0.65, 5500, 6000, 'G'},
                        Case{1.0, 4500, 4900, 'K'}, Case{1.6, 3300, 3900, 'M'}, Case{-0.32, 15000, 30000, 'O'}}) {
    SCOPED_TRACE(c.bv);
    EXPECT_GT(temperature(c.bv), c.kelvin_lo);
    EXPECT_LT(temperature(c.bv), c.kelvin_hi);
    EXPECT_EQ(spectral_class(c.bv), c.spectral);
  }
}

TEST(NightSky, TheFilmVisitsFiguresOnTheChart) {
  const Sky sky = night_sky();
  auto timeline = compose::timeline::parse_script(film_script(sky));
  ASSERT_TRUE(timeline) << timeline.error().text();
  namespace tl = compose::timeline;
  // The camera, node glow (2), twinkle (11) and bloom (9) move.
  for (const tl::Track t : {tl::kCamera, tl::Track{2}, tl::Track{11}, tl::Track{9}}) EXPECT_TRUE(tl::has_track(*timeline, t)) << int(t);
  EXPECT_LE(tl::end_time(*timeline), 42.0);
  const auto& camera = timeline->at(tl::kCamera);
  ASSERT_GE(camera.size(), 6u);
  EXPECT_TRUE(std::isnan(camera.front().value[0]));  // starts on the whole chart
  EXPECT_TRUE(std::isnan(camera.back().value[0]));   // and ends on it
  // Every close-up is on the chart, nearer than the whole.
  for (const auto& k : camera) {
    if (std::isnan(k.value[0])) continue;
    EXPECT_LE(std::abs(k.value[0]), 180.0);
    EXPECT_LE(std::abs(k.value[1]), 90.0);
    EXPECT_GT(k.value[2], 1.0);
  }
}

TEST(NightSky, TablesImportAsWritten) {
  testkit::TempDir dir;
  const Sky sky = night_sky();
  ASSERT_TRUE(write_sky(sky, dir / "a"));
  ASSERT_TRUE(write_sky(night_sky(), dir / "b"));
  for (const char* name : {"nodes.csv", "edges.csv", "graph.json", "positions.csv", "film.txt", "look.json", "README.md"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(testkit::slurp(dir / "a" / name) == testkit::slurp(dir / "b" / name));
  }
  auto set = import::decl::load_table_set(dir / "a" / "graph.json");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_FALSE(set->set.directed);
  // A name with a comma would break the row; none has one, and every row has 11 fields.
  const std::string nodes = testkit::slurp(dir / "a" / "nodes.csv");
  std::size_t rows = 0;
  for (std::size_t at = 0, next; (next = nodes.find('\n', at)) != std::string::npos; at = next + 1, ++rows)
    EXPECT_EQ(std::count(nodes.begin() + static_cast<std::ptrdiff_t>(at), nodes.begin() + static_cast<std::ptrdiff_t>(next), ','), 10);
  EXPECT_EQ(rows, sky.stars.size() + 1);
  EXPECT_NE(testkit::slurp(dir / "a" / "README.md").find("made up"), std::string::npos);
}

}  // namespace
}  // namespace zorva::samples
