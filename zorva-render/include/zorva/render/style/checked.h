#pragma once
// Field codecs for style numbers that refuse what cannot be drawn, at the value's position,
// so that a style read from any file is one the scene can use. Styles built in memory are
// made safe with the matching clamps (style::sanitize) before they are stored.
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::render::style::checked {

// A range check on a number of type T: finite, and (when given) within [lo, hi], or above lo
// when lo_open is set.
template <class T>
struct Range {
  T lo = -std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::max();
  bool lo_open = false;
  const char* what = "a finite number";

  bool ok(T v) const { return std::isfinite(v) && (lo_open ? v > lo : v >= lo) && v <= hi; }
};

template <class T, class R>
bool read_checked(auto& de, T& out) {
  constexpr Range<T> range = R::range;
  bool ok = false;
  if constexpr (std::is_same_v<T, float>) {
    ok = de.read_f32(out, "f32");
  } else {
    ok = de.read_f64(out, "f64");
  }
  if (!ok) return false;
  if (!range.ok(out)) {
    return de.fail_here(json::Error::invalid_value(json::Unexpected::floating(static_cast<double>(out)),
                                                   json::Expected(range.what)));
  }
  return true;
}

// Codec for one number checked by R::range (a constexpr Range<T>).
template <class T, class R>
struct Number {
  template <class De>
  static bool read(De& de, T& out) {
    return read_checked<T, R>(de, out);
  }
  static void write(json::Writer& w, T v) { w.number(v); }
};

// Codec for a fixed-length array of checked numbers.
template <class T, std::size_t N, class R>
struct Array {
  template <class De>
  static bool read(De& de, std::array<T, N>& out) {
    json::Expected exp = json::Expected::counted(json::Expected::Form::ArrayOfLength, static_cast<long>(N));
    return de.read_seq(exp, [&](auto& seq) {
      for (std::size_t i = 0; i < N; ++i) {
        json::Next n = seq.next([&](auto& d) { return read_checked<T, R>(d, out[i]); });
        if (n == json::Next::Fail) return false;
        if (n == json::Next::End) return seq.fail(json::Error::invalid_length(i, exp));
      }
      return true;
    });
  }
  static void write(json::Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (T e : v) w.number(e);
    w.end_array();
  }
};

// Codec for a list of checked numbers.
template <class T, class R>
struct List {
  template <class De>
  static bool read(De& de, std::vector<T>& out) {
    out.clear();
    return de.read_seq("a sequence", [&](auto& seq) {
      for (;;) {
        T item{};
        json::Next n = seq.next([&](auto& d) { return read_checked<T, R>(d, item); });
        if (n == json::Next::End) return true;
        if (n == json::Next::Fail) return false;
        out.push_back(item);
      }
    });
  }
  static void write(json::Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (T e : v) w.number(e);
    w.end_array();
  }
};

// Codec for a map from text or from an unsigned 32-bit number (written in quotes) to a value
// read with codec C; a repeated key keeps its last value.
template <class K, class V, class C>
struct Map {
  template <class De>
  static bool read(De& de, std::map<K, V>& out) {
    out.clear();
    return de.read_map("a map", [&](auto& map) {
      for (;;) {
        K k{};
        json::Next n;
        if constexpr (std::is_same_v<K, std::string>) {
          std::string_view key;
          n = map.next_key(key);
          if (n == json::Next::Item) k.assign(key);
        } else {
          static_assert(std::is_same_v<K, std::uint32_t>);
          std::int64_t i = 0;
          std::uint64_t u = 0;
          n = map.next_integer_key(i, u, false, 0, std::numeric_limits<K>::max(), "u32");
          k = static_cast<K>(u);
        }
        if (n == json::Next::End) return true;
        if (n == json::Next::Fail) return false;
        V v{};
        if (!map.next_value([&](auto& d) { return C::read(d, v); })) return false;
        out.insert_or_assign(std::move(k), std::move(v));
      }
    });
  }
  static void write(json::Writer& w, const std::map<K, V>& m) {
    w.begin_object();
    std::string key;
    for (const auto& [k, v] : m) {
      if constexpr (std::is_same_v<K, std::string>) {
        w.key(k);
      } else {
        key.clear();
        format::append_int(key, std::uint64_t{k});
        w.key(key);
      }
      C::write(w, v);
    }
    w.end_object();
  }
};

// The ranges the style records use.
struct Finite32 {
  static constexpr Range<float> range{};
};
struct Finite64 {
  static constexpr Range<double> range{};
};
// A size in pixels: above 0.
struct Size32 {
  static constexpr Range<float> range{0.0f, std::numeric_limits<float>::max(), true, "a size above 0"};
};
// An opacity or a dimming level: 0 to 1.
struct Unit32 {
  static constexpr Range<float> range{0.0f, 1.0f, false, "a number from 0 to 1"};
};
// A zoom: above 0.
struct Zoom64 {
  static constexpr Range<double> range{0.0, std::numeric_limits<double>::max(), true, "a zoom above 0"};
};

using F32 = Number<float, Finite32>;
using SizePx = Number<float, Size32>;
using UnitF32 = Number<float, Unit32>;
using ZoomF64 = Number<double, Zoom64>;
using Rgb = Array<float, 3, Finite32>;
using OptRgb = json::OptionalWith<std::array<float, 3>, Rgb>;
using Point = Array<double, 2, Finite64>;
using OptDomain = json::OptionalWith<std::array<double, 2>, Array<double, 2, Finite64>>;
using Breaks = List<double, Finite64>;
using NamedColors = Map<std::string, std::array<float, 3>, Rgb>;
using NumberedColors = Map<std::uint32_t, std::array<float, 3>, Rgb>;

}  // namespace zorva::render::style::checked
