/*
 * Summarises the type, weight and time columns of edges as their values are added one by one. The
 * type and weight collectors also return the value to store for the row, a small code or a float,
 * while the time collector only widens a range. Missing values are counted and kept out of names
 * and ranges, and finish copies a range out only if there is one.
 */
#include "zorva/store/semantics.h"

#include <cmath>

#include <fmt/core.h>

#include "zorva/base/format.h"

namespace zorva::store::semantics {

bool is_tie_strength(WeightKind kind) {
  return kind == WeightKind::Count || kind == WeightKind::Similarity || kind == WeightKind::Strength;
}

DistanceRule distance_rule_for(WeightKind kind) {
  return is_tie_strength(kind) ? DistanceRule::Inverse : DistanceRule::Identity;
}

// ---- type role ---------------------------------------------------------------------------

std::string EdgeTypeCollector::name_of(std::int64_t v) {
  std::string s;
  format::append_int(s, v);
  return s;
}

std::string EdgeTypeCollector::name_of(std::uint64_t v) {
  std::string s;
  format::append_int(s, v);
  return s;
}

// Codes follow first appearance: "knows", "likes", "knows" give 0, 1, 0 and counts 2 and 1. The
// limit applies to new names only, so known ones still pass when it is reached.
DatasetResult<std::uint16_t> EdgeTypeCollector::add(std::uint64_t row, std::optional<std::string_view> name) {
  if (!name) {
    ++info_.nulls;
    return kNoType;
  }
  std::string key(*name);
  auto it = codes_.find(key);
  if (it == codes_.end()) {
    if (info_.names.size() >= kMaxNames) {
      return fail(DatasetError::limit(fmt::format("edge row {}: more than {} edge types", row, kMaxNames)));
    }
    auto code = static_cast<std::uint16_t>(info_.names.size());
    info_.names.push_back(key);
    info_.counts.push_back(0);
    it = codes_.emplace(std::move(key), code).first;
  }
  ++info_.counts[it->second];
  return it->second;
}

// ---- weight role -------------------------------------------------------------------------

WeightCollector::WeightCollector(std::string field, WeightKind kind) {
  info_.field = std::move(field);
  info_.kind = kind;
  info_.distance = distance_rule_for(kind);
}

float WeightCollector::add(std::optional<double> weight) {
  if (!weight || std::isnan(*weight)) {
    ++info_.nulls;
    return std::numeric_limits<float>::quiet_NaN();
  }
  // The range is kept in double, before the value is narrowed to float.
  double w = *weight;
  if (w < min_) min_ = w;
  if (w > max_) max_ = w;
  return static_cast<float>(w);
}

WeightInfo WeightCollector::finish() const {
  WeightInfo out = info_;
  // One added value is enough to make this true.
  if (min_ <= max_) {
    out.min = min_;
    out.max = max_;
  }
  return out;
}

// ---- time role ---------------------------------------------------------------------------

namespace {

// Clamps by the sign of v, so the factor must be positive: 10^13 seconds times 10^6 exceeds the
// range and gives the maximum.
std::int64_t saturating_mul(std::int64_t v, std::int64_t factor) {
  std::int64_t r;
  if (__builtin_mul_overflow(v, factor, &r)) {
    return v < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

// Rounds down where plain division rounds toward zero: -1500 by 1000 gives -2, not -1. The divisor
// must be positive.
std::int64_t floor_div(std::int64_t v, std::int64_t d) {
  std::int64_t q = v / d;
  if ((v % d) != 0 && v < 0) --q;
  return q;
}

}  // namespace

std::int64_t to_micros(std::int64_t value, std::string_view unit) {
  if (unit == "s") return saturating_mul(value, 1000000);
  if (unit == "ms") return saturating_mul(value, 1000);
  if (unit == "us") return value;
  // Any other unit is taken as nanoseconds, as arrow_type does.
  return floor_div(value, 1000);
}

TimeCollector::TimeCollector(std::string start, std::optional<std::string> end, TimeSemantics semantics) {
  info_.start = std::move(start);
  info_.end = std::move(end);
  info_.semantics = semantics;
}

void TimeCollector::add(std::optional<std::int64_t> start_us, std::optional<std::int64_t> end_us) {
  if (!start_us || *start_us == kNull) {
    ++info_.nulls;
    return;
  }
  std::int64_t s = *start_us;
  if (s < min_) min_ = s;
  std::int64_t latest = s;
  // An end before the start is ignored: start 10 with end 25 reaches 25, with end 4 it stays at
  // 10.
  if (info_.end && end_us && *end_us > latest) latest = *end_us;
  if (latest > max_) max_ = latest;
}

TimeInfo TimeCollector::finish() const {
  TimeInfo out = info_;
  if (min_ <= max_) {
    out.min_us = min_;
    out.max_us = max_;
  }
  return out;
}

}  // namespace zorva::store::semantics
