#pragma once
// The admissions of a device whose memory is host memory, as the GPU workloads' tests run
// them: a budget one byte below a workload's footprint refuses it on a software driver and
// not on a discrete GPU; one of exactly the footprint admits it and holds it all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorva/gpu/context.h"

namespace zorva::gpu::testing {

struct HostMemoryCase {
  const char* name;
  const char* device_type;
  std::uint64_t limit;
  bool refused;
  std::uint64_t peak;  // the most the budget held
};

inline std::vector<HostMemoryCase> host_memory_cases(std::uint64_t footprint) {
  return {
      {"host, below the footprint", "Cpu", footprint - 1, true, 0},
      {"host, exactly the footprint", "Cpu", footprint, false, footprint},
      {"discrete, below the footprint", "DiscreteGpu", footprint - 1, false, 0},
  };
}

// The context with its report saying another device type.
inline GpuContext as_device(GpuContext ctx, const std::string& device_type) {
  auto report = std::make_shared<GpuReport>(*ctx.report);
  report->device_type = device_type;
  ctx.report = std::move(report);
  return ctx;
}

}  // namespace zorva::gpu::testing
