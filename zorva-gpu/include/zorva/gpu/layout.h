#pragma once
// GPU force layout: the buffer set of one solve and the quadtree build pass.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/core/budget.h"
#include "zorva/gpu/compute.h"
#include "zorva/gpu/snap.h"

namespace zorva::gpu {

// The buffers of one GPU solve; n and the cell capacity are recorded beside them.
struct GpuLayoutBuffers {
  std::uint32_t n = 0;
  std::uint32_t cell_capacity = 0;
  platform::Buffer pos[2];
  platform::Buffer force;
  platform::Buffer keys[2];
  platform::Buffer vals[2];
  platform::Buffer hist;
  platform::Buffer spos, smass;
  platform::Buffer cell_of[2];
  platform::Buffer flags;
  platform::Buffer cell_a, cell_b, cell_o;
  platform::Buffer bb_parts, bb;
  platform::Buffer eparts;
  platform::Buffer state;
  platform::Buffer pinned;
  platform::Buffer small;
  // On a host-memory device, what the process budget holds for the solve's buffers;
  // growing the cells grows it. Null elsewhere.
  budget::Reservation* host_reservation = nullptr;
};

// One tree level: (index of its first cell, number of cells).
using QuadtreeLevels = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Cell records as the level kernels write them.
struct CellB {
  std::uint32_t first = 0, count = 0, first_child = 0, child_count = 0;
  bool operator==(const CellB&) const = default;
};
struct CellA {
  float cx = 0, cy = 0, mass = 0, width = 0;
};

// A level's graph as the GPU solver reads it: compressed rows (n + 1 offsets), one
// target and one weight per entry (no weights: every weight is 1) and one mass per node.
struct GpuGraphView {
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint32_t> targets;
  std::span<const float> weights;
  std::span<const float> mass;
};

// The force parameters of the level; `repulsion` 0 is the unit law, the only one here.
struct GpuForceParams {
  float ka = 1.0f, kr = 1.0f, kg = 0.01f, theta = 0.8f, eps = 0.01f, cooling = 0.9f, tol = 0.002f;
  std::uint8_t repulsion = 0;
};

struct RowTile {
  std::uint64_t ebase = 0, eend = 0;
  std::uint32_t r0 = 0, r1 = 0;
  bool operator==(const RowTile&) const = default;
};
struct SegmentGroup {
  std::uint64_t ebase = 0, eend = 0;
  std::uint32_t first = 0, count = 0;
  bool operator==(const SegmentGroup&) const = default;
};

// The uploaded graph of one solve.
struct GpuLayoutGraph {
  std::vector<RowTile> tiles;
  std::vector<SegmentGroup> groups;
  platform::Buffer mass, off, nbr, w, segs, hubs, partial;
  std::uint32_t n = 0;
  std::uint32_t hub_count = 0;
  std::uint32_t segment_count = 0;
  std::uint32_t split = 0;   // S: rows longer than this are hubs
  std::uint64_t window = 0;  // W: entries one binding may cover
};

// The adaptive-step record kept on the GPU.
struct GpuSolveState {
  float step = 0;
  float energy0 = 0;
  std::uint32_t progress = 0;
  std::uint32_t iter = 0;
  float cooling = 0;
  float tol_step = 0;
  std::uint32_t converged = 0;
  float energy = 0;
};
static_assert(sizeof(GpuSolveState) == 32);

// What a completed solve reports (the same record as the CPU solver loop's).
struct GpuSolveStats {
  std::uint32_t iterations = 0;
  float final_step = 0;
  float mean_displacement = 0;
  std::string stop;
  double seconds = 0;
  std::string backend = "gpu";
};

// The GPU layout object of one layout job: the force solver's kernel set and the SNAP
// kernel, compiled afresh for the job, sharing the window's navigation flag.
struct GpuLayoutBackend {
  GpuKernels kernels;
  GpuSnapKernel snap;
};

namespace layout {

inline constexpr const char* k_converged = "converged (step below tolerance)";
inline constexpr const char* k_budget = "iteration budget";

// Builds both kernels on the context; `navigating` (the window's flag) replaces their own.
DatasetResult<GpuLayoutBackend> build_backend(const GpuContext& ctx, std::uint64_t min_nodes,
                                              std::shared_ptr<std::atomic<bool>> navigating);

// The automatic choice for a layout job: no backend (run the CPU kernels) on a software
// adapter, where the CPU kernels are many times faster; otherwise `build_backend`.
bool prefers_cpu(const GpuContext& ctx);
DatasetResult<std::optional<GpuLayoutBackend>> automatic_backend(
    const GpuContext& ctx, std::uint64_t min_nodes, std::shared_ptr<std::atomic<bool>> navigating);

// Creates the buffer set for n nodes holding `positions` (n pairs) in "pos0"; pins are
// one byte per node, non-zero = pinned.
DatasetResult<GpuLayoutBuffers> alloc_buffers(const GpuKernels& kernels, std::uint32_t n,
                                              std::span<const geometry::Position> positions,
                                              std::optional<std::span<const std::uint8_t>> pins = std::nullopt);

// Builds the Barnes-Hut quadtree of the positions in pos[current] on the GPU (leaf
// capacity 8, depth at most 16). When it returns, the final submission is queued; later
// submissions see the finished tree. Grows the cell arrays as needed, declining with the
// limit-exceeded error when they would pass the granted buffer or binding size.
DatasetResult<QuadtreeLevels> build_quadtree(const GpuKernels& kernels, GpuLayoutBuffers& buffers,
                                             const platform::Buffer& mass, int current);

// Uploads the level's graph, cutting rows into tiles, and long rows into segments, so
// that every binding stays within the granted binding size. Errors: limit exceeded.
DatasetResult<GpuLayoutGraph> upload_graph(const GpuKernels& kernels, const GpuGraphView& graph);

// Records one force evaluation (repulsion over the tree last built from the same
// positions, springs, gravity towards the origin) into `enc`; submits nothing.
DatasetResult<void> encode_forces(const GpuKernels& kernels, platform::CommandEncoder& enc,
                                  const GpuLayoutBuffers& buffers, const GpuLayoutGraph& graph, int current,
                                  const GpuForceParams& params);

// Lays out one level on the GPU. Nothing: declined (small level, no entries, another
// repulsion law, or a footprint beyond the device), and the caller runs the CPU loop.
// `natural_length` is the level's natural length L; the step state converges below
// L * tol. On success the positions hold the result; on an error they are unchanged.
// On a device whose memory is host memory the level's footprint is admitted in `memory`
// before any buffer is made and held while they live; a refusal is the Admission error.
DatasetResult<std::optional<GpuSolveStats>> solve(const GpuKernels& kernels, const GpuGraphView& graph,
                                                  std::span<geometry::Position> positions, const GpuForceParams& params,
                                                  std::uint32_t budget, float initial_step, float natural_length,
                                                  const std::atomic<bool>* cancel, const budget::SharedBudget& memory);

}  // namespace layout
}  // namespace zorva::gpu
