/*
 * Turns analysis parameters, given as text pairs or as a JSON object, into a checked map, and
 * reads typed values back out of it. Both ways in start from the declared defaults, overwrite them
 * one given name at a time and stop at the first error. The text path parses by the declared kind,
 * the JSON path stores the value as given, and both share one range check. The getters rely on
 * such a map: an undeclared name aborts the process, while a value of another type gives a
 * fallback. Node IDs stay unresolved until a dataset is at hand.
 */
#include "zorva/analysis/params.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::registry {

namespace {

DatasetError invalid(std::string_view text, std::string_view name) {
  return DatasetError::validation(fmt::format("`{}` is not valid for `{}`", text, name));
}

std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, ", ")); }

// Infinity gets its sign here, so a range without an upper limit reads as `[lo, ∞)` in errors.
std::string bound_text(double v) {
  if (std::isinf(v)) return v > 0 ? "\u221e" : "-\u221e";
  return format::float_text(v, format::FloatStyle::plain());
}

bool all_digits(std::string_view s) {
  // This is what refuses a bare sign, or an exponent mark with nothing after it.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Optional sign, digits with an optional fraction (not both parts empty), optional exponent.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t whole = 0, frac = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
  }
  // `5.` and `.5` pass, `.` and a lone sign do not.
  if (whole + frac == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// Catches the words from_chars would read as non-finite, in any case and with one optional sign,
// so that `-Inf` is told to be finite instead of getting the plain refusal.
bool is_word(std::string_view s) {
  const std::string lower = utf8::ascii_lower(s.substr(!s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0));
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

// A spec without a range accepts every value. `shown` is the caller's own spelling, so the error
// quotes what was given and not the converted double.
DatasetResult<ParamValue> check_spec_range(const ParamSpec& spec, ParamValue v, std::string_view shown) {
  if (!spec.range) return v;
  if (auto ok = check_range(spec.name, *spec.range, v.number_as_f64(), shown); !ok) return fail(std::move(ok.error()));
  return v;
}

std::string names_of(const std::vector<ParamSpec>& specs) {
  if (specs.empty()) return "none";
  std::string out;
  for (const auto& s : specs) {
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

ParamMap defaults(const std::vector<ParamSpec>& specs) {
  ParamMap m;
  for (const auto& s : specs) m.insert_or_assign(s.name, s.default_value);
  return m;
}

}  // namespace

std::string ParamRange::text() const {
  return fmt::format("{}{}, {}{}", lo_open ? '(' : '[', bound_text(lo), bound_text(hi), hi_open ? ')' : ']');
}

// An open end leaves out its bound: (0, 1] refuses 0 and takes 1. NaN lies in no range.
bool ParamRange::contains(double v) const {
  if (std::isnan(v)) return false;
  const bool above = lo_open ? v > lo : v >= lo;
  const bool below = hi_open ? v < hi : v <= hi;
  return above && below;
}

DatasetResult<void> check_range(std::string_view name, const ParamRange& range, double value, std::string_view shown) {
  if (range.contains(value)) return {};
  return fail(DatasetError::validation(fmt::format("`{}` must lie in {}, got {}", name, range.text(), shown)));
}

ParamSpec ParamSpec::make(std::string_view name, ParamKind kind, ParamValue default_value, std::string_view help) {
  return ParamSpec{std::string(name), std::string(help), kind, std::move(default_value), {}, std::nullopt, false, nullptr};
}

// The first word is the default, so the list must not be empty. It is copied out before the list
// is moved into the spec.
ParamSpec ParamSpec::choice(std::string_view name, std::vector<std::string> words, std::string_view help) {
  ParamValue first(words.front());
  return ParamSpec{std::string(name), std::string(help), ParamKind::Choice, std::move(first), std::move(words),
                   std::nullopt, false, nullptr};
}

// The && lets these setters chain only on a temporary or moved spec. Those that set a range
// replace it whole, so the last such call holds.
ParamSpec ParamSpec::within(double lo, double hi, bool lo_open, bool hi_open) && {
  range = ParamRange{lo, hi, lo_open, hi_open};
  return std::move(*this);
}

ParamSpec ParamSpec::count(std::uint64_t hi) && {
  range = ParamRange{0.0, static_cast<double>(hi), false, false};
  return std::move(*this);
}

// The upper end is open, so infinity itself is refused.
ParamSpec ParamSpec::at_least(double lo) && {
  range = ParamRange{lo, std::numeric_limits<double>::infinity(), false, true};
  return std::move(*this);
}

// Only sets a mark: an omitted parameter still gets its default_value from defaults().
ParamSpec ParamSpec::needed() && {
  needs_value = true;
  return std::move(*this);
}

ParamSpec ParamSpec::holding(HeldBytesFn fn) && {
  held_bytes = fn;
  return std::move(*this);
}

DatasetResult<ParamValue> param_value_of(const ParamSpec& spec, std::string_view text) {
  switch (spec.kind) {
    case ParamKind::Integer: {
      std::string_view body = text;
      const bool negative = !body.empty() && body.front() == '-';
      // The sign comes off by hand: from_chars takes no plus, and no minus for an unsigned target.
      // The unsigned magnitude also has room for that of the lowest int64.
      if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
      if (!all_digits(body)) return fail(invalid(text, spec.name));
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), mag);
      // With digits alone left, only a number too large for 64 bits fails here.
      if (ec != std::errc() || p != body.data() + body.size()) return fail(invalid(text, spec.name));
      if (!negative && mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(invalid(text, spec.name));
      // The negative side reaches one further: -9223372036854775808 passes, while
      // 9223372036854775808 was refused above.
      if (negative && mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return fail(invalid(text, spec.name));
      // Negating in unsigned arithmetic avoids signed overflow for the lowest int64. Other values
      // stay unsigned, the form get() reads.
      ParamValue v = negative ? ParamValue(static_cast<std::int64_t>(0 - mag)) : ParamValue(mag);
      return check_spec_range(spec, std::move(v), text);
    }
    case ParamKind::Number: {
      // A run can do nothing sensible with an infinite or undefined factor.
      if (is_word(text))
        return fail(DatasetError::validation(
            fmt::format("`{}` is not valid for `{}`: give a finite number", text, spec.name)));
      if (!is_decimal(text)) return fail(invalid(text, spec.name));
      std::string_view body = text;
      // from_chars accepts a leading minus but not a plus; is_decimal has already ruled out empty
      // text.
      if (body.front() == '+') body.remove_prefix(1);
      double v = 0;
      auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
      // `1e999` is well formed but too large for a double, so it ends here and not at the syntax
      // check.
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(v)))
        return fail(DatasetError::validation(
            fmt::format("`{}` is not valid for `{}`: give a finite number", text, spec.name)));
      if (ec != std::errc() || p != body.data() + body.size()) return fail(invalid(text, spec.name));
      return check_spec_range(spec, ParamValue(v), text);
    }
    case ParamKind::Flag:
      // The match is exact, so `True` is refused.
      if (text == "true" || text == "1" || text == "yes" || text == "on") return ParamValue(true);
      if (text == "false" || text == "0" || text == "no" || text == "off") return ParamValue(false);
      return fail(invalid(text, spec.name));
    case ParamKind::Choice:
      for (const auto& w : spec.words)
        if (w == text) return ParamValue(w);
      return fail(DatasetError::validation(fmt::format("`{}` takes one of {}", spec.name, joined(spec.words))));
    case ParamKind::Text:
    case ParamKind::NodeIds: break;
  }
  // Text and node IDs are kept untouched, since only get_node_ids has the dataset to resolve IDs
  // against.
  return ParamValue(std::string(text));
}

// When a name is given twice the later pair wins, but the earlier one must still be valid.
DatasetResult<ParamMap> check_params(const AnalysisInterface& analysis,
                                     const std::vector<std::pair<std::string, std::string>>& given) {
  const std::vector<ParamSpec> specs = analysis.params();
  ParamMap map = defaults(specs);
  for (const auto& [name, text] : given) {
    const ParamSpec* spec = nullptr;
    // No break: the last spec of a repeated name wins, as it does in defaults().
    for (const auto& s : specs)
      if (s.name == name) spec = &s;
    if (!spec)
      return fail(DatasetError::validation(
          fmt::format("`{}` has no parameter `{}` (it takes {})", analysis.name, name, names_of(specs))));
    auto v = param_value_of(*spec, text);
    if (!v) return fail(std::move(v.error()));
    map.insert_or_assign(name, std::move(*v));
  }
  return map;
}

// A JSON null fits no kind and is refused; to get a default, the key has to be left out.
DatasetResult<ParamMap> parse_param_value(const AnalysisInterface& analysis, const json::Value& given) {
  const std::vector<ParamSpec> specs = analysis.params();
  ParamMap map = defaults(specs);
  if (!given.is_object()) return fail(DatasetError::validation("parameters must be a JSON object"));
  for (const auto& [key, value] : given.as_object()) {
    const ParamSpec* spec = nullptr;
    for (const auto& s : specs)
      if (s.name == key) spec = &s;
    if (!spec)
      return fail(DatasetError::validation(fmt::format("`{}` has no parameter `{}`", analysis.name, key)));
    // The alias is needed because lambdas cannot capture a structured binding before C++20.
    auto takes = [&name = key](std::string_view what) {
      return fail(DatasetError::validation(fmt::format("`{}` takes {}", name, what)));
    };
    switch (spec->kind) {
      case ParamKind::Integer:
        if (!value.is_u64() && !value.is_i64()) return takes("an integer");
        break;
      case ParamKind::Number:
        if (!value.is_number()) return takes("a number");
        if (!std::isfinite(value.number_as_f64())) return takes("a finite number");
        break;
      case ParamKind::Flag:
        if (!value.is_bool()) return takes("true or false");
        break;
      case ParamKind::Text:
        if (!value.is_string()) return takes("text");
        break;
      case ParamKind::Choice: {
        bool ok = false;
        // The type is tested first, so as_string is called only on a string.
        if (value.is_string())
          for (const auto& w : spec->words) ok = ok || w == value.as_string();
        if (!ok) return takes(fmt::format("one of {}", joined(spec->words)));
        break;
      }
      case ParamKind::NodeIds: {
        // Both forms the node reader resolves: a JSON list, or one text of comma-separated IDs.
        bool ok = value.is_array() || value.is_string();
        if (value.is_array())
          for (const auto& e : value.as_array()) ok = ok && e.is_string();
        if (!ok) return takes("a list of node ID strings");
        break;
      }
    }
    if (spec->kind == ParamKind::Integer || spec->kind == ParamKind::Number) {
      // The check above has settled that the value is a number, so it can be compared as a double;
      // the error quotes its compact JSON.
      auto v = check_spec_range(*spec, value, json::to_compact(value));
      if (!v) return fail(std::move(v.error()));
    }
    // Stored in its JSON form, so a node list stays an array and get_node_ids has to handle both
    // shapes.
    map.insert_or_assign(key, value);
  }
  return map;
}

json::Value map_json(const ParamMap& map) {
  json::Value::Object members;
  for (const auto& [k, v] : map) members.emplace_back(k, v);
  return json::Value::object(std::move(members));
}

}  // namespace zorva::analysis::registry

namespace zorva::analysis::params {

namespace {
// The reference points into the map and must not outlive it.
const json::Value& lookup(const ParamMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  if (it == map.end()) {
    // A programming error: the map always holds every declared name.
    std::fprintf(stderr, "undeclared parameter `%.*s`\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return it->second;
}
}  // namespace

double get_number(const ParamMap& map, std::string_view name) {
  const json::Value& v = lookup(map, name);
  // NaN cannot be mistaken for a real setting and carries through later arithmetic.
  return v.is_number() ? v.number_as_f64() : std::numeric_limits<double>::quiet_NaN();
}

std::uint64_t get(const ParamMap& map, std::string_view name) {
  const json::Value& v = lookup(map, name);
  // Whatever is not held as an unsigned integer reads as 0, so a parameter that may be negative
  // should be read with get_number.
  return v.is_u64() ? v.as_u64() : 0;
}

bool get_flag(const ParamMap& map, std::string_view name) {
  const json::Value& v = lookup(map, name);
  return v.is_bool() && v.as_bool();
}

std::string get_text(const ParamMap& map, std::string_view name) {
  const json::Value& v = lookup(map, name);
  return v.is_string() ? v.as_string() : std::string();
}

// Indices come back in the order given, with duplicates kept. One unknown ID fails the whole call,
// and an empty text or list gives an empty result.
DatasetResult<std::vector<std::uint32_t>> get_node_ids(const ParamMap& map, const store::dataset::Dataset& dataset,
                                                       std::string_view name) {
  const json::Value& v = lookup(map, name);
  std::vector<std::uint32_t> out;
  auto add = [&](std::string_view id) -> DatasetResult<void> {
    auto node = store::ids::find_node(dataset.node_id_column, dataset.node_sorted.values(), id);
    if (!node) return fail(DatasetError::validation(fmt::format("unknown node ID `{}`", id)));
    out.push_back(*node);
    return {};
  };
  if (v.is_string()) {
    std::string_view rest = v.as_string();
    while (true) {
      std::size_t comma = rest.find(',');
      // With no comma left, substr takes the whole rest. `a, b,,c` yields a, b and c: pieces are
      // trimmed and empty ones skipped.
      std::string_view piece = utf8::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) {
        if (auto r = add(piece); !r) return fail(std::move(r.error()));
      }
      // Must come before the next line, where npos + 1 would wrap to 0, remove nothing and loop
      // forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (v.is_array()) {
    for (const json::Value& e : v.as_array()) {
      if (!e.is_string()) return fail(DatasetError::validation(fmt::format("`{}` takes node ID strings", name)));
      // List entries are neither split nor trimmed, so an ID that contains a comma can be given
      // only this way.
      if (auto r = add(e.as_string()); !r) return fail(std::move(r.error()));
    }
  }
  return out;
}

}  // namespace zorva::analysis::params
