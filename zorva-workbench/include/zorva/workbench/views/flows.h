#pragma once
// What the flow diagrams compute without drawing: the ribbon band, the Sankey tab's three
// stacked columns with the ribbons between them, and the communities-over-time columns of
// bars per slice with the ribbons of members moving between slices.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zorva::workbench::jobs {
struct FlowsResult;
struct TracksResult;
}  // namespace zorva::workbench::jobs

namespace zorva::workbench::flows {

inline constexpr std::size_t kRibbonSamples = 21;
// A band whose upper edge eases from (x0, y0) to (x1, y1) (smoothstep) and whose
// thickness runs from w0 to w1 (at least 0.5); the lower edge lies that far below.
struct Ribbon {
  std::array<std::array<float, 2>, kRibbonSamples> upper{}, lower{};
};
Ribbon ribbon(float x0, float y0, float x1, float y1, float w0, float w1);

// A ribbon's two ends and thicknesses, and the row whose colour it takes.
struct Band {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, w0 = 0, w1 = 0;
  std::size_t color_row = 0;
};
// A bar's top and bottom.
struct Span {
  float y0 = 0, y1 = 0;
};

// The Sankey tab inside the rectangle left, right, top, bottom: value bars on the left
// and right, community bars (with "other" last) in the middle, each column stacked with
// 4-point gaps; ribbons carry in-flows on the left and out-flows on the right, coloured by
// their community row.
struct Sankey {
  std::vector<Span> left, middle, right;
  std::vector<Band> bands;
  std::uint64_t edges = 0;  // the edges counted (an undirected table counts each from both ends)
};
Sankey sankey(const jobs::FlowsResult& flows, float left, float right, float top, float bottom);
// A community's label on its bar: a leading "community " dropped.
std::string_view community_label(std::string_view name);

// Communities over time inside the rectangle left, top, width, height: per slice a column
// of bars 16 points wide (3-point gaps), ribbons between consecutive slices coloured by
// their source bar.
struct SliceBar {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool rest = false;
};
struct Alluvial {
  float step = 0;
  std::vector<std::vector<SliceBar>> bars;
  std::vector<std::vector<Band>> bands;  // per pair of slices; color_row = source bar
};
Alluvial alluvial(const jobs::TracksResult& tracks, float left, float top, float width, float height);
inline constexpr std::uint32_t kRestBar = 0xFFFFFFFFu;
// Which of `count` labels, centred `step` points apart and none wider than `widest`, are
// drawn so that no two come closer than `gap`: every k-th from the first, and the last in
// place of a kept one it would meet. Ascending.
std::vector<std::size_t> spaced_labels(std::size_t count, float step, float widest, float gap);
// A bar's opaque colour: entry (track mod 32) of the categorical table, grey for the rest.
// Colours packed, red in the lowest byte.
std::uint32_t track_color(std::span<const std::array<float, 4>> categorical, std::uint64_t track, bool rest);
// A ribbon's premultiplied colour from its bar's: each channel × factor + 0.5, truncated.
std::uint32_t ribbon_color(std::uint32_t bar, double factor, std::uint8_t alpha);

}  // namespace zorva::workbench::flows
