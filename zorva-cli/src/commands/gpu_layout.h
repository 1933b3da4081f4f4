#pragma once
// The GPU solvers of a layout run (`--gpu`): the level solver of the multilevel layout and
// the SNAP-tFDP / graph-NE epoch runner, both over one GPU layout backend.
#include <memory>

#include "zorva/gpu/layout.h"
#include "zorva/layout/driver/driver.h"

namespace zorva::cli {

layout::LayoutGpu layout_gpu(std::shared_ptr<gpu::GpuLayoutBackend> backend);

// The epoch runner alone.
layout::EpochRunner gpu_epoch_runner(std::shared_ptr<gpu::GpuLayoutBackend> backend);

}  // namespace zorva::cli
