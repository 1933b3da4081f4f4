// Scene colours for a light canvas.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"

namespace zorva::render::scene {

namespace {

// Below this OKLab chroma a colour counts as grey.
constexpr float kGreyChroma = 0.02f;

std::uint32_t darken_packed(std::uint32_t p) {
  return style::pack_rgba(darken_for_light_background(style::unpack_rgba(p)));
}

}  // namespace

style::Rgba darken_for_light_background(const style::Rgba& c) {
  style::Oklab lab = style::srgb_to_oklab(style::Rgb{c[0], c[1], c[2]});
  // Greys are mirrored: white, at lightness 1, lands on 0.3 and black on 0.92. Other colours drop
  // by 0.24 but are not pushed below 0.25, and darker ones stay put: 0.6 gives 0.36, 0.4 gives
  // 0.25, 0.2 stays 0.2.
  if (std::hypot(lab[1], lab[2]) < kGreyChroma)
    lab[0] = std::clamp(1.0f - lab[0], 0.3f, 0.92f);
  else
    lab[0] = std::max(lab[0] - 0.24f, std::min(lab[0], 0.25f));
  // A darker colour of the same chroma may leave the gamut; the chroma is reduced until it
  // fits, so hue and lightness stay.
  auto fits = [&](float k) {
    // The small tolerance keeps rounding error from rejecting a colour on the gamut's edge.
    const style::Rgb lin = style::oklab_to_linear({lab[0], lab[1] * k, lab[2] * k});
    return std::all_of(lin.begin(), lin.end(), [](float v) { return v >= -1e-4f && v <= 1.0001f; });
  };
  if (!fits(1.0f)) {
    // Bisection on the chroma scale: `hi` stays a scale that does not fit and `lo` moves only to
    // ones that do, so `lo` is the one applied.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 20; ++i) {
      const float mid = 0.5f * (lo + hi);
      (fits(mid) ? lo : hi) = mid;
    }
    lab[1] *= lo;
    lab[2] *= lo;
  }
  const style::Rgb out = style::oklab_to_srgb(lab);
  return {out[0], out[1], out[2], c[3]};
}

// Must run once per scene, because a second pass would mirror greys back towards light.
void darken_for_light_background(Scene& s) {
  for (auto& c : s.palette) c = darken_for_light_background(c);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s.cell_colors.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) s.cell_colors[i] = darken_packed(s.cell_colors[i]);
  });
  if (s.categories) {
    // The lookup sits behind a shared pointer, so a copy is recoloured and swapped in, leaving
    // other holders with the old colours.
    auto lookup = std::make_shared<CategoryLookup>(*s.categories);
    for (auto& [code, p] : lookup->colors) p = darken_packed(p);
    s.categories = std::move(lookup);
  }
  for (auto& m : s.marks)
    if (m.has_color) m.color = darken_for_light_background(m.color);
  for (auto& c : s.legend.categories) c.color = darken_for_light_background(c.color);
  for (auto& c : s.legend.classes) c.color = darken_for_light_background(c.color);
  for (auto& m : s.legend.marks)
    if (m.color) m.color = darken_for_light_background(*m.color);
}

}  // namespace zorva::render::scene
