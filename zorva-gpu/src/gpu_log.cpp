/*
 * Routes log lines either to an installed sink or to zorva::log, with one mutex guarding both the
 * sink and its level limit so that the two change together.
 */
#include "gpu_log.h"

#include <mutex>

#include "zorva/base/log.h"

namespace zorva::gpu::log {
namespace {

std::mutex mu;
Sink current;
Level max_level = Level::Warn;

zorva::log::Level facade_level(Level l) {
  switch (l) {
    case Level::Error: return zorva::log::Level::Error;
    case Level::Warn: return zorva::log::Level::Warn;
    case Level::Info: return zorva::log::Level::Info;
  }
  return zorva::log::Level::Info;
}

}  // namespace

void set_sink(Sink sink, Level level) {
  std::lock_guard lock(mu);
  current = std::move(sink);
  max_level = level;
}

bool enabled(Level level, std::string_view target) {
  {
    std::lock_guard lock(mu);
    if (current) return static_cast<int>(level) <= static_cast<int>(max_level);
  }
  return zorva::log::enabled(facade_level(level), target);
}

void write(Level level, std::string_view target, std::string_view text) {
  Sink sink;
  {
    // The sink is copied under the lock and called after it is released, so a sink that itself
    // logs or calls set_sink does not deadlock on mu.
    std::lock_guard lock(mu);
    if (current && static_cast<int>(level) > static_cast<int>(max_level)) return;
    sink = current;
  }
  if (sink) return sink(level, target, text);
  zorva::log::write(facade_level(level), target, text);
}

}  // namespace zorva::gpu::log
