#pragma once
// Index lists that draw quads with exactly the triangles, vertex order included, of the
// six-vertex lists they replace: the pictures stay the same to the bit, while a driver
// that caches shaded vertices (software drivers do) shades each shared corner once.
#include <array>
#include <cstdint>
#include <vector>

namespace zorva::gpu::indices {

// One quad of corners 0..3 in the order (-1,-1), (1,-1), (1,1), (-1,1): triangles (0,1,2)
// and (0,2,3).
inline constexpr std::array<std::uint16_t, 6> kQuad{0, 1, 2, 0, 2, 3};

// The most pieces a ribbon of 16-bit indices can have.
inline constexpr std::uint32_t kMaxRibbonPieces = 32767;

// A ribbon of `pieces` quads along a curve (at most kMaxRibbonPieces): vertex 2k lies on
// one side of the k-th cross-section and 2k + 1 on the other, and piece k is the
// triangles (2k, 2k+1, 2k+2) and (2k+2, 2k+1, 2k+3). Its first 6n entries are the ribbon
// of n pieces.
std::vector<std::uint16_t> ribbon(std::uint32_t pieces);

}  // namespace zorva::gpu::indices
