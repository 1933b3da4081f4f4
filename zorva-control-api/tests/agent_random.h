#pragma once
// Random valid values of every described agent type, filled from the descriptions: the
// round-trip property test and the schema peer test use them.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "zorva/base/json/debug.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::agent::test {

struct Gen {
  std::mt19937_64 rng{20260101};
  std::uint64_t u64() { return rng(); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  bool coin() { return rng() & 1; }
  double finite_double() {
    switch (below(4)) {
      case 0: return static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000);
      case 1: return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(below(200)) - 100) * (coin() ? 1 : -1);
      default: {
        double d;
        do {
          std::uint64_t bits = rng();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
    }
  }
  float finite_float() {
    float f;
    do {
      std::uint32_t bits = static_cast<std::uint32_t>(rng());
      std::memcpy(&f, &bits, sizeof f);
    } while (!std::isfinite(f));
    return coin() ? f : static_cast<float>(below(100)) / 8.0f;
  }
  std::string text() {
    static const char* kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\x01", "é", "€", "\xF0\x9D\x84\x9E", "kind", "_"};
    std::string s;
    for (std::size_t n = below(7); n > 0; --n) s += kPieces[below(std::size(kPieces))];
    return s;
  }
  json::Value value(int depth = 0) {
    switch (below(depth > 2 ? 6 : 8)) {
      case 0: return json::Value();
      case 1: return json::Value(coin());
      case 2: return json::Value(u64());
      case 3: return json::Value(-static_cast<std::int64_t>(below(1u << 30)) - 1);
      case 4: return json::Value(finite_double());
      case 5: return json::Value(text());
      case 6: {
        json::Value::Array a;
        for (std::size_t n = below(4); n > 0; --n) a.push_back(value(depth + 1));
        return json::Value(std::move(a));
      }
      default: {
        json::Value::Object m;
        for (std::size_t n = below(4); n > 0; --n) m.emplace_back(text(), value(depth + 1));
        return json::Value::object(std::move(m));
      }
    }
  }
};

template <class T>
void fill(Gen& g, T& out);

template <class T>
void fill_described(Gen& g, T& out) {
  constexpr auto& desc = json::Codec<T>::desc;
  using D = std::decay_t<decltype(desc)>;
  if constexpr (json::detail::is_record_desc<D>::value) {
    desc.fields.apply([&](const auto&... f) { (fill(g, out.*(f.member)), ...); });
  } else if constexpr (json::detail::is_enum_desc<D>::value) {
    out = desc.items[g.below(D::size)].value;
  } else {
    using VT = typename D::variant_type;
    const std::size_t pick = g.below(D::size);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((pick == I ? (fill(g, static_cast<VT&>(out).template emplace<I>()), true) : false) || ...);
    }(std::make_index_sequence<D::size>{});
  }
}

template <class T>
void fill(Gen& g, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = g.coin();
  } else if constexpr (std::is_integral_v<T>) {
    out = g.coin() ? static_cast<T>(g.u64()) : static_cast<T>(g.below(3) == 0 ? std::numeric_limits<T>::max() : g.below(10));
  } else if constexpr (std::is_same_v<T, double>) {
    out = g.finite_double();
  } else if constexpr (std::is_same_v<T, float>) {
    out = g.finite_float();
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = g.text();
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out = g.value();
  } else if constexpr (std::is_same_v<T, std::monostate>) {
  } else if constexpr (json::is_optional_v<T>) {
    if (g.coin()) {
      out.emplace();
      fill(g, *out);
      // A present null writes as null and reads back as none.
      if constexpr (std::is_same_v<typename T::value_type, json::Value>) {
        if (out->is_null()) out = json::Value(true);
      }
    } else {
      out.reset();
    }
  } else if constexpr (json::detail::is_std_vector<T>::value) {
    out.resize(g.below(4));
    for (auto& e : out) fill(g, e);
  } else if constexpr (json::detail::is_std_array<T>::value) {
    for (auto& e : out) fill(g, e);
  } else if constexpr (json::detail::is_std_map<T>::value) {
    out.clear();
    for (std::size_t n = g.below(4); n > 0; --n) fill(g, out[g.text()]);
  } else if constexpr (json::Described<T>) {
    fill_described(g, out);
  } else {
    static_assert(std::is_empty_v<T>, "a unit case holds nothing");
  }
}

}  // namespace zorva::agent::test
