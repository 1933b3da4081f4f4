/*
 * Gives records, enumerations and variants constexpr describe overloads that tell the JSON codec
 * how to read and write them. An overload takes json::Tag of its type, which lets it be found
 * through that type's namespace, so the two must stay in the same namespace. JSON keys and their
 * order come from the description, not from the struct, and a member left out of it would not
 * reach the text. run_case is the entry point that chooses among these types by name.
 */
#pragma once
// Record types of the JSON tests, shaped like the system's records (LockOwner,
// DiscoveryRecord, PropType and FieldDef, ...). They are examples for the tests only; the
// real types live in their components.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::json_test {

namespace json = zorva::json;

// Compact record, accepted as an object or an array of its four values.
struct LockOwner {
  std::uint32_t pid = 0;
  std::string program;
  std::string bundle;
  std::uint64_t since_unix = 0;
  // The round-trip tests compare whole records with this, so a new member is covered without
  // further work.
  friend bool operator==(const LockOwner&, const LockOwner&) = default;
};
constexpr auto describe(json::Tag<LockOwner>) {
  using R = LockOwner;
  return json::record<R>("LockOwner",
                         json::field("pid", &R::pid, "process ID of the writer"),
                         json::field("program", &R::program, "the program label the writer passed"),
                         json::field("bundle", &R::bundle, "the bundle path as the writer passed it"),
                         json::field("since_unix", &R::since_unix, "when the lock was taken, Unix seconds"));
}

// Nine required members.
struct DiscoveryRecord {
  std::string instance_id;
  std::uint32_t pid = 0;
  std::uint64_t process_start_unix = 0;
  std::string endpoint;
  std::string host;
  std::string build_version;
  std::string api_version;
  std::uint32_t ipc_version = 0;
  std::vector<std::string> profiles;
  friend bool operator==(const DiscoveryRecord&, const DiscoveryRecord&) = default;
};
constexpr auto describe(json::Tag<DiscoveryRecord>) {
  using R = DiscoveryRecord;
  return json::record<R>("DiscoveryRecord",
                         json::field("instance_id", &R::instance_id, "the window's instance ID"),
                         json::field("pid", &R::pid, "the window's process ID"),
                         json::field("process_start_unix", &R::process_start_unix, "process start, Unix seconds"),
                         json::field("endpoint", &R::endpoint, "the path of the window's socket file"),
                         json::field("host", &R::host, "host name"),
                         json::field("build_version", &R::build_version, "build version"),
                         json::field("api_version", &R::api_version, "API version"),
                         json::field("ipc_version", &R::ipc_version, "IPC version"),
                         json::field("profiles", &R::profiles, "profiles served"));
}

enum class IdType : std::uint8_t { Utf8, I64, U64 };
constexpr auto describe(json::Tag<IdType>) {
  // Each variant gives the value, its JSON word and its debug name: IdType::I64 is written as i64
  // and named I64.
  return json::enumeration<IdType>("IdType", json::variant(IdType::Utf8, "utf8", "Utf8"),
                                   json::variant(IdType::I64, "i64", "I64"),
                                   json::variant(IdType::U64, "u64", "U64"));
}

enum class EdgeIdSource : std::uint8_t { Explicit, Generated };
constexpr auto describe(json::Tag<EdgeIdSource>) {
  return json::enumeration<EdgeIdSource>("EdgeIdSource", json::variant(EdgeIdSource::Explicit, "explicit", "Explicit"),
                                         json::variant(EdgeIdSource::Generated, "generated", "Generated"));
}

// An internally tagged variant.
struct PBool { friend bool operator==(const PBool&, const PBool&) = default; };
// These cases carry no data. Each is a type of its own so that the variant's alternative alone
// tells which case it is, and two values of one such type are always equal.
struct PI64 { friend bool operator==(const PI64&, const PI64&) = default; };
struct PU64 { friend bool operator==(const PU64&, const PU64&) = default; };
struct PF32 { friend bool operator==(const PF32&, const PF32&) = default; };
struct PF64 { friend bool operator==(const PF64&, const PF64&) = default; };
struct PUtf8 { friend bool operator==(const PUtf8&, const PUtf8&) = default; };
struct PCategorical { friend bool operator==(const PCategorical&, const PCategorical&) = default; };
struct Timestamp {
  std::string unit;
  // An empty tz is written as null, since its field has no skip rule.
  std::optional<std::string> tz;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};
constexpr auto describe(json::Tag<Timestamp>) {
  using R = Timestamp;
  return json::record<R>("Timestamp", json::field("unit", &R::unit, "time unit: s, ms, us or ns"),
                         json::field("tz", &R::tz, "time zone name"));
}
// Deriving from std::variant makes a distinct type in this namespace, one that describe can be
// written for. The inherited constructors let an alternative convert straight to it, as when a
// Timestamp is given for FieldDef::type.
struct PropType : std::variant<PBool, PI64, PU64, PF32, PF64, PUtf8, PCategorical, Timestamp> {
  using variant::variant;
};
constexpr auto describe(json::Tag<PropType>) {
  // The cases name no C++ type, so they pair with the alternatives by position: bool with PBool,
  // timestamp with Timestamp. Reordering one list means reordering the other. The fields of a
  // struct case sit beside the tag, as in {"kind":"timestamp","unit":"s","tz":null}.
  return json::tagged<PropType>("PropType", "kind", json::unit_case("bool", "Bool"), json::unit_case("i64", "I64"),
                                json::unit_case("u64", "U64"), json::unit_case("f32", "F32"),
                                json::unit_case("f64", "F64"), json::unit_case("utf8", "Utf8"),
                                json::unit_case("categorical", "Categorical"), json::struct_case("timestamp"));
}

struct FieldDef {
  std::string name;
  PropType type;
  bool nullable = false;
};
constexpr auto describe(json::Tag<FieldDef>) {
  using R = FieldDef;
  // nullable has no with_default here, unlike in Spec; the initialiser in the struct does not mark
  // the field as one that may be absent.
  return json::record<R>("FieldDef", json::field("name", &R::name), json::field("type", &R::type),
                         json::field("nullable", &R::nullable));
}

// Optional members with defaults (like EdgeSemantics).
struct Sem {
  std::optional<std::uint32_t> a, b, c;
};
constexpr auto describe(json::Tag<Sem>) {
  using R = Sem;
  return json::record<R>("Sem", json::field("a", &R::a).with_default(), json::field("b", &R::b).with_default(),
                         json::field("c", &R::c).with_default());
}

// Unknown keys refused (agent tool argument records).
struct Strict {
  std::string session_id;
  std::optional<std::uint32_t> limit;
  bool flag = false;
};
constexpr auto describe(json::Tag<Strict>) {
  using R = Strict;
  // session_id has neither a default nor an optional type, so it must be given, while flag may be
  // absent. deny_unknown_fields acts on the whole record: a key outside these three is an error.
  return json::record<R>("Strict", json::field("session_id", &R::session_id), json::field("limit", &R::limit),
                         json::field("flag", &R::flag).with_default())
      .deny_unknown_fields();
}

// A defaulted field before optional ones (PropSpec of table-set declarations).
struct Spec {
  std::optional<std::string> field;
  std::string type;
  bool nullable = true;
  std::optional<std::string> unit;
  std::optional<std::string> tz;
};
constexpr auto describe(json::Tag<Spec>) {
  using R = Spec;
  return json::record<R>("Spec", json::field("field", &R::field), json::field("type", &R::type),
                         json::field("nullable", &R::nullable).with_default(), json::field("unit", &R::unit),
                         json::field("tz", &R::tz));
}

// An externally tagged variant.
struct ShapeNone { friend bool operator==(const ShapeNone&, const ShapeNone&) = default; };
struct Circle {
  double r = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
constexpr auto describe(json::Tag<Circle>) { return json::record<Circle>("Circle", json::field("r", &Circle::r)); }
// Covers three forms of an external tag: ShapeNone is written as "none", a Circle of radius 1 as
// {"circle":{"r":1.0}} and the string x as {"label":"x"}.
struct Shape : std::variant<ShapeNone, Circle, std::string> {
  using variant::variant;
};
constexpr auto describe(json::Tag<Shape>) {
  return json::external<Shape>("Shape", json::unit_case("none", "None"), json::struct_case("circle", "Circle"),
                               json::newtype_case("label", "Label"));
}

struct Holder {
  Shape shape;
  std::vector<IdType> ids;
  // std::map keeps its keys sorted, so the written order does not depend on insertion.
  std::map<std::string, std::uint64_t> extra;
};
constexpr auto describe(json::Tag<Holder>) {
  using R = Holder;
  return json::record<R>("Holder", json::field("shape", &R::shape), json::field("ids", &R::ids),
                         json::field("extra", &R::extra).with_default());
}

struct Nested {
  LockOwner owner;
  PropType ty;
  // The narrow type limits n to 0 to 255, though the JSON number itself may be larger.
  std::uint8_t n = 0;
};
constexpr auto describe(json::Tag<Nested>) {
  using R = Nested;
  return json::record<R>("Nested", json::field("owner", &R::owner), json::field("ty", &R::ty),
                         json::field("n", &R::n));
}

struct Floats {
  double a = 0;
  // Kept as float beside the double so that both precisions are written in one record: 0.1f gives
  // 0.1, not the longer digits of its double value.
  float b = 0;
  std::optional<double> c;
};
constexpr auto describe(json::Tag<Floats>) {
  using R = Floats;
  return json::record<R>("Floats", json::field("a", &R::a), json::field("b", &R::b), json::field("c", &R::c));
}

// The members differ in width and sign, so their bounds differ too: a ends at 255, c runs from
// -128 to 127, and g alone reaches 18446744073709551615. There is no unsigned 32-bit member;
// run_case takes that type as u32.
struct Ints {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::int8_t c = 0;
  std::int16_t d = 0;
  std::int32_t e = 0;
  std::int64_t f = 0;
  std::uint64_t g = 0;
};
constexpr auto describe(json::Tag<Ints>) {
  using R = Ints;
  return json::record<R>("Ints", json::field("a", &R::a), json::field("b", &R::b), json::field("c", &R::c),
                         json::field("d", &R::d), json::field("e", &R::e), json::field("f", &R::f),
                         json::field("g", &R::g));
}

// Runs one case the way the tests and the conformance harness do: `type` names one of the
// types above or a built-in ("u32", "VecU32", "Value", ...), `mode` is text, value or content.
// Gives "OK <compact JSON>" or "ERR <error text>".
std::string run_case(std::string_view type, std::string_view mode, std::string_view input,
                     format::FloatStyle floats = format::FloatStyle::json());

}  // namespace zorva::json_test
