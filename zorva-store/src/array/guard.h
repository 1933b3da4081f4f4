#pragma once
// Large builds allocate inside parallel loops; a failed allocation becomes an error
// value here instead of an exception leaving the component.
#include <fmt/core.h>

#include <exception>
#include <new>
#include <string_view>

#include "zorva/core/error.h"

namespace zorva::store::detail {

template <class F>
auto guarded(std::string_view what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fail(DatasetError::from_exception(fmt::format("building {}", what)));
  }
}

}  // namespace zorva::store::detail
