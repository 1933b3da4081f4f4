#pragma once
// Debug-style text of values (one line, or indented with pretty = true), from the same
// descriptions as the JSON form:
//   record               Name { a: 1, b: "x" }         (Name alone when it has no fields)
//   enumeration          its debug name (Utf8)
//   tagged unit case     its debug name (Bool)
//   tagged struct case   Timestamp { unit: "ms", tz: None }
//   tagged newtype case  Label("x")
//   untagged             the alternative's name: Null (for std::monostate), Number(1.5)
//   std::optional        None / Some(0.5)
//   vector, array        [1, 2]
//   geometry::Rect       its corners: [min x, min y, max x, max y]
//   std::map             {"a": 1}
//   std::pair            (1, 2)
//   string               "a\"b" (escapes as format::debug_str)
//   double, float        format::FloatStyle::debug(): 1.0, 1e16, 1e-5 (float at its own width)
//   json::Value          Null, Bool(true), Number(1.5), String("x"), Array [..], Object {..}
// A type may give its own text with a function found by argument-dependent lookup:
//   std::string debug_fmt(const MyType& v, bool pretty);
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/base/format.h"
#include "zorva/base/json/describe.h"

namespace zorva::json {

template <class T>
std::string debug_text(const T& v, bool pretty = false);

namespace detail {

template <class D>
struct is_record_desc : std::false_type {};
template <class T, class... F>
struct is_record_desc<RecordDesc<T, F...>> : std::true_type {};
template <class D>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<EnumDesc<E, N>> : std::true_type {};
template <class D>
struct is_variant_desc : std::false_type {};
template <class T, std::size_t N, bool I>
struct is_variant_desc<VariantDesc<T, N, I>> : std::true_type {};
template <class D>
struct is_untagged_desc : std::false_type {};
template <class T, std::size_t N>
struct is_untagged_desc<UntaggedDesc<T, N>> : std::true_type {};

template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_std_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_std_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_std_pair : std::false_type {};
template <class A, class B>
struct is_std_pair<std::pair<A, B>> : std::true_type {};

template <class T>
concept HasDebugFmt = requires(const T& v) {
  { debug_fmt(v, true) } -> std::convertible_to<std::string>;
};

template <class Desc, class T>
std::string record_debug(const Desc& desc, std::string_view name, const T& v, bool pretty) {
  format::DebugStruct s(name, pretty);
  desc.fields.apply([&](const auto&... f) { (s.field(f.name, debug_text(v.*(f.member), pretty)), ...); });
  return s.finish();
}

std::string value_debug(const Value& v, bool pretty);

}  // namespace detail

template <class T>
std::string debug_text(const T& v, bool pretty) {
  if constexpr (detail::HasDebugFmt<T>) {
    return debug_fmt(v, pretty);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return "()";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    std::string s;
    if constexpr (std::is_unsigned_v<T>) {
      format::append_int(s, static_cast<std::uint64_t>(v));
    } else {
      format::append_int(s, static_cast<std::int64_t>(v));
    }
    return s;
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    return format::debug_float(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return format::debug_str(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    return detail::value_debug(v, pretty);
  } else if constexpr (is_optional_v<T>) {
    if (!v) return "None";
    return format::debug_some(debug_text(*v, pretty), pretty);
  } else if constexpr (std::is_same_v<T, geometry::Rect>) {
    return debug_text(v.corners(), pretty);
  } else if constexpr (detail::is_std_vector<T>::value || detail::is_std_array<T>::value) {
    format::DebugList l(pretty);
    for (const auto& e : v) l.entry(debug_text(e, pretty));
    return l.finish();
  } else if constexpr (detail::is_std_map<T>::value) {
    format::DebugMap m(pretty);
    for (const auto& [k, e] : v) m.entry(debug_text(k, pretty), debug_text(e, pretty));
    return m.finish();
  } else if constexpr (detail::is_std_pair<T>::value) {
    return format::DebugTuple("", pretty).field(debug_text(v.first, pretty)).field(debug_text(v.second, pretty)).finish();
  } else if constexpr (Described<T>) {
    constexpr auto& desc = Codec<T>::desc;
    using D = std::decay_t<decltype(desc)>;
    if constexpr (detail::is_record_desc<D>::value) {
      return detail::record_debug(desc, desc.name, v, pretty);
    } else if constexpr (detail::is_enum_desc<D>::value) {
      return std::string(desc.debug_name(v));
    } else if constexpr (detail::is_untagged_desc<D>::value) {
      using VT = typename D::variant_type;
      const VT& var = static_cast<const VT&>(v);
      std::string_view vname = desc.alts[var.index()].debug_name;
      return std::visit(
          [&](const auto& a) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
              return std::string(vname);
            } else {
              return format::DebugTuple(vname, pretty).field(debug_text(a, pretty)).finish();
            }
          },
          var);
    } else {
      static_assert(detail::is_variant_desc<D>::value);
      using VT = typename D::variant_type;
      const VT& var = static_cast<const VT&>(v);
      std::string out;
      D::for_index(var.index(), [&](auto ic) {
        constexpr std::size_t I = decltype(ic)::value;
        using A = typename D::template alternative<I>;
        const A& a = std::get<I>(var);
        std::string_view vname = desc.template variant_name<I>();
        switch (desc.cases[I].kind) {
          case CaseKind::Unit:
            out = vname;
            return;
          case CaseKind::Struct:
            if constexpr (Described<A>) {
              using AD = std::decay_t<decltype(Codec<A>::desc)>;
              if constexpr (detail::is_record_desc<AD>::value) {
                out = detail::record_debug(Codec<A>::desc, vname, a, pretty);
              }
            }
            return;
          case CaseKind::Newtype:
            if constexpr (HasCodec<A>) {
              out = format::DebugTuple(vname, pretty).field(debug_text(a, pretty)).finish();
            }
            return;
        }
      });
      return out;
    }
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type: describe it or give it debug_fmt");
    return {};
  }
}

}  // namespace zorva::json
