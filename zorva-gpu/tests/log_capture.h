#pragma once
// Takes this component's log lines for one scope.
#include <string>
#include <string_view>
#include <vector>

#include "gpu_log.h"

namespace zorva::gpu::testing {

struct LogCapture {
  std::vector<std::string> lines;
  explicit LogCapture(log::Level level) {
    log::set_sink([this](log::Level, std::string_view target, std::string_view text) {
      lines.push_back(std::string(target) + " " + std::string(text));
    }, level);
  }
  ~LogCapture() { log::set_sink(nullptr, log::Level::Warn); }
};

}  // namespace zorva::gpu::testing
