#pragma once
// Codec<T>: how a C++ type is read and written. Built in: bool, the integer types (expected
// texts "u8".."u64", "i8".."i64"), float ("f32"), double ("f64"), std::string ("a string"),
// std::optional<T> (null is none), std::vector<T> ("a sequence"), std::array<T, N> ("an
// array of length N"), std::pair<A, B> ("a tuple of size 2"), std::map<std::string, V>
// ("a map"; a repeated key keeps its last value), geometry::Rect (its corners as an array of
// length 4: min x, min y, max x, max y) and json::Value. Records, enumerations and
// tagged variants get theirs from their description (json/describe.h).
//
// Entry points:
//   json::from_text<T>(text)       one value from the whole text, errors with positions
//   json::from_value<T>(value)     from a parsed Value (ValueMode::Json)
//   json::from_value<T>(value, ValueMode::Content)   (held-back content / tool arguments)
//   json::parse(text)              a free-form json::Value
//   json::to_text(v) / json::to_pretty(v) / json::to_compact(v)
// A custom codec is a struct with
//   template <class De> static bool read(De& de, M& out);   // De: TextReader or ValueReader
//   static void write(Writer& w, const M& v);
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/base/json/error.h"
#include "zorva/base/json/text_reader.h"
#include "zorva/base/json/value.h"
#include "zorva/base/json/value_reader.h"
#include "zorva/base/json/writer.h"
#include "zorva/base/result.h"

namespace zorva::json {

template <class T>
struct Tag {
  using type = T;
};

template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// No codec: T is neither built in nor described.
template <class T, class Enable = void>
struct Codec {};

// Described types (records, enumerations, tagged variants).
template <class T>
  requires Described<T>
struct Codec<T, void> {
  static constexpr auto desc = describe(Tag<T>{});
  template <class De>
  static bool read(De& de, T& out) {
    return desc.read(de, out);
  }
  static void write(Writer& w, const T& v) { desc.write(w, v); }
};

template <class T>
concept HasCodec = requires(Writer& w, const T& v) { Codec<T>::write(w, v); };

// ---- words of described enumerations --------------------------------------------------
// Every text that names an enumeration value comes from its one description.

template <class E>
concept DescribedEnum = std::is_enum_v<E> && Described<E>;

// The JSON text of a value ("count"); empty for a value outside the description.
template <DescribedEnum E>
std::string_view text_of(E v) {
  return Codec<E>::desc.text(v);
}
// The value's name in debug text ("Count"); empty outside the description.
template <DescribedEnum E>
std::string_view debug_name_of(E v) {
  return Codec<E>::desc.debug_name(v);
}
// The value's words for people ("edge list"); empty outside the description.
template <DescribedEnum E>
std::string_view doc_of(E v) {
  for (const auto& item : Codec<E>::desc.items)
    if (item.value == v) return item.doc;
  return {};
}
// The value whose JSON text is `text`, byte for byte.
template <DescribedEnum E>
std::optional<E> value_of(std::string_view text) {
  for (const auto& item : Codec<E>::desc.items)
    if (item.text == text) return item.value;
  return std::nullopt;
}

#define ZORVA_JSON_REQUIRE_CODEC(T)                                                              \
  static_assert(HasCodec<T>,                                                                     \
                "no JSON codec: declare `constexpr auto describe(zorva::json::Tag<T>)` in the "  \
                "type's namespace (zorva/base/json/describe.h) or give the field a codec")

template <>
struct Codec<bool> {
  template <class De>
  static bool read(De& de, bool& out) {
    return de.read_bool(out, "a boolean");
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class I>
constexpr const char* int_name() {
  if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  }
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  template <class De>
  static bool read(De& de, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v;
      if (!de.read_unsigned(v, std::numeric_limits<I>::max(), detail::int_name<I>())) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v;
      if (!de.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), detail::int_name<I>())) {
        return false;
      }
      out = static_cast<I>(v);
    }
    return true;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.number(static_cast<std::uint64_t>(v));
    } else {
      w.number(static_cast<std::int64_t>(v));
    }
  }
};

template <>
struct Codec<double> {
  template <class De>
  static bool read(De& de, double& out) {
    return de.read_f64(out, "f64");
  }
  static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<float> {
  template <class De>
  static bool read(De& de, float& out) {
    return de.read_f32(out, "f32");
  }
  static void write(Writer& w, float v) { w.number(v); }
};

template <>
struct Codec<std::string> {
  template <class De>
  static bool read(De& de, std::string& out) {
    return de.read_string(out, "a string");
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  template <class De>
  static bool read(De& de, Value& out) {
    return de.read_value(out);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// The empty value: null only.
template <>
struct Codec<std::monostate> {
  template <class De>
  static bool read(De& de, std::monostate&) {
    bool present = false;
    if (!de.read_option(present)) return false;
    if (!present) return true;
    if constexpr (requires { de.invalid_type(Expected("")); }) {
      return de.invalid_type("unit");
    } else {
      return de.read_unit("unit");
    }
  }
  static void write(Writer& w, std::monostate) { w.null(); }
};

// Codec for an optional value whose present value reads and writes with codec C (null is none).
template <class T, class C>
struct OptionalWith {
  template <class De>
  static bool read(De& de, std::optional<T>& out) {
    bool present = false;
    if (!de.read_option(present)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    T v{};
    if (!C::read(de, v)) return false;
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalWith<T, Codec<T>> {};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class De>
  static bool read(De& de, std::vector<T, A>& out) {
    out.clear();
    return de.read_seq("a sequence", [&](auto& seq) {
      for (;;) {
        T item{};
        Next n = seq.next([&](auto& d) { return Codec<T>::read(d, item); });
        if (n == Next::End) return true;
        if (n == Next::Fail) return false;
        out.push_back(std::move(item));
      }
    });
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class De>
  static bool read(De& de, std::array<T, N>& out) {
    Expected exp = Expected::counted(Expected::Form::ArrayOfLength, static_cast<long>(N));
    return de.read_seq(exp, [&](auto& seq) {
      for (std::size_t i = 0; i < N; ++i) {
        Next n = seq.next([&](auto& d) { return Codec<T>::read(d, out[i]); });
        if (n == Next::Fail) return false;
        if (n == Next::End) return seq.fail(Error::invalid_length(i, exp));
      }
      return true;
    });
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <>
struct Codec<geometry::Rect> {
  using Corners = std::array<float, 4>;
  template <class De>
  static bool read(De& de, geometry::Rect& out) {
    Corners c{};
    if (!Codec<Corners>::read(de, c)) return false;
    out = {c[0], c[1], c[2], c[3]};
    return true;
  }
  static void write(Writer& w, const geometry::Rect& r) { Codec<Corners>::write(w, r.corners()); }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  template <class De>
  static bool read(De& de, std::pair<A, B>& out) {
    Expected exp = Expected::counted(Expected::Form::TupleOfSize, 2);
    return de.read_seq(exp, [&](auto& seq) {
      Next n = seq.next([&](auto& d) { return Codec<A>::read(d, out.first); });
      if (n == Next::Fail) return false;
      if (n == Next::End) return seq.fail(Error::invalid_length(0, exp));
      n = seq.next([&](auto& d) { return Codec<B>::read(d, out.second); });
      if (n == Next::Fail) return false;
      if (n == Next::End) return seq.fail(Error::invalid_length(1, exp));
      return true;
    });
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  template <class De>
  static bool read(De& de, std::map<std::string, V, C, A>& out) {
    out.clear();
    return de.read_map("a map", [&](auto& map) {
      std::string_view key;
      for (;;) {
        Next n = map.next_key(key);
        if (n == Next::End) return true;
        if (n == Next::Fail) return false;
        std::string k(key);
        V v{};
        if (!map.next_value([&](auto& d) { return Codec<V>::read(d, v); })) return false;
        out.insert_or_assign(std::move(k), std::move(v));
      }
    });
  }
  static void write(Writer& w, const std::map<std::string, V, C, A>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<V>::write(w, v);
    }
    w.end_object();
  }
};

// A map with integer keys, written with the keys in quotes ({"12": ...}) in ascending order.
template <class K, class V, class C, class A>
  requires(std::is_integral_v<K> && !std::is_same_v<K, bool>)
struct Codec<std::map<K, V, C, A>> {
  template <class De>
  static bool read(De& de, std::map<K, V, C, A>& out) {
    out.clear();
    return de.read_map("a map", [&](auto& map) {
      for (;;) {
        std::int64_t i = 0;
        std::uint64_t u = 0;
        Next n;
        if constexpr (std::is_signed_v<K>) {
          n = map.next_integer_key(i, u, true, std::numeric_limits<K>::min(),
                                   static_cast<std::uint64_t>(std::numeric_limits<K>::max()), detail::int_name<K>());
        } else {
          n = map.next_integer_key(i, u, false, 0, std::numeric_limits<K>::max(), detail::int_name<K>());
        }
        if (n == Next::End) return true;
        if (n == Next::Fail) return false;
        K k = std::is_signed_v<K> ? static_cast<K>(i) : static_cast<K>(u);
        V v{};
        if (!map.next_value([&](auto& d) { return Codec<V>::read(d, v); })) return false;
        out.insert_or_assign(k, std::move(v));
      }
    });
  }
  static void write(Writer& w, const std::map<K, V, C, A>& m) {
    w.begin_object();
    std::string key;
    for (const auto& [k, v] : m) {
      key.clear();
      if constexpr (std::is_signed_v<K>) {
        format::append_int(key, static_cast<std::int64_t>(k));
      } else {
        format::append_int(key, static_cast<std::uint64_t>(k));
      }
      w.key(key);
      Codec<V>::write(w, v);
    }
    w.end_object();
  }
};

// ---- entry points --------------------------------------------------------------------

// Reads one T from the whole text (only whitespace may follow it).
template <class T>
Result<T, Error> from_text(std::string_view text, ReadOptions opts = {}) {
  ZORVA_JSON_REQUIRE_CODEC(T);
  TextReader r(text, opts);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end()) return zorva::fail(r.take_error());
  return out;
}

// Reads one T from a parsed value.
template <class T>
Result<T, Error> from_value(const Value& v, ValueMode mode = ValueMode::Json) {
  ZORVA_JSON_REQUIRE_CODEC(T);
  Error err;
  ValueReader r(v, mode, &err);
  T out{};
  if (!Codec<T>::read(r, out)) return zorva::fail(std::move(err));
  return out;
}

// A free-form value from the whole text.
inline Result<Value, Error> parse(std::string_view text, ReadOptions opts = {}) { return from_text<Value>(text, opts); }

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, WriteOptions opts = {}) {
  ZORVA_JSON_REQUIRE_CODEC(T);
  std::string out;
  Writer w(out, opts);
  Codec<T>::write(w, v);
  return out;
}

// Two-space indentation, bundle float style, no final line feed.
template <class T>
std::string to_pretty(const T& v) {
  return to_text(v, WriteOptions::pretty_print());
}

// No spaces or line breaks.
template <class T>
std::string to_compact(const T& v) {
  return to_text(v, WriteOptions::compact());
}

// A value's JSON form as a parsed Value (objects then hold their keys in byte order). The
// options decide float digits: WriteOptions::widen_f32 keeps a 32-bit float's exact value.
template <class T>
Value to_value(const T& v, WriteOptions opts = WriteOptions::compact()) {
  auto r = parse(to_text(v, opts));
  return r ? std::move(*r) : Value();
}

}  // namespace zorva::json
