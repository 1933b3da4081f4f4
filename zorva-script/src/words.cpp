/*
 * Splits script text into words grouped by statement, and converts between words and typed values
 * in both directions. StatementReader keeps its place in the text and yields one statement per
 * call; split_words collects them all. The read functions turn one argument into a value and put
 * that word's byte offset into any error. They do not check the index they are given, so the
 * argument count has to be settled first, as check_arity does. In the other direction, quote_word
 * writes text so that the reader gets the same word back.
 */
#include "zorva/script/words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zorva/base/format.h"
#include "zorva/base/number.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/render/style/color.h"

namespace zorva::script {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte length of the white space character at `i`, or 0 when there is none, so callers can
// step over it whole.
std::size_t ws(std::string_view s, std::size_t i) { return utf8::white_space_at(s, i); }

// Whether the '#' at s[i] begins a colour word: the run after it, up to white space, a
// quote, '#', ';' or the end, makes a colour with it.
bool hash_begins_color(std::string_view s, std::size_t i) {
  // Starts after the '#', so that character does not end its own run: in `#e8553f;` the text tried
  // is `#e8553f`, and in `# note` it is `#` alone.
  std::size_t j = i + 1;
  while (j < s.size() && ws(s, j) == 0 && s[j] != '"' && s[j] != '#' && s[j] != ';') ++j;
  return render::style::parse_color_bytes(s.substr(i, j - i), render::style::ColorForm::hash_word()).has_value();
}

ScriptError error_at(const ScriptWord& w, std::string message) {
  return ScriptError{std::move(message), w.at};
}

}  // namespace

std::string ScriptError::text() const { return fmt::format("at {}: {}", at, message); }

std::uint64_t line_of(std::string_view s, std::uint64_t at) {
  const auto end = s.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at, s.size()));
  return 1 + static_cast<std::uint64_t>(std::count(s.begin(), end, '\n'));
}

static ScriptError long_word(std::string_view s, std::size_t at) {
  return ScriptError{fmt::format("line {}: a word longer than {} bytes; names, values and paths hold at most that",
                                 line_of(s, at), max_word_bytes),
                     at};
}

// The first line longer than max_line_bytes, refused before any word is copied.
static ScriptResult<void> check_lines(std::string_view s) {
  std::size_t start = 0;
  // `<=` lets the loop look at the empty line after a final line feed. It then ends, because
  // `start` becomes one more than the size.
  for (std::uint64_t line = 1; start <= s.size(); ++line) {
    const std::size_t end = std::min(s.find('\n', start), s.size());
    // The line feed is not counted, but a carriage return before it is.
    if (end - start > max_line_bytes)
      return fail(ScriptError{fmt::format("line {} is {} bytes long; a script line holds at most {} bytes", line,
                                          end - start, max_line_bytes),
                              start});
    start = end + 1;
  }
  return {};
}

// Gives true with a statement in `cur`, and false with `cur` empty once the text is used up. `cur`
// is cleared on entry, so a caller must take the words before the next call.
ScriptResult<bool> StatementReader::next(Statement& cur) {
  const std::string_view s = text_;
  cur.clear();
  // The whole text is checked once, on the first call. A failure leaves `checked_` false, so a
  // repeated call fails the same way.
  if (!checked_) {
    if (auto ok = check_lines(s); !ok) return fail(std::move(ok.error()));
    checked_ = true;
  }
  // A reference to the member, so the place reached is kept for the next call.
  std::size_t& i = at_;
  while (i < s.size()) {
    const char c = s[i];
    // Has to come before the white space test, which would skip a line feed without ending the
    // statement. Blank lines and `;;` add no words and so give no empty statements.
    if (c == '\n' || c == ';') {
      ++i;
      if (!cur.empty()) return true;
    } else if (std::size_t w = ws(s, i); w != 0) {
      i += w;
    } else if (c == '#' && !hash_begins_color(s, i)) {
      while (i < s.size() && s[i] != '\n') ++i;  // the line feed still ends the statement
    } else if (c == '"') {
      ScriptWord word{i, {}};
      std::size_t j = i + 1;
      bool closed = false;
      // Works on `j` and moves `i` only once the quote is closed. Line feeds, ';' and '#' in here
      // are part of the word.
      while (j < s.size()) {
        const char d = s[j];
        if (d == '"') {
          closed = true;
          ++j;
          break;
        }
        // Only `\"` and `\\` are escapes. Another backslash is kept as written, so `"C:\old"`
        // gives `C:\old`.
        if (d == '\\' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\\')) {
          word.text.push_back(s[j + 1]);
          j += 2;
          continue;
        }
        word.text.push_back(d);
        ++j;
        if (word.text.size() > max_word_bytes) return fail(long_word(s, word.at));
      }
      if (!closed) return fail(ScriptError{"unterminated quote", i});
      // `""` adds a word with empty text; a bare word has at least one character.
      cur.push_back(std::move(word));
      i = j;
    } else {
      const std::size_t start = i;
      // Taken without a test, so every bare word moves the reader forward and a colour keeps its
      // '#'.
      ++i;  // the first character, '#' included
      while (i < s.size()) {
        const char d = s[i];
        if (d == ';' || d == '"' || ws(s, i) != 0) break;
        // A '#' ends the word unless it follows '=': `fill=#e8553f` is one word, while in `a#b`
        // the main loop decides whether `#b` is a colour or a comment.
        if (d == '#' && s[i - 1] != '=') break;
        ++i;
      }
      if (i - start > max_word_bytes) return fail(long_word(s, start));
      cur.push_back(ScriptWord{start, std::string(s.substr(start, i - start))});
    }
  }
  // The end of the text also ends a statement, so the last one needs no line feed or ';'.
  return !cur.empty();
}

ScriptResult<std::vector<Statement>> split_words(std::string_view s) {
  StatementReader reader(s);
  std::vector<Statement> out;
  for (Statement cur;;) {
    auto more = reader.next(cur);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    // `cur` is left moved-from, which is fine because next clears it before use.
    out.push_back(std::move(cur));
  }
}

ScriptResult<void> check_arity(const ScriptWord& keyword, std::span<const ScriptWord> args,
                               std::size_t expected) {
  if (args.size() == expected) return {};
  return fail(error_at(keyword, fmt::format("`{}` takes {} argument{}, got {}", keyword.text,
                                            expected, expected == 1 ? "" : "s", args.size())));
}

ScriptResult<std::uint64_t> read_uint(std::span<const ScriptWord> args, std::size_t i) {
  const ScriptWord& w = args[i];
  std::string_view t = w.text;
  // std::from_chars accepts no leading '+', so it is taken off first. A '-' stays and fails the
  // digit test.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::uint64_t v = 0;
  bool ok = !t.empty();
  for (char c : t) {
    if (!is_digit(c)) ok = false;
  }
  if (ok) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Catches overflow: 18446744073709551616 is all digits but one too large, and gets the same
    // error as a word that is no number.
    ok = ec == std::errc() && p == t.data() + t.size();
  }
  if (!ok) return fail(error_at(w, fmt::format("`{}` is not a non-negative integer", w.text)));
  return v;
}

ScriptResult<std::uint32_t> read_u32(std::span<const ScriptWord> args, std::size_t i) {
  auto v = read_uint(args, i);
  if (!v) return fail(v.error());
  if (*v > std::numeric_limits<std::uint32_t>::max()) {
    return fail(error_at(args[i], fmt::format("`{}` is too large (at most 4294967295)", args[i].text)));
  }
  return static_cast<std::uint32_t>(*v);
}

ScriptResult<double> read_number(std::span<const ScriptWord> args, std::size_t i) {
  const ScriptWord& w = args[i];
  auto v = number::parse_literal(w.text);
  // Infinity and NaN are refused too, so callers get a finite value.
  if (!v || !std::isfinite(*v)) return fail(error_at(w, fmt::format("`{}` is not a number", w.text)));
  return *v;
}

ScriptResult<float> read_f32(std::span<const ScriptWord> args, std::size_t i) {
  auto v = read_number(args, i);
  if (!v) return fail(v.error());
  // Narrowing can overflow or underflow: 1e39 becomes infinite and is refused below, while 1e-60
  // becomes 0 and passes.
  const float f = static_cast<float>(*v);
  // A value beyond single precision would print as a word no reader accepts.
  if (!std::isfinite(f)) return fail(error_at(args[i], fmt::format("`{}` is out of range", args[i].text)));
  return f;
}

ScriptResult<std::string> read_colour(std::span<const ScriptWord> args, std::size_t i) {
  auto c = parse_colour(args[i].text);
  if (!c) return fail(error_at(args[i], fmt::format("`{}` is not a colour like #e8553f", args[i].text)));
  return std::move(*c);
}

ScriptResult<std::string> read_choice(std::span<const ScriptWord> args, std::size_t i,
                                      std::span<const std::string_view> choices) {
  for (std::string_view c : choices) {
    if (c == args[i].text) return std::string(c);
  }
  return fail(error_at(args[i], fmt::format("`{}` is not one of {}", args[i].text,
                                            fmt::join(choices, ", "))));
}

ScriptResult<std::int64_t> read_time(std::span<const ScriptWord> args, std::size_t i) {
  auto t = parse_time(args[i].text);
  if (!t) {
    return fail(error_at(args[i], fmt::format("`{}` is not a time (ISO 8601 date or µs integer)",
                                              args[i].text)));
  }
  return *t;
}

std::optional<std::string> parse_colour(std::string_view t) {
  namespace rs = render::style;
  const auto b = rs::parse_color_bytes(t, rs::ColorForm::word());
  if (!b) return std::nullopt;
  // Only three channels are used and the alpha is fixed at 255, so the stored text is opaque and
  // the same for every spelling of a colour.
  return rs::packed_hex(rs::pack_bytes((*b)[0], (*b)[1], (*b)[2], 255));
}

namespace {

// A small cursor over a date text.
struct Cursor {
  // eat and digits move `i` only when they succeed, so after a failed try another can start at the
  // same place.
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i == s.size(); }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Between min and max digits.
  std::optional<unsigned> digits(std::size_t min, std::size_t max) {
    // Stops at `max` even when more digits follow: with `max` 4, `20245` gives 2024 and leaves the
    // `5` for the caller's next test to reject.
    std::size_t j = i;
    unsigned v = 0;
    while (j < s.size() && j - i < max && is_digit(s[j])) v = v * 10 + unsigned(s[j++] - '0');
    if (j - i < min) return std::nullopt;
    i = j;
    return v;
  }
  // "." and one or more digits: nanoseconds, later digits truncated; absent gives 0.
  std::optional<std::int64_t> fraction() {
    if (!eat('.')) return 0;
    std::size_t j = i;
    std::int64_t ns = 0;
    std::size_t n = 0;
    while (j < s.size() && is_digit(s[j])) {
      // Digits after the ninth are passed over but not added, which keeps `ns` below 1000000000
      // however long the fraction is.
      if (n < 9) ns = ns * 10 + (s[j] - '0');
      ++n;
      ++j;
    }
    if (n == 0) return std::nullopt;
    // Pads to nine digits: `.5` has `ns` 5 and `n` 1, and eight steps make it 500000000.
    for (; n < 9; ++n) ns *= 10;
    i = j;
    return ns;
  }
};

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  std::int64_t offset_seconds = 0;
};

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not. `m` must be 1..12, or the table is read outside its
  // bounds.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool read_date(Cursor& c, Fields& f, bool two_digit_fields) {
  const std::size_t lo = two_digit_fields ? 2 : 1;
  auto y = c.digits(4, 4);
  if (!y || !c.eat('-')) return false;
  auto m = c.digits(lo, 2);
  if (!m || !c.eat('-')) return false;
  auto d = c.digits(lo, 2);
  if (!d) return false;
  f.year = *y;
  f.month = *m;
  f.day = *d;
  // The month is tested before days_in_month is called, which relies on it.
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month);
}

bool read_clock(Cursor& c, Fields& f, bool two_digit_fields, bool with_seconds) {
  const std::size_t lo = two_digit_fields ? 2 : 1;
  auto h = c.digits(lo, 2);
  if (!h || !c.eat(':')) return false;
  auto mi = c.digits(lo, 2);
  if (!mi) return false;
  f.hour = *h;
  f.minute = *mi;
  if (with_seconds) {
    if (!c.eat(':')) return false;
    auto se = c.digits(lo, 2);
    if (!se) return false;
    f.second = *se;
    auto ns = c.fraction();
    if (!ns) return false;
    f.nanos = *ns;
  }
  return f.hour < 24 && f.minute < 60 && f.second <= 60;  // 60: a leap second
}

std::int64_t micros_of(const Fields& f) {
  const std::int64_t days = time::days_from_civil({f.year, f.month, f.day});
  // The offset is taken away to reach UTC: 12:00 at +02:00 is 43200 - 7200 = 36000 seconds, or
  // 10:00. A second of 60 runs into the next minute.
  const std::int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offset_seconds;
  // `nanos` is never negative, so cutting it to microseconds rounds towards the earlier time, also
  // when `secs` is negative.
  return secs * 1000000 + f.nanos / 1000;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  Cursor c{s};
  Fields f;
  if (!read_date(c, f, true)) return std::nullopt;
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  if (!read_clock(c, f, true, true)) return std::nullopt;
  if (c.eat('Z') || c.eat('z')) return c.done() ? std::optional(micros_of(f)) : std::nullopt;
  int sign = 0;
  if (c.eat('+')) {
    sign = 1;
  } else if (c.eat('-')) {
    sign = -1;
  } else if (c.s.substr(c.i).starts_with("\u2212")) {
    // The minus sign U+2212 takes three bytes in UTF-8.
    c.i += 3;
    sign = -1;
  } else {
    return std::nullopt;
  }
  auto oh = c.digits(2, 2);
  if (!oh || !c.eat(':')) return std::nullopt;
  auto om = c.digits(2, 2);
  if (!om || !c.done() || *oh >= 24 || *om >= 60) return std::nullopt;
  // The cast comes before the sign, since -1 times an unsigned value would wrap. `-05:30` gives
  // -(18000 + 1800) = -19800.
  f.offset_seconds = sign * std::int64_t(*oh * 3600 + *om * 60);
  return micros_of(f);
}

// The four offset-less forms; the date and time are UTC.
std::optional<std::int64_t> parse_plain(std::string_view s) {
  auto attempt = [&](char sep, bool seconds, bool clock) -> std::optional<std::int64_t> {
    // Each attempt starts with a new cursor and new fields, so a failed one leaves nothing behind.
    Cursor c{s};
    Fields f;
    if (!read_date(c, f, false)) return std::nullopt;
    if (clock) {
      if (!c.eat(sep)) return std::nullopt;
      if (!read_clock(c, f, false, seconds)) return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    return micros_of(f);
  };
  if (auto v = attempt('T', true, true)) return v;
  if (auto v = attempt(' ', true, true)) return v;
  if (auto v = attempt('T', false, true)) return v;
  // A date alone means midnight, because the clock fields keep their zeros.
  return attempt(' ', false, false);
}

}  // namespace

std::optional<std::int64_t> parse_time(std::string_view s) {
  {
    std::string_view t = s;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    bool all_digits = !t.empty();
    for (char c : t) all_digits = all_digits && is_digit(c);
    // Integers are tried before dates, so `20240305` is a count of microseconds, not a day. One
    // too large for 64 bits falls through to the date forms, which refuse it for lack of a '-'
    // after the year.
    if (all_digits) {
      std::int64_t v = 0;
      std::string_view body = s[0] == '+' ? s.substr(1) : s;
      auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
      if (ec == std::errc() && p == body.data() + body.size()) return v;
    }
  }
  if (auto v = parse_rfc3339(s)) return v;
  return parse_plain(s);
}

std::string format_time(std::int64_t micros) { return time::micros_text(micros, time::TextStyle::script()); }

std::string format_number(double v) {
  std::string text = format::plain(v);
  auto back = number::parse_literal(text);
  // The plain text is kept only if it reads back as the same number. NaN equals nothing, so it
  // takes the second form.
  if (back && *back == v) return text;
  return format::float_text(v, format::FloatStyle::debug());
}

std::string format_f32(float v) {
  return format::float_text(v, format::FloatStyle::plain());
}

std::string quote_word(std::string_view text) {
  // Empty text has to be quoted, or the word would vanish when the script is read again.
  bool bare = !text.empty();
  for (std::size_t i = 0; bare && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '#' || c == ';' || c == '\\' || ws(text, i) != 0) bare = false;
  }
  if (bare) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Escapes just the two characters that StatementReader::next unescapes: `say "hi"` becomes
    // `"say \"hi\""`.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string format_path(std::string_view path) { return quote_word(path); }

}  // namespace zorva::script
