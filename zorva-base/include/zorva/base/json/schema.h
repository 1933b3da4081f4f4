#pragma once
// JSON Schema (draft 2020-12) documents of described types, from the same descriptions that
// read and write them (json/describe.h):
//
//   json::Value doc = json::schema::Generator::document<JobCancelArgs>();
//
// A document is the root type's schema with "$schema", a "title" (the root's name unless
// its body set one) and "$defs": every described type the root reaches is defined there
// once, under its description's name, and used through {"$ref": "#/$defs/Name"}; primitives,
// optional values, lists, fixed-length arrays, maps and json::Value are written in place.
// Objects keep their members in byte order of the key (json::Value does); "required",
// "enum", "oneOf" and "anyOf" keep the order of the description.
//
// What each description gives:
//  - record: {"type": "object", "properties": {...}, "required": [...]} with
//    "additionalProperties": false when it refuses unknown fields and "description" from
//    .documented(). A field is required unless its member is std::optional or it has
//    .with_default(); a field with .with_default() that the writer never leaves out carries
//    "default" (the member of a default-constructed record). A field's doc text is its
//    property's "description".
//  - enumeration: {"enum": [...], "type": "string"}; when values carry doc texts, "oneOf" of
//    that enum of the undocumented values followed by {"const": v, "description": doc}.
//  - internally tagged variant: {"oneOf": [...]}, one object per case with the tag as a
//    "const" property listed first in "required"; cases are closed when the variant refuses
//    unknown fields (or the case's record does).
//  - untagged variant: {"anyOf": [schema of each alternative]}.
// Two types whose descriptions share a name are defined as "X" and "X2".
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zorva/base/json/describe.h"

namespace zorva::json::schema {

// The JSON Schema draft 2020-12 meta-schema.
inline constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

struct Settings {
  // Where definitions are collected, as a JSON pointer into the document.
  std::string definitions_path = "/$defs";
  std::string meta_schema = std::string(kDraft202012);
  // Write a described type in place at its first use instead of referring to it (a type
  // reached again inside itself is still referenced).
  bool inline_subschemas = false;
};

// The identity of a type: one address per C++ type.
using Key = const void*;
template <class T>
struct KeyTag {
  static constexpr char tag = 0;
};
template <class T>
constexpr Key key_of() {
  return &KeyTag<T>::tag;
}

class Generator;

// How a type's schema is made. Specialised below for the built-in types and described types.
template <class T, class Enable = void>
struct Schema {};

template <class T>
concept HasSchema = requires(Generator& g) { Schema<T>::body(g); };

class Generator {
 public:
  explicit Generator(Settings settings = {}) : settings_(std::move(settings)) {}

  // The schema to write where a value of T stands: a reference for a described type (its
  // definition added on first use), the schema itself for the others.
  template <class T>
  Value schema_of() {
    static_assert(HasSchema<T>, "no JSON Schema for this type: describe it (json/describe.h)");
    return reference(ops_of<T>());
  }

  // The document whose root is T.
  template <class T>
  static Value document(Settings settings = {}) {
    Generator g(std::move(settings));
    return g.assemble(ops_of<T>());
  }

  // ---- building blocks of the bodies -------------------------------------------------
  // Lets the schema also accept null (a reference or a combination is wrapped in "anyOf"
  // with the null schema; a "type" gains "null").
  static void make_nullable(Value& schema);
  // Sets "description" unless the text is empty (a boolean schema becomes an object first).
  static void add_description(Value& schema, std::string_view text);
  // Puts the field's schema under "properties" and, unless optional, its name in "required".
  static void add_property(Value& schema, std::string_view name, bool optional, Value field);
  // add_property of a record field: its doc text as "description" and, given the written
  // member of a blank record, that value as "default".
  static void add_field(Value& schema, std::string_view name, std::string_view doc, bool optional, Value field,
                        const std::string* default_text);
  // {"const": value, "type": "string"}.
  static Value string_const(std::string_view value);
  // Turns a variant case's schema into a tagged object: "type" "object", the tag as a
  // "const" property listed first in "required", closed when `close` holds.
  static void tag_variant(Value& schema, std::string_view tag, std::string_view value, bool close);
  // The "#/$defs/Name" text of a definition name (JSON-pointer and URI-fragment escaped).
  std::string reference_text(std::string_view name) const;

  // Types whose bodies are running now (empty again once a document is built).
  std::size_t pending_count() const { return pending_.size(); }

 private:
  struct TypeOps {
    Key key;
    bool always_inline;
    std::string (*name)();
    Value (*body)(Generator&);
  };
  template <class T>
  static TypeOps ops_of() {
    return TypeOps{key_of<T>(), Schema<T>::always_inline, &Schema<T>::name, &Schema<T>::body};
  }
  Value reference(const TypeOps& ops);
  Value generate(const TypeOps& ops);
  Value assemble(const TypeOps& ops);

  Settings settings_;
  Value definitions_ = Value::object();
  std::map<Key, std::string> names_;
  std::set<std::string> names_in_use_;
  std::set<Key> pending_;
  std::vector<Key> roots_;
};

// ---- built-in types --------------------------------------------------------------------

namespace detail {
Value type_schema(std::string_view type);
Value number_schema(std::string_view type, std::string_view format, bool unsigned_min);
}  // namespace detail

template <class T>
struct InlineSchema {
  static constexpr bool always_inline = true;
  static std::string name() { return {}; }
};

template <>
struct Schema<bool> : InlineSchema<bool> {
  static Value body(Generator&) { return detail::type_schema("boolean"); }
};
template <>
struct Schema<std::string> : InlineSchema<std::string> {
  static Value body(Generator&) { return detail::type_schema("string"); }
};
template <>
struct Schema<std::monostate> : InlineSchema<std::monostate> {
  static Value body(Generator&) { return detail::type_schema("null"); }
};
template <>
struct Schema<double> : InlineSchema<double> {
  static Value body(Generator&) { return detail::number_schema("number", "double", false); }
};
template <>
struct Schema<float> : InlineSchema<float> {
  static Value body(Generator&) { return detail::number_schema("number", "float", false); }
};
template <class I>
struct Schema<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> : InlineSchema<I> {
  static Value body(Generator&) {
    std::string format = std::is_unsigned_v<I> ? "uint" : "int";
    format += std::to_string(sizeof(I) * 8);
    return detail::number_schema("integer", format, std::is_unsigned_v<I>);
  }
};
// Any JSON value: the schema true.
template <>
struct Schema<Value> : InlineSchema<Value> {
  static Value body(Generator&) { return Value(true); }
};
template <class T>
struct Schema<std::optional<T>> : InlineSchema<std::optional<T>> {
  static Value body(Generator& g) {
    Value s = g.schema_of<T>();
    Generator::make_nullable(s);
    return s;
  }
};
template <class T, class A>
struct Schema<std::vector<T, A>> : InlineSchema<std::vector<T, A>> {
  static Value body(Generator& g) {
    Value s = Value::object();
    s.insert("items", g.schema_of<T>());
    s.insert("type", "array");
    return s;
  }
};
template <class T, std::size_t N>
struct Schema<std::array<T, N>> : InlineSchema<std::array<T, N>> {
  static Value body(Generator& g) {
    Value s = Schema<std::vector<T>>::body(g);
    s.insert("maxItems", std::uint64_t{N});
    s.insert("minItems", std::uint64_t{N});
    return s;
  }
};
template <>
struct Schema<geometry::Rect> : InlineSchema<geometry::Rect> {
  static Value body(Generator& g) { return Schema<std::array<float, 4>>::body(g); }
};
template <class V, class C, class A>
struct Schema<std::map<std::string, V, C, A>> : InlineSchema<std::map<std::string, V, C, A>> {
  static Value body(Generator& g) {
    Value s = Value::object();
    s.insert("additionalProperties", g.schema_of<V>());
    s.insert("type", "object");
    return s;
  }
};

// ---- described types -------------------------------------------------------------------

namespace detail {

template <std::size_t I, class F>
constexpr const F& field_at(const ::zorva::json::detail::FieldSlot<I, F>& slot) {
  return slot.value;
}

// One field's property. Only a field whose default is written instantiates its member's
// writer: this is instantiated once for every field of every record.
template <class T, std::size_t I>
void record_field(Value& s, Generator& g, const T& blank) {
  constexpr const auto& f = field_at<I>(Codec<T>::desc.fields);
  using FD = std::decay_t<decltype(f)>;
  constexpr bool with_default = f.defaulted && !f.may_be_omitted();
  std::string default_text;
  if constexpr (with_default) {
    Writer w(default_text);
    f.write(w, blank);
  }
  Generator::add_field(s, f.name, f.doc, FD::is_optional || f.defaulted, g.schema_of<typename FD::member_type>(),
                       with_default ? &default_text : nullptr);
}

template <class T>
Value record_body(Generator& g, bool close, bool with_doc) {
  constexpr const auto& desc = Codec<T>::desc;
  Value s = Value::object();
  s.insert("type", "object");
  if (close || desc.deny_unknown) s.insert("additionalProperties", false);
  // One blank record for all the defaults.
  [[maybe_unused]] const T blank{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (record_field<T, I>(s, g, blank), ...);
  }(std::make_index_sequence<desc.size>{});
  if (with_doc) Generator::add_description(s, desc.doc);
  return s;
}

template <class E, std::size_t N>
Value enum_body(const EnumDesc<E, N>& desc) {
  Value plain = Value::array();
  Value alts = Value::array();
  for (const auto& item : desc.items) {
    if (item.doc.empty()) {
      plain.as_array().push_back(Value(item.text));
    } else {
      Value c = Generator::string_const(item.text);
      Generator::add_description(c, item.doc);
      alts.as_array().push_back(std::move(c));
    }
  }
  Value s = Value::object();
  if (alts.as_array().empty()) {
    s.insert("enum", std::move(plain));
    s.insert("type", "string");
  } else {
    Value one_of = Value::array();
    if (!plain.as_array().empty()) {
      Value e = Value::object();
      e.insert("enum", std::move(plain));
      e.insert("type", "string");
      one_of.as_array().push_back(std::move(e));
    }
    for (auto& a : alts.as_array()) one_of.as_array().push_back(std::move(a));
    s.insert("oneOf", std::move(one_of));
  }
  Generator::add_description(s, desc.doc);
  return s;
}

template <class T, std::size_t N>
Value tagged_body(const VariantDesc<T, N, true>& desc, Generator& g) {
  Value one_of = Value::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using A = typename VariantDesc<T, N, true>::template alternative<I>;
          const CaseDesc& c = desc.cases[I];
          Value v;
          if (c.kind == CaseKind::Unit) {
            v = type_schema("null");
          } else if constexpr (Described<A>) {
            v = record_body<A>(g, desc.deny_unknown, false);
          }
          Generator::tag_variant(v, desc.tag, c.text, desc.deny_unknown && c.kind == CaseKind::Unit);
          Generator::add_description(v, c.doc);
          one_of.as_array().push_back(std::move(v));
        }(),
        ...);
  }(std::make_index_sequence<N>{});
  Value s = Value::object();
  s.insert("oneOf", std::move(one_of));
  Generator::add_description(s, desc.doc);
  return s;
}

template <class T, std::size_t N>
Value untagged_body(const UntaggedDesc<T, N>& desc, Generator& g) {
  Value any_of = Value::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (any_of.as_array().push_back(g.schema_of<typename UntaggedDesc<T, N>::template alternative<I>>()), ...);
  }(std::make_index_sequence<N>{});
  Value s = Value::object();
  s.insert("anyOf", std::move(any_of));
  Generator::add_description(s, desc.doc);
  return s;
}

template <class D>
struct DescKind {
  static constexpr int value = 0;
};
template <class T, class... F>
struct DescKind<RecordDesc<T, F...>> {
  static constexpr int value = 1;
};
template <class E, std::size_t N>
struct DescKind<EnumDesc<E, N>> {
  static constexpr int value = 2;
};
template <class T, std::size_t N>
struct DescKind<VariantDesc<T, N, true>> {
  static constexpr int value = 3;
};
template <class T, std::size_t N>
struct DescKind<UntaggedDesc<T, N>> {
  static constexpr int value = 4;
};

}  // namespace detail

template <class T>
  requires Described<T>
struct Schema<T, void> {
  static constexpr bool always_inline = false;
  static std::string name() { return std::string(Codec<T>::desc.name); }
  static Value body(Generator& g) {
    constexpr auto& desc = Codec<T>::desc;
    constexpr int kind = detail::DescKind<std::decay_t<decltype(desc)>>::value;
    static_assert(kind != 0, "no JSON Schema for externally tagged variants");
    if constexpr (kind == 1) {
      return detail::record_body<T>(g, false, true);
    } else if constexpr (kind == 2) {
      return detail::enum_body(desc);
    } else if constexpr (kind == 3) {
      return detail::tagged_body(desc, g);
    } else {
      return detail::untagged_body(desc, g);
    }
  }
};

}  // namespace zorva::json::schema
