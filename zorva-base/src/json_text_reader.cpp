// The text reader consumes bytes in a fixed order for every construct, and that order is
// part of its contract: which byte is consumed before an error is raised decides the
// reported column (json_cases.tsv holds the positions).
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "zorva/base/hex.h"
#include "zorva/base/json/text_reader.h"
#include "zorva/base/utf8.h"

namespace zorva::json {

namespace {

constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// Tells whether significand * 10 + digit would pass 2^64 - 1 without computing it, since the
// product itself would wrap. The quotient is 1844674407370955161 and the remainder 5, so that
// prefix followed by 5 still fits and followed by 6 does not. digit must be 0 to 9.
bool overflows_u64(std::uint64_t significand, std::uint64_t digit) {
  return significand >= kU64Max / 10 && (significand > kU64Max / 10 || digit > kU64Max % 10);
}

// The same test for exponents, where computing first would be undefined signed overflow: 214748364
// followed by 7 fits, followed by 8 does not. Both arguments must be non-negative.
bool overflows_i32(std::int32_t exp, std::int32_t digit) {
  constexpr std::int32_t m = 2147483647;
  return exp >= m / 10 && (exp > m / 10 || digit > m % 10);
}

}  // namespace

// Recounts from the start of the input, so the cost grows with i. A newline sets the column back
// to 0: for "a\nbc" and i = 4 the column is 2. Columns count bytes, not characters, and i must not
// exceed the input size.
Position TextReader::position_of_index(std::size_t i) const {
  Position p;
  const char* s = in_.data();
  for (std::size_t k = 0; k < i; ++k) {
    if (s[k] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

namespace {

// A byte-order mark where no value may start is named for what it is.
ErrorCode named_at(std::string_view in, std::size_t pos, ErrorCode code) {
  // The code is compared first, so the input is sliced for ExpectedSomeValue alone and other codes
  // pass through unchanged. substr requires pos to be at most in.size().
  return code == ErrorCode::ExpectedSomeValue && in.substr(pos).starts_with("\xEF\xBB\xBF") ? ErrorCode::ByteOrderMark
                                                                                           : code;
}

}  // namespace

// Reports position(), where peek_error reports peek_position(); both look for the mark at pos_.
// They are not interchangeable: the choice goes with whether the offending byte has been consumed,
// and swapping them can move the reported column.
Error TextReader::error_here(ErrorCode code) const {
  Position p = position();
  return Error::syntax(named_at(in_, pos_, code), p.line, p.column);
}

Error TextReader::peek_error(ErrorCode code) const {
  Position p = peek_position();
  return Error::syntax(named_at(in_, pos_, code), p.line, p.column);
}

// The caller has eaten the first letter and passes the rest, such as "ull" for null. A mismatching
// byte is consumed before the error is raised. What follows the word is not examined, so in
// "nullx" the x is left for the next read or for end() to refuse.
bool TextReader::parse_ident(const char* rest) {
  for (const char* r = rest; *r; ++r) {
    int c = next_char();
    if (c < 0) return fail(error_here(ErrorCode::EofWhileParsingValue));
    if (c != static_cast<unsigned char>(*r)) return fail(error_here(ErrorCode::ExpectedSomeIdent));
  }
  return true;
}

// A byte other than the colon stays unconsumed, hence peek_error on both failures.
bool TextReader::parse_object_colon() {
  int c = parse_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  if (c >= 0) return fail(peek_error(ErrorCode::ExpectedColon));
  return fail(peek_error(ErrorCode::EofWhileParsingObject));
}

// ---- strings ---------------------------------------------------------------------------

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and pass for
// control characters.
inline bool is_escape_byte(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

}  // namespace

// Expects the opening quote to be eaten already. Without escapes the result is a view straight
// into the input; with escapes it is a view of scratch_, which the next parse_str call overwrites,
// so a caller that keeps the text must copy it first.
bool TextReader::parse_str(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  // Start of the plain run not yet copied to scratch_. It is flushed at each escape and at the
  // closing quote, so runs are appended whole instead of byte by byte.
  std::size_t start = pos_;
  const std::size_t n = in_.size();
  for (;;) {
    while (pos_ < n && !is_escape_byte(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    if (pos_ == n) return fail(error_here(ErrorCode::EofWhileParsingString));
    char c = in_[pos_];
    if (c == '"') {
      std::string_view result;
      if (!copied) {
        result = in_.substr(start, pos_ - start);
      } else {
        scratch_.append(in_.data() + start, pos_ - start);
        result = scratch_;
      }
      ++pos_;
      // Validated once, over the finished text and after the closing quote is consumed. A bad
      // escape or a missing quote is therefore reported ahead of invalid UTF-8 earlier in the same
      // string.
      if (!utf8::valid(result)) return fail(error_here(ErrorCode::InvalidUnicodeCodePoint));
      out = result;
      return true;
    }
    if (c == '\\') {
      copied = true;
      scratch_.append(in_.data() + start, pos_ - start);
      ++pos_;
      // parse_escape
      int e = next_char();
      if (e < 0) return fail(error_here(ErrorCode::EofWhileParsingString));
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          auto decode_hex = [&](std::uint32_t& v) {
            // With fewer than four bytes left the cursor jumps to the end, so the error is placed
            // there and not at the escape.
            if (pos_ + 4 > n) {
              pos_ = n;
              return fail(error_here(ErrorCode::EofWhileParsingString));
            }
            std::uint32_t r = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
              int h = hex::digit_value(in_[pos_ + k]);
              if (h < 0) ok = false;
              r = (r << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
            }
            pos_ += 4;
            if (!ok) return fail(error_here(ErrorCode::InvalidEscape));
            v = r;
            return true;
          };
          std::uint32_t n1;
          if (!decode_hex(n1)) return false;
          // A trailing surrogate with no leading one before it (a text cut inside a character).
          if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error_here(ErrorCode::LoneTrailingSurrogateInHexEscape));
          // Outside the surrogate range the four digits are the whole code point.
          if (n1 < 0xD800 || n1 > 0xDBFF) {
            utf8::append(scratch_, n1);
            break;
          }
          // A leading surrogate: a trailing one must follow as \uXXXX; anything else leaves
          // it alone (a text cut inside a character, as "\ud800x").
          if (pos_ >= n) return fail(error_here(ErrorCode::EofWhileParsingString));
          if (in_[pos_] != '\\') {
            // The byte that is not a backslash is consumed before the error, as is a byte other
            // than 'u' below. Both steps fix the reported column.
            ++pos_;
            return fail(error_here(ErrorCode::LoneLeadingSurrogateInHexEscape));
          }
          ++pos_;
          if (pos_ >= n) return fail(error_here(ErrorCode::EofWhileParsingString));
          if (in_[pos_] != 'u') {
            ++pos_;
            return fail(error_here(ErrorCode::LoneLeadingSurrogateInHexEscape));
          }
          ++pos_;
          std::uint32_t n2;
          if (!decode_hex(n2)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error_here(ErrorCode::LoneLeadingSurrogateInHexEscape));
          utf8::append(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
          break;
        }
        default:
          return fail(error_here(ErrorCode::InvalidEscape));
      }
      // The next plain run begins behind the escape; without this the raw escape text would be
      // copied as well.
      start = pos_;
      continue;
    }
    // A control character.
    ++pos_;
    return fail(error_here(ErrorCode::ControlCharacterWhileParsingString));
  }
}

bool TextReader::ignore_str() {
  const std::size_t n = in_.size();
  for (;;) {
    while (pos_ < n && !is_escape_byte(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    if (pos_ == n) return fail(error_here(ErrorCode::EofWhileParsingString));
    char c = in_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      int e = next_char();
      if (e < 0) return fail(error_here(ErrorCode::EofWhileParsingString));
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          if (pos_ + 4 > n) {
            pos_ = n;
            return fail(error_here(ErrorCode::EofWhileParsingString));
          }
          bool ok = true;
          for (int k = 0; k < 4; ++k) {
            if (!hex::is_digit(in_[pos_ + k])) ok = false;
          }
          pos_ += 4;
          if (!ok) return fail(error_here(ErrorCode::InvalidEscape));
          break;
        }
        default:
          return fail(error_here(ErrorCode::InvalidEscape));
      }
      continue;
    }
    return fail(error_here(ErrorCode::ControlCharacterWhileParsingString));
  }
}

// ---- numbers ---------------------------------------------------------------------------

bool TextReader::finish_float(std::size_t start, bool positive, bool nonzero, Number& out) {
  out.kind = Number::F64;
  // Zero is settled here, whatever its exponent: "0e999" gives 0.0, and the sign survives as -0.0.
  if (!nonzero) {
    out.f = positive ? 0.0 : -0.0;
    return true;
  }
  double v = 0;
  const char* first = in_.data() + start;
  const char* last = in_.data() + pos_;
  auto res = std::from_chars(first, last, v, std::chars_format::general);
  bool out_of_range = res.ec == std::errc::result_out_of_range || std::isinf(v);
  if (res.ec != std::errc() && res.ec != std::errc::result_out_of_range) {
    v = 0;  // cannot happen for a literal that passed the grammar
  }
  // from_chars uses one error for both too large and too small, and leaves v unset. The literal is
  // scanned again to tell them apart: too large is an error, too small becomes a signed zero.
  if (out_of_range) {
    // Overflow or underflow? Estimate the decimal exponent of the first non-zero digit.
    long mag = 0;
    bool seen_point = false, seen_nonzero = false;
    long exp = 0;
    const char* p = first;
    if (*p == '-') ++p;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_nonzero) {
        if (*p != '0') {
          seen_nonzero = true;
          if (!seen_point) mag = 1;
        } else if (seen_point) {
          --mag;
        }
      } else if (!seen_point) {
        ++mag;
      }
    }
    if (p < last) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
      }
      for (; p < last; ++p) {
        // Further digits are dropped once exp reaches 100000, which keeps it below 1000000 and far
        // from overflow.
        if (exp < 100000) exp = exp * 10 + (*p - '0');
      }
      if (neg) exp = -exp;
    }
    // 1e400 gives 1 + 400 > 0 and is refused; 1e-400 gives 1 - 400 and falls to zero.
    if (mag + exp > 0) return fail(error_here(ErrorCode::NumberOutOfRange));
    v = positive ? 0.0 : -0.0;
  }
  out.f = v;
  return true;
}

// Checks the grammar byte by byte while collecting the integer value. Integers that fit become U64
// or I64; anything with a point, an exponent or too many digits is handed to finish_float, which
// converts the text again from start. With positive false the caller must have eaten the '-',
// because start steps back one byte to include it.
bool TextReader::parse_number(bool positive, Number& out) {
  const std::size_t start = positive ? pos_ : pos_ - 1;
  int c = next_char();
  if (c < 0) return fail(error_here(ErrorCode::EofWhileParsingValue));
  std::uint64_t significand = 0;
  bool is_float = false;
  bool nonzero = false;
  if (c == '0') {
    int d = peek();
    // A leading zero must stand alone: "01" is refused with the 1 still unconsumed.
    if (d >= '0' && d <= '9') return fail(peek_error(ErrorCode::InvalidNumber));
  } else if (c >= '1' && c <= '9') {
    nonzero = true;
    significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int d = peek();
      if (d < '0' || d > '9') break;
      auto digit = static_cast<std::uint64_t>(d - '0');
      // From here significand is stale and no longer updated, but the remaining digits are still
      // eaten so that the cursor ends behind the literal. 18446744073709551616 takes this path at
      // its last digit.
      if (!is_float && overflows_u64(significand, digit)) is_float = true;
      eat();
      if (!is_float) significand = significand * 10 + digit;
    }
  } else {
    return fail(error_here(ErrorCode::InvalidNumber));
  }

  int d = peek();
  bool exponent = false;
  if (d == '.') {
    is_float = true;
    eat();
    bool any = false;
    for (;;) {
      int e = peek();
      if (e < '0' || e > '9') break;
      // Remembers whether any digit before the exponent is non-zero, which separates 0.000 from
      // 0.001 when range and sign of zero are decided.
      if (e != '0') nonzero = true;
      eat();
      any = true;
    }
    if (!any) {
      // "1.x" is an invalid number, whereas "1." at the end of input is reported as input that
      // stopped too early.
      if (peek() >= 0) return fail(peek_error(ErrorCode::InvalidNumber));
      return fail(peek_error(ErrorCode::EofWhileParsingValue));
    }
    int e = peek();
    exponent = e == 'e' || e == 'E';
  } else if (d == 'e' || d == 'E') {
    is_float = true;
    exponent = true;
  }
  if (exponent) {
    eat();
    bool positive_exp = true;
    int s = peek();
    if (s == '+') {
      eat();
    } else if (s == '-') {
      eat();
      positive_exp = false;
    }
    int e = next_char();
    if (e < 0) return fail(error_here(ErrorCode::EofWhileParsingValue));
    if (e < '0' || e > '9') return fail(error_here(ErrorCode::InvalidNumber));
    // exp serves the overflow test alone; finish_float reads the exponent from the text again.
    std::int32_t exp = e - '0';
    for (;;) {
      int f = peek();
      if (f < '0' || f > '9') break;
      eat();
      std::int32_t digit = f - '0';
      if (overflows_i32(exp, digit)) {
        // An exponent beyond 32 bits is out of range for a non-zero number, else zero.
        if (nonzero && positive_exp) return fail(error_here(ErrorCode::NumberOutOfRange));
        // The value is known to be zero, as for 0e99999999999 or 1e-99999999999, but the remaining
        // digits belong to the literal and must be consumed.
        for (;;) {
          int g = peek();
          if (g < '0' || g > '9') break;
          eat();
        }
        out.kind = Number::F64;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
  }
  if (is_float) return finish_float(start, positive, nonzero, out);
  if (positive) {
    out.kind = Number::U64;
    out.u = significand;
    return true;
  }
  // Negative: -0 and magnitudes beyond the signed range become floats.
  auto neg = static_cast<std::int64_t>(~significand + 1);
  // Negation wraps in unsigned arithmetic. A magnitude of 2^63 gives the smallest int64 and stays
  // I64; 2^63 + 1 wraps to 2^63 - 1, which is not negative, and becomes F64. Zero stays zero and
  // yields -0.0.
  if (neg >= 0) {
    out.kind = Number::F64;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::I64;
    out.i = neg;
  }
  return true;
}

// ---- skipping --------------------------------------------------------------------------

bool TextReader::ignore_value() {
  // Iterative: a stack of open brackets, so skipped values have no nesting limit.
  std::string stack;
  // The innermost open bracket while a value inside it is being read, 0 at top level; stack holds
  // the brackets around it. In [1,{"a":2}] reading 2 has enclosing '{' and '[' on the stack.
  char enclosing = 0;
  for (;;) {
    int peek_c = parse_whitespace();
    if (peek_c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
    char frame = 0;
    switch (peek_c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        // The number checks below repeat the grammar of parse_number but compute nothing, so 1e999
        // is skipped without a range error.
        if (peek_c == '-') eat();
        // ignore_integer: no range checks, an end of input after '-' is "invalid number".
        int c = next_char();
        if (c == '0') {
          int d = peek();
          if (d >= '0' && d <= '9') return fail(peek_error(ErrorCode::InvalidNumber));
        } else if (c >= '1' && c <= '9') {
          for (int d = peek(); d >= '0' && d <= '9'; d = peek()) eat();
        } else {
          return fail(error_here(ErrorCode::InvalidNumber));
        }
        int d = peek();
        bool exponent = false;
        if (d == '.') {
          eat();
          bool any = false;
          for (int e = peek(); e >= '0' && e <= '9'; e = peek()) {
            eat();
            any = true;
          }
          if (!any) return fail(peek_error(ErrorCode::InvalidNumber));
          int e = peek();
          exponent = e == 'e' || e == 'E';
        } else if (d == 'e' || d == 'E') {
          exponent = true;
        }
        if (exponent) {
          eat();
          int s = peek();
          if (s == '+' || s == '-') eat();
          int e = next_char();
          if (e < '0' || e > '9') return fail(error_here(ErrorCode::InvalidNumber));
          for (int f = peek(); f >= '0' && f <= '9'; f = peek()) eat();
        }
        break;
      }
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        // The outer bracket is saved before the new one takes its place as frame.
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(peek_c);
        break;
      default:
        return fail(peek_error(ErrorCode::ExpectedSomeValue));
    }

    bool accept_comma;
    if (frame) {
      // Right after an opening bracket a comma is not allowed but a close is, which admits [] and
      // {}. After a finished value it is the other way round for a new element: a comma must come
      // first.
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return true;
    }

    // Closes as many brackets as the text does in a row, popping one outer bracket per close. It
    // leaves through a break when another element is due, or returns once the outermost bracket is
    // closed.
    for (;;) {
      int c = parse_whitespace();
      bool close = false;
      if (c == ',' && accept_comma) {
        // After a comma the close is no longer tested, so "[1,]" fails above with
        // ExpectedSomeValue and {"a":1,} fails below with KeyMustBeAString.
        eat();
        break;
      } else if (c == ']' && frame == '[') {
        close = true;
      } else if (c == '}' && frame == '{') {
        close = true;
      } else if (c >= 0) {
        if (accept_comma) {
          return fail(peek_error(frame == '[' ? ErrorCode::ExpectedListCommaOrEnd
                                              : ErrorCode::ExpectedObjectCommaOrEnd));
        }
        // The first element of a fresh container: its byte stays unconsumed for the key or value
        // read that follows.
        break;
      } else {
        return fail(peek_error(frame == '[' ? ErrorCode::EofWhileParsingList : ErrorCode::EofWhileParsingObject));
      }
      (void)close;
      eat();
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    // Each object member needs its key and colon passed before the outer loop can skip the value.
    if (frame == '{') {
      int c = parse_whitespace();
      if (c == '"') {
        eat();
      } else if (c >= 0) {
        return fail(peek_error(ErrorCode::KeyMustBeAString));
      } else {
        return fail(peek_error(ErrorCode::EofWhileParsingObject));
      }
      if (!ignore_str()) return false;
      c = parse_whitespace();
      if (c == ':') {
        eat();
      } else if (c >= 0) {
        return fail(peek_error(ErrorCode::ExpectedColon));
      } else {
        return fail(peek_error(ErrorCode::EofWhileParsingObject));
      }
    }
    // Restored for the value read next, whose end will look here for its container.
    enclosing = frame;
  }
}

// Called after the top-level value; anything but whitespace is an error.
bool TextReader::end() {
  if (parse_whitespace() >= 0) return fail(peek_error(ErrorCode::TrailingCharacters));
  return true;
}

// Stores into the caller's slot when one is given, else into the reader's own err_. The constant
// false lets callers store and return in one statement.
bool TextReader::keep_error(Error* err, Error e) {
  (err ? *err : err_) = std::move(e);
  return false;
}

// Closes an array after its elements were read. The comma is eaten to look behind it: "]" next
// means a trailing comma, anything else means elements were left unread, so stopping after the 1
// of [1,2] gives TrailingCharacters.
bool TextReader::end_seq(Error* err) {
  auto put = [&](Error e) { return keep_error(err, std::move(e)); };
  int c = parse_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (parse_whitespace() == ']') return put(peek_error(ErrorCode::TrailingComma));
    return put(peek_error(ErrorCode::TrailingCharacters));
  }
  if (c >= 0) return put(peek_error(ErrorCode::TrailingCharacters));
  return put(peek_error(ErrorCode::EofWhileParsingList));
}

bool TextReader::end_map(Error* err) {
  auto put = [&](Error e) { return keep_error(err, std::move(e)); };
  int c = parse_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike end_seq, the comma is neither eaten nor looked behind.
  if (c == ',') return put(peek_error(ErrorCode::TrailingComma));
  if (c >= 0) return put(peek_error(ErrorCode::TrailingCharacters));
  return put(peek_error(ErrorCode::EofWhileParsingObject));
}

// Builds the error for a value of the wrong type. Scalars are parsed in full first, so a malformed
// one reports its own syntax error instead: asking for a bool at "nul" gives the end-of-input
// error. Arrays and objects are judged by their bracket, which stays unconsumed.
bool TextReader::peek_invalid_type(const Expected& exp) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  Error e;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      e = Error::invalid_type(Unexpected::null(), exp);
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      e = Error::invalid_type(Unexpected::boolean(true), exp);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      e = Error::invalid_type(Unexpected::boolean(false), exp);
      break;
    case '-': {
      eat();
      Number n;
      if (!parse_number(false, n)) return false;
      e = Error::invalid_type(n.unexpected(), exp);
      break;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      e = Error::invalid_type(Unexpected::str(s), exp);
      break;
    }
    case '[':
      e = Error::invalid_type(Unexpected::seq(), exp);
      break;
    case '{':
      e = Error::invalid_type(Unexpected::map(), exp);
      break;
    default:
      if (c >= '0' && c <= '9') {
        Number n;
        if (!parse_number(true, n)) return false;
        e = Error::invalid_type(n.unexpected(), exp);
        break;
      }
      return fail(peek_error(ErrorCode::ExpectedSomeValue));
  }
  return fail_here(std::move(e));
}

// ---- typed reads -----------------------------------------------------------------------

bool TextReader::read_bool(bool& out, const Expected& exp) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c == 't') {
    eat();
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    eat();
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return peek_invalid_type(exp);
}

bool TextReader::read_number(Number& out, const Expected& exp) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c == '-') {
    eat();
    return parse_number(false, out);
  }
  if (c >= '0' && c <= '9') return parse_number(true, out);
  return peek_invalid_type(exp);
}

// Integers above max are invalid values, while fractions are an invalid type: with max 255, 256
// gives the former and 1.0 the latter. parse_number yields I64 for negative numbers alone, so that
// case needs no range test.
bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  switch (n.kind) {
    case Number::U64:
      if (n.u > max) return fail_here(Error::invalid_value(Unexpected::unsigned_int(n.u), exp));
      out = n.u;
      return true;
    case Number::I64:
      return fail_here(Error::invalid_value(Unexpected::signed_int(n.i), exp));
    default:
      return fail_here(Error::invalid_type(Unexpected::floating(n.f), exp));
  }
}

bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  if (auto e = n.to_signed(out, min, max, exp)) return fail_here(std::move(*e));
  return true;
}

bool TextReader::read_f64(double& out, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  out = n.as_f64();
  return true;
}

bool TextReader::read_f32(float& out, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  out = n.as_f32();
  return true;
}

// The view follows the lifetime rule of parse_str and may be overwritten by the next string read.
bool TextReader::read_str(std::string_view& out, const Expected& exp) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c == '"') {
    eat();
    return parse_str(out);
  }
  return peek_invalid_type(exp);
}

bool TextReader::read_identifier(Ident& out, const Expected& exp) {
  out = Ident{};
  return read_str(out.name, exp);
}

// Consumes null and nothing else. When present is true the value is still waiting, and at the end
// of input present is also true, leaving the error to the read that follows.
bool TextReader::read_option(bool& present) {
  if (parse_whitespace() == 'n') {
    eat();
    if (!parse_ident("ull")) return false;
    present = false;
    return true;
  }
  present = true;
  return true;
}

bool TextReader::read_unit(const Expected& exp) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return peek_invalid_type(exp);
}

// Builds a whole value tree, recursing through the element and member callbacks. raw selects how
// objects are stored: Value::object sorts keys and drops duplicates, while raw_object is used for
// the other form, and the flag is passed on to every nested value.
bool TextReader::read_any(Value& out, bool raw) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (!enter_container()) return false;
      Value::Array items;
      const bool ok = visit_open<Seq>(
          [&](Seq& seq) {
            for (;;) {
              Value item;
              Next n = seq.next([&](TextReader& d) { return d.read_any(item, raw); });
              if (n == Next::End) return true;
              if (n == Next::Fail) return false;
              items.push_back(std::move(item));
            }
          },
          &TextReader::end_seq);
      if (!ok) {
        fix_position();
        return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!enter_container()) return false;
      Value::Object members;
      const bool ok = visit_open<Map>(
          [&](Map& map) {
            for (;;) {
              std::string_view key;
              Next n = map.next_key(key);
              if (n == Next::End) return true;
              if (n == Next::Fail) return false;
              // The key is copied before the value is read, since a string inside the value may
              // overwrite scratch_. The value is then parsed into its slot; nested objects fill
              // their own vectors, so members.back() stays put.
              members.emplace_back(std::string(key), Value());
              if (!map.next_value([&](TextReader& d) { return d.read_any(members.back().second, raw); })) return false;
            }
          },
          &TextReader::end_map);
      if (!ok) {
        fix_position();
        return false;
      }
      out = raw ? Value::raw_object(std::move(members)) : Value::object(std::move(members));
      return true;
    }
    default:
      if (opts_.non_finite_tokens && (c == 'N' || c == 'I' || (c == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] == 'I'))) {
        const bool negative = c == '-';
        if (negative) eat();
        eat();
        if (!parse_ident(c == 'N' ? "aN" : "nfinity")) return false;
        out = Value(c == 'N' ? std::numeric_limits<double>::quiet_NaN()
                             : negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        return true;
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        // Taken before the sign is eaten so that the literal cut out below keeps its '-'.
        const std::size_t start = pos_;
        bool positive = c != '-';
        if (!positive) eat();
        Number n;
        if (!parse_number(positive, n)) return false;
        switch (n.kind) {
          case Number::U64: out = Value(n.u); break;
          case Number::I64: out = Value(n.i); break;
          default: {
            const std::string_view literal = in_.substr(start, pos_ - start);
            // An F64 without point or exponent came from an integer literal. With the option set
            // its digits are kept exactly: 18446744073709551616 becomes that text instead of a
            // rounded double.
            if (opts_.big_integers_as_text && literal.find_first_of(".eE") == std::string_view::npos) {
              out = Value(std::string(literal));
            } else {
              out = Value(n.f);
            }
            break;
          }
        }
        return true;
      }
      return fail(peek_error(ErrorCode::ExpectedSomeValue));
  }
}

}  // namespace zorva::json
