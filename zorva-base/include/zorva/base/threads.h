#pragma once
// Starting named threads: the name shortened to the 15 bytes a Linux thread name holds,
// the default stack, whatever the body throws caught on the thread and handed to the
// caller's handler, and a failure to create the thread returned as an I/O error instead
// of thrown.
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::threads {

// The name as the system keeps it: longer names keep their first and last seven bytes
// around a "~" (never splitting a UTF-8 sequence), so that names that share a beginning
// ("job-community ...", "render-preview-...") stay apart.
std::string short_name(std::string_view name);

// Names the calling thread (nothing for an empty name).
void name_this_thread(std::string_view name);

// Starts `body` on a new thread named `name`. When the body throws, `escaped(name)` runs
// inside the handler on that thread (so std::current_exception() is the error); it must
// not throw.
template <class F, class E>
Result<std::thread, IoError> start(std::string_view name, F&& body, E&& escaped) {
  try {
    return std::thread([n = std::string(name), b = std::forward<F>(body), e = std::forward<E>(escaped)]() mutable {
      name_this_thread(n);
      try {
        b();
      } catch (...) {
        e(std::string_view(n));
      }
    });
  } catch (const std::system_error& e) {
    return fail(IoError(e.code()));
  } catch (const std::bad_alloc&) {
    return fail(IoError::from_errno(ENOMEM));
  }
}

template <class F, class E>
Result<void, IoError> start_detached(std::string_view name, F&& body, E&& escaped) {
  auto t = start(name, std::forward<F>(body), std::forward<E>(escaped));
  if (!t) return fail(t.error());
  t->detach();
  return {};
}

}  // namespace zorva::threads
