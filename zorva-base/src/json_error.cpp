/*
 * Builds the messages of JSON errors, both for malformed text and for well-formed text that does
 * not fit the wanted type. The static constructors on Error each set a code and compose the
 * message at once; for type, value and length errors, Unexpected and Expected append their halves
 * straight into it. The position is kept apart from the message and joined to it only when the
 * text is asked for.
 */
#include "zorva/base/format.h"
#include "zorva/base/json/error.h"

namespace zorva::json {

// Fixed wording for the codes that need no details from the input. Any other code gives an empty
// view, because its message is composed by one of the Error constructors below.
std::string_view syntax_message(ErrorCode code) {
  switch (code) {
    case ErrorCode::EofWhileParsingList: return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject: return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString: return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue: return "EOF while parsing a value";
    case ErrorCode::ExpectedColon: return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent: return "expected ident";
    case ErrorCode::ExpectedSomeValue: return "expected value";
    case ErrorCode::InvalidEscape: return "invalid escape";
    case ErrorCode::InvalidNumber: return "invalid number";
    case ErrorCode::NumberOutOfRange: return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString: return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case ErrorCode::LoneTrailingSurrogateInHexEscape: return "lone trailing surrogate in hex escape";
    case ErrorCode::TrailingComma: return "trailing comma";
    case ErrorCode::TrailingCharacters: return "trailing characters";
    case ErrorCode::RecursionLimitExceeded: return "recursion limit exceeded";
    case ErrorCode::ExpectedNumericKey: return "invalid value: expected key to be a number in quotes";
    case ErrorCode::ExpectedDoubleQuote: return "expected `\"`";
    case ErrorCode::ByteOrderMark: return "byte-order mark (U+FEFF) where a value should start; write the text without it";
    default: return {};
  }
}

// Appends what was found in the input. The kind selects which one of the value fields is read, so
// the others need not hold anything meaningful.
void Unexpected::describe(std::string& out) const {
  switch (kind) {
    case Bool:
      out.append(b ? "boolean `true`" : "boolean `false`");
      return;
    case Unsigned:
      out.append("integer `");
      format::append_int(out, u);
      out.push_back('`');
      return;
    case Signed:
      out.append("integer `");
      format::append_int(out, i);
      out.push_back('`');
      return;
    case Float:
      out.append("floating point `");
      format::append_float(out, f, format::FloatStyle::json());
      out.push_back('`');
      return;
    case Str:
      out.append("string ");
      // Text from the input goes through the debug form, which quotes and escapes it, so control
      // characters cannot break up the message.
      format::append_debug_str(out, s);
      return;
    case Null:
      out.append("null");
      return;
    case Seq:
      out.append("sequence");
      return;
    case Map:
      out.append("map");
      return;
    case Other:
      // Here s is a ready-made phrase and not input text, so it is appended without quotes.
      out.append(s);
      return;
  }
}

// Appends what would have been accepted. The form decides which of the text, name, variant and
// count fields are used; the result has to read on after "expected ".
void Expected::describe(std::string& out) const {
  // Picks singular or plural by the count: 1 gives "1 element in sequence", while 0 and 2 give
  // "elements".
  auto elements = [&](long n, std::string_view one, std::string_view many) {
    format::append_int(out, static_cast<std::int64_t>(n));
    out.append(n == 1 ? one : many);
  };
  switch (form_) {
    case Form::Text:
      out.append(text_);
      return;
    case Form::Named:
      // Nothing is put between the text and the name, so the text must bring its own trailing
      // space. Text "tuple variant ", name E, variant V and count 2 give "tuple variant E::V with
      // 2 elements".
      out.append(text_);
      out.append(name_);
      if (!variant_.empty()) {
        out.append("::");
        out.append(variant_);
      }
      // A negative count means that no count is to be mentioned; zero is a real count and is
      // printed.
      if (n_ >= 0) {
        out.append(" with ");
        elements(n_, " element", " elements");
      }
      return;
    case Form::InSeq:
      elements(n_, " element in sequence", " elements in sequence");
      return;
    case Form::InMap:
      elements(n_, " element in map", " elements in map");
      return;
    case Form::ArrayOfLength:
      if (n_ == 0) {
        out.append("an empty array");
      } else {
        out.append("an array of length ");
        format::append_int(out, static_cast<std::int64_t>(n_));
      }
      return;
    case Form::TupleOfSize:
      out.append("a tuple of size ");
      format::append_int(out, static_cast<std::int64_t>(n_));
      return;
    case Form::VariantIndex:
      // The count is the exclusive upper end: 3 prints "0 <= i < 3", so 2 is the last valid index.
      out.append("variant index 0 <= i < ");
      format::append_int(out, static_cast<std::int64_t>(n_));
      return;
    case Form::FieldIndex:
      out.append("field index 0 <= i < ");
      format::append_int(out, static_cast<std::int64_t>(n_));
      return;
  }
}

// Lists the accepted names, worded by how many there are: "`a`", "`a` or `b`", "one of `a`, `b`,
// `c`". An empty list appends nothing, which is why the callers word that case themselves.
void append_one_of(std::string& out, std::span<const std::string_view> names) {
  auto tick = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    out.append(" or ");
    tick(names[1]);
  } else if (!names.empty()) {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      tick(names[i]);
    }
  }
}

// Input that ended too early is told apart from input that is wrong where it stands. The four
// end-of-input codes must be matched first, since the default branch can only answer Syntax or
// Data.
Category Error::category() const {
  switch (code_) {
    case ErrorCode::EofWhileParsingList:
    case ErrorCode::EofWhileParsingObject:
    case ErrorCode::EofWhileParsingString:
    case ErrorCode::EofWhileParsingValue:
      return Category::Eof;
    default:
      return is_syntax() ? Category::Syntax : Category::Data;
  }
}

std::string Error::text() const {
  if (!has_position()) return message_;
  std::string s = message_;
  s.append(" at line ");
  format::append_int(s, line_);
  s.append(" column ");
  format::append_int(s, column_);
  return s;
}

// The only constructor here that records a position; the ones below leave line and column at their
// defaults.
Error Error::syntax(ErrorCode code, std::uint32_t line, std::uint32_t column) {
  Error e;
  e.code_ = code;
  e.message_ = syntax_message(code);
  e.line_ = line;
  e.column_ = column;
  return e;
}

Error Error::invalid_type(const Unexpected& found, const Expected& exp) {
  Error e;
  e.code_ = ErrorCode::InvalidType;
  e.message_ = "invalid type: ";
  found.describe(e.message_);
  e.message_.append(", expected ");
  exp.describe(e.message_);
  return e;
}

Error Error::invalid_value(const Unexpected& found, const Expected& exp) {
  Error e;
  e.code_ = ErrorCode::InvalidValue;
  e.message_ = "invalid value: ";
  found.describe(e.message_);
  e.message_.append(", expected ");
  exp.describe(e.message_);
  return e;
}

// The length is printed bare, without the backticks that integers get in Unexpected::describe.
Error Error::invalid_length(std::uint64_t len, const Expected& exp) {
  Error e;
  e.code_ = ErrorCode::InvalidLength;
  e.message_ = "invalid length ";
  format::append_int(e.message_, len);
  e.message_.append(", expected ");
  exp.describe(e.message_);
  return e;
}

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  Error e;
  e.code_ = ErrorCode::UnknownVariant;
  e.message_ = "unknown variant `";
  // The variant name comes from the input, so it passes through append_shown, while the expected
  // names are appended unchanged. The closing backtick is part of the next literal in both
  // branches.
  format::append_shown(e.message_, variant);
  if (expected.empty()) {
    e.message_.append("`, there are no variants");
  } else {
    e.message_.append("`, expected ");
    append_one_of(e.message_, expected);
  }
  return e;
}

Error Error::unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  Error e;
  e.code_ = ErrorCode::UnknownField;
  e.message_ = "unknown field `";
  format::append_shown(e.message_, field);
  if (expected.empty()) {
    e.message_.append("`, there are no fields");
  } else {
    e.message_.append("`, expected ");
    append_one_of(e.message_, expected);
  }
  return e;
}

Error Error::missing_field(std::string_view field) {
  Error e;
  e.code_ = ErrorCode::MissingField;
  e.message_ = "missing field `";
  format::append_shown(e.message_, field);
  e.message_.push_back('`');
  return e;
}

Error Error::duplicate_field(std::string_view field) {
  Error e;
  e.code_ = ErrorCode::DuplicateField;
  e.message_ = "duplicate field `";
  format::append_shown(e.message_, field);
  e.message_.push_back('`');
  return e;
}

// The caller's message is taken over as it is, with no prefix added.
Error Error::custom(std::string message) {
  Error e;
  e.code_ = ErrorCode::Custom;
  e.message_ = std::move(message);
  return e;
}

}  // namespace zorva::json
