#pragma once
// The options of one qualification-benchmark run, and the canvas its camera path draws.
#include <cstdint>
#include <filesystem>

#include "zorva/base/fs.h"
#include "zorva/gen/params.h"
#include "zorva/layout/slots/meta.h"

namespace zorva::cli::bench {

struct Canvas {
  std::uint32_t width = 2560;
  std::uint32_t height = 1440;
};

struct BenchOptions {
  std::filesystem::path work = "data/bench";
  std::filesystem::path out = "data/bench-result.json";
  // Where the report is written: `out` in the folder its check held.
  zorva::fs::Place report = out;
  gen::GeneratorParams generator;
  Canvas canvas;
  bool keep = false;
  bool gpu_layout = true;
  layout::meta::AlgorithmId algorithm = layout::meta::AlgorithmId::Multilevel;
};

// The bundle folder and the source folder inside the work folder.
inline constexpr const char* kSourceFolder = "source-csv";
inline constexpr const char* kBundleFolder = "bench.zorva";

}  // namespace zorva::cli::bench
