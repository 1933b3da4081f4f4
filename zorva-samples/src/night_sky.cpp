/*
 * Builds an invented sky from a seed and turns it into CSV tables, chart positions, a film script,
 * a look and a README. night_sky places constellation centres, then figure stars, then field
 * stars, joins the figures with lines, and last names, sorts and numbers the stars. These steps
 * share one SkyRng, so an added or dropped draw shifts what comes after it. Stars are referred to
 * by index into sky.stars, and the final sort by right ascension has to renumber lines and figures
 * to match. film_script and write_sky read the finished Sky and leave it unchanged.
 */
#include "night_sky.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "tables.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"

namespace zorva::samples {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr std::size_t kConstellations = 32;
constexpr double kFigureRadius = 12.0;  // degrees from the centre
constexpr double kBrightest = -1.4;     // no star outshines this magnitude

// centres hands these out in the order it accepts positions. The list must stay as long as
// kConstellations: a shorter one still compiles and leaves null pointers at the end.
constexpr std::array<const char*, kConstellations> kNames{
    "Ardea",   "Lucerna",   "Falx",     "Ancora",      "Rota",    "Cervus",   "Turris",  "Clavis",
    "Harpago", "Cymba",     "Fons",     "Aratrum",     "Calix",   "Speculum", "Tympanum", "Vexillum",
    "Falco",   "Vespertilio", "Ciconia", "Luscinia",   "Testudo", "Ericius",  "Pharus",  "Rastrum",
    "Clepsydra", "Lucanus", "Scutella", "Mola",        "Balaena", "Cochlea",  "Candela", "Urna"};
constexpr std::array<const char*, 24> kGreek{"α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ",
                                             "ν", "ξ", "ο", "π", "ρ", "σ", "τ", "υ", "φ", "χ", "ψ", "ω"};

using Vec = std::array<double, 3>;

// Takes hours and degrees, at 15 degrees to the hour. The z axis points to the north pole and x to
// right ascension 0, so unit(6, 0) is (0, 1, 0) up to rounding.
Vec unit(double ra_hours, double dec) {
  const double a = ra_hours * 15.0 * kDeg, d = dec * kDeg;
  return {std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Degrees between two unit vectors, 0 to 180. Rounding can push the dot product of nearly equal
// vectors just past 1, where acos would give NaN, hence the clamp.
double separation(const Vec& a, const Vec& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) / kDeg; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Needs a non-zero vector; a length of 0 would make the components NaN.
Vec normalised(Vec v) {
  const double n = std::sqrt(dot(v, v));
  return {v[0] / n, v[1] / n, v[2] / n};
}
double round_to(double v, double step) { return std::round(v / step) * step; }

class SkyRng {
 public:
  explicit SkyRng(std::uint64_t seed) : g_(seed) {}
  double uniform() { return g_.uniform(); }
  // (0, 1]: safe under a logarithm.
  double positive() { return 1.0 - g_.uniform(); }
  std::size_t below(std::size_t k) { return static_cast<std::size_t>(g_.below(k)); }
  // The Box-Muller transform: two uniform draws make one normal value, and the second value they
  // could give is not kept. u must not be 0, which is why it comes from positive().
  double normal(double mean, double sd) {
    const double u = positive(), v = uniform();
    return mean + sd * std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
  }

 private:
  rng::Xoshiro256 g_;
};

// Star counts grow about threefold per magnitude, so a uniform draw under a logarithm.
double magnitude(SkyRng& r, double faintest) {
  // The logarithm is never above 0, so `faintest` is the upper limit. With 6.3, a draw of 0.1
  // gives 4.1, and a draw of 0.0001 would give -2.5 but is held at kBrightest.
  return std::max(kBrightest, round_to(faintest + 2.2 * std::log10(r.positive()), 0.01));
}

// Hot blue stars, sun-like ones and red giants.
double color_index(SkyRng& r) {
  const double u = r.uniform();
  // One draw picks the group (30 %, 45 % and 25 %), then just the chosen normal is evaluated.
  const double v = u < 0.3 ? r.normal(0.0, 0.15) : u < 0.75 ? r.normal(0.65, 0.2) : r.normal(1.3, 0.25);
  // The lower bound also keeps temperature() well away from its pole, near -0.67.
  return round_to(std::clamp(v, -0.33, 2.0), 0.01);
}

// Right ascension in hours, 0 up to but not including 24, and declination in degrees, both rounded
// to the decimals nodes.csv prints.
struct Place {
  double ra = 0, dec = 0;
};
Place place_of(const Vec& v) {
  double ra = std::atan2(v[1], v[0]) / kDeg / 15.0;
  // atan2 covers -12 to 12 hours, so the negative half moves up to 12 to 24.
  if (ra < 0) ra += 24.0;
  ra = round_to(ra, 1e-4);
  // Rounding can reach the end of the range: 23.99996 becomes 24 and must fold back to 0.
  if (ra >= 24.0) ra -= 24.0;
  return {ra, round_to(std::asin(std::clamp(v[2], -1.0, 1.0)) / kDeg, 1e-3)};
}

// The chart is cut at right ascension 0, its left and right edges. A figure across that cut would
// have lines running the whole width of the chart. The margin towards the poles is a quarter as
// wide: a margin of 1 allows x up to 179 and declination up to 89.75.
bool off_seam(double ra, double dec, double margin) {
  return std::abs(chart_position(ra, dec)[0]) <= 180.0 - margin && std::abs(dec) <= 90.0 - margin / 4;
}

std::vector<Constellation> centres(SkyRng& r) {
  std::vector<Constellation> out;
  std::vector<Vec> placed;
  // More than two figure radii (24 degrees), so the discs in which figures are drawn cannot
  // overlap while the gap stays above that.
  double apart = 26.0;
  std::size_t tries = 0;
  while (out.size() < kConstellations) {
    // Tries are counted over all centres together, and a lowered gap applies to the centres still
    // to come.
    if (++tries % 20000 == 0) apart -= 1.0;  // a crowded seed still finishes
    const double ra = r.uniform() * 24.0;
    // The arcsine of a uniform height spreads points evenly by area; a uniform declination would
    // crowd them at the poles.
    const double dec = std::asin(2.0 * r.uniform() - 1.0) / kDeg;
    if (std::abs(dec) > kPoleLimit || !off_seam(ra, dec, kSeamMargin)) continue;
    const Vec v = unit(ra, dec);
    if (std::any_of(placed.begin(), placed.end(), [&](const Vec& p) { return separation(p, v) < apart; })) continue;
    placed.push_back(v);
    Constellation c;
    c.name = kNames[out.size()];
    c.ra = round_to(ra, 1e-4);
    c.dec = round_to(dec, 1e-3);
    out.push_back(std::move(c));
  }
  return out;
}

// The tree of shortest links between a figure's stars, and now and then the shortest
// remaining link, which closes a loop as many real figures have.
void figure_lines(const Sky& sky, const std::vector<std::uint32_t>& stars, SkyRng& r,
                  std::vector<std::array<std::uint32_t, 2>>& lines) {
  // Prim's algorithm: starting at the first star, each step adds the outside star closest to the
  // tree, so k stars get k - 1 lines.
  const std::size_t k = stars.size();
  std::vector<Vec> v(k);
  for (std::size_t i = 0; i < k; ++i) v[i] = unit(sky.stars[stars[i]].ra, sky.stars[stars[i]].dec);
  std::vector<bool> in(k, false), linked(k * k, false);
  // best[i] is the distance from star i to the tree so far and from[i] the tree star it is
  // measured to; both are settled once i is in the tree.
  std::vector<double> best(k, 1e9);
  std::vector<std::size_t> from(k, 0);
  best[0] = 0;
  for (std::size_t step = 0; step < k; ++step) {
    // k stands for "none chosen yet".
    std::size_t u = k;
    for (std::size_t i = 0; i < k; ++i)
      if (!in[i] && (u == k || best[i] < best[u])) u = i;
    in[u] = true;
    // The first star has nothing to link back to.
    if (step > 0) {
      lines.push_back({stars[from[u]], stars[u]});
      linked[from[u] * k + u] = linked[u * k + from[u]] = true;
    }
    for (std::size_t i = 0; i < k; ++i) {
      const double d = separation(v[u], v[i]);
      if (!in[i] && d < best[i]) {
        best[i] = d;
        from[i] = u;
      }
    }
  }
  // The size test comes first, so a figure of four stars takes no draw here. Larger ones get a
  // loop in about 40 % of cases; five stars have 10 pairs, of which the tree uses 4.
  if (k < 5 || r.uniform() >= 0.4) return;
  // Pairs compare by distance first and then by indices, so a tie goes to the lower indices.
  std::pair<double, std::array<std::size_t, 2>> shortest{1e9, {0, 0}};
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = a + 1; b < k; ++b)
      if (!linked[a * k + b]) shortest = std::min(shortest, {separation(v[a], v[b]), {a, b}});
  if (shortest.first < 1e9) lines.push_back({stars[shortest.second[0]], stars[shortest.second[1]]});
}

// Fixed decimals, without a minus sign on a rounded zero: -0.004 at two decimals would print as
// "-0.00" and becomes "0.00", while -0.04 keeps its sign.
std::string number(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string about(const Sky& sky) {
  return fmt::format(
      "# Night Sky\n\n"
      "A star chart whose constellation figures are the graph: {} stars as nodes, {} figure lines as edges.\n\n"
      "The sky is made up. No star catalogue ships with Zorva, so the stars come from a fixed seed ({}): spread\n"
      "over the sphere and thickened along a tilted band like a galaxy's, with magnitudes that follow the counts\n"
      "of a real sky (about three times as many stars per magnitude fainter), colour indices (B-V) of hot,\n"
      "sun-like and giant stars, and {} invented constellations. Every star belongs to the constellation whose\n"
      "centre is nearest; each figure joins that constellation's brightest stars.\n\n"
      "Node properties: `name`, `constellation`, `ra` (hours), `dec` (degrees), `magnitude`, `color_index`,\n"
      "`temperature` (kelvin, from the colour index), `spectral_class`, `brightness` (6.5 minus the magnitude)\n"
      "and `in_figure`. Edge property: `constellation`.\n\n"
      "The layout `sky` is the chart itself: x is (12 h - right ascension) x 15 degrees, east to the left, and\n"
      "y the declination. The composition `Night Sky` in `renders/` is a 42-second film over the chart.\n",
      sky.stars.size(), sky.lines.size(), kSkySeed, sky.constellations.size());
}

}  // namespace

// Right ascension 12 lands at x = 0, 0 at 180 and 18 at -90.
std::array<double, 2> chart_position(double ra, double dec) { return {(12.0 - ra) * 15.0, dec}; }

// Kelvin from the colour index; 0.65 gives about 5780. The second denominator reaches 0 near
// -0.67, so the input has to stay above that.
double temperature(double bv) { return 4600.0 * (1.0 / (0.92 * bv + 1.7) + 1.0 / (0.92 * bv + 0.62)); }

// The upper bounds are exclusive: 0.65 is G, and 0.81 is already K.
char spectral_class(double bv) {
  if (bv < -0.30) return 'O';
  if (bv < -0.02) return 'B';
  if (bv < 0.30) return 'A';
  if (bv < 0.58) return 'F';
  if (bv < 0.81) return 'G';
  if (bv < 1.40) return 'K';
  return 'M';
}

Sky night_sky(std::uint64_t seed) {
  SkyRng r(seed);
  Sky sky;
  sky.constellations = centres(r);
  std::vector<Vec> centre(sky.constellations.size());
  for (std::size_t c = 0; c < centre.size(); ++c) centre[c] = unit(sky.constellations[c].ra, sky.constellations[c].dec);

  // Each figure's stars first: bright, around the centre, never on top of one another.
  std::vector<std::vector<std::uint32_t>> figures(sky.constellations.size());
  for (std::size_t c = 0; c < sky.constellations.size(); ++c) {
    const auto& k = sky.constellations[c];
    // Four to nine stars.
    const std::size_t want = 4 + r.below(6);
    std::vector<Vec> taken;
    while (figures[c].size() < want) {
      // The square root spreads stars evenly over the disc: a draw of 0.25 gives 6 degrees, half
      // the radius, which encloses a quarter of the area.
      const double radius = kFigureRadius * std::sqrt(r.uniform());
      const double angle = 2.0 * kPi * r.uniform();
      const double dec = k.dec + radius * std::sin(angle);
      // Circles of right ascension shrink with the cosine of the declination: at 60 degrees, an
      // offset of 6 degrees takes 12 degrees of right ascension, or 0.8 hours.
      const double ra = k.ra + radius * std::cos(angle) / std::cos(dec * kDeg) / 15.0;
      // The round trip through a vector wraps right ascension into range and rounds, so the tests
      // below judge the very coordinates that are stored.
      const Place p = place_of(unit(ra, dec));
      if (!off_seam(p.ra, p.dec, 1.0)) continue;
      const Vec v = unit(p.ra, p.dec);
      // The offset above is flat and only approximates the sphere, so the true distance is checked
      // again. Rejected places are dropped before a magnitude or colour is drawn.
      if (separation(v, centre[c]) > kFigureRadius ||
          std::any_of(taken.begin(), taken.end(), [&](const Vec& t) { return separation(t, v) < 2.5; }))
        continue;
      taken.push_back(v);
      Star s;
      s.ra = p.ra;
      s.dec = p.dec;
      s.magnitude = magnitude(r, 4.4);
      s.color_index = color_index(r);
      s.in_figure = true;
      s.constellation = static_cast<std::uint32_t>(c);
      // The index is taken before the push, while size() is still the new star's position.
      figures[c].push_back(static_cast<std::uint32_t>(sky.stars.size()));
      sky.stars.push_back(std::move(s));
    }
  }
  // The field: a third along the band of the galaxy, the rest anywhere.
  const Vec pole = unit(192.86 / 15.0, 27.13);
  // e1, e2 and the pole form a right-angled frame whose first two axes span the plane of the band.
  // e2 needs no normalising, being the product of two perpendicular unit vectors.
  const Vec e1 = normalised(cross(pole, Vec{0, 0, 1}));
  const Vec e2 = cross(pole, e1);
  // The figure stars already count towards kStarCount.
  while (sky.stars.size() < kStarCount) {
    Vec v;
    if (r.uniform() < 0.35) {
      // l runs around the band and b is the height above it, with a spread of 7 degrees.
      const double l = 2.0 * kPi * r.uniform(), b = std::clamp(r.normal(0.0, 7.0), -89.0, 89.0) * kDeg;
      for (std::size_t i = 0; i < 3; ++i)
        v[i] = std::cos(b) * std::cos(l) * e1[i] + std::cos(b) * std::sin(l) * e2[i] + std::sin(b) * pole[i];
    } else {
      v = unit(r.uniform() * 24.0, std::asin(2.0 * r.uniform() - 1.0) / kDeg);
    }
    const Place p = place_of(v);
    Star s;
    s.ra = p.ra;
    s.dec = p.dec;
    s.magnitude = magnitude(r, 6.3);
    s.color_index = color_index(r);
    const Vec at = unit(s.ra, s.dec);
    // A larger dot product means a smaller angle, so the nearest centre is found without an
    // arccosine; a tie keeps the earlier constellation.
    std::size_t nearest = 0;
    for (std::size_t c = 1; c < centre.size(); ++c)
      if (dot(at, centre[c]) > dot(at, centre[nearest])) nearest = c;
    s.constellation = static_cast<std::uint32_t>(nearest);
    sky.stars.push_back(std::move(s));
  }
  // Runs before the renumbering below, while `figures` still holds the indices of creation.
  for (std::size_t c = 0; c < figures.size(); ++c) figure_lines(sky, figures[c], r, sky.lines);

  // Names by brightness within each constellation.
  std::vector<std::vector<std::uint32_t>> members(sky.constellations.size());
  for (std::uint32_t i = 0; i < sky.stars.size(); ++i) members[sky.stars[i].constellation].push_back(i);
  for (std::size_t c = 0; c < members.size(); ++c) {
    auto& m = members[c];
    // The sort is stable, so equally bright stars stay in order of creation, figure stars before
    // field stars.
    std::stable_sort(m.begin(), m.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sky.stars[a].magnitude < sky.stars[b].magnitude; });
    // Ranks 0 to 23 take a Greek letter and later ones a number that carries on the count: "Ardea
    // ω" is followed by "Ardea 25".
    for (std::size_t rank = 0; rank < m.size(); ++rank)
      sky.stars[m[rank]].name = rank < kGreek.size()
                                    ? fmt::format("{} {}", sky.constellations[c].name, kGreek[rank])
                                    : fmt::format("{} {}", sky.constellations[c].name, rank + 1);
  }
  // IDs in order of right ascension, as a catalogue numbers them.
  std::vector<std::uint32_t> order(sky.stars.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return sky.stars[a].ra < sky.stars[b].ra; });
  // The inverse of `order`: order maps new to old, moved maps old to new. Right ascensions 5, 1, 3
  // give order {1, 2, 0} and moved {2, 0, 1}.
  std::vector<std::uint32_t> moved(order.size());
  std::vector<Star> sorted(order.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    moved[order[i]] = i;
    // order holds each index once, so no star is read again after it has been moved from.
    sorted[i] = std::move(sky.stars[order[i]]);
    sorted[i].id = fmt::format("NS{:04}", i + 1);
  }
  sky.stars = std::move(sorted);
  // Without this the lines would join whichever stars now sit at the old indices.
  for (auto& line : sky.lines) line = {moved[line[0]], moved[line[1]]};
  for (std::size_t c = 0; c < figures.size(); ++c) {
    auto& f = sky.constellations[c].figure;
    for (const std::uint32_t s : figures[c]) f.push_back(moved[s]);
    std::stable_sort(f.begin(), f.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sky.stars[a].magnitude < sky.stars[b].magnitude; });
  }
  return sky;
}

std::string film_script(const Sky& sky) {
  // The four figures that shine most, visited from east to west.
  struct Stop {
    double light = 0;
    std::array<double, 2> at{};
  };
  std::vector<Stop> stops;
  for (const auto& c : sky.constellations) {
    Stop s;
    for (const std::uint32_t i : c.figure) {
      const auto p = chart_position(sky.stars[i].ra, sky.stars[i].dec);
      // Magnitudes are logarithmic and cannot be summed, so they become linear light first:
      // magnitude 0 counts 1 and magnitude 2.5 counts 0.1.
      s.light += std::pow(10.0, -0.4 * sky.stars[i].magnitude);
      s.at[0] += p[0] / static_cast<double>(c.figure.size());
      s.at[1] += p[1] / static_cast<double>(c.figure.size());
    }
    stops.push_back(s);
  }
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.light > b.light; });
  // At most four stops, the length of kZoom; fewer constellations simply give fewer stops.
  stops.resize(std::min<std::size_t>(stops.size(), 4));
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.at[0] < b.at[0]; });

  std::string out = "# The whole sky, the four brightest figures in turn, and the whole sky again.\nat 0s fit\n";
  constexpr std::array<double, 4> kZoom{4.5, 5.5, 5.0, 6.0};
  for (std::size_t i = 0; i < stops.size(); ++i) {
    // Arrivals fall at 4, 13, 22 and 31 seconds. The drift ends 4.5 seconds later, and the
    // remaining 4.5 are the journey, with its halfway point 2.25 seconds before the next arrival.
    const double arrive = 4.0 + 9.0 * static_cast<double>(i);
    const auto& p = stops[i].at;
    // A long way from the last figure: pull back halfway, so the move is a swoop, not a smear.
    if (i > 0 && std::hypot(p[0] - stops[i - 1].at[0], p[1] - stops[i - 1].at[1]) > 60.0)
      fmt::format_to(std::back_inserter(out), "at {}s look {} {} 1.4\n", number(arrive - 2.25, 2),
                     number((p[0] + stops[i - 1].at[0]) / 2, 2), number((p[1] + stops[i - 1].at[1]) / 2, 2));
    // Arrive, then drift a little while the figure holds the frame.
    fmt::format_to(std::back_inserter(out), "at {}s look {} {} {}\n", number(arrive, 0), number(p[0], 2),
                   number(p[1], 2), number(kZoom[i], 1));
    // The drift closes in by 15 %, so a zoom of 5.0 ends at 5.75.
    fmt::format_to(std::back_inserter(out), "at {}s look {} {} {} ease linear\n", number(arrive + 4.5, 1),
                   number(p[0] + 4.0, 2), number(p[1] + 1.5, 2), number(kZoom[i] * 1.15, 2));
  }
  out += "at 40s fit\n"
         "# Stars swell into glow and twinkle harder while the camera is close.\n"
         "at 0s node-glow 0.6\nat 6s node-glow 1.3\nat 36s node-glow 1.3\nat 42s node-glow 0.7\n"
         "at 0s twinkle 0.4\nat 8s twinkle 1.4\nat 34s twinkle 1.4\nat 42s twinkle 0.5\n"
         "at 0s bloom 0.6\nat 20s bloom 1.1\nat 42s bloom 0.6\n";
  return out;
}

std::string film_look() {
  return R"({"preset": "luminous", "background": [0.016, 0.024, 0.063], "nodes": true, "node_scale": 1.0,
 "node_shading": 0.25, "node_glow": 0.9, "zoom_scaling": 0.35, "edges": true, "edge_width": 1.2,
 "edge_opacity": 0.45, "curvature": 0.0, "gradient": 0.3, "edge_glow": 0.35, "glow_radius": 30, "bloom": 0.9,
 "exposure": 0.0, "twinkle": 1.0, "twinkle_rate": 0.4, "pulses": 0.0}
)";
}

Result<void, std::string> write_sky(const Sky& sky, const std::filesystem::path& folder) {
  // The column order here must match the arguments in the loop below, and the names must match the
  // declared properties.
  std::string nodes =
      "id,name,constellation,ra,dec,magnitude,color_index,temperature,spectral_class,brightness,in_figure\n";
  std::string positions = "id,x,y\n";
  for (const Star& s : sky.stars) {
    fmt::format_to(std::back_inserter(nodes), "{},{},{},{},{},{},{},{},{},{},{}\n", s.id, csv_field(s.name),
                   sky.constellations[s.constellation].name, number(s.ra, 4), number(s.dec, 3),
                   number(s.magnitude, 2), number(s.color_index, 2), number(temperature(s.color_index), 0),
                   spectral_class(s.color_index), number(6.5 - s.magnitude, 2), s.in_figure ? "true" : "false");
    // Right ascension is kept to 0.0001 hours, which is 0.0015 degrees of x, so four decimals lose
    // nothing.
    const auto p = chart_position(s.ra, s.dec);
    fmt::format_to(std::back_inserter(positions), "{},{},{}\n", s.id, number(p[0], 4), number(p[1], 3));
  }
  std::string edges = "source,target,constellation\n";
  // Both ends of a line belong to the same figure, so the first star's constellation serves for
  // the line.
  for (const auto& [a, b] : sky.lines)
    fmt::format_to(std::back_inserter(edges), "{},{},{}\n", sky.stars[a].id, sky.stars[b].id,
                   sky.constellations[sky.stars[a].constellation].name);

  namespace decl = import::decl;
  decl::TableSet set;
  set.format = std::string(decl::kTableSetFormat);
  set.format_version = decl::kTableSetVersion;
  set.directed = false;
  set.name = "Night Sky";
  decl::NodeTable table;
  table.path = "nodes.csv";
  table.id = decl::IdDecl{"id", decl::IdType::Utf8};
  table.label = "name";
  // The id column is declared above as the key and is not repeated as a property.
  table.properties = {{"name", column("text")},         {"constellation", column("category")},
                      {"ra", column("f64")},            {"dec", column("f64")},
                      {"magnitude", column("f64")},     {"color_index", column("f64")},
                      {"temperature", column("f64")},   {"spectral_class", column("category")},
                      {"brightness", column("f64")},    {"in_figure", column("bool")}};
  set.nodes = std::move(table);
  set.edges.path = "edges.csv";
  set.edges.source = "source";
  set.edges.target = "target";
  set.edges.properties = {{"constellation", column("category")}};
  return write_files(folder, {{"nodes.csv", std::move(nodes)},
                              {"edges.csv", std::move(edges)},
                              {"graph.json", json::to_pretty(set)},
                              {"positions.csv", std::move(positions)},
                              {"film.txt", film_script(sky)},
                              {"look.json", film_look()},
                              {"README.md", about(sky)}});
}

}  // namespace zorva::samples
