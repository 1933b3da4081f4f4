/*
 * Turns delimited text and JSON fields into typed property values and ID keys, and works out which
 * type fits a column. There are two routes to a type: a TypeTally is fed one value at a time by
 * convert_cell, may be merged with other tallies and ends in decide_type, while infer_sample_type
 * judges a list of samples in one go. In both, the candidate types start out as possible and are
 * struck off by values that contradict them, so a column without values needs a case of its own.
 * Conversion then takes the decided type as given and reports a value that does not fit as a
 * message.
 */
#include "values/convert.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "zorva/base/json/debug.h"
#include "zorva/base/json/writer.h"
#include "zorva/base/number.h"
#include "values/text.h"
#include "zorva/base/format.h"
#include "values/value_rules.h"

namespace zorva::import::convert {
namespace {


// Compares with the ASCII digits directly, so the result does not depend on the locale.
bool digit(char c) { return c >= '0' && c <= '9'; }

bool has_digit(std::string_view s) {
  for (char c : s)
    if (digit(c)) return true;
  return false;
}

// Unsigned magnitude of a digit run, or none past `limit`.
std::optional<std::uint64_t> digits_value(std::string_view d, std::uint64_t limit) {
  // Without this, an empty text or a lone sign, once stripped, would read as 0.
  if (d.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : d) {
    if (!digit(c)) return std::nullopt;
    auto x = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + x > limit without computing it, so nothing wraps. With a limit of 25, "25"
    // passes because 2 > (25 - 5) / 10 is false, and "26" fails because 2 > (25 - 6) / 10 is true.
    // The limit must be at least 9, or limit - x could go below zero.
    if (v > (limit - x) / 10) return std::nullopt;
    v = v * 10 + x;
  }
  return v;
}

std::string quoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

}  // namespace

// "1" and "0" are not accepted here, so inference does not take a column of them for booleans. The
// conversions to a declared bool accept those two themselves.
std::optional<bool> parse_bool(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

std::optional<double> parse_f64(std::string_view text) {
  std::string_view t = utf8::trim_white_space(text);
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The length picks the few words worth comparing, so ordinary numbers fall through after a
  // comparison or two.
  switch (t.size()) {
    case 3:
      if (t == "NaN" || t == "nan" || t == "NAN") return std::numeric_limits<double>::quiet_NaN();
      if (t == "inf" || t == "Inf" || t == "INF") return inf;
      break;
    case 4:
      if (t == "+inf") return inf;
      if (t == "-inf" || t == "-Inf" || t == "-INF") return -inf;
      break;
    case 8:
      if (t == "Infinity") return inf;
      break;
    case 9:
      if (t == "-Infinity") return -inf;
      break;
  }
  // A text without a digit, such as "." or "e", never reaches the literal parser.
  if (!has_digit(t)) return std::nullopt;
  return number::parse_literal(t);
}

// Strips white space, sign and leading zeros, then compares the digits with those of the double.
// "9007199254740993" read as a double gives back "9007199254740992"; that second text, read
// itself, gives none because the digits agree.
std::optional<std::string> rounded_integer(std::string_view text, double value) {
  std::string_view t = utf8::trim_white_space(text);
  const bool negative = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  // The length is taken after the zeros are gone, so padding does not make a short number look
  // long. An infinite value has no digits to compare.
  if (t.size() <= 15 || !std::isfinite(value)) return std::nullopt;
  // The double's integer, digit for digit.
  const std::string held = fmt::format("{:.0f}", std::fabs(value));
  if (held == t) return std::nullopt;
  return (negative ? "-" : "") + held;
}

void RoundedIntegers::note(std::size_t column, std::string_view text, std::string value) {
  // try_emplace leaves an existing entry alone, so the first text noted for a column stays.
  first_.try_emplace(column, std::string(text), std::move(value));
}

void RoundedIntegers::merge(const RoundedIntegers& other) {
  // An entry already held here wins over the other's. To end up with the earliest text, merge
  // later parts into earlier ones.
  for (const auto& [column, first] : other.first_) first_.try_emplace(column, first);
}

std::vector<std::string> RoundedIntegers::notes(std::string_view entity, std::span<const std::string> names) const {
  std::vector<std::string> out;
  for (const auto& [column, first] : first_) {
    // A column without a name in the list is left out instead of being read past the end.
    if (column >= names.size()) continue;
    out.push_back(fmt::format("{} property `{}` holds integers that float64 cannot hold exactly: {} is read as {}",
                              entity, names[column], first.first, first.second));
  }
  return out;
}

// Takes off one sign at most, so "+-5" fails at the remaining sign. White space fails too; callers
// that allow it trim first.
std::optional<std::int64_t> parse_signed_int(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) neg = t[0] == '-', t.remove_prefix(1);
  constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: "-9223372036854775808" is accepted, while the same
  // digits without the minus are not.
  auto v = digits_value(t, neg ? max_pos + 1 : max_pos);
  if (!v) return std::nullopt;
  // The magnitude of the minimum does not fit in an int64, so it cannot be cast and negated like
  // the others and is returned directly.
  if (neg) return *v == max_pos + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*v);
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint64_t> parse_unsigned_int(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  return digits_value(t, std::numeric_limits<std::uint64_t>::max());
}

// Unlike parse_f64, this does not trim, and it leaves the words to parse_word, so the two
// functions accept different texts.
std::optional<double> parse_float_text(std::string_view t) {
  if (auto v = number::parse_literal(t)) return v;
  return number::parse_word(t);
}

// Each value can only clear the flags of types it rules out, so the order of the values does not
// matter for them. Delimited text is tested against every type still open; a JSON value already
// has a kind, which rules out the others at once.
void convert_cell(TypeTally& t, ValueKind kind, std::string_view value) {
  // An empty delimited field says nothing about the type and is not counted. An empty JSON string
  // is a real value: it counts and makes the column text.
  if (value.empty() && kind != ValueKind::String) return;
  ++t.count_;
  switch (kind) {
    case ValueKind::Text: {
      if (t.bool_ && !parse_bool(value)) t.bool_ = false;
      if (t.canonical_ || t.integer_ || t.unsigned_) {
        // Integers are tested on the trimmed text, whereas the boolean test above sees the text as
        // it is: " 5" still counts as an integer, " true" not as a boolean.
        std::string_view trimmed = utf8::trim_white_space(value);
        if (t.canonical_ && !dialect::parse_canonical_int(trimmed)) t.canonical_ = false;
        if (t.integer_ && !parse_signed_int(trimmed)) t.integer_ = false;
        if (t.unsigned_) {
          if (!parse_unsigned_int(trimmed)) t.unsigned_ = false;
          else if (!parse_signed_int(trimmed)) t.above_i64_ = true;
        }
      }
      if (t.float_ && !parse_f64(value)) t.float_ = false;
      break;
    }
    case ValueKind::String:
      t.bool_ = t.canonical_ = t.integer_ = t.float_ = t.unsigned_ = false;
      break;
    case ValueKind::Integer:
      t.bool_ = false;
      // A JSON integer above the int64 range (a uint64 hash) is kept exact as uint64.
      t.note_integers(parse_unsigned_int(value) && !parse_signed_int(value), value.starts_with('-'));
      break;
    case ValueKind::Float:
      // The float flag survives, so a column that mixes JSON integers and floats ends up as
      // float64.
      t.bool_ = t.canonical_ = t.integer_ = t.unsigned_ = false;
      break;
    case ValueKind::Boolean:
      t.canonical_ = t.integer_ = t.float_ = t.unsigned_ = false;
      break;
  }
  if (t.overflow_) return;
  // Tested before the insert, so the set can reach 1001 texts; the next counted value then drops
  // them all. This bounds the memory of a column with many different values.
  if (t.distinct_.size() > TypeTally::kDistinctCap) {
    t.overflow_ = true;
    t.distinct_ = {};
    return;
  }
  t.distinct_.emplace(value);
}

// Flags that speak for every value are joined with and, flags that report some value with or. A
// fresh tally therefore leaves the type flags of the other as they were.
void merge_tallies(TypeTally& a, const TypeTally& b) {
  a.count_ += b.count_;
  a.bool_ = a.bool_ && b.bool_;
  a.canonical_ = a.canonical_ && b.canonical_;
  a.integer_ = a.integer_ && b.integer_;
  a.float_ = a.float_ && b.float_;
  a.unsigned_ = a.unsigned_ && b.unsigned_;
  a.above_i64_ = a.above_i64_ || b.above_i64_;
  a.overflow_ = a.overflow_ || b.overflow_;
  // Once either side has given up counting, the distinct number is unknown, and the remaining
  // texts are of no use.
  if (a.overflow_) {
    a.distinct_ = {};
    return;
  }
  for (const auto& v : b.distinct_) a.distinct_.insert(v);
  if (a.distinct_.size() >= TypeTally::kDistinctCap + 1) {
    a.overflow_ = true;
    a.distinct_ = {};
  }
}

// Without a hint, the narrowest type still open is chosen. With one, the hint stands if the values
// allow it; otherwise a wider type is returned, marked as demoted where the values contradict the
// hint.
TypeDecision decide_type(const TypeTally& t, const std::optional<PropType>& hint) {
  using K = PropType::Kind;
  // Fewer than one distinct value in five makes a text column categorical. With 100 values, 19
  // distinct ones give 95 < 100 and qualify; 20 give 100 and do not.
  bool categorical = t.count() > 0 && !t.bool_flag() && !t.canonical_flag() && !t.float_flag() &&
                     !t.overflow() && 5 * static_cast<std::uint64_t>(t.distinct()) < t.count();
  if (!hint) {
    K k;
    // Must come first: with no values every type flag is still true, and the column would become
    // boolean.
    if (t.count() == 0) k = K::Utf8;
    else if (t.bool_flag()) k = K::Bool;
    else if (t.canonical_flag()) k = K::I64;
    else if (t.unsigned_flag()) k = K::U64;
    else if (t.float_flag()) k = K::F64;
    else if (t.overflow()) k = K::Utf8;
    else if (5 * static_cast<std::uint64_t>(t.distinct()) < t.count()) k = K::Categorical;
    else k = K::Utf8;
    return {PropType::of(k), false};
  }
  switch (hint->kind()) {
    // Taken on trust of the hint alone: the tally is not consulted, and a value that does not fit
    // shows up at conversion.
    case K::Categorical:
    case K::Timestamp:
      return {*hint, false};
    case K::Utf8:
      // A text hint may still be narrowed to categorical, and that does not count as a demotion.
      return {PropType::of(categorical ? K::Categorical : K::Utf8), false};
    case K::Bool:
      if (t.bool_flag()) return {*hint, false};
      break;
    case K::I64:
    case K::U64:
      if (t.integer_flag()) return {*hint, false};
      // A declared integer column with values above the int64 maximum stays exact.
      if (t.unsigned_flag()) return {PropType::of(K::U64), false};
      // Numbers that are not all integers keep their numeric meaning as float64, but the change is
      // reported.
      if (t.float_flag()) return {PropType::of(K::F64), true};
      break;
    case K::F32:
    case K::F64:
      if (t.float_flag()) return {*hint, false};
      break;
  }
  return {PropType::of(K::Utf8), true};
}

// Works in two passes: the first looks for bool, int64 or float64, and the second counts distinct
// texts only if none of those fits. The set holds views, so the samples must outlive the call.
PropType infer_sample_type(std::span<const std::string_view> samples) {
  using K = PropType::Kind;
  bool any = false, all_bool = true, all_int = true, all_num = true;
  for (auto s : samples) {
    if (s.empty()) continue;
    any = true;
    if (all_bool && !parse_bool(s)) all_bool = false;
    if (all_int && !dialect::parse_canonical_int(s)) all_int = false;
    if (all_num && !dialect::is_number_text(s)) all_num = false;
    if (!all_bool && !all_int && !all_num) break;
  }
  // Needed because the three flags are still true when every sample is empty.
  if (!any) return PropType::of(K::Utf8);
  if (all_bool) return PropType::of(K::Bool);
  if (all_int) return PropType::of(K::I64);
  if (all_num) return PropType::of(K::F64);
  std::unordered_set<std::string_view> distinct;
  std::uint64_t n = 0;
  for (auto s : samples) {
    if (s.empty()) continue;
    ++n;
    // Stops adding at 1001 entries, which is enough to know that the cap is passed, while n goes
    // on counting.
    if (distinct.size() <= 1000) distinct.insert(s);
  }
  if (distinct.size() > 1000) return PropType::of(K::Utf8);
  if (5 * static_cast<std::uint64_t>(distinct.size()) < n) return PropType::of(K::Categorical);
  return PropType::of(K::Utf8);
}

bool looks_like_epoch_seconds(std::span<const std::string_view> samples) {
  bool any = false;
  for (auto s : samples) {
    if (s.empty()) continue;
    any = true;
    if (!utf8::valid(s)) return false;
    auto v = number::parse_literal(s);
    // The lower bound is included and the upper one is not. Writing the range as a negated
    // condition makes a NaN fail as well.
    if (!v || !(*v >= 470'000'000.0 && *v < 4'200'000'000.0)) return false;
  }
  return any;
}

char guess_delimiter(std::string_view head) {
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped, so the first line with content alone decides; later lines are never
    // looked at.
    if (text::is_blank_ascii(line)) continue;
    const char cand[4] = {',', '\t', ';', '|'};
    std::size_t best = 0;
    char pick = ',';
    for (char c : cand) {
      std::size_t n = 0;
      for (char b : line) n += b == c;
      // The strict comparison lets the earlier candidate win a tie: "a;b,c" has one of each and
      // gives the comma, while "a|b|c;d" gives the bar.
      if (n > best) best = n, pick = c;
    }
    return pick;
  }
  return ',';
}

bool is_comment_line(std::string_view line, std::string_view comments) {
  for (char c : line) {
    if (text::is_ascii_ws(static_cast<unsigned char>(c))) continue;
    return comments.find(c) != std::string_view::npos;
  }
  return false;
}

// Trims the text for every type but the two text ones, and reads blank text as null.
// value_to_declared is stricter: it does not trim and knows null only through the token list.
Result<PropValue, std::string> to_declared(std::string_view raw, const PropType& type) {
  using K = PropType::Kind;
  // Returned before trimming, so white space is kept and an empty text stays an empty string, not
  // a null.
  if (type.kind() == K::Utf8 || type.kind() == K::Categorical) return PropValue{std::string(raw)};
  std::string_view t = utf8::trim_white_space(raw);
  if (t.empty()) return PropValue{Null{}};
  switch (type.kind()) {
    case K::Bool:
      if (auto b = parse_bool(t)) return PropValue{*b};
      if (t == "0") return PropValue{false};
      if (t == "1") return PropValue{true};
      return fail(quoted(raw) + " is not a boolean");
    case K::U64:
      if (auto v = parse_unsigned_int(t)) return PropValue{*v};
      return fail(quoted(raw) + " is not an unsigned integer");
    case K::F32:
    case K::F64:
      if (auto v = parse_f64(t)) return PropValue{*v};
      return fail(quoted(raw) + " is not a number");
    default:  // i64 and timestamp: a count in the column's unit
      if (auto v = parse_signed_int(t)) return PropValue{*v};
      return fail(quoted(raw) + " is not an integer");
  }
}

std::string json_number_text(const FieldValue& f) {
  switch (f.num) {
    case FieldValue::Num::U64: return std::to_string(f.u);
    case FieldValue::Num::I64: return std::to_string(f.i);
    case FieldValue::Num::F64: break;
  }
  return format::float_text(f.f, format::FloatStyle::json());
}

namespace {

std::string_view json_kind_name(const FieldValue& f) {
  switch (f.kind) {
    case FieldValue::Kind::Boolean: return "boolean";
    case FieldValue::Kind::Number: return "number";
    case FieldValue::Kind::String: return "string";
    case FieldValue::Kind::Array: return "array";
    case FieldValue::Kind::Object: return "object";
    default: return "null";
  }
}

std::string mismatch(const FieldValue& f, const PropType& type) {
  return "JSON " + std::string(json_kind_name(f)) + " does not match declared type " + json::debug_text(type);
}

// A JSON number as a signed integer, when it is one exactly.
std::optional<std::int64_t> exact_i64(const FieldValue& f) {
  // A number held as F64 matches neither branch, so 5.0 is refused although it is whole. The bound
  // on U64 lets 9223372036854775807 through and stops the next integer.
  if (f.num == FieldValue::Num::I64) return f.i;
  if (f.num == FieldValue::Num::U64 &&
      f.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(f.u);
  return std::nullopt;
}

}  // namespace

bool is_null_token(std::string_view text, std::span<const std::string> null_tokens) {
  return std::find(null_tokens.begin(), null_tokens.end(), text) != null_tokens.end();
}

Result<PropValue, std::string> value_to_declared(const FieldValue& f, const PropType& type,
                                                 bool nullable,
                                                 std::span<const std::string> null_tokens) {
  using K = PropType::Kind;
  using FK = FieldValue::Kind;
  // The conversion is wrapped in a lambda so that all its early returns pass through the single
  // null check below.
  auto result = [&]() -> Result<PropValue, std::string> {
    switch (f.kind) {
      case FK::Missing:
      case FK::Null:
        return PropValue{Null{}};
      case FK::Array:
      case FK::Object:
        return fail(std::string("nested values are not supported by the flat adapter"));
      case FK::Text: {
        // Comes before the type is looked at, so a token is null in a text column too. JSON
        // strings are not compared with the tokens and keep such a text as a value.
        if (is_null_token(f.text, null_tokens)) return PropValue{Null{}};
        switch (type.kind()) {
          case K::Bool:
            if (auto b = parse_bool(f.text)) return PropValue{*b};
            if (f.text == "1") return PropValue{true};
            if (f.text == "0") return PropValue{false};
            return fail(quoted(f.text) + " is not a boolean");
          case K::I64:
            if (auto v = parse_signed_int(f.text)) return PropValue{*v};
            return fail(quoted(f.text) + " is not an int64");
          case K::U64:
            if (auto v = parse_unsigned_int(f.text)) return PropValue{*v};
            return fail(quoted(f.text) + " is not a uint64");
          case K::F32:
          case K::F64:
            if (auto v = parse_float_text(f.text)) return PropValue{*v};
            return fail(quoted(f.text) + " is not a number");
          case K::Utf8:
          case K::Categorical:
            return PropValue{std::string(f.text)};
          case K::Timestamp: {
            auto ts = parse_timestamp(f.text, type.timestamp()->unit);
            if (!ts) return fail(std::move(ts.error()));
            return PropValue{*ts};
          }
        }
        break;
      }
      case FK::Boolean:
        if (type.kind() == K::Bool) return PropValue{f.boolean};
        return fail(mismatch(f, type));
      case FK::Number:
        switch (type.kind()) {
          case K::I64:
          case K::Timestamp:
            if (auto v = exact_i64(f)) return PropValue{*v};
            return fail(json_number_text(f) + " is not an exact int64");
          case K::U64:
            // A JSON integer held as I64 is negative, so only U64 can fit. F64 is refused for the
            // same reason as in exact_i64.
            if (f.num == FieldValue::Num::U64) return PropValue{f.u};
            return fail(json_number_text(f) + " is not an exact uint64");
          case K::F32:
          case K::F64:
            if (f.num == FieldValue::Num::U64) return PropValue{static_cast<double>(f.u)};
            if (f.num == FieldValue::Num::I64) return PropValue{static_cast<double>(f.i)};
            return PropValue{f.f};
          default:
            return fail(mismatch(f, type));
        }
      case FK::String:
        switch (type.kind()) {
          case K::Utf8:
          case K::Categorical:
            return PropValue{std::string(f.text)};
          case K::Timestamp: {
            auto ts = parse_timestamp(f.text, type.timestamp()->unit);
            if (!ts) return fail(std::move(ts.error()));
            return PropValue{*ts};
          }
          default:
            return fail(mismatch(f, type));
        }
    }
    return fail(mismatch(f, type));
  }();
  // Applies to nulls from missing fields, JSON nulls and null tokens alike.
  if (result && std::holds_alternative<Null>(*result) && !nullable)
    return fail(std::string("null in non-nullable field"));
  return result;
}

void append_i64_key(std::string& out, std::int64_t v) {
  // Inverting the sign bit makes the bytes sort like the numbers: -1 becomes 7F FF .. FF, 0
  // becomes 80 00 .. 00 and 1 becomes 80 00 .. 01. Without it, negative numbers would sort after
  // positive ones. render_id_key must undo exactly this.
  std::uint64_t u = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
  for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((u >> s) & 0xFF);
}

namespace {

void append_u64_key(std::string& out, std::uint64_t u) {
  for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((u >> s) & 0xFF);
}

std::uint64_t read_be64(std::string_view key) {
  std::uint64_t u = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would extend its sign and set
  // all the higher bits. The key must be 8 bytes, which the caller checks.
  for (char c : key) u = (u << 8) | static_cast<unsigned char>(c);
  return u;
}

std::string compact_json(const FieldValue& f) {
  switch (f.kind) {
    case FieldValue::Kind::Boolean: return f.boolean ? "true" : "false";
    case FieldValue::Kind::Number: return json_number_text(f);
    case FieldValue::Kind::String: {
      std::string s;
      json::append_json_string(s, f.text);
      return s;
    }
    case FieldValue::Kind::Array:
    case FieldValue::Kind::Object: return std::string(f.text);
    default: return "null";
  }
}

}  // namespace

// Integer IDs become 8 bytes and text IDs keep their own bytes. As a delimited int64 ID, "5", "+5"
// and "05" therefore share one key; as text they are three different ones.
Result<void, std::string> id_key(const FieldValue& f, decl::IdType type, std::string& key) {
  using FK = FieldValue::Kind;
  using T = decl::IdType;
  // Nothing is appended before the value has been accepted, so the key is empty after a failure.
  key.clear();
  auto mismatch_id = [&] {
    return "ID value " + compact_json(f) + " does not match declared ID type " +
           std::string(decl::id_type_debug(type));
  };
  switch (f.kind) {
    case FK::Missing:
    case FK::Null:
      return fail(std::string("missing ID"));
    case FK::Text:
      if (type == T::Utf8) {
        key.assign(f.text);
        return {};
      }
      if (type == T::I64) {
        auto v = parse_signed_int(f.text);
        if (!v) return fail("ID " + quoted(f.text) + " is not an int64");
        append_i64_key(key, *v);
        return {};
      } else {
        auto v = parse_unsigned_int(f.text);
        if (!v) return fail("ID " + quoted(f.text) + " is not a uint64");
        append_u64_key(key, *v);
        return {};
      }
    case FK::String:
      // A JSON string is not parsed as a number: "5" in quotes fails for an integer ID type,
      // although the same delimited text is accepted.
      if (type != T::Utf8) return fail(mismatch_id());
      key.assign(f.text);
      return {};
    case FK::Number:
      if (type == T::I64) {
        auto v = exact_i64(f);
        if (!v) return fail("ID " + json_number_text(f) + " is not an exact int64");
        append_i64_key(key, *v);
        return {};
      }
      if (type == T::U64) {
        if (f.num != FieldValue::Num::U64)
          return fail("ID " + json_number_text(f) + " is not an exact uint64");
        append_u64_key(key, f.u);
        return {};
      }
      return fail(mismatch_id());
    default:
      return fail(mismatch_id());
  }
}

std::string render_id_key(std::string_view key, decl::IdType type) {
  // A key that is not 8 bytes long cannot be an integer key and is shown as text, with invalid
  // UTF-8 replaced, so a message can be formed for any key.
  if (type == decl::IdType::Utf8 || key.size() != 8) return utf8::lossy(key);
  std::uint64_t u = read_be64(key);
  if (type == decl::IdType::U64) return std::to_string(u);
  // Inverts the sign bit again before the cast, so 7F FF .. FF prints as -1.
  return std::to_string(static_cast<std::int64_t>(u ^ (std::uint64_t{1} << 63)));
}

}  // namespace zorva::import::convert
