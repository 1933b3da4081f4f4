#pragma once
// The edge accumulation on the host, for software adapters: a software driver sets up and
// bins each of an edge strip's thin triangles and shades the 4 × 4 blocks they touch, some
// 30 ns a fragment, and a 4K still has ~10^10 of them. Here the same strips, triangles and
// fragment rule fill the target on every core through the host's rasteriser
// (zorva/render/canvas/raster.h): pieces from the vertex rule, pixel centres inside their
// triangles, varyings from each triangle's planes, summed per pixel in drawing order in
// single precision and rounded to half precision once at the end (or kept as they are for a
// single-precision target).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zorva/base/huge_pages.h"
#include "zorva/render/canvas/raster.h"

namespace zorva::compose {

namespace raster = ::zorva::render::raster;

// One edge of a batch, as the geometry program reads it.
struct EdgeInst {
  float p0[2], c1[2], c2[2], p1[2];  // cubic Bézier, supersampled tile pixels
  std::uint32_t col0, col1;          // packed sRGB, red in the low byte
  float half_w, weight;
  std::uint32_t seed, flags;  // flags: bit 0 lit; bits 8-15 pieces of the curve; 16-23 first drawn; 24-31 drawn
};
static_assert(sizeof(EdgeInst) == 56);

// The frame's values the edge program reads.
struct EdgeFillParams {
  float min_half = 0.5f, acc_scale = 1.0f, gradient = 0.0f;
  float pulses = 0.0f, pulse_width = 1.0f;
};

// A width × height RGBA single-precision accumulation, rows from the top; kept from tile to
// tile so a tile reuses the pages the last one touched.
class EdgeFill {
 public:
  // A batch is drawn in runs of at most `run_pieces` pieces, in order: a batch of long bent
  // edges would otherwise hold gigabytes of pieces at once.
  explicit EdgeFill(std::size_t run_pieces = std::size_t{1} << 22);
  ~EdgeFill();
  // Every texel zero.
  void clear(std::uint32_t width, std::uint32_t height);
  // Adds the batch's strips, in its order, after what is there.
  void add(std::span<const EdgeInst> batch, const EdgeFillParams& p);
  // The most add holds for a batch of `edges` strips of `pieces` pieces in all on a
  // width × height fill: a run's pieces and their set-up, each strip's first piece, and the
  // bins' entries: a long piece reaches many bins, so a run's pieces are sorted into the
  // bins a part at a time, each part at most two entries a piece and one bin's worth more.
  std::uint64_t add_bytes(std::uint64_t edges, std::uint64_t pieces, std::uint32_t width, std::uint32_t height) const;
  // What the fill holds now besides its texels.
  std::uint64_t held_bytes() const;
  // The texels as half floats.
  void to_halves(const raster::Target& out) const;
  // The texels as single floats, rows `row_floats` floats apart.
  void to_floats(std::span<float> out, std::size_t row_floats) const { acc_.to_floats(out, row_floats); }
  std::span<const float> texels() const { return acc_.values(); }

 private:
  // One straight piece of a strip: the cross-sections at its two ends, left and right.
  struct Piece {
    float x[4], y[4];  // left, right at the start; left, right at the end
    float rgb[2][3];   // at the start, at the end
    float ext, half, weight;
  };
  // A piece as the bins read it (defined with the fill).
  struct Quad;
  void add_run(std::span<const EdgeInst> run, const EdgeFillParams& p);

  std::size_t run_pieces_;
  raster::Image acc_{raster::Image::Layout::texels};
  // A run's pieces and their set-up, left uninitialised until built: zeroing them would
  // be a pass over a gigabyte on one core. The bins read them from all over a few hundred
  // megabytes: on small pages nearly every read would walk the page tables.
  huge_pages::Scratch<Piece> pieces_;
  huge_pages::Scratch<Quad> quads_;
  std::vector<std::uint32_t> starts_;
  raster::Bins bins_;
};

}  // namespace zorva::compose
