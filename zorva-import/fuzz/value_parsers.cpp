// The value parsers and type inference over arbitrary text, with the invariants they
// promise: canonical integers print back to their own text, numbers need a digit or a
// special word, and conversions never fail other than with a message.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/convert.h"
#include "values/value_rules.h"
#include "zorva/import/dialect.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view borrows the input bytes, as do the cells cut from it below; its length comes from
  // size, so a zero byte does not end the text.
  std::string_view t(reinterpret_cast<const char*>(data), size);

  // If "007" were accepted it would print back as "7" and trap.
  if (auto v = dialect::parse_canonical_int(t))
    if (std::to_string(*v) != t) __builtin_trap();
  if (auto v = convert::parse_signed_int(t)) {
    auto u = convert::parse_unsigned_int(t);
    // A minus is looked for in the text too, since "-0" has a value that passes the >= 0 test.
    if (*v >= 0 && t.find('-') == std::string_view::npos && (!u || *u != static_cast<std::uint64_t>(*v)))
      __builtin_trap();
  }
  // Checked one way only: the float parser may take texts that is_number_text refuses.
  if (dialect::is_number_text(t) && !convert::parse_float_text(t)) __builtin_trap();
  (void)convert::parse_bool(t);
  (void)convert::parse_f64(t);
  for (auto unit : {"s", "ms", "us", "ns", "h"}) (void)convert::parse_timestamp(t, unit);
  using K = PropType::Kind;
  for (K k : {K::Bool, K::I64, K::U64, K::F32, K::F64, K::Utf8, K::Categorical}) {
    (void)convert::to_declared(t, PropType::of(k));
    (void)convert::value_to_declared(convert::FieldValue::of_text(t), PropType::of(k), true, {});
  }
  (void)convert::value_to_declared(convert::FieldValue::of_text(t), PropType::timestamp("ms"), false, {});

  // Lines as cells of one column.
  std::vector<std::string_view> cells;
  std::vector<std::optional<std::string_view>> opt;
  convert::TypeTally tally;
  std::size_t pos = 0;
  // With <=, empty input still gives one empty cell, and "a\n" gives "a" and then "".
  while (pos <= t.size()) {
    std::size_t nl = t.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? t.size() : nl;
    std::string_view cell = t.substr(pos, end - pos);
    cells.push_back(cell);
    // A line of just the byte 0x01 becomes a null here, but stays one-byte text in cells and the
    // tally.
    opt.push_back(cell == "\x01" ? std::nullopt : std::optional(cell));
    // The length picks the kind, whatever the cell holds: 7 bytes give 7 % 5 = 2.
    convert::convert_cell(tally, static_cast<convert::ValueKind>(cell.size() % 5), cell);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  (void)convert::infer_sample_type(cells);
  (void)convert::looks_like_epoch_seconds(cells);
  (void)convert::decide_type(tally, std::nullopt);
  (void)convert::decide_type(tally, PropType::of(K::U64));
  auto p = dialect::infer_column_type("c", opt);
  // Both vectors grow together, so cells.size() also bounds the distinct count of opt.
  if (p.samples.size() > 5 || p.distinct > cells.size()) __builtin_trap();
  (void)convert::guess_delimiter(t);
  std::string key;
  (void)convert::id_key(convert::FieldValue::of_text(t), decl::IdType::I64, key);
  (void)convert::render_id_key(t, decl::IdType::I64);
  return 0;
}
