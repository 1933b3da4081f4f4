#pragma once
// The Night Sky sample: a star chart whose constellation figures are the graph. The sky is
// made up from a seed (no catalogue ships with the build): stars spread over the sphere and
// thickened along a tilted band, magnitudes following the counts of a real sky (many faint,
// few bright), colour indices of hot, sun-like and giant stars, and invented constellations,
// each owning the stars nearest its centre and drawn as lines between its brightest ones.
// Positions are the sky coordinates on a plain chart, east to the left.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::samples {

inline constexpr std::uint64_t kSkySeed = 1604;
inline constexpr std::size_t kStarCount = 1800;
// Constellation centres stay this far from the chart's east-west seam and from the poles,
// so no figure is cut in two or stretched.
inline constexpr double kSeamMargin = 18.0;  // degrees
inline constexpr double kPoleLimit = 68.0;   // degrees of declination

struct Star {
  std::string id;    // "NS0001".., in order of right ascension
  std::string name;  // "Ardea α".. by brightness in the constellation, then "Ardea 25"..
  std::uint32_t constellation = 0;
  double ra = 0;           // hours, [0, 24)
  double dec = 0;          // degrees
  double magnitude = 0;    // apparent, smaller is brighter
  double color_index = 0;  // B−V
  bool in_figure = false;
};

struct Constellation {
  std::string name;
  double ra = 0, dec = 0;  // the centre
  std::vector<std::uint32_t> figure;  // its figure's stars, brightest first
};

struct Sky {
  std::vector<Star> stars;
  std::vector<Constellation> constellations;
  std::vector<std::array<std::uint32_t, 2>> lines;  // figure lines between stars
};

Sky night_sky(std::uint64_t seed = kSkySeed);

// Where a star sits on the chart: x = (12 h − ra) × 15 degrees (east to the left), y = dec.
std::array<double, 2> chart_position(double ra, double dec);
// Effective temperature in kelvin from the colour index (Ballesteros' formula).
double temperature(double color_index);
// The spectral class letter (O B A F G K M) of a colour index.
char spectral_class(double color_index);

// The film over the chart: camera moves to the brightest figures and back, with the glow
// and twinkle keyframes; and the composition's look.
std::string film_script(const Sky& sky);
std::string film_look();

// Writes nodes.csv, edges.csv, graph.json, positions.csv, film.txt, look.json and the bundle's
// README.md, which says the sky is made up.
Result<void, std::string> write_sky(const Sky& sky, const std::filesystem::path& folder);

}  // namespace zorva::samples
