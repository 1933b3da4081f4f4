#pragma once
// Starting the agent threads: named (the name cut to the 15 characters Linux keeps),
// with the default stack, the body's exceptions caught and logged, and a failure to
// create the thread returned as an I/O error instead of thrown.
#include <pthread.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/log.h"
#include "zorva/base/result.h"

namespace zorva::control::threads {

inline void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

template <class F>
Result<std::thread, IoError> start(std::string_view name, F&& body) {
  try {
    return std::thread([n = std::string(name), b = std::forward<F>(body)]() mutable {
      name_this_thread(n);
      try {
        b();
      } catch (...) {
        log::error("zorva_control::threads", "agent thread {} stopped by an internal error", n);
      }
    });
  } catch (const std::system_error& e) {
    return fail(IoError(e.code()));
  } catch (const std::bad_alloc&) {
    return fail(IoError::from_errno(ENOMEM));
  }
}

template <class F>
Result<void, IoError> start_detached(std::string_view name, F&& body) {
  auto t = start(name, std::forward<F>(body));
  if (!t) return fail(t.error());
  t->detach();
  return {};
}

}  // namespace zorva::control::threads
