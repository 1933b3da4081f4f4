#pragma once
// Describing a type once: its reader, its writer, its debug text and (later) its JSON Schema
// all come from one constexpr description, declared next to the type as a function that
// argument-dependent lookup finds:
//
//   struct LockOwner {
//     std::uint32_t pid = 0;
//     std::string program;
//     std::string bundle;
//     std::uint64_t since_unix = 0;
//   };
//   constexpr auto describe(zorva::json::Tag<LockOwner>) {
//     namespace json = zorva::json;
//     return json::record<LockOwner>("LockOwner",
//         json::field("pid", &LockOwner::pid, "process ID of the writer"),
//         json::field("program", &LockOwner::program, "the writer's program label"),
//         json::field("bundle", &LockOwner::bundle, "the bundle path as the writer passed it"),
//         json::field("since_unix", &LockOwner::since_unix, "when the lock was taken"));
//   }
//   auto owner = json::from_text<LockOwner>(text);   // Result<LockOwner, json::Error>
//   std::string s = json::to_compact(*owner);        // {"pid":1,"program":...}
//
// Records:
//  - read from an object (keys in any order; unknown keys skipped, or refused with
//    .deny_unknown_fields(); a repeated key: "duplicate field `x`"; after the object the first
//    missing required field in declared order: "missing field `x`") or from an array of the
//    values in declared order ("invalid length {i}, expected struct X with N elements" at the
//    first missing required position; a longer array is refused);
//  - a field whose member is std::optional is none when absent or null (in the array form
//    its element must still be there); .with_default() keeps the member's default (the value
//    a default-constructed record holds) when absent, in both forms;
//  - written as an object with every field in declared order (.skip_if_none() leaves out a
//    none optional, .skip_if_empty() an empty container, .skip_if(pred) a member for which
//    pred(member) holds).
//  - field<Codec>(...) reads and writes one member with a custom codec.
//  - .array_length_counts_elements() on the record: a short array reports the number of
//    elements it holds instead of the position of the first missing required field.
//  - doc texts (of fields, records via .documented(), enumeration values and cases) and the
//    member types stay in the description for the JSON Schema generator.
//  - Errors from a parsed Value carry no position; errors from text carry line and column.
//
// Unit enumerations (each value written as its text):
//   constexpr auto describe(json::Tag<IdType>) {
//     return json::enumeration<IdType>("IdType", json::variant(IdType::Utf8, "utf8", "Utf8"),
//                                      json::variant(IdType::I64, "i64", "I64"), ...);
//   }
//   read from "utf8" or {"utf8": null}; an unknown text: "unknown variant `x`, expected one
//   of `utf8`, `i64`, `u64`"; written as "utf8". The third text is the debug name.
//
// Tagged variants of a std::variant (or a type deriving from one), one case per alternative
// in the same order:
//   json::tagged<PropType>("PropType", "kind",              // internally tagged {"kind": ..}
//       json::unit_case("bool", "Bool"), ...,               // alternative: any empty struct
//       json::struct_case("timestamp"))                     // alternative: a described record
//   json::external<Shape>("Shape", json::unit_case("none"), json::struct_case("circle"),
//                         json::newtype_case("label"))      // externally tagged {"circle": {..}}
//   .deny_unknown_fields() on an internally tagged variant: its struct cases refuse unknown
//   keys, and its schema closes every case (unit cases ignore other keys when read).
//
// Untagged variants of a std::variant: the value is the alternative's own JSON form; a
// reader tries the alternatives in order and takes the first that reads the value:
//   json::untagged<Cell>("Cell", json::alternative("Null"), json::alternative("Bool"), ...)
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "zorva/base/json/codec.h"

namespace zorva::json {

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

namespace detail {

// The fields of a record: a plain holder instead of std::tuple, whose constructors cost
// much more to instantiate, and every header with a description pays that.
template <std::size_t I, class F>
struct FieldSlot {
  F value;
};

template <class Seq, class... F>
struct FieldSlots;

template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr explicit FieldSlots(const F&... f) : FieldSlot<I, F>{f}... {}

  // fn(field...) in declared order.
  template <class Fn>
  constexpr decltype(auto) apply(Fn&& fn) const {
    return fn(static_cast<const FieldSlot<I, F>&>(*this).value...);
  }
};

}  // namespace detail

template <class... F>
using FieldList = detail::FieldSlots<std::index_sequence_for<F...>, F...>;

namespace detail {

// fn(field) for the field at idx; false when idx is past the end.
template <class Fields, class Fn>
bool dispatch(std::size_t idx, const Fields& fields, Fn&& fn) {
  return fields.apply([&](const auto&... f) {
    std::size_t i = 0;
    bool ok = false;
    (void)(((i++ == idx) ? (ok = fn(f), true) : false) || ...);
    return ok;
  });
}

template <class M>
bool is_empty_member(const M& m) {
  return m.empty();
}

template <class... A>
std::variant<A...>* as_variant_ptr(std::variant<A...>*);
template <class T>
using variant_base_t = std::remove_pointer_t<decltype(as_variant_ptr(static_cast<T*>(nullptr)))>;

}  // namespace detail

// ---- records ---------------------------------------------------------------------------

template <class T, class M, class C>
struct FieldDesc {
  using owner_type = T;
  using member_type = M;
  using codec_type = C;

  std::string_view name;
  M T::*member;
  std::string_view doc;
  bool defaulted = false;
  bool skip_none = false;
  bool (*skip_pred)(const M&) = nullptr;

  // Absent (from an object, or past the end of an array) keeps the member's default.
  constexpr FieldDesc with_default() const {
    FieldDesc f = *this;
    f.defaulted = true;
    return f;
  }
  // The writer leaves the field out when the optional member is none.
  constexpr FieldDesc skip_if_none() const {
    FieldDesc f = *this;
    f.skip_none = true;
    return f;
  }
  // The writer leaves the field out when pred(member) holds.
  constexpr FieldDesc skip_if(bool (*pred)(const M&)) const {
    FieldDesc f = *this;
    f.skip_pred = pred;
    return f;
  }
  // The writer leaves the field out when the container member is empty.
  constexpr FieldDesc skip_if_empty() const { return skip_if(&detail::is_empty_member<M>); }
  // Whether the writer may leave the field out.
  constexpr bool may_be_omitted() const { return skip_none || skip_pred != nullptr; }
  static constexpr bool is_optional = is_optional_v<M>;

  template <class De, class Obj>
  bool read(De& de, Obj& obj) const {
    if constexpr (std::is_same_v<C, Codec<M>>) ZORVA_JSON_REQUIRE_CODEC(M);
    return C::read(de, obj.*member);
  }
  template <class Obj>
  bool omitted(const Obj& obj) const {
    if (skip_pred && skip_pred(obj.*member)) return true;
    if constexpr (is_optional_v<M>) {
      return skip_none && !(obj.*member).has_value();
    } else {
      return false;
    }
  }
  template <class Obj>
  void write(Writer& w, const Obj& obj) const {
    C::write(w, obj.*member);
  }
};

// A record field; field<MyCodec>(...) uses a custom codec for the member.
template <class C = void, class T, class M>
constexpr auto field(std::string_view name, M T::*member, std::string_view doc = {}) {
  using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDesc<T, M, Cd>{name, member, doc, false, false, nullptr};
}

template <class Desc, class T>
struct RecordVisitor;

template <class T, class... F>
struct RecordDesc {
  using value_type = T;
  static constexpr std::size_t size = sizeof...(F);

  std::string_view name;
  FieldList<F...> fields;
  std::string_view doc;
  bool deny_unknown = false;
  bool count_elements = false;

  // Unknown keys are refused: "unknown field `x`, expected one of `a`, `b`, `c`".
  constexpr RecordDesc deny_unknown_fields() const {
    RecordDesc r = *this;
    r.deny_unknown = true;
    return r;
  }
  constexpr RecordDesc documented(std::string_view text) const {
    RecordDesc r = *this;
    r.doc = text;
    return r;
  }
  // A short array reports the number of elements it holds rather than the position of the
  // first missing required field (the two differ only when defaulted fields stand before it).
  constexpr RecordDesc array_length_counts_elements() const {
    RecordDesc r = *this;
    r.count_elements = true;
    return r;
  }

  std::array<std::string_view, size> names() const {
    return fields.apply([](const auto&... f) { return std::array<std::string_view, size>{f.name...}; });
  }
  std::size_t index_of(std::string_view key) const {
    std::size_t idx = kNoIndex, i = 0;
    fields.apply([&](const auto&... f) { (void)((f.name == key ? (idx = i, true) : (++i, false)) || ...); });
    return idx;
  }

  template <class De>
  bool read(De& de, T& out) const {
    return read_as(de, out, Expected::named("struct ", name));
  }
  // Reads with another expectation text ("struct variant E::V"); deny_extra refuses unknown
  // keys also when the record itself would skip them.
  template <class De>
  bool read_as(De& de, T& out, const Expected& exp, bool deny_extra = false) const {
    RecordVisitor<RecordDesc, T> v{*this, out, exp, deny_extra};
    return de.read_struct(exp, v);
  }
  RecordVisitor<RecordDesc, T> visitor(T& out, const Expected& exp) const { return {*this, out, exp}; }

  void write(Writer& w, const T& v) const {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }
  // The members without the braces (for tagged variants).
  void write_fields(Writer& w, const T& v) const {
    fields.apply(
        [&](const auto&... f) {
          (
              [&] {
                if (f.omitted(v)) return;
                w.key(f.name);
                f.write(w, v);
              }(),
              ...);
        });
  }
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return RecordDesc<T, F...>{name, FieldList<F...>(fields...), {}, false, false};
}

template <class Desc, class T>
struct RecordVisitor {
  const Desc& desc;
  T& out;
  Expected exp;
  bool deny_extra = false;

  template <class Map>
  bool visit_map(Map& map) {
    std::array<bool, Desc::size + 1> seen{};
    std::string_view key;
    for (;;) {
      Next n = map.next_key(key);
      if (n == Next::End) break;
      if (n == Next::Fail) return false;
      std::size_t idx = desc.index_of(key);
      if (idx == kNoIndex) {
        if (desc.deny_unknown || deny_extra) {
          auto names = desc.names();
          return map.fail(Error::unknown_field(key, names));
        }
        if (!map.skip_value()) return false;
        continue;
      }
      if (seen[idx]) return map.fail(Error::duplicate_field(desc.names()[idx]));
      bool ok = detail::dispatch(idx, desc.fields, [&](const auto& f) {
        return map.next_value([&](auto& de) { return f.read(de, out); });
      });
      if (!ok) return false;
      seen[idx] = true;
    }
    // Fields not given, in declared order.
    std::size_t i = 0;
    bool ok = true;
    desc.fields.apply(
        [&](const auto&... f) {
          (void)((
                     [&] {
                       bool given = seen[i++];
                       if (given || f.defaulted) return true;
                       using F = std::decay_t<decltype(f)>;
                       if constexpr (F::is_optional) {
                         (out.*(f.member)).reset();
                         return true;
                       } else {
                         ok = map.fail(Error::missing_field(f.name));
                         return false;
                       }
                     }() &&
                     ...));
        });
    return ok;
  }

  template <class Seq>
  bool visit_seq(Seq& seq) {
    bool ended = false;
    std::size_t got = 0, pos = 0;
    bool ok = true;
    desc.fields.apply(
        [&](const auto&... f) {
          (void)((
                     [&] {
                       std::size_t here = pos++;
                       if (!ended) {
                         Next n = seq.next([&](auto& de) { return f.read(de, out); });
                         if (n == Next::Fail) {
                           ok = false;
                           return false;
                         }
                         if (n == Next::Item) {
                           ++got;
                           return true;
                         }
                         ended = true;
                       }
                       if (f.defaulted) return true;
                       ok = seq.fail(Error::invalid_length(desc.count_elements ? got : here,
                                                           exp.with_count(static_cast<long>(Desc::size))));
                       return false;
                     }() &&
                     ...));
        });
    return ok;
  }
};

// ---- unit enumerations ---------------------------------------------------------------

template <class E>
struct EnumItem {
  E value;
  std::string_view text;
  std::string_view debug_name;  // the variant's name in debug text; the JSON text when empty
  std::string_view doc;
};

template <class E>
constexpr EnumItem<E> variant(E value, std::string_view text, std::string_view debug_name = {},
                              std::string_view doc = {}) {
  return EnumItem<E>{value, text, debug_name, doc};
}

template <class Desc, class E>
struct EnumVisitor;

template <class E, std::size_t N>
struct EnumDesc {
  using value_type = E;
  static constexpr std::size_t size = N;

  std::string_view name;
  std::array<EnumItem<E>, N> items;
  std::string_view doc;

  constexpr EnumDesc documented(std::string_view text) const {
    EnumDesc r = *this;
    r.doc = text;
    return r;
  }
  std::array<std::string_view, N> texts() const {
    std::array<std::string_view, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = items[i].text;
    return t;
  }
  std::size_t index_of_text(std::string_view s) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (items[i].text == s) return i;
    }
    return kNoIndex;
  }
  std::size_t index_of(E v) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (items[i].value == v) return i;
    }
    return kNoIndex;
  }
  // The JSON text of a value (empty for a value outside the description).
  std::string_view text(E v) const {
    std::size_t i = index_of(v);
    return i == kNoIndex ? std::string_view{} : items[i].text;
  }
  std::string_view debug_name(E v) const {
    std::size_t i = index_of(v);
    if (i == kNoIndex) return {};
    return items[i].debug_name.empty() ? items[i].text : items[i].debug_name;
  }
  // Resolves a variant identifier (an enum's texts, or an index from held-back content).
  template <class Access>
  bool resolve(Access& a, const Ident& id, std::size_t& idx) const {
    if (id.is_index) {
      if (id.index < N) {
        idx = static_cast<std::size_t>(id.index);
        return true;
      }
      return a.fail_here(Error::invalid_value(Unexpected::unsigned_int(id.index),
                                                 Expected::counted(Expected::Form::VariantIndex, N)));
    }
    idx = index_of_text(id.name);
    if (idx == kNoIndex) {
      auto t = texts();
      return a.fail_here(Error::unknown_variant(id.name, t));
    }
    return true;
  }

  template <class De>
  bool read(De& de, E& out) const {
    EnumVisitor<EnumDesc, E> v{*this, out};
    return de.read_enum(v);
  }
  void write(Writer& w, E v) const { w.string(text(v)); }
};

template <class Desc, class E>
struct EnumVisitor {
  const Desc& desc;
  E& out;
  template <class Access>
  bool visit_enum(Access& a) {
    std::size_t idx = kNoIndex;
    if (!a.variant([&](const Ident& id) { return desc.resolve(a, id, idx); })) return false;
    if (!a.unit()) return false;
    out = desc.items[idx].value;
    return true;
  }
};

template <class E, class... I>
constexpr EnumDesc<E, sizeof...(I)> enumeration(std::string_view name, I... items) {
  return EnumDesc<E, sizeof...(I)>{name, std::array<EnumItem<E>, sizeof...(I)>{items...}, {}};
}

// ---- tagged variants -----------------------------------------------------------------

enum class CaseKind : std::uint8_t { Unit, Struct, Newtype };

struct CaseDesc {
  CaseKind kind;
  std::string_view text;        // the tag's value
  std::string_view debug_name;  // the variant's name ("Timestamp"); default: the record's name
                                // for a struct case, the text otherwise
  std::string_view doc;
};

// A variant without members: the alternative is any default-constructible type.
constexpr CaseDesc unit_case(std::string_view text, std::string_view debug_name = {}, std::string_view doc = {}) {
  return {CaseKind::Unit, text, debug_name, doc};
}
// A variant with members: the alternative is a described record.
constexpr CaseDesc struct_case(std::string_view text, std::string_view debug_name = {}, std::string_view doc = {}) {
  return {CaseKind::Struct, text, debug_name, doc};
}
// A variant holding one value, read with the alternative's own codec.
constexpr CaseDesc newtype_case(std::string_view text, std::string_view debug_name = {}, std::string_view doc = {}) {
  return {CaseKind::Newtype, text, debug_name, doc};
}

template <class Desc>
struct TaggedVisitor;
template <class Desc, class T>
struct ExternalVisitor;

template <class T, std::size_t N, bool Internal>
struct VariantDesc {
  using value_type = T;
  using variant_type = detail::variant_base_t<T>;
  static constexpr std::size_t size = N;
  static_assert(std::variant_size_v<variant_type> == N, "one case per alternative of the variant");

  std::string_view name;
  std::string_view tag;  // internally tagged only
  std::array<CaseDesc, N> cases;
  std::string_view doc;
  bool deny_unknown = false;

  constexpr VariantDesc documented(std::string_view text) const {
    VariantDesc r = *this;
    r.doc = text;
    return r;
  }
  // Struct cases refuse keys they do not declare, and the schema closes every case.
  constexpr VariantDesc deny_unknown_fields() const {
    VariantDesc r = *this;
    r.deny_unknown = true;
    return r;
  }
  std::array<std::string_view, N> texts() const {
    std::array<std::string_view, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = cases[i].text;
    return t;
  }
  template <std::size_t I>
  using alternative = std::variant_alternative_t<I, variant_type>;

  template <std::size_t I>
  std::string_view variant_name() const {
    if (!cases[I].debug_name.empty()) return cases[I].debug_name;
    if constexpr (Described<alternative<I>>) {
      if (cases[I].kind == CaseKind::Struct) return Codec<alternative<I>>::desc.name;
    }
    return cases[I].text;
  }
  std::string_view variant_name_at(std::size_t i) const {
    std::string_view s;
    for_index(i, [&](auto ic) { s = variant_name<decltype(ic)::value>(); });
    return s;
  }
  template <class Fn>
  static void for_index(std::size_t i, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((i == I ? (fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    }(std::make_index_sequence<N>{});
  }

  template <class Access>
  bool resolve(Access& a, const Ident& id, std::size_t& idx) const {
    if (id.is_index) {
      if (id.index < N) {
        idx = static_cast<std::size_t>(id.index);
        return true;
      }
      return a.fail_here(Error::invalid_value(Unexpected::unsigned_int(id.index),
                                              Expected::counted(Expected::Form::VariantIndex, N)));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (cases[i].text == id.name) {
        idx = i;
        return true;
      }
    }
    auto t = texts();
    return a.fail_here(Error::unknown_variant(id.name, t));
  }

  // Reads the tag's value (a variant identifier).
  template <class De>
  bool read_tag(De& de, std::size_t& idx) const {
    Ident id;
    if (!de.read_identifier(id, "variant identifier")) return false;
    return resolve(de, id, idx);
  }

  template <class De>
  bool read(De& de, T& out) const {
    if constexpr (Internal) {
      Expected exp = Expected::named("internally tagged enum ", name);
      TaggedVisitor<VariantDesc> v{*this, kNoIndex, Value()};
      if (!de.read_struct(exp, v)) return false;
      // The held-back members are read as the variant's content (no positions).
      Error err;
      ValueReader cd(v.rest, ValueMode::Content, &err);
      if (!read_content_case(cd, v.idx, out)) return de.fail(std::move(err));
      return true;
    } else {
      ExternalVisitor<VariantDesc, T> v{*this, out};
      return de.read_enum(v);
    }
  }

  bool read_content_case(ValueReader& cd, std::size_t idx, T& out) const {
    bool ok = false;
    for_index(idx, [&](auto ic) {
      constexpr std::size_t I = decltype(ic)::value;
      using A = alternative<I>;
      const Value& rest = cd.value();
      switch (cases[I].kind) {
        case CaseKind::Unit:
          if (rest.is_array() && !rest.as_array().empty()) {
            ok = cd.fail(Error::invalid_length(rest.as_array().size(),
                                               Expected::counted(Expected::Form::InSeq, 0)));
            return;
          }
          static_cast<variant_type&>(out).template emplace<I>();
          ok = true;
          return;
        case CaseKind::Struct:
          if constexpr (requires(A& a) { Codec<A>::desc.read_as(cd, a, Expected("")); }) {
            A a{};
            ok = Codec<A>::desc.read_as(cd, a, Expected::named("struct variant ", name, variant_name<I>()), deny_unknown);
            if (ok) static_cast<variant_type&>(out).template emplace<I>(std::move(a));
          } else {
            ok = cd.fail(Error::custom("a struct case needs a described record as its alternative"));
          }
          return;
        case CaseKind::Newtype:
          if constexpr (HasCodec<A>) {
            A a{};
            ok = Codec<A>::read(cd, a);
            if (ok) static_cast<variant_type&>(out).template emplace<I>(std::move(a));
          } else {
            ok = cd.fail(Error::custom("a newtype case needs an alternative with a codec"));
          }
          return;
      }
    });
    return ok;
  }

  void write(Writer& w, const T& v) const {
    const variant_type& var = static_cast<const variant_type&>(v);
    std::size_t idx = var.index();
    for_index(idx, [&](auto ic) {
      constexpr std::size_t I = decltype(ic)::value;
      using A = alternative<I>;
      const A& a = std::get<I>(var);
      if constexpr (Internal) {
        w.begin_object();
        w.key(tag);
        w.string(cases[I].text);
        if constexpr (Described<A>) {
          if (cases[I].kind != CaseKind::Unit) {
            if constexpr (requires { Codec<A>::desc.write_fields(w, a); }) {
              Codec<A>::desc.write_fields(w, a);
            }
          }
        }
        w.end_object();
      } else {
        if (cases[I].kind == CaseKind::Unit) {
          w.string(cases[I].text);
          return;
        }
        w.begin_object();
        w.key(cases[I].text);
        if constexpr (HasCodec<A>) Codec<A>::write(w, a);
        w.end_object();
      }
    });
  }
};

template <class Desc>
struct TaggedVisitor {
  const Desc& desc;
  std::size_t idx = kNoIndex;
  Value rest;

  template <class Map>
  bool visit_map(Map& map) {
    Value::Object members;
    std::string_view key;
    for (;;) {
      Next n = map.next_key(key);
      if (n == Next::End) break;
      if (n == Next::Fail) return false;
      if (key == desc.tag) {
        if (idx != kNoIndex) return map.fail(Error::duplicate_field(desc.tag));
        if (!map.next_value([&](auto& de) { return desc.read_tag(de, idx); })) return false;
      } else {
        members.emplace_back(std::string(key), Value());
        if (!map.next_value([&](auto& de) { return de.read_content(members.back().second); })) return false;
      }
    }
    if (idx == kNoIndex) return map.fail(Error::missing_field(desc.tag));
    rest = Value::raw_object(std::move(members));
    return true;
  }

  template <class Seq>
  bool visit_seq(Seq& seq) {
    Next n = seq.next([&](auto& de) { return desc.read_tag(de, idx); });
    if (n == Next::Fail) return false;
    if (n == Next::End) return seq.fail(Error::missing_field(desc.tag));
    Value::Array items;
    for (;;) {
      Value item;
      n = seq.next([&](auto& de) { return de.read_content(item); });
      if (n == Next::End) break;
      if (n == Next::Fail) return false;
      items.push_back(std::move(item));
    }
    rest = Value(std::move(items));
    return true;
  }
};

template <class Desc, class T>
struct ExternalVisitor {
  const Desc& desc;
  T& out;
  template <class Access>
  bool visit_enum(Access& a) {
    std::size_t idx = kNoIndex;
    if (!a.variant([&](const Ident& id) { return desc.resolve(a, id, idx); })) return false;
    bool ok = false;
    Desc::for_index(idx, [&](auto ic) {
      constexpr std::size_t I = decltype(ic)::value;
      using A = typename Desc::template alternative<I>;
      using VT = typename Desc::variant_type;
      switch (desc.cases[I].kind) {
        case CaseKind::Unit:
          ok = a.unit();
          if (ok) static_cast<VT&>(out).template emplace<I>();
          return;
        case CaseKind::Struct:
          if constexpr (Described<A>) {
            if constexpr (requires { Codec<A>::desc.visitor(std::declval<A&>(), Expected("")); }) {
              A v{};
              auto exp = Expected::named("struct variant ", desc.name, desc.template variant_name<I>());
              auto vis = Codec<A>::desc.visitor(v, exp);
              ok = a.structure(exp, vis);
              if (ok) static_cast<VT&>(out).template emplace<I>(std::move(v));
              return;
            }
          }
          ok = a.fail(Error::custom("a struct case needs a described record as its alternative"));
          return;
        case CaseKind::Newtype:
          if constexpr (HasCodec<A>) {
            A v{};
            ok = a.newtype([&](auto& de) { return Codec<A>::read(de, v); });
            if (ok) static_cast<VT&>(out).template emplace<I>(std::move(v));
          } else {
            ok = a.fail(Error::custom("a newtype case needs an alternative with a codec"));
          }
          return;
      }
    });
    return ok;
  }
};

// An internally tagged variant: {"<tag>": "<case>", members...}, or an array whose first
// element is the case. Expected text "internally tagged enum <Name>".
template <class T, class... C>
constexpr VariantDesc<T, sizeof...(C), true> tagged(std::string_view name, std::string_view tag, C... cases) {
  return VariantDesc<T, sizeof...(C), true>{name, tag, std::array<CaseDesc, sizeof...(C)>{cases...}, {}, false};
}

// An externally tagged variant: "<case>" for a unit case, {"<case>": content} otherwise.
template <class T, class... C>
constexpr VariantDesc<T, sizeof...(C), false> external(std::string_view name, C... cases) {
  return VariantDesc<T, sizeof...(C), false>{name, {}, std::array<CaseDesc, sizeof...(C)>{cases...}, {}, false};
}

// ---- untagged variants ---------------------------------------------------------------

struct AltDesc {
  std::string_view debug_name;  // the alternative's name in debug text
  std::string_view doc;
};

constexpr AltDesc alternative(std::string_view debug_name, std::string_view doc = {}) { return {debug_name, doc}; }

template <class T, std::size_t N>
struct UntaggedDesc {
  using value_type = T;
  using variant_type = detail::variant_base_t<T>;
  static constexpr std::size_t size = N;
  static_assert(std::variant_size_v<variant_type> == N, "one alternative description per alternative");

  std::string_view name;
  std::array<AltDesc, N> alts;
  std::string_view doc;

  constexpr UntaggedDesc documented(std::string_view text) const {
    UntaggedDesc r = *this;
    r.doc = text;
    return r;
  }
  template <std::size_t I>
  using alternative = std::variant_alternative_t<I, variant_type>;

  // The value is held back and read as each alternative in turn (content mode).
  template <class De>
  bool read(De& de, T& out) const {
    Value content;
    if (!de.read_content(content)) return false;
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((ok = try_alternative<I>(content, out)) || ...);
    }(std::make_index_sequence<N>{});
    if (ok) return true;
    std::string msg = "data did not match any variant of untagged enum ";
    msg.append(name);
    return de.fail_here(Error::custom(std::move(msg)));
  }
  void write(Writer& w, const T& v) const {
    std::visit([&](const auto& a) { Codec<std::decay_t<decltype(a)>>::write(w, a); },
               static_cast<const variant_type&>(v));
  }

 private:
  template <std::size_t I>
  static bool try_alternative(const Value& content, T& out) {
    using A = alternative<I>;
    Error err;
    ValueReader r(content, ValueMode::Content, &err);
    A a{};
    if (!Codec<A>::read(r, a)) return false;
    static_cast<variant_type&>(out).template emplace<I>(std::move(a));
    return true;
  }
};

template <class T, class... A>
constexpr UntaggedDesc<T, sizeof...(A)> untagged(std::string_view name, A... alts) {
  return UntaggedDesc<T, sizeof...(A)>{name, std::array<AltDesc, sizeof...(A)>{alts...}, {}};
}

}  // namespace zorva::json
