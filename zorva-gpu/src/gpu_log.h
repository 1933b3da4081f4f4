#pragma once
// Log lines of this component, under targets such as "zorva_gpu::context". They go to
// the program's logging facade; tests put a sink of their own in its place.
#include <functional>
#include <string_view>

namespace zorva::gpu::log {

enum class Level { Error, Warn, Info };

using Sink = std::function<void(Level, std::string_view target, std::string_view text)>;

// Replaces the facade with `sink` for levels up to `max_level`; no sink restores it.
void set_sink(Sink sink, Level max_level);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view text);

}  // namespace zorva::gpu::log
