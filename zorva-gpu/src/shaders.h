#pragma once
// The compute kernels, compiled from shaders/*.comp at build time. Each carries one
// entry point, still named "main" in the SPIR-V.
#include <cstdint>
#include <string_view>
#include <vector>

namespace zorva::gpu::shaders {

struct Embedded {
  std::string_view module;  // the module label
  std::string_view entry;   // the entry-point name
  std::vector<std::uint32_t> words;
};

const std::vector<Embedded>& all();
const Embedded* find(std::string_view entry);

}  // namespace zorva::gpu::shaders
