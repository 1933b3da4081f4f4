#pragma once
// The GPU solvers of a layout run: the level solver of the multilevel layout and the
// SNAP-tFDP / graph-NE epoch runner, both over one GPU layout backend (the command-line
// tool's `--gpu`, the workbench's layout jobs).
#include <memory>

#include "zorva/layout/driver/driver.h"

namespace zorva::gpu {
struct GpuLayoutBackend;
}

namespace zorva::layout {

LayoutGpu gpu_solvers(std::shared_ptr<gpu::GpuLayoutBackend> backend);

// The epoch runner alone.
EpochRunner gpu_epoch_runner(std::shared_ptr<gpu::GpuLayoutBackend> backend);

}  // namespace zorva::layout
