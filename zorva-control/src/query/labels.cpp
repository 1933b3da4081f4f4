/*
 * Thin adapters from label searches to scans of one property column: substring matching is left to
 * the property store, and equality is a predicate handed to it.
 */
#include "query/labels.h"

#include "zorva/base/utf8.h"

namespace zorva::control::query {

// A null or numeric cell equals no needle, not even an empty one.
bool label_equals_ignore_case(const agent::Cell& label, std::string_view needle) {
  const auto* text = std::get_if<std::string>(&label);
  return text != nullptr && utf8::ascii_equal_folded(*text, needle);
}

DatasetResult<std::vector<std::uint64_t>> label_contains(const store::props::PropTable& table, std::size_t field,
                                                         std::string_view needle, std::size_t limit,
                                                         const store::arrow::ipc::CopyBudget& memory) {
  return store::props::search_values(table, field, needle, limit, nullptr, memory);
}

DatasetResult<std::vector<std::uint64_t>> label_exact(const store::props::PropTable& table, std::size_t field,
                                                      std::string_view needle, std::size_t limit,
                                                      const store::arrow::ipc::CopyBudget& memory) {
  // The predicate keeps the needle as a view, so the caller's text must stay alive until the scan
  // returns.
  return store::props::find_values(
      table, field, [needle](std::string_view text) { return utf8::ascii_equal_folded(text, needle); }, limit,
      nullptr, memory);
}

}  // namespace zorva::control::query
