/*
 * Keeps the members of a JSON object as a vector in ascending byte order with one entry per key,
 * and measures how deeply values nest. Value::object establishes that order, insert preserves it,
 * and both forms of find rely on it for their binary search.
 */
#include <algorithm>

#include "zorva/base/json/value.h"

namespace zorva::json {

Value Value::object(Object members) {
  // Strict order also rules out duplicates, so such input, including empty, is taken over without
  // sorting.
  bool strictly_sorted = true;
  for (std::size_t i = 1; i < members.size() && strictly_sorted; ++i) {
    strictly_sorted = members[i - 1].first < members[i].first;
  }
  if (strictly_sorted) return Value(ObjectTag{}, std::move(members));
  // Stability keeps equal keys in text order, which makes the last one win: b:1, a:2, b:3 sorts to
  // a:2, b:1, b:3 and ends as a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys.
  Object out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().first == m.first) {
      out.back().second = std::move(m.second);
    } else {
      out.push_back(std::move(m));
    }
  }
  return Value(ObjectTag{}, std::move(out));
}

// Integers beyond 2^53 may be rounded; a value that is not a number gives 0.
double Value::number_as_f64() const {
  switch (kind()) {
    case Kind::U64: return static_cast<double>(as_u64());
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64: return as_f64();
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& m = as_object();
  auto it = std::lower_bound(m.begin(), m.end(), key,
                             [](const Member& a, std::string_view k) { return std::string_view(a.first) < k; });
  if (it != m.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// The value must already be an object. Adding a key shifts later members, so pointers from find
// may dangle afterwards.
void Value::insert(std::string key, Value v) {
  Object& m = as_object();
  auto it = std::lower_bound(m.begin(), m.end(), key,
                             [](const Member& a, const std::string& k) { return a.first < k; });
  if (it != m.end() && it->first == key) {
    it->second = std::move(v);
  } else {
    m.emplace(it, std::move(key), std::move(v));
  }
}

// Scalars count 0 and an empty container 1; [[1],2] gives 2.
std::size_t nesting_depth(const Value& v) {
  std::size_t d = 0;
  if (v.is_array()) {
    for (const auto& e : v.as_array()) d = std::max(d, nesting_depth(e));
    return d + 1;
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) d = std::max(d, nesting_depth(e));
    return d + 1;
  }
  return 0;
}

// Stops at the first branch that is too deep and recurses no further than limit allows, whereas
// nesting_depth walks the whole tree. [[1]] with limit 1 is true: the inner array arrives with
// limit 0.
bool nests_deeper_than(const Value& v, std::size_t limit) {
  if (!v.is_array() && !v.is_object()) return false;
  if (limit == 0) return true;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (nests_deeper_than(e, limit - 1)) return true;
  } else {
    for (const auto& [k, e] : v.as_object())
      if (nests_deeper_than(e, limit - 1)) return true;
  }
  return false;
}

}  // namespace zorva::json
