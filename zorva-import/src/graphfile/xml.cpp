#include "graphfile/xml.h"

#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorva/base/utf8.h"

#include "values/name_index.h"
#include "values/text.h"

namespace zorva::import::xml {

DatasetError error_at(const std::filesystem::path& path, std::uint64_t offset,
                      std::string_view description) {
  std::string m = path.string();
  m += ": XML error near byte ";
  m += std::to_string(offset);
  m += ": ";
  m += description;
  return DatasetError::format(std::move(m));
}

std::optional<std::string_view> find_attr(std::span<const Attr> attrs, std::string_view name) {
  for (const Attr& a : attrs)
    if (a.name == name) return a.value;
  return std::nullopt;
}

std::string_view local_name(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::uint8_t> color_channel(std::span<const Attr> attrs, char channel) {
  auto v = find_attr(attrs, std::string_view(&channel, 1));
  if (!v) return std::nullopt;
  std::string_view t = utf8::trim_white_space(*v);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

namespace {

// Byte classes of the scanning loops. The buffer always holds a 0 byte after its data,
// and every table marks 0, so the tight loops need no bounds check.
struct Tables {
  // Bit 1: may appear in a name; bit 2: may start one. Bytes >= 0x80 are checked as
  // UTF-8 separately.
  std::uint8_t name[256] = {};
  // Text that can be passed on as it stands has none of these: the markup and reference
  // starters, carriage return, control characters, non-ASCII bytes and the bracket that
  // may begin a stray "]]>".
  std::uint8_t text[256] = {};
  // The same for attribute values, which also stop at quotes and normalise white space.
  std::uint8_t value[256] = {};
};

constexpr Tables make_tables() {
  Tables t;
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha || c == '_' || c == ':' || c >= 0x80) t.name[c] = 3;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t.name[c] = 1;
    const bool control = c < 0x20 && c != '\t' && c != '\n';
    if (control || c == '<' || c == '&' || c == '\r' || c == ']' || c >= 0x80) t.text[c] = 1;
    if (c < 0x20 || c == '<' || c == '&' || c == '"' || c == '\'' || c >= 0x80) t.value[c] = 1;
  }
  return t;
}

constexpr Tables kTables = make_tables();

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The first byte of [p, e) that ends plain text (markup) or needs a closer look; e if
// none. Sixteen bytes at a time where the platform allows.
inline const char* text_stop(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), rb = _mm_set1_epi8(']');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: controls and every byte >= 0x80 (carriage return included).
    __m128i m = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                 _mm_cmplt_epi8(v, space));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, rb));
    if (const int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p != e && !kTables.text[uc(*p)]) ++p;
  return p;
}

// The same for an attribute value: stops at quotes, markup, references, white space to
// normalise, controls and non-ASCII bytes.
inline const char* value_stop(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    if (const int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (!kTables.value[uc(*p)]) ++p;
  return p;
}
inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Well-formed UTF-8 that names XML characters only: no U+FFFE or U+FFFF (surrogates and
// overlong forms are not well-formed). Controls are checked by the callers.
bool xml_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (uc(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t k = utf8::sequence_at(s, i);
    if (k == 0) return false;
    if (k == 3 && uc(s[i]) == 0xEF && uc(s[i + 1]) == 0xBF && (uc(s[i + 2]) & 0xFE) == 0xBE)
      return false;
    i += k;
  }
  return true;
}

bool xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool equals_lower(std::string_view s, std::string_view lower) { return utf8::ascii_lower(s) == lower; }

constexpr std::string_view kInvalidToken = "not well-formed (invalid token)";
constexpr std::string_view kBadCharRef = "reference to invalid character number";
constexpr std::string_view kSyntax = "syntax error";
constexpr std::string_view kJunk = "junk after document element";

// A streaming pull tokenizer over one large read buffer. Names, attribute values and text
// are handed on as views into the buffer; only values with references, white space to
// normalise or carriage returns are decoded, into reused scratch space. References are
// the five predefined entities and character references; any other named reference is
// passed on as the file wrote it, and a document type that declares entities is refused,
// so nothing is ever expanded or fetched.
class Tokenizer {
 public:
  Tokenizer(const std::filesystem::path& path, sources::InputReader& reader, EventHandler& handler)
      : path_(path), reader_(reader), handler_(handler), buf_(kInitialBuffer + 1, '\0') {}

  DatasetResult<void> run() {
    for (;;) {
      if (pos_ == end_) {
        if (eof_) break;
        if (!fill()) return fail(std::move(*error_));
        continue;
      }
      Step s = buf_[pos_] == '<' ? markup() : text();
      if (s == Step::Fail) return fail(std::move(*error_));
      if (s == Step::More) {
        if (eof_) {
          const bool cdata = std::string_view(buf_.data() + pos_, end_ - pos_).starts_with("<![CDATA[");
          return fail(error_at(path_, offset(pos_), cdata ? "unclosed CDATA section" : "unclosed token"));
        }
        if (!fill(true)) return fail(std::move(*error_));
      }
    }
    if (!open_.empty()) return fail(error_at(path_, offset(end_), "no element found"));
    return {};
  }

 private:
  enum class Step : std::uint8_t { Done, More, Fail };
  static constexpr std::size_t kInitialBuffer = std::size_t{1} << 20;
  // Text without markup is passed on in pieces once it is this long.
  static constexpr std::size_t kTextPiece = std::size_t{1} << 16;

  std::uint64_t offset(std::size_t at) const { return base_ + at; }

  Step bad(std::size_t at, std::string_view description) {
    error_ = error_at(path_, offset(at), description);
    return Step::Fail;
  }

  Step handled(bool go_on) {
    if (go_on) return Step::Done;
    error_ = handler_.take_error();
    return Step::Fail;
  }

  // Keeps the unfinished token, makes room and reads more; sets eof_ at the end. For a token
  // that did not fit, `whole` fills all the room: such a token is read again from its start
  // after each fill, so it must take a number of fills that grows with the log of its length
  // only, whatever sizes the reads come in.
  bool fill(bool whole = false) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      base_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    const std::size_t cap = buf_.size() - 1;
    if (end_ == cap) buf_.resize(cap * 2 + 1);
    do {
      std::span<char> room(buf_.data() + end_, buf_.size() - 1 - end_);
      Result<std::size_t, IoError> n = latin1_ ? read_latin1(room) : reader_.read(room);
      if (!n) {
        error_ = sources::read_error(path_, n.error());
        return false;
      }
      if (*n == 0) eof_ = true;
      end_ += *n;
      buf_[end_] = '\0';
    } while (whole && !eof_ && end_ < buf_.size() - 1);
    if (first_fill_) {
      first_fill_ = false;
      if (end_ >= 3 && uc(buf_[0]) == 0xEF && uc(buf_[1]) == 0xBB && uc(buf_[2]) == 0xBF) pos_ = start_ = 3;
    }
    return true;
  }

  // Reads ISO-8859-1 input as UTF-8: every byte past ASCII becomes two.
  Result<std::size_t, IoError> read_latin1(std::span<char> out) {
    if (out.size() < 2) {
      buf_.resize(buf_.size() * 2);
      out = std::span<char>(buf_.data() + end_, buf_.size() - 1 - end_);
    }
    raw_.resize(out.size() / 2);
    auto n = reader_.read(raw_);
    if (!n) return n;
    std::size_t w = 0;
    for (std::size_t i = 0; i < *n; ++i) {
      unsigned char c = uc(raw_[i]);
      if (c < 0x80) {
        out[w++] = static_cast<char>(c);
      } else {
        out[w++] = static_cast<char>(0xC0 | (c >> 6));
        out[w++] = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return w;
  }

  Step markup() {
    const char* p = buf_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    if (avail < 2) return Step::More;
    const char c = p[1];
    if (c == '/') return end_tag();
    if (c == '?') return instruction();
    if (c == '!') {
      if (avail < 9 && !eof_) return Step::More;
      std::string_view rest(p, avail);
      if (rest.starts_with("<!--")) return comment();
      if (rest.starts_with("<![CDATA[")) return cdata();
      if (rest.starts_with("<!DOCTYPE")) return doctype();
      return bad(pos_, kInvalidToken);
    }
    if (kTables.name[uc(c)] & 2) return start_tag();
    return bad(pos_, kInvalidToken);
  }

  // Reads a name at p; returns its end, or null when it is not a valid name. The
  // caller checks for the end of the data (the 0 byte stops the loop).
  const char* name_at(const char* p) {
    if (!(kTables.name[uc(*p)] & 2)) return nullptr;
    const char* b = p;
    bool high = false;
    while (kTables.name[uc(*p)] & 1) {
      high |= uc(*p) >= 0x80;
      ++p;
    }
    if (high && p != buf_.data() + end_ && !xml_utf8(std::string_view(b, static_cast<std::size_t>(p - b))))
      return nullptr;
    return p;
  }

  // Reads the attributes of a start tag into attrs_ up to and past its end (`>` or `/>`),
  // from p, which it advances.
  Step attributes(const char*& p, const char* e, bool& self_closing) {
    for (;;) {
      bool ws = false;
      while (is_ws(*p)) ++p, ws = true;
      if (p == e) return Step::More;
      if (*p == '>') {
        ++p;
        return Step::Done;
      }
      if (*p == '/') {
        if (p + 1 == e) return Step::More;
        if (p[1] != '>') return bad(pos_, kInvalidToken);
        p += 2;
        self_closing = true;
        return Step::Done;
      }
      if (!ws) return bad(pos_, kInvalidToken);
      const char* ab = p;
      p = name_at(p);
      if (!p) return bad(pos_, kInvalidToken);
      if (p == e) return Step::More;
      const std::string_view attr(ab, static_cast<std::size_t>(p - ab));
      while (is_ws(*p)) ++p;
      if (p == e) return Step::More;
      if (*p != '=') return bad(pos_, kInvalidToken);
      ++p;
      while (is_ws(*p)) ++p;
      if (p == e) return Step::More;
      const char quote = *p;
      if (quote != '"' && quote != '\'') return bad(pos_, kInvalidToken);
      const char* vb = ++p;
      p = value_stop(p, e);
      std::string_view value;
      if (*p == quote) {
        value = std::string_view(vb, static_cast<std::size_t>(p - vb));
        ++p;
      } else {
        if (p == e) return Step::More;
        // Decoded into scratch_; the view is made once every value is in place.
        const std::size_t from = scratch_.size();
        scratch_.append(vb, p);
        for (;;) {
          const char c = *p;
          if (c == quote) break;
          if (p == e) return Step::More;
          if (c == '<') return bad(pos_, kInvalidToken);
          if (c == '&') {
            Step s = reference(p, e, scratch_);
            if (s != Step::Done) return s;
          } else if (c == '\r') {
            if (p + 1 == e && !eof_) return Step::More;
            scratch_ += ' ';
            p += p + 1 != e && p[1] == '\n' ? 2 : 1;
          } else if (c == '\t' || c == '\n') {
            scratch_ += ' ';
            ++p;
          } else if (uc(c) < 0x20) {
            return bad(pos_, kInvalidToken);
          } else if (uc(c) >= 0x80) {
            std::size_t k = utf8::sequence_at(std::string_view(p, static_cast<std::size_t>(e - p)), 0);
            if (k == 0) {
              if (!eof_ && e - p < 4) return Step::More;
              return bad(pos_, kInvalidToken);
            }
            if (!xml_utf8(std::string_view(p, k))) return bad(pos_, kInvalidToken);
            scratch_.append(p, k);
            p += k;
          } else {
            scratch_ += c;
            ++p;
          }
          const char* run = p;
          while (!kTables.value[uc(*p)]) ++p;
          scratch_.append(run, p);
        }
        ++p;
        decoded_.push_back({attrs_.size(), from, scratch_.size() - from});
      }
      attrs_.push_back(Attr{attr, value});
    }
  }

  // Whether two of attrs_ share a name.
  bool repeated_name() {
    attr_names_.clear();
    attr_names_.reserve(attrs_.size());
    for (const Attr& a : attrs_)
      if (!attr_names_.insert(a.name).second) return true;
    return false;
  }

  Step start_tag() {
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* p = data + pos_ + 1;
    const char* nb = p;
    p = name_at(p);
    if (!p) return bad(pos_, kInvalidToken);
    if (p == e) return Step::More;
    const std::string_view name(nb, static_cast<std::size_t>(p - nb));
    attrs_.clear();
    decoded_.clear();
    scratch_.clear();
    bool self_closing = false;
    const Step read = attributes(p, e, self_closing);
    // A repeat among the attributes read comes before any later fault of the tag. It is looked
    // for once the tag is read or found faulty, not as each attribute is read: a tag longer than
    // the buffer is read again from its start as the buffer grows.
    if ((read != Step::More || eof_) && repeated_name()) return bad(pos_, "duplicate attribute");
    if (read != Step::Done) return read;
    for (const Decoded& d : decoded_)
      attrs_[d.attr].value = std::string_view(scratch_).substr(d.from, d.size);
    if (open_.empty() && root_done_) return bad(pos_, kJunk);
    any_element_ = any_markup_ = true;
    pos_ = static_cast<std::size_t>(p - data);
    if (!self_closing) {
      open_.append(name);
      open_sizes_.push_back(static_cast<std::uint32_t>(name.size()));
    } else if (open_.empty()) {
      root_done_ = true;
    }
    return handled(handler_.start(name, attrs_, self_closing));
  }

  Step end_tag() {
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* p = data + pos_ + 2;
    if (p == e) return Step::More;
    const char* nb = p;
    p = name_at(p);
    if (!p) return bad(pos_, kInvalidToken);
    if (p == e) return Step::More;
    const std::string_view name(nb, static_cast<std::size_t>(p - nb));
    while (is_ws(*p)) ++p;
    if (p == e) return Step::More;
    if (*p != '>') return bad(pos_, kInvalidToken);
    if (open_sizes_.empty()) return bad(pos_, root_done_ ? kJunk : kSyntax);
    const std::size_t top = open_sizes_.back();
    if (std::string_view(open_).substr(open_.size() - top) != name) return bad(pos_, "mismatched tag");
    open_.resize(open_.size() - top);
    open_sizes_.pop_back();
    if (open_sizes_.empty()) root_done_ = true;
    pos_ = static_cast<std::size_t>(p + 1 - data);
    return handled(handler_.end(name));
  }

  // Resolves the reference at p (an ampersand) into out and advances p.
  Step reference(const char*& p, const char* e, std::string& out) {
    const char* q = p + 1;
    if (q == e) return Step::More;
    if (*q == '#') {
      ++q;
      const bool hex = q != e && *q == 'x';
      if (hex) ++q;
      std::uint32_t cp = 0;
      bool any = false, big = false;
      for (; q != e; ++q) {
        unsigned d;
        const char c = *q;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        any = true;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) big = true, cp = 0x110000;
      }
      if (q == e) return Step::More;
      if (!any || *q != ';') return bad(pos_, kInvalidToken);
      if (big || !xml_char(cp)) return bad(pos_, kBadCharRef);
      utf8::append(out, static_cast<char32_t>(cp));
      p = q + 1;
      return Step::Done;
    }
    const char* nb = q;
    q = name_at(q);
    if (!q) return bad(pos_, kInvalidToken);
    if (q == e) return Step::More;
    if (*q != ';') return bad(pos_, kInvalidToken);
    const std::string_view name(nb, static_cast<std::size_t>(q - nb));
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "apos") out += '\'';
    else if (name == "quot") out += '"';
    else out.append(p, q + 1);  // undeclared: kept as written
    p = q + 1;
    return Step::Done;
  }

  Step text() {
    const char* data = buf_.data();
    const char* b = data + pos_;
    const char* e = data + end_;
    if (!open_.empty()) {
      // Plain text up to markup, the common case, is passed on as it stands.
      const char* p = text_stop(b, e);
      if (p != e && *p == '<') {
        pos_ = static_cast<std::size_t>(p - data);
        return handled(handler_.text(std::string_view(b, static_cast<std::size_t>(p - b))));
      }
    }
    const char* lt = static_cast<const char*>(std::memchr(b, '<', static_cast<std::size_t>(e - b)));
    const char* stop = lt ? lt : e;
    if (!lt && !eof_) {
      if (static_cast<std::size_t>(e - b) < kTextPiece) return Step::More;
      stop = piece_end(b, e);
      if (stop == b) return bad(pos_, kInvalidToken);
    }
    if (open_.empty()) {
      // Outside the root only white space may stand.
      for (const char* p = b; p != stop; ++p)
        if (!is_ws(*p)) return bad(pos_, root_done_ ? kJunk : kInvalidToken);
      pos_ = static_cast<std::size_t>(stop - data);
      return Step::Done;
    }
    const char* p = b;
    while (p != stop && !kTables.text[uc(*p)]) ++p;
    if (p == stop) {
      pos_ = static_cast<std::size_t>(stop - data);
      return handled(handler_.text(std::string_view(b, static_cast<std::size_t>(stop - b))));
    }
    scratch_.assign(b, p);
    bool high = false;
    while (p != stop) {
      const char c = *p;
      if (c == '&') {
        Step s = reference(p, stop, scratch_);
        if (s == Step::More) return bad(pos_, kInvalidToken);
        if (s != Step::Done) return s;
      } else if (c == '\r') {
        scratch_ += '\n';
        p += p + 1 != stop && p[1] == '\n' ? 2 : 1;
      } else if (uc(c) < 0x20) {
        return bad(pos_, kInvalidToken);
      } else if (c == ']') {
        if (stop - p >= 3 && p[1] == ']' && p[2] == '>') return bad(pos_, kInvalidToken);
        scratch_ += c;
        ++p;
      } else {
        high = true;
        scratch_ += c;
        ++p;
      }
      const char* run = p;
      while (p != stop && !kTables.text[uc(*p)]) ++p;
      scratch_.append(run, p);
    }
    if (high && !xml_utf8(scratch_)) return bad(pos_, kInvalidToken);
    pos_ = static_cast<std::size_t>(stop - data);
    return handled(handler_.text(scratch_));
  }

  // Where a long run of text may be cut: not inside a UTF-8 sequence, a reference, a
  // carriage return and line feed pair or a "]]>".
  static const char* piece_end(const char* b, const char* e) {
    const char* cut = e;
    for (int i = 0; i < 3 && cut != b && (uc(cut[-1]) & 0xC0) == 0x80; ++i) --cut;
    if (cut != b && uc(cut[-1]) >= 0xC0) --cut;
    if (cut != b && cut[-1] == '\r') --cut;
    for (int i = 0; i < 2 && cut != b && cut[-1] == ']'; ++i) --cut;
    for (const char* q = cut; q != b;) {
      --q;
      if (*q == ';') break;
      if (*q == '&') {
        cut = q;
        break;
      }
    }
    return cut;
  }

  Step comment() {
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* p = data + pos_ + 4;
    const void* dash = memmem(p, static_cast<std::size_t>(e - p), "--", 2);
    if (!dash) return Step::More;
    const char* d = static_cast<const char*>(dash);
    if (d + 2 == e) return Step::More;
    if (d[2] != '>') return bad(pos_, kInvalidToken);
    any_markup_ = true;
    pos_ = static_cast<std::size_t>(d + 3 - data);
    return Step::Done;
  }

  Step cdata() {
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* b = data + pos_ + 9;
    const void* close = memmem(b, static_cast<std::size_t>(e - b), "]]>", 3);
    if (!close) return Step::More;
    if (open_.empty()) return bad(pos_, root_done_ ? kJunk : kSyntax);
    const char* stop = static_cast<const char*>(close);
    scratch_.clear();
    bool high = false;
    for (const char* p = b; p != stop; ++p) {
      const char c = *p;
      if (c == '\r') {
        scratch_ += '\n';
        if (p + 1 != stop && p[1] == '\n') ++p;
        continue;
      }
      if (uc(c) < 0x20 && c != '\t' && c != '\n') return bad(pos_, kInvalidToken);
      high |= uc(c) >= 0x80;
      scratch_ += c;
    }
    if (high && !xml_utf8(scratch_)) return bad(pos_, kInvalidToken);
    pos_ = static_cast<std::size_t>(stop + 3 - data);
    if (scratch_.empty()) return Step::Done;
    return handled(handler_.text(scratch_));
  }

  Step instruction() {
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* b = data + pos_ + 2;
    const void* close = memmem(b, static_cast<std::size_t>(e - b), "?>", 2);
    if (!close) return Step::More;
    const char* stop = static_cast<const char*>(close);
    const char* t = name_at(b);
    if (!t || (t != stop && !is_ws(*t))) return bad(pos_, kInvalidToken);
    const std::string_view target(b, static_cast<std::size_t>(t - b));
    if (equals_lower(target, "xml")) {
      if (pos_ != start_ || base_ != 0 || any_markup_ || target != "xml")
        return bad(pos_, "XML or text declaration not at start of entity");
      if (!declaration(std::string_view(t, static_cast<std::size_t>(stop - t)))) return Step::Fail;
    }
    any_markup_ = true;
    pos_ = static_cast<std::size_t>(stop + 2 - data);
    if (latin1_ && !latin1_done_) {
      latin1_done_ = true;
      to_latin1_tail();
    }
    return Step::Done;
  }

  // The encoding named by the XML declaration: UTF-8 and US-ASCII are read as they
  // stand, ISO-8859-1 is turned into UTF-8 as it is read; others are refused.
  bool declaration(std::string_view body) {
    auto at = body.find("encoding");
    if (at == std::string_view::npos) return true;
    std::string_view rest = body.substr(at + 8);
    while (!rest.empty() && (is_ws(rest.front()) || rest.front() == '=')) rest.remove_prefix(1);
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
      bad(pos_, "XML declaration not well-formed");
      return false;
    }
    const char q = rest.front();
    rest.remove_prefix(1);
    auto close = rest.find(q);
    if (close == std::string_view::npos) {
      bad(pos_, "XML declaration not well-formed");
      return false;
    }
    std::string_view enc = rest.substr(0, close);
    if (equals_lower(enc, "utf-8") || equals_lower(enc, "us-ascii")) return true;
    if (equals_lower(enc, "iso-8859-1")) {
      latin1_ = true;
      return true;
    }
    bad(pos_, "unknown encoding");
    return false;
  }

  // The bytes already read past the declaration are ISO-8859-1 too.
  void to_latin1_tail() {
    std::string out;
    for (std::size_t i = pos_; i < end_; ++i) {
      unsigned char c = uc(buf_[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    if (pos_ + out.size() + 1 > buf_.size()) buf_.resize(pos_ + out.size() + 1);
    std::memcpy(buf_.data() + pos_, out.data(), out.size());
    end_ = pos_ + out.size();
    buf_[end_] = '\0';
  }

  // A document type, read only to refuse entity declarations in its internal subset.
  Step doctype() {
    if (any_element_ || doctype_seen_) return bad(pos_, kSyntax);
    const char* data = buf_.data();
    const char* e = data + end_;
    const char* p = data + pos_ + 9;
    bool subset = false;
    while (p != e) {
      const char c = *p;
      if (c == '"' || c == '\'') {
        const void* close = std::memchr(p + 1, c, static_cast<std::size_t>(e - p - 1));
        if (!close) return Step::More;
        p = static_cast<const char*>(close) + 1;
        continue;
      }
      if (subset) {
        std::string_view rest(p, static_cast<std::size_t>(e - p));
        if (c == ']') {
          subset = false;
        } else if (c == '<') {
          if (rest.size() < 8) return Step::More;
          if (rest.starts_with("<!ENTITY")) return bad(static_cast<std::size_t>(p - data), "entity declarations are not allowed");
          std::string_view end_mark = rest.starts_with("<!--") ? "-->" : rest.starts_with("<?") ? "?>" : "";
          if (!end_mark.empty()) {
            auto close = rest.find(end_mark, 2);
            if (close == std::string_view::npos) return Step::More;
            p += close + end_mark.size();
            continue;
          }
        }
      } else if (c == '[') {
        subset = true;
      } else if (c == '>') {
        doctype_seen_ = true;
        any_markup_ = true;
        pos_ = static_cast<std::size_t>(p + 1 - data);
        return Step::Done;
      }
      ++p;
    }
    return Step::More;
  }

  struct Decoded {
    std::size_t attr, from, size;
  };

  const std::filesystem::path& path_;
  sources::InputReader& reader_;
  EventHandler& handler_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::size_t start_ = 0;  // past a byte-order mark
  std::uint64_t base_ = 0;  // file offset of buf_[0]
  bool eof_ = false, first_fill_ = true;
  bool latin1_ = false, latin1_done_ = false;
  std::vector<char> raw_;
  std::optional<DatasetError> error_;
  bool any_element_ = false, any_markup_ = false, root_done_ = false, doctype_seen_ = false;
  // Names of the open elements, end to end, with their sizes.
  std::string open_;
  std::vector<std::uint32_t> open_sizes_;
  std::vector<Attr> attrs_;
  // The names of attrs_, so that a tag of many attributes finds a repeat by hashing.
  NameViews attr_names_;
  std::vector<Decoded> decoded_;
  std::string scratch_;
};

}  // namespace

DatasetResult<void> stream(const std::filesystem::path& path, const sources::ByteCounter& counter,
                           EventHandler& handler) {
  auto reader = sources::open_reader(path, counter);
  if (!reader) return fail(reader.error());
  Tokenizer t(path, *reader, handler);
  return t.run();
}

}  // namespace zorva::import::xml
