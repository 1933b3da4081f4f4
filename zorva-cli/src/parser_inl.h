#pragma once
// Template bodies of Matches.
#include <cstdio>
#include <cstdlib>

namespace zorva::cli {

namespace detail {
[[noreturn]] inline void wrong_type(std::string_view id) {
  std::fprintf(stderr, "zorva-graph: argument `%.*s` read as the wrong type\n",
               static_cast<int>(id.size()), id.data());
  std::abort();
}
}  // namespace detail

inline bool Matches::contains(std::string_view id) const {
  const auto it = values.find(id);
  return it != values.end() && !it->second.empty();
}

template <class T>
std::optional<T> Matches::take(std::string_view id) {
  const auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  T* v = std::get_if<T>(&it->second.front());
  if (!v) detail::wrong_type(id);
  T out = std::move(*v);
  it->second.erase(it->second.begin());
  return out;
}

template <class T>
std::vector<T> Matches::take_all(std::string_view id) {
  std::vector<T> out;
  const auto it = values.find(id);
  if (it == values.end()) return out;
  for (ArgValue& value : it->second) {
    T* v = std::get_if<T>(&value);
    if (!v) detail::wrong_type(id);
    out.push_back(std::move(*v));
  }
  it->second.clear();
  return out;
}

}  // namespace zorva::cli
