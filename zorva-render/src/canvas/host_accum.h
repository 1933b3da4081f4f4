#pragma once
// The accumulation passes on the host, for software adapters: a software driver runs the
// vertex stage, triangle set-up and binning of every instance on one thread, so millions
// of pixels of long, thin edge quads (a view fills its edge budget with ~20 screens of
// edge length) and hundred thousands of group quads take it seconds. Here the same
// stages, quads and rules fill the edge-density and group-density targets on every
// core through the host's rasteriser (raster.h): quads from the vertex rules, pixel
// centres inside them from their triangles, varyings interpolated across each triangle,
// and the fragment rules summed per pixel in drawing order (in single precision, rounded
// to half precision once at the end instead of after every fragment). The result is
// uploaded into the target the composite reads.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "canvas/program.h"
#include "zorva/render/canvas/raster.h"
#include "zorva/render/packet/packet.h"

namespace zorva::render::renderer::host {

// Host copies of the resident per-node buffers.
struct Columns {
  std::vector<std::array<float, 2>> pos;
  std::vector<float> color_t, size_t, inv_out;
  std::vector<std::uint8_t> marks;  // per node: 0, or mark slot + 1
  std::vector<style::Rgba> palette;      // 384 entries, as uploaded
};

// One edge representation with the uniform record it is drawn with.
struct Layer {
  const G* g = nullptr;
  std::span<const std::array<std::uint32_t, 2>> edges;
  std::span<const scene::AggIn> aggs;
};

// Working memory kept from frame to frame: a frame reuses the pages the last one touched
// instead of faulting in fresh ones.
class Scratch {
 public:
  Scratch();
  Scratch(Scratch&&) noexcept;
  Scratch& operator=(Scratch&&) noexcept;
  ~Scratch();
  // What the bands' bins hold now: their entries and the sort's counts and starts.
  std::uint64_t bins_held_bytes() const;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The nodes of `ids`, in their order, whose quads may reach `part` of the viewport (its
// pixels from its top-left corner; the whole viewport when unset); the others draw no pixel
// in it. A software driver runs the vertices of every node it is given on one thread, so a
// tile of an export, which sees a part of its packet's nodes, is given that part.
std::vector<std::uint32_t> shown_nodes(const Columns& columns, const G& g, std::span<const std::uint32_t> ids,
                                       std::optional<raster::Part> part = std::nullopt);

// The edges of `edges`, in their order, whose arrowheads may reach `part` of the viewport
// (the whole viewport when unset); the others (self-loops, edges under 18 px on screen,
// heads wholly beside it) draw none. A software driver sets up every arrow it is given on
// one thread, drawn or not.
std::vector<std::array<std::uint32_t, 2>> shown_arrows(const Columns& columns, const G& g,
                                                       std::span<const std::array<std::uint32_t, 2>> edges,
                                                       std::optional<raster::Part> part = std::nullopt);

// How a fill walks its quads: the edge fill in spans of rows several texels at a time,
// an edge's quad whole where it can (what frames use), or one triangle row and one texel
// at a time (the plain fill the spans are checked against); the group fill a quad's rows
// whole (spans: two rows at a time on machines with AVX2; single_rows: one at a time, as
// on machines without it; the edge fill takes it as spans) or its triangles' rows (rows).
enum class Walk : std::uint8_t { spans, rows, single_rows };

// The edge density of the layers (aggregates, then edges, layer by layer).
void edge_density(const Columns& columns, std::span<const Layer> layers, const raster::Target& out, Scratch& scratch,
                  Walk walk = Walk::spans);

// The most edge_density holds for `edges` edge quads whose on-screen lengths sum to
// `px_length` pixels, each reaching at most `reach_px` pixels across its line (see
// edge_reach_px), and `aggregates` aggregate quads (each may cross every band) in a target
// `height` rows high: each quad with its walk and bands, and its entries in the bands it
// reaches (edge_bins_bytes).
std::uint64_t edge_density_bytes(std::uint64_t edges, double px_length, double reach_px, std::uint64_t aggregates,
                                 std::uint32_t height);
std::uint64_t edge_bins_bytes(std::uint64_t edges, double px_length, double reach_px, std::uint64_t aggregates,
                              std::uint32_t height);
// The farthest an edge's quad reaches from its line, drawn with `params` over nodes at most
// `mark_scale` times their unmarked diameter: a line's half width and a pixel (three half
// widths at a tapered start), or a loop's square around its circle beside the node.
double edge_reach_px(const DrawParams& params, float mark_scale);
// The most group_density holds for `groups` quads (each may cross every band).
std::uint64_t group_density_bytes(std::uint64_t groups, std::uint32_t height);

// The overview groups' coverage.
void group_density(const G& g, std::span<const scene::GroupIn> groups, const raster::Target& out, Scratch& scratch,
                   Walk walk = Walk::spans);

}  // namespace zorva::render::renderer::host
