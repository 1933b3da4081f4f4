#include "query/labels.h"

namespace zorva::control::query {

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool label_equals_ignore_case(const agent::Cell& label, std::string_view needle) {
  const auto* text = std::get_if<std::string>(&label);
  return text != nullptr && equals_ignore_ascii_case(*text, needle);
}

DatasetResult<std::vector<std::uint64_t>> label_contains(const store::props::PropTable& table, std::size_t field,
                                                         std::string_view needle, std::size_t limit) {
  return store::props::search_values(table, field, needle, limit);
}

DatasetResult<std::vector<std::uint64_t>> label_exact(const store::props::PropTable& table, std::size_t field,
                                                      std::string_view needle, std::size_t limit) {
  return store::props::find_values(
      table, field, [needle](std::string_view text) { return equals_ignore_ascii_case(text, needle); }, limit);
}

}  // namespace zorva::control::query
