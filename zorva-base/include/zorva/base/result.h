#pragma once
// Fallible operations return Result<T, E>: the value or the error, never an exception
// across a component boundary.
#include <tl/expected.hpp>

namespace zorva {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] inline tl::unexpected<std::decay_t<E>> fail(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace zorva
