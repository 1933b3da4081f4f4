#pragma once
// Text and JSON values to typed cells and ID keys, and column type inference. Every
// function here is pure and reentrant; failures are one-sentence messages that the
// caller prefixes with the field, line or record at fault.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "values/value_kind.h"
#include "zorva/base/result.h"
#include "zorva/import/decl.h"
#include "zorva/import/types.h"

namespace zorva::import::convert {

// Exactly "true", "True", "TRUE" / "false", "False", "FALSE"; nothing trimmed.
std::optional<bool> parse_bool(std::string_view text);

// Trims Unicode white space; the special words of the import (NaN, nan, NAN, inf, Inf,
// INF, +inf, Infinity and their negatives) or a decimal literal with at least one digit.
std::optional<double> parse_f64(std::string_view text);

// Optional + or -, then ASCII digits (leading zeros allowed), within the i64 range.
std::optional<std::int64_t> parse_signed_int(std::string_view text);
// Optional +, then ASCII digits, within the u64 range.
std::optional<std::uint64_t> parse_unsigned_int(std::string_view text);
// The float text of declared conversions: a decimal literal, or inf/infinity/nan in any
// letter case with an optional sign. Nothing trimmed.
std::optional<double> parse_float_text(std::string_view text);

// The integer text that a double read from an integer `text` holds instead, when the two
// differ (the double rounds the integer); none for other texts and exact values.
std::optional<std::string> rounded_integer(std::string_view text, double value);

// The first integer of each float64 column that the import rounds, kept for its note.
class RoundedIntegers {
 public:
  // Keeps `text`, read as `value`, for column `column` unless it holds one already.
  void note(std::size_t column, std::string_view text, std::string value);
  // The same for a text read as the double `value`, when it rounds an integer.
  void check(std::size_t column, std::string_view text, double value) {
    // Up to 15 digits a double holds every integer.
    if (text.size() > 15 && !first_.count(column))
      if (auto r = rounded_integer(text, value)) note(column, text, std::move(*r));
  }
  void merge(const RoundedIntegers& other);
  bool empty() const { return first_.empty(); }
  // One note per column, in column order: "{entity} property `{name}` holds integers that
  // float64 cannot hold exactly: {text} is read as {value}", `names` by column.
  std::vector<std::string> notes(std::string_view entity, std::span<const std::string> names) const;

 private:
  std::map<std::size_t, std::pair<std::string, std::string>> first_;
};

// The running type guess of one column. Observes every value once; bounded memory.
class TypeTally {
 public:
  static constexpr std::size_t kDistinctCap = 1000;

  std::uint64_t count() const { return count_; }
  bool bool_flag() const { return bool_; }
  bool canonical_flag() const { return canonical_; }
  bool integer_flag() const { return integer_; }
  bool float_flag() const { return float_; }
  // Every value a whole number from 0 to the uint64 maximum, and one above the int64
  // maximum among them (a uint64 hash): what only a uint64 column holds exactly.
  bool unsigned_flag() const { return unsigned_ && above_i64_; }
  bool overflow() const { return overflow_; }
  // What a tally replayed from kinds and texts alone (Integer texts within the int64 range)
  // cannot know: an integer above the int64 maximum, or below 0, was among the values.
  void note_integers(bool above_i64, bool negative) {
    if (above_i64) canonical_ = integer_ = false, above_i64_ = true;
    if (negative) unsigned_ = false;
  }
  std::size_t distinct() const { return distinct_.size(); }

 private:
  friend void convert_cell(TypeTally&, ValueKind, std::string_view);
  friend void merge_tallies(TypeTally&, const TypeTally&);
  std::uint64_t count_ = 0;
  bool bool_ = true, canonical_ = true, integer_ = true, float_ = true, unsigned_ = true, above_i64_ = false,
       overflow_ = false;
  std::unordered_set<std::string> distinct_;
};

void convert_cell(TypeTally& tally, ValueKind kind, std::string_view text);
void merge_tallies(TypeTally& into, const TypeTally& other);

struct TypeDecision {
  PropType type = text_type();
  bool demoted = false;  // a hinted type that the values contradict
};
TypeDecision decide_type(const TypeTally& tally, const std::optional<PropType>& hint);

// The type of a column from sampled, already split and trimmed texts; empty texts are
// ignored. Only ever bool, i64, f64, categorical or utf8.
PropType infer_sample_type(std::span<const std::string_view> samples);
// True when some sample is non-empty and every non-empty one is a number of seconds
// between 1984 and 2103.
bool looks_like_epoch_seconds(std::span<const std::string_view> samples);
// The most frequent of , \t ; | on the first non-blank line; ties and none give ','.
char guess_delimiter(std::string_view head);
// First byte after leading ASCII white space is one of `comments`; blank lines are not.
bool is_comment_line(std::string_view line, std::string_view comments);

// A graph-file attribute text to an already decided type.
Result<PropValue, std::string> to_declared(std::string_view text, const PropType& type);

// A raw record field: missing, delimited text, or a JSON value. Text is borrowed; for
// arrays and objects `text` holds their compact JSON.
struct FieldValue {
  enum class Kind : std::uint8_t { Missing, Text, Null, Boolean, Number, String, Array, Object };
  enum class Num : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::Missing;
  std::string_view text;
  bool boolean = false;
  Num num = Num::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static FieldValue make(Kind k, std::string_view t = {}) {
    FieldValue v;
    v.kind = k, v.text = t;
    return v;
  }
  static FieldValue missing() { return {}; }
  static FieldValue of_text(std::string_view t) { return make(Kind::Text, t); }
  static FieldValue json_null() { return make(Kind::Null); }
  static FieldValue json_bool(bool b) {
    FieldValue v = make(Kind::Boolean);
    v.boolean = b;
    return v;
  }
  static FieldValue json_u64(std::uint64_t x) {
    FieldValue v = make(Kind::Number);
    v.num = Num::U64, v.u = x;
    return v;
  }
  // A negative integer.
  static FieldValue json_i64(std::int64_t x) {
    FieldValue v = make(Kind::Number);
    v.num = Num::I64, v.i = x;
    return v;
  }
  static FieldValue json_f64(double x) {
    FieldValue v = make(Kind::Number);
    v.num = Num::F64, v.f = x;
    return v;
  }
  static FieldValue json_string(std::string_view s) { return make(Kind::String, s); }
  static FieldValue json_array(std::string_view compact) { return make(Kind::Array, compact); }
  static FieldValue json_object(std::string_view compact) { return make(Kind::Object, compact); }
};

// Whether a delimited text stands for no value: it equals one of the table's null tokens,
// whole and byte for byte (the empty text only when it is one). The import's conversion
// and the table probe's proposal both ask this.
bool is_null_token(std::string_view text, std::span<const std::string> null_tokens);

Result<PropValue, std::string> value_to_declared(const FieldValue& field, const PropType& type,
                                                 bool nullable,
                                                 std::span<const std::string> null_tokens);

// An integer count of `unit`, or an ISO-8601 instant converted to `unit` (s, ms, us, ns).
Result<std::int64_t, std::string> parse_timestamp(std::string_view text, std::string_view unit);

// Writes the key of a record ID into `key` (emptied first).
Result<void, std::string> id_key(const FieldValue& field, decl::IdType type,
                                 std::string& key);
// The 8-byte key of a signed ID: big-endian with the sign bit inverted.
void append_i64_key(std::string& out, std::int64_t v);
// A key back to the ID's text, for messages.
std::string render_id_key(std::string_view key, decl::IdType type);
// The keys of edge-list IDs: edge_list_id in edgelist/edgelist.h, beside the row batch.

// A JSON number as the JSON writer prints it (shortest round trip, keeping ".0").
std::string json_number_text(const FieldValue& number);

}  // namespace zorva::import::convert
