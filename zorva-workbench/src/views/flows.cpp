/*
 * Lays out two flow diagrams as plain geometry: sankey runs from values through communities and
 * back to values, alluvial follows bars from slice to slice. Both stack the bars first and then
 * walk the flows with a cursor on each bar, so the order in which flows are visited is the order
 * in which bands lie on a bar. A band holds end points and widths in the order ribbon takes them,
 * and ribbon samples the curve. The remaining functions thin out labels and choose colours.
 */
#include "zorva/workbench/views/flows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zorva/render/style/color.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::flows {

Ribbon ribbon(float x0, float y0, float x1, float y1, float w0, float w1) {
  Ribbon r;
  for (std::size_t k = 0; k < kRibbonSamples; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(kRibbonSamples - 1);
    // Smoothstep leaves and arrives level, so a ribbon meets its bars squarely: a quarter of the
    // way across, it has made 0.156 of its climb.
    const float s = t * t * (3.0f - 2.0f * t);
    const float x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * s;
    // The width changes linearly and never drops below 0.5, which keeps very small flows visible.
    const float w = std::max(w0 + (w1 - w0) * t, 0.5f);
    r.upper[k] = {x, y};
    r.lower[k] = {x, y + w};
  }
  return r;
}

namespace {

// Bars of the given totals stacked from `top` with 4-point gaps, sharing the height left
// after the gaps in proportion to `total`.
std::vector<Span> stack(std::span<const std::uint64_t> totals, double total, float top, float height) {
  std::vector<Span> out;
  // Three bars in a height of 108 lose 8 to gaps and share 100, so totals 50, 30, 20 of 100 become
  // heights 50, 30, 20.
  const double room = height - (static_cast<double>(totals.size()) - 1.0) * 4.0;
  float y = top;
  for (const std::uint64_t t : totals) {
    const auto h = static_cast<float>(static_cast<double>(t) * room / total);
    out.push_back({y, y + h});
    y += h + 4.0f;
  }
  return out;
}

double fraction(std::uint64_t n, std::uint64_t whole) {
  return static_cast<double>(n) / static_cast<double>(std::max<std::uint64_t>(whole, 1));
}

}  // namespace

Sankey sankey(const jobs::FlowsResult& f, float left, float right, float top, float bottom) {
  // There is one community slot more than there are communities, and it gets a middle bar of its
  // own.
  const std::size_t nv = f.value_names.size(), nc = f.communities.size() + 1;
  const auto in = [&](std::size_t v, std::size_t c) {
    // The first table is indexed by value and then community, the second by community and then
    // value. An entry past the end of a table reads as 0.
    const std::size_t i = v * nc + c;
    return i < f.value_to_community.size() ? f.value_to_community[i] : 0;
  };
  const auto out = [&](std::size_t c, std::size_t v) {
    const std::size_t i = c * nv + v;
    return i < f.community_to_value.size() ? f.community_to_value[i] : 0;
  };
  std::vector<std::uint64_t> left_totals(nv, 0), right_totals(nv, 0), community_in(nc, 0), community_out(nc, 0);
  for (std::size_t v = 0; v < nv; ++v)
    for (std::size_t c = 0; c < nc; ++c) {
      left_totals[v] += in(v, c);
      community_in[c] += in(v, c);
      community_out[c] += out(c, v);
      right_totals[v] += out(c, v);
    }
  Sankey s;
  const std::uint64_t ends = std::accumulate(left_totals.begin(), left_totals.end(), std::uint64_t{0});
  // An undirected edge is met from both its ends, so the reported number is halved; the layout
  // goes on using the full sum.
  s.edges = f.directed ? ends : ends / 2;
  const double total = static_cast<double>(std::max<std::uint64_t>(ends, 1));
  const float height = bottom - top, middle = (left + right) / 2.0f;
  // All three columns divide by the same total, but the gaps taken out depend on the number of
  // bars, so equal counts can differ slightly in height from column to column.
  s.left = stack(left_totals, total, top, height);
  s.middle = stack(community_in, total, top, height);
  s.right = stack(right_totals, total, top, height);
  const auto h = [](const Span& b) { return static_cast<double>(b.y1 - b.y0); };

  std::vector<float> vc(nv), cc(nc);
  for (std::size_t v = 0; v < nv; ++v) vc[v] = s.left[v].y0;
  for (std::size_t c = 0; c < nc; ++c) cc[c] = s.middle[c].y0;
  for (std::size_t v = 0; v < nv; ++v)
    for (std::size_t c = 0; c < nc; ++c) {
      const std::uint64_t n = in(v, c);
      if (n == 0) continue;
      // A band takes its share of the bar at each end, so its two widths may differ: 40 of a
      // value's 200 edges on a bar 50 tall is 10 wide.
      const auto w0 = static_cast<float>(h(s.left[v]) * fraction(n, left_totals[v]));
      const auto w1 = static_cast<float>(h(s.middle[c]) * fraction(n, community_in[c]));
      s.bands.push_back({left + 124.0f, vc[v], middle - 7.0f, cc[c], w0, w1, c});
      vc[v] += w0;
      cc[c] += w1;
    }
  for (std::size_t v = 0; v < nv; ++v) vc[v] = s.right[v].y0;
  // The outgoing bands stack from the top of the same middle bars again, so the cursors left at
  // the bottom by the first pass have to be reset.
  for (std::size_t c = 0; c < nc; ++c) cc[c] = s.middle[c].y0;
  for (std::size_t c = 0; c < nc; ++c)
    for (std::size_t v = 0; v < nv; ++v) {
      const std::uint64_t n = out(c, v);
      if (n == 0) continue;
      // The middle bar's height came from the incoming sum, but the share is of the outgoing one,
      // so these bands fill the bar even when the two sums differ.
      const auto w0 = static_cast<float>(h(s.middle[c]) * fraction(n, community_out[c]));
      const auto w1 = static_cast<float>(h(s.right[v]) * fraction(n, right_totals[v]));
      s.bands.push_back({middle + 7.0f, cc[c], right - 124.0f, vc[v], w0, w1, c});
      cc[c] += w0;
      vc[v] += w1;
    }
  return s;
}

std::string_view community_label(std::string_view name) {
  constexpr std::string_view prefix = "community ";
  return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

// One scale, set by the slice with the most members, serves all slices, so heights compare across
// the diagram.
Alluvial alluvial(const jobs::TracksResult& t, float left, float top, float width, float height) {
  Alluvial a;
  const std::size_t slices = t.bars.size();
  // Counting at least two slices keeps the divisor from reaching zero. A width of 476 with 5
  // slices gives 400 / 4 = 100.
  a.step = (width - 76.0f) / static_cast<float>(std::max<std::size_t>(slices, 2) - 1);
  std::uint64_t largest = 0;
  for (const auto& bars : t.bars) {
    std::uint64_t sum = 0;
    for (const auto& b : bars) sum += b.members;
    largest = std::max(largest, sum);
  }
  const double scale = (height - 30.0 - 36.0) / static_cast<double>(std::max<std::uint64_t>(largest, 1));
  for (std::size_t s = 0; s < slices; ++s) {
    const float x = left + 30.0f + static_cast<float>(s) * a.step;
    float y = top + 4.0f;
    auto& column = a.bars.emplace_back();
    for (const auto& b : t.bars[s]) {
      const auto h = static_cast<float>(static_cast<double>(b.members) * scale);
      column.push_back({x, y, x + 16.0f, y + h, b.code == kRestBar});
      y += h + 3.0f;
    }
  }
  for (std::size_t s = 0; s + 1 < slices && s < t.flows.size(); ++s) {
    const auto& from = a.bars[s];
    const auto& to = a.bars[s + 1];
    // Each bar has separate cursors for leaving and arriving bands, as those lie on opposite sides
    // and both start at its top.
    std::vector<float> out(from.size()), in(to.size());
    for (std::size_t i = 0; i < from.size(); ++i) out[i] = from[i].y0;
    for (std::size_t i = 0; i < to.size(); ++i) in[i] = to[i].y0;
    auto& bands = a.bands.emplace_back();
    for (const auto& f : t.flows[s]) {
      // A flow that names a bar its slice does not have is skipped before it can index past the
      // end.
      if (f.from >= from.size() || f.to >= to.size()) continue;
      const auto w = static_cast<float>(static_cast<double>(f.members) * scale);
      bands.push_back({from[f.from].x1, out[f.from], to[f.to].x0, in[f.to], w, w, static_cast<std::size_t>(f.from)});
      out[f.from] += w;
      in[f.to] += w;
    }
  }
  return a;
}

// Indexes of the labels that fit, at an even stride, with the last one favoured. Six labels at
// step 30 that need 60 give a stride of 2: 0, 2, 4, and then 4 gives way to 5.
std::vector<std::size_t> spaced_labels(std::size_t count, float step, float widest, float gap) {
  if (count == 0) return {};
  const float need = widest + gap;
  // This stride holds when step is zero or negative, and leaves just the first label.
  std::size_t k = count;
  if (step >= need) {
    k = 1;
  } else if (step > 0.0f) {
    // Limiting to count before the cast keeps a tiny step from producing a number too large to
    // convert.
    k = static_cast<std::size_t>(std::min(std::ceil(need / step), static_cast<float>(count)));
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < count; i += k) kept.push_back(i);
  const std::size_t last = count - 1;
  if (kept.back() == last) return kept;
  if (last - kept.back() < k) {
    // Too close to the last: the first stays whatever it meets, any later one gives way.
    if (kept.size() == 1) return kept;
    kept.pop_back();
  }
  kept.push_back(last);
  return kept;
}

std::uint32_t track_color(std::span<const std::array<float, 4>> categorical, std::uint64_t track, bool rest) {
  if (rest || categorical.empty()) return 0xFF6E6E6Eu;
  // The track wraps at 32 first and at the palette size second: with 10 colours, track 33 becomes
  // 1 and takes colour 1, not 3.
  const auto& c = categorical[static_cast<std::size_t>(track % 32) % categorical.size()];
  return render::style::pack_rgba({c[0], c[1], c[2], 1.0f});
}

std::uint32_t ribbon_color(std::uint32_t bar, double factor, std::uint8_t alpha) {
  // The bands shade the bar's bytes, rounding half up: a byte scale, not the float rule.
  const render::style::Rgba c = render::style::unpack_rgba(bar);
  const auto shade = [&](float v) {
    // A byte of 101 at factor 0.5 is 50.5, which becomes 51. The clamp holds factors above 1 at
    // 255.
    const double byte = std::round(v * 255.0);
    return static_cast<float>(std::floor(std::clamp(byte * factor + 0.5, 0.0, 255.0)) / 255.0);
  };
  return render::style::pack_rgba({shade(c[0]), shade(c[1]), shade(c[2]), render::style::byte_unit(alpha)});
}

}  // namespace zorva::workbench::flows
