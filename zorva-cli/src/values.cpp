/*
 * Checks the form of an option's text before converting it, so that a refusal carries a fixed
 * reason and trailing characters are never silently dropped. Integers go through a digit check and
 * then from_chars; floats go through a literal check and then the C library, and the center reader
 * splits its text and uses the double reader for both halves. The similarity measure is separate:
 * it decodes both texts to code points, pairs equal ones that lie near each other, and scores the
 * pairs.
 */
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "zorva/base/number.h"
#include "zorva/base/utf8.h"

namespace zorva::cli {

namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kEmptyInt = "cannot parse integer from empty string";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";

bool all_digits(std::string_view s) {
  // Makes a lone sign an invalid digit, since nothing is left once the sign is removed.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal literal or a non-finite word; nothing else, no blanks.
bool is_float_text(std::string_view s) { return number::is_literal(s) || number::parse_word(s); }

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // A byte that starts no well-formed sequence counts as one character of its own.
    const auto [cp, len] = utf8::decode_at(s, i);
    out.push_back(len != 0 ? cp : static_cast<unsigned char>(s[i]));
    // Advances by at least one byte, so malformed input cannot stall the loop.
    i += len != 0 ? len : 1;
  }
  return out;
}

}  // namespace

Result<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInt));
  std::string_view digits = text;
  // from_chars takes no leading plus. A minus stays and fails the digit check, so "-5" is an
  // invalid digit here.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return fail(std::string(kInvalidDigit));
  std::uint64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec == std::errc::result_out_of_range) return fail(std::string(kTooLarge));
  return v;
}

Result<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInt));
  std::string_view digits = text;
  const bool negative = digits[0] == '-';
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (!all_digits(digits)) return fail(std::string(kInvalidDigit));
  // Read as a signed 64-bit integer first, as the range check expects.
  std::string signed_text;
  // The minus is put back for from_chars, so "-5" is reported as -5 outside the range and "-0" is
  // accepted as 0. Only a value beyond 64 bits gets the too large or too small reason.
  if (negative) signed_text.push_back('-');
  signed_text.append(digits);
  std::int64_t v = 0;
  const auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    return fail(std::string(negative ? kTooSmall : kTooLarge));
  if (v < 0 || v > 4294967295LL) return fail(std::to_string(v) + " is not in 0..=4294967295");
  return static_cast<std::uint32_t>(v);
}

Result<double, std::string> parse_f64(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyFloat));
  if (!is_float_text(text)) return fail(std::string(kInvalidFloat));
  // strtod needs a terminating null, which a string_view does not promise. A literal beyond the
  // range of double comes back as infinity, not as a refusal.
  const std::string s(text);
  return std::strtod(s.c_str(), nullptr);
}

Result<float, std::string> parse_f32(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyFloat));
  if (!is_float_text(text)) return fail(std::string(kInvalidFloat));
  const std::string s(text);
  // Converted straight to float, so the text is rounded once and not first to double.
  return std::strtof(s.c_str(), nullptr);
}

Result<Center, std::string> parse_center(std::string_view text) {
  // Splits at the first comma: "1,2,3" leaves "2,3" for y, which is no float literal. When both
  // halves are bad, the reason for x is returned.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return fail(std::string("expected `x,y`"));
  auto trim = [](std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string_view{};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  };
  auto x = parse_f64(trim(text.substr(0, comma)));
  if (!x) return fail(x.error());
  auto y = parse_f64(trim(text.substr(comma + 1)));
  if (!y) return fail(y.error());
  return Center{*x, *y};
}

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const auto a = code_points(a_text);
  const auto b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  // Six characters give a window of 2. The guard keeps lengths below 2 from wrapping the unsigned
  // subtraction.
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_match(a.size()), b_match(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of b is paired at most once, with the first free equal one taken.
      if (b_match[j] || a[i] != b[j]) continue;
      a_match[i] = b_match[j] = true;
      ++matches;
      break;
    }
  }
  // Also keeps the final formula from dividing by zero.
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  // Walks the paired characters of both texts in order. Both sides have equally many, so j finds a
  // partner before b ends. MARTHA and MARHTA pair all 6 with 2 out of place, so t is 1 and the
  // score (1 + 1 + 5/6) / 3, about 0.944.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_match[i]) continue;
    while (!b_match[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(transpositions) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

std::string shortest(double value) {
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace zorva::cli
