#pragma once
// Agent threads: named threads whose escaped errors are logged, the process going on.
#include <string_view>
#include <utility>

#include "zorva/base/log.h"
#include "zorva/base/threads.h"

namespace zorva::control::threads {

inline void log_stopped(std::string_view name) {
  log::error("zorva_control::threads", "agent thread {} stopped by an internal error", name);
}

template <class F>
auto start(std::string_view name, F&& body) {
  return zorva::threads::start(name, std::forward<F>(body), log_stopped);
}

template <class F>
auto start_detached(std::string_view name, F&& body) {
  return zorva::threads::start_detached(name, std::forward<F>(body), log_stopped);
}

}  // namespace zorva::control::threads
