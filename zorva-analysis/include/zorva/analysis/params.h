#pragma once
// Analysis parameters: typed declarations with defaults and ranges, the two ways values
// enter a run's map (texts from users and scripts, JSON values from agents), and the
// readers analyses use at run time. Values are JSON values, so the map a run used is stored
// whole in its result. Every refusal is a validation error naming the parameter.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::registry {

struct AnalysisInterface;

enum class ParamKind : std::uint8_t { Integer, Number, Flag, Text, Choice, NodeIds };

using ParamValue = json::Value;
// What reading a parameter's value holds while the run works (a stored column or a
// property read as group codes): a bound read from the dataset before anything is read
// out, 0 when the value names nothing (the run then says why).
using HeldBytesFn = std::uint64_t (*)(const store::dataset::Dataset& ds, std::string_view value);
// Every declared name with its given value or its default, in byte order of the names.
using ParamMap = std::map<std::string, ParamValue>;

// The values a count, factor, probability or tolerance may take; either end may be open.
struct ParamRange {
  double lo = 0.0;
  double hi = 0.0;
  bool lo_open = false;
  bool hi_open = false;
  // "[0, 1)", "(0, ∞)".
  std::string text() const;
  bool contains(double v) const;
};

// "`{name}` must lie in {range}, got {shown}" unless the range holds `value`: the one
// refusal of a value outside its range, for analysis parameters and command options alike.
DatasetResult<void> check_range(std::string_view name, const ParamRange& range, double value, std::string_view shown);

struct ParamSpec {
  std::string name;
  std::string help;
  ParamKind kind = ParamKind::Text;
  ParamValue default_value;
  std::vector<std::string> words;   // the choices of a choice parameter
  std::optional<ParamRange> range;  // integers and numbers
  // The default is no usable value: a run with defaults alone (the Statistics tab's Run)
  // cannot succeed, so the value must come with the run.
  bool needs_value = false;
  // Set for a value naming data the run reads whole; the run's admission adds what it holds.
  HeldBytesFn held_bytes = nullptr;

  static ParamSpec make(std::string_view name, ParamKind kind, ParamValue default_value, std::string_view help);
  // A choice over `words` (at least one), defaulting to the first.
  static ParamSpec choice(std::string_view name, std::vector<std::string> words, std::string_view help);
  // The same declaration with a range checked whenever a value is read in.
  ParamSpec within(double lo, double hi, bool lo_open = false, bool hi_open = false) &&;
  // An integer of 0 or more (at most `hi`): sizes, counts, iterations.
  ParamSpec count(std::uint64_t hi = 4294967295ull) &&;
  // A number of `lo` or more, with no upper end: tolerances, resolutions.
  ParamSpec at_least(double lo) &&;
  // The same declaration marked as needing a value given with the run.
  ParamSpec needed() &&;
  // The same declaration naming data the run reads, holding what `fn` says.
  ParamSpec holding(HeldBytesFn fn) &&;
};

// The map from (name, value text) pairs: defaults first, then each pair in order (the last
// given for a name wins).
DatasetResult<ParamMap> check_params(const AnalysisInterface& analysis,
                                     const std::vector<std::pair<std::string, std::string>>& given);
// One text parsed by the spec's kind, then checked against its range.
DatasetResult<ParamValue> param_value_of(const ParamSpec& spec, std::string_view text);
// The map from a JSON object of name to value (agents).
DatasetResult<ParamMap> parse_param_value(const AnalysisInterface& analysis, const json::Value& given);
// The map as a JSON object (keys in name order).
json::Value map_json(const ParamMap& map);

}  // namespace zorva::analysis::registry

namespace zorva::analysis::params {

using registry::ParamMap;

// A number as a 64-bit float; anything else NaN. Reading an undeclared name stops the
// program ("undeclared parameter `{}`").
double get_number(const ParamMap& map, std::string_view name);
// A non-negative integer; 0 for anything else.
std::uint64_t get(const ParamMap& map, std::string_view name);
bool get_flag(const ParamMap& map, std::string_view name);
std::string get_text(const ParamMap& map, std::string_view name);
// A node-ID list as node indices, in the order given, duplicates kept. A string is cut at
// ",", each piece trimmed and blank pieces skipped; an array holds ID strings taken as
// they are; anything else (null included) is an empty list.
DatasetResult<std::vector<std::uint32_t>> get_node_ids(const ParamMap& map, const store::dataset::Dataset& dataset,
                                                       std::string_view name);

}  // namespace zorva::analysis::params
