// The message families on the records that use them, each with its exact text and
// position. (json_cases.tsv holds the large table; this file keeps the cases worth reading.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_test_types.h"

namespace zorva::json_test {
namespace {

// One row of a table. The members are plain pointers to string literals, so a row owns nothing and
// input carries no length: text handed on from it ends at the first zero byte.
struct Case {
  const char* type;
  // The tables use three modes. In "text" the type is read straight from the JSON text and an
  // error normally carries a line and column. In "value" and "content" it is read from a value
  // that has been parsed already, so most of those errors have no position.
  const char* mode;
  const char* input;
  // The whole result including its prefix: "OK " and the compact JSON written back, or "ERR " and
  // the error text. Wording, position and member order are all compared, so a change to any of
  // them shows up here.
  const char* expected;
};

// Takes a half-open range, so end is not read. EXPECT_EQ does not stop the test, which lets the
// rows after a failing one still run. The row's type, mode and input are streamed because a
// failure in any row reports the same source line.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(run_case(c->type, c->mode, c->input), c->expected) << c->type << " " << c->mode << " " << c->input;
  }
}

TEST(JsonMessages, SyntaxErrors) {
  const Case cases[] = {
      {"Value", "text", "", "ERR EOF while parsing a value at line 1 column 0"},
      {"Value", "text", "{", "ERR EOF while parsing an object at line 1 column 1"},
      {"Value", "text", "[1,", "ERR EOF while parsing a value at line 1 column 3"},
      {"Value", "text", "[1", "ERR EOF while parsing a list at line 1 column 2"},
      {"Value", "text", "\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"Value", "text", "{\"a\":1} x", "ERR trailing characters at line 1 column 9"},
      {"Value", "text", "{\"a\":1}\n\n  x", "ERR trailing characters at line 3 column 3"},
      {"Value", "text", "\xef\xbb\xbf{}", "ERR byte-order mark (U+FEFF) where a value should start; write the text without it at line 1 column 1"},
      {"Value", "text", "[1, \xef\xbb\xbf" "2]", "ERR byte-order mark (U+FEFF) where a value should start; write the text without it at line 1 column 5"},
      {"Value", "text", "\xef\xbb", "ERR expected value at line 1 column 1"},
      {"Value", "text", "[1,]", "ERR trailing comma at line 1 column 4"},
      {"Value", "text", "{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
      {"Value", "text", "[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"Value", "text", "{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
      {"Value", "text", "{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
      {"Value", "text", "{a:1}", "ERR key must be a string at line 1 column 2"},
      {"Value", "text", "nul", "ERR EOF while parsing a value at line 1 column 3"},
      {"Value", "text", "nulx", "ERR expected ident at line 1 column 4"},
      {"Value", "text", "01", "ERR invalid number at line 1 column 2"},
      {"Value", "text", "1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"Value", "text", "1.e5", "ERR invalid number at line 1 column 3"},
      {"Value", "text", "-x", "ERR invalid number at line 1 column 2"},
      {"Value", "text", "1e400", "ERR number out of range at line 1 column 5"},
      {"Value", "text", "\"a\\q\"", "ERR invalid escape at line 1 column 4"},
      {"Value", "text", "\"a\nb\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"Value", "text", "\"\\udc00\"", "ERR lone trailing surrogate in hex escape at line 1 column 7"},
      {"Value", "text", "\"\\ud800\\udc00\\udc00\"", "ERR lone trailing surrogate in hex escape at line 1 column 19"},
      {"Value", "text", "\"\\ud800\\ud800\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"Value", "text", "\"\\ud800x\"", "ERR lone leading surrogate in hex escape at line 1 column 8"},
      {"Value", "text", "\"\xff\"", "ERR invalid unicode code point at line 1 column 3"},
  };
  check(std::begin(cases), std::end(cases));
}

// The two options for documents Python writes: off by default, and only the exact
// tokens; every other spelling stays an error.
TEST(JsonMessages, PythonTokensAndBigIntegersOnlyWhenAsked) {
  EXPECT_EQ(json::parse("[NaN]").error().text(), "expected value at line 1 column 2");
  EXPECT_EQ(json::parse("[-Infinity]").error().text(), "invalid number at line 1 column 3");
  // This is 2^64, one more than an unsigned 64-bit integer can hold. By default it is kept as a
  // double, which in general loses digits.
  EXPECT_EQ(json::parse("18446744073709551616")->kind(), json::Value::Kind::F64);
  json::ReadOptions py;
  py.non_finite_tokens = true;
  // Turned on together with the tokens so that one document covers both. It concerns integers
  // outside the 64-bit ranges; numbers that fit, and numbers with a fraction or exponent, are read
  // as before.
  py.big_integers_as_text = true;
  auto v = json::parse("[NaN, Infinity, -Infinity, 1.5, 18446744073709551616, -9223372036854775809, 1e30, 7]", py);
  // The elements below are reached through v, so a failed parse has to end the test here, with its
  // error text as the message.
  ASSERT_TRUE(v) << v.error().text();
  // A reference into the value held by v, valid as long as v is left alone.
  const auto& a = v->as_array();
  // NaN compares unequal to itself, so EXPECT_EQ could not succeed here.
  EXPECT_TRUE(std::isnan(a[0].as_f64()));
  EXPECT_EQ(a[1].as_f64(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(a[2].as_f64(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(a[3].as_f64(), 1.5);
  EXPECT_EQ(a[4].as_string(), "18446744073709551616");
  // One below the smallest signed 64-bit integer, -9223372036854775808, so the lower bound is
  // covered as well as the upper one. The digits come back unchanged, sign included.
  EXPECT_EQ(a[5].as_string(), "-9223372036854775809");
  // Far larger than 2^64, but written with an exponent, so it stays a double: the spelling
  // decides, not the size.
  EXPECT_EQ(a[6].as_f64(), 1e30);
  EXPECT_EQ(a[7].as_u64(), 7u);
  // Near misses with both options on. "nan" starts like null and fails at its second letter.
  // "NaNa" holds a complete token, so what is wrong is the extra letter in column 4. "Inf" and
  // "-Inf" are unfinished beginnings of the accepted tokens and therefore count as end of input,
  // at columns 3 and 4. A leading plus starts no value.
  const std::pair<const char*, const char*> refused[] = {
      {"nan", "expected ident at line 1 column 2"},
      {"NaNa", "trailing characters at line 1 column 4"},
      {"Inf", "EOF while parsing a value at line 1 column 3"},
      {"-Inf", "EOF while parsing a value at line 1 column 4"},
      {"+Infinity", "expected value at line 1 column 1"},
  };
  for (const auto& [text, error] : refused) {
    auto r = json::parse(text, py);
    // error() is read on the next line, so an accepted text must not get that far. The ASSERT
    // leaves the whole test, and the spellings after it are then not tried.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error) << text;
  }
}

TEST(JsonMessages, RecursionLimitIs127Levels) {
  // The std::string constructor takes the count first and the character second. These two texts
  // sit on either side of the limit: 127 open brackets pass, 128 do not.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok));
  auto r = json::parse(deep);
  ASSERT_FALSE(r);
  // Column 128 is the bracket that goes one level too deep, so the error is raised on entering the
  // level and the closing brackets are not reached.
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
  // A value skipped under an unknown key is not held to the limit.
  std::string skipped = "{\"x\":" + std::string(500, '[') + std::string(500, ']') +
                        ",\"pid\":1,\"program\":\"a\",\"bundle\":\"b\",\"since_unix\":2}";
  // LockOwner has no member x, so its value is passed over without being built. The 500 levels,
  // far above 127, must not keep the four real members behind them from being read.
  EXPECT_TRUE(json::from_text<LockOwner>(skipped));
  json::ReadOptions shallow;
  // The limit counts arrays, not the number inside them: [[1]] uses two levels and passes, while
  // the third bracket of [[[1]]] is refused at column 3.
  shallow.max_depth = 2;
  EXPECT_TRUE(json::parse("[[1]]", shallow));
  EXPECT_EQ(json::parse("[[[1]]]", shallow).error().text(), "recursion limit exceeded at line 1 column 3");
}

// The writer-lock record.
TEST(JsonMessages, LockOwnerCases) {
  // Members may come in any order and are written back in declared order; the unknown member extra
  // is skipped. The array form goes by place: [7,"p","b",5] fills pid, program, bundle,
  // since_unix. A missing member is noticed at the closing brace, a duplicate at the closing quote
  // of its second name, before the value: {"pid":1, takes 9 columns and the second "pid" ends at
  // 14. Too short an array reports its length, 3, at the closing bracket; too long a one stops at
  // the first extra element, column 14.
  const Case cases[] = {
      {"LockOwner", "text", "{\"since_unix\":5,\"bundle\":\"b\",\"program\":\"p\",\"pid\":7,\"extra\":{\"a\":[1]}}",
       "OK {\"pid\":7,\"program\":\"p\",\"bundle\":\"b\",\"since_unix\":5}"},
      {"LockOwner", "text", "[7,\"p\",\"b\",5]", "OK {\"pid\":7,\"program\":\"p\",\"bundle\":\"b\",\"since_unix\":5}"},
      {"LockOwner", "text", "{\"pid\":1,\"program\":\"a\",\"bundle\":\"b\"}", "ERR missing field `since_unix` at line 1 column 36"},
      {"LockOwner", "text", "{\"pid\":-1,\"program\":\"a\",\"bundle\":\"b\",\"since_unix\":1}",
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {"LockOwner", "text", "{\"pid\":1,\"program\":\"a\",\"bundle\":\"b\",\"since_unix\":1} x",
       "ERR trailing characters at line 1 column 53"},
      {"LockOwner", "text", "{\"pid\":1.5,\"program\":\"a\",\"bundle\":\"b\",\"since_unix\":1}",
       "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {"LockOwner", "text", "{\"pid\":1,\"pid\":2}", "ERR duplicate field `pid` at line 1 column 14"},
      {"LockOwner", "text", "[1,\"a\",\"b\"]", "ERR invalid length 3, expected struct LockOwner with 4 elements at line 1 column 11"},
      {"LockOwner", "text", "[1,\"a\",\"b\",2,3]", "ERR trailing characters at line 1 column 14"},
      {"LockOwner", "text", "\"abc\"", "ERR invalid type: string \"abc\", expected struct LockOwner at line 1 column 5"},
      {"LockOwner", "text", "{}", "ERR missing field `pid` at line 1 column 2"},
      {"LockOwner", "text", "{\n  \"pid\": 1,\n  \"pid\": 2\n}", "ERR duplicate field `pid` at line 3 column 7"},
  };
  check(std::begin(cases), std::end(cases));
}

// Entity schemas, property types (an internally tagged variant) and IdType.
TEST(JsonMessages, PropTypeAndIdType) {
  // The kind decides which members are wanted, so members are held back until it is known and may
  // precede it. Inside FieldDef a late error points at the closing brace of the type value: it
  // starts at column 20 and is 20 long, so column 39. In the array form the tag comes first and is
  // not counted: ["timestamp","us",null,4] has length 3 where 2 are expected. The case bool
  // ignores an extra member in an object but refuses an extra element in an array. A plain variant
  // may also be written as a map with one key and null.
  const Case cases[] = {
      {"PropType", "text", "{\"unit\":\"us\",\"kind\":\"timestamp\"}", "OK {\"kind\":\"timestamp\",\"unit\":\"us\",\"tz\":null}"},
      {"PropType", "text", "{\"kind\":\"bool\",\"unit\":\"x\"}", "OK {\"kind\":\"bool\"}"},
      {"PropType", "text", "{\"kind\":\"Bool\"}",
       "ERR unknown variant `Bool`, expected one of `bool`, `i64`, `u64`, `f32`, `f64`, `utf8`, `categorical`, "
       "`timestamp` at line 1 column 14"},
      {"PropType", "text", "\"bool\"", "ERR invalid type: string \"bool\", expected internally tagged enum PropType at line 1 column 6"},
      {"PropType", "text", "{\"kind\":true}", "ERR invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
      {"PropType", "text", "{\"kind\":\"bool\",\"kind\":\"i64\"}", "ERR duplicate field `kind` at line 1 column 21"},
      {"PropType", "text", "{\"unit\":\"s\"}", "ERR missing field `kind` at line 1 column 12"},
      // Errors of the held-back members carry the position of the enclosing record, if any.
      {"PropType", "text", "{\"kind\":\"timestamp\"}", "ERR missing field `unit`"},
      {"FieldDef", "text", "{\"name\":\"a\",\"type\":{\"kind\":\"timestamp\"},\"nullable\":true}",
       "ERR missing field `unit` at line 1 column 39"},
      {"FieldDef", "text", "{\"name\":\"a\",\"nullable\":true,\"type\":{\"kind\":\"timestamp\"}}",
       "ERR missing field `unit` at line 1 column 56"},
      {"PropType", "text", "[\"timestamp\"]", "ERR invalid length 0, expected struct variant PropType::Timestamp with 2 elements"},
      {"PropType", "text", "[\"timestamp\",\"us\",null,4]", "ERR invalid length 3, expected 2 elements in sequence"},
      {"PropType", "text", "[\"bool\",1]", "ERR invalid length 1, expected 0 elements in sequence"},
      {"PropType", "text", "{\"kind\":\"timestamp\",\"unit\":\"us\",\"unit\":\"ms\"}", "ERR duplicate field `unit`"},
      {"IdType", "text", "\"int64\"", "ERR unknown variant `int64`, expected one of `utf8`, `i64`, `u64` at line 1 column 7"},
      {"IdType", "text", "{\"i64\":null}", "OK \"i64\""},
      {"EdgeIdSource", "text", "\"Explicit\"", "ERR unknown variant `Explicit`, expected `explicit` or `generated` at line 1 column 10"},
  };
  check(std::begin(cases), std::end(cases));
}

// Records with optional members given as short arrays.
TEST(JsonMessages, OptionalMembersAndShortArrays) {
  // Too many elements give a different message in each mode: text stops at the unread 4 in column
  // 8, value and content report the length 4 in their own words. For Spec the two forms differ: an
  // object may leave out unit and tz, which become null, but an array may not. The length 3
  // reported for [null,"i64"] is not the number of elements given, which is two; counted from 0 it
  // is the place of unit, the member after nullable, whose default is true.
  const Case cases[] = {
      {"Sem", "text", "[]", "OK {\"a\":null,\"b\":null,\"c\":null}"},
      {"Sem", "text", "[null,null,null]", "OK {\"a\":null,\"b\":null,\"c\":null}"},
      {"Sem", "text", "[1,2,3,4]", "ERR trailing characters at line 1 column 8"},
      {"Sem", "value", "[1,2,3,4]", "ERR invalid length 4, expected fewer elements in array"},
      {"Sem", "content", "[1,2,3,4]", "ERR invalid length 4, expected 3 elements in sequence"},
      {"Spec", "text", "[null,\"i64\"]", "ERR invalid length 3, expected struct Spec with 5 elements at line 1 column 12"},
      {"Spec", "text", "[null,\"i64\",false,null,null]", "OK {\"field\":null,\"type\":\"i64\",\"nullable\":false,\"unit\":null,\"tz\":null}"},
      {"Spec", "text", "{\"type\":\"f64\"}", "OK {\"field\":null,\"type\":\"f64\",\"nullable\":true,\"unit\":null,\"tz\":null}"},
  };
  check(std::begin(cases), std::end(cases));
}

// Agent tool argument records decoded from parsed values (content mode).
TEST(JsonMessages, ArgumentDecoding) {
  // Members of a parsed value are visited in name order, and the first problem met is the one
  // reported. aaa sorts before session_id, so the unknown field wins; zzz sorts after it, so the
  // wrong type of session_id wins, although zzz is written first. Names are matched with their
  // case. Integers are not taken from 1.0 or "5", yet f32 takes the integer 3 and writes 3.0.
  // 4294967296 is 2^32, one too large for u32. Content mode accepts an empty map as a unit, value
  // mode refuses it.
  const Case cases[] = {
      {"Strict", "content", "{}", "ERR missing field `session_id`"},
      {"Strict", "content", "{\"aaa\":1,\"session_id\":5}", "ERR unknown field `aaa`, expected one of `session_id`, `limit`, `flag`"},
      {"Strict", "content", "{\"zzz\":1,\"session_id\":5}", "ERR invalid type: integer `5`, expected a string"},
      {"Strict", "content", "{\"Session_ID\":\"s\"}", "ERR unknown field `Session_ID`, expected one of `session_id`, `limit`, `flag`"},
      {"Strict", "content", "{\"a\\u001b[2Jb\":1,\"session_id\":\"s\"}",
       "ERR unknown field `a\\u{1b}[2Jb`, expected one of `session_id`, `limit`, `flag`"},
      {"Strict", "content", "{\"session_id\":null}", "ERR invalid type: null, expected a string"},
      {"Strict", "content", "{\"session_id\":\"s\",\"flag\":null}", "ERR invalid type: null, expected a boolean"},
      {"Strict", "content", "{\"session_id\":\"s\",\"limit\":4294967296}", "ERR invalid value: integer `4294967296`, expected u32"},
      {"Strict", "content", "[]", "ERR invalid length 0, expected struct Strict with 3 elements"},
      {"Strict", "content", "[\"s\",1,true,4]", "ERR invalid length 4, expected 3 elements in sequence"},
      {"Strict", "content", "\"x\"", "ERR invalid type: string \"x\", expected struct Strict"},
      {"u32", "content", "1.0", "ERR invalid type: floating point `1.0`, expected u32"},
      {"u32", "content", "\"5\"", "ERR invalid type: string \"5\", expected u32"},
      {"u64", "content", "-1", "ERR invalid value: integer `-1`, expected u64"},
      {"u64", "content", "5.0", "ERR invalid type: floating point `5.0`, expected u64"},
      {"f32", "content", "3", "OK 3.0"},
      {"IdType", "content", "5", "ERR invalid type: integer `5`, expected string or map"},
      {"IdType", "content", "{\"i64\":{}}", "OK \"i64\""},
      {"IdType", "value", "{\"i64\":{}}", "ERR invalid type: map, expected unit"},
      {"IdType", "content", "{\"a\":null,\"b\":null}", "ERR invalid value: map, expected map with a single key"},
      {"IdType", "content", "{\"i64\":1}", "ERR invalid type: integer `1`, expected unit"},
      // A variant is named by its text; a number names none, whatever its place in the list.
      {"PropType", "content", "{\"kind\":7,\"unit\":\"s\"}",
       "ERR unknown variant `7`, expected one of `bool`, `i64`, `u64`, `f32`, `f64`, `utf8`, `categorical`, `timestamp`"},
      {"PropType", "content", "{\"kind\":-1}", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"Arr2", "content", "[1]", "ERR invalid length 1, expected an array of length 2"},
      {"Arr2", "content", "[1,2,3]", "ERR invalid length 3, expected 2 elements in sequence"},
      {"Arr2", "content", "\"x\"", "ERR invalid type: string \"x\", expected an array of length 2"},
  };
  check(std::begin(cases), std::end(cases));
}

// Maps with integer keys written in quotes (class numbers in styles).
TEST(JsonMessages, IntegerMapKeys) {
  // Keys are ordered as numbers after reading: 3 comes before 12, while as text "12" would come
  // first. In text mode the position counts from the start of the line, so the bad 1 of {"012" is
  // column 4. In value mode a key is read as a small text of its own, so "01" fails at column 2 of
  // the key. Spaces around the digits are refused. Content mode does not turn strings into
  // numbers, so even "1" is an invalid type there. The i8 rows take both ends of the range, -128
  // and 127, and the first number beyond it.
  const Case cases[] = {
      {"MapU32", "text", "{\"12\":\"a\",\"3\":\"b\"}", "OK {\"3\":\"b\",\"12\":\"a\"}"},
      {"MapU32", "text", "{\"x\":\"a\"}", "ERR invalid value: expected key to be a number in quotes at line 1 column 3"},
      {"MapU32", "text", "{\"\":\"a\"}", "ERR invalid value: expected key to be a number in quotes at line 1 column 3"},
      {"MapU32", "text", "{\"12x\":\"a\"}", "ERR expected `\"` at line 1 column 5"},
      {"MapU32", "text", "{\"012\":\"a\"}", "ERR invalid number at line 1 column 4"},
      {"MapU32", "text", "{\"-1\":\"a\"}", "ERR invalid value: integer `-1`, expected u32 at line 1 column 4"},
      {"MapU32", "text", "{\"4294967296\":\"a\"}", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
      {"MapU32", "value", "{\"12\":\"a\",\"3\":\"b\"}", "OK {\"3\":\"b\",\"12\":\"a\"}"},
      {"MapU32", "value", "{\"x\":\"a\"}", "ERR invalid value: expected key to be a number in quotes"},
      {"MapU32", "value", "{\" 1\":\"a\"}", "ERR invalid value: expected key to be a number in quotes"},
      {"MapU32", "value", "{\"1 \":\"a\"}", "ERR invalid value: expected key to be a number in quotes"},
      {"MapU32", "value", "{\"01\":\"a\"}", "ERR invalid number at line 1 column 2"},
      {"MapU32", "value", "{\"-1\":\"a\"}", "ERR invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"MapU32", "content", "{\"1\":\"a\"}", "ERR invalid type: string \"1\", expected u32"},
      {"MapI8", "text", "{\"-128\":true,\"127\":false}", "OK {\"-128\":true,\"127\":false}"},
      {"MapI8", "text", "{\"128\":true}", "ERR invalid value: integer `128`, expected i8 at line 1 column 5"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(JsonMessages, FoundValueDescriptions) {
  EXPECT_EQ(json::Unexpected::null().text(), "null");
  EXPECT_EQ(json::Unexpected::boolean(true).text(), "boolean `true`");
  EXPECT_EQ(json::Unexpected::unsigned_int(5).text(), "integer `5`");
  EXPECT_EQ(json::Unexpected::signed_int(-3).text(), "integer `-3`");
  EXPECT_EQ(json::Unexpected::floating(1.5).text(), "floating point `1.5`");
  // A whole double keeps its .0, so a message can tell it from the integer 5.
  EXPECT_EQ(json::Unexpected::floating(5).text(), "floating point `5.0`");
  EXPECT_EQ(json::Unexpected::floating(1e20).text(), "floating point `1e20`");
  EXPECT_EQ(json::Unexpected::str("34").text(), "string \"34\"");
  // Quotes, backslashes and control characters are escaped, so the description stays on one line
  // and its end is clear.
  EXPECT_EQ(json::Unexpected::str("a\"b\\c\n\t").text(), "string \"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(json::Unexpected::seq().text(), "sequence");
  EXPECT_EQ(json::Unexpected::map().text(), "map");
  // Text given to other() appears as it is, without quotes or backticks.
  EXPECT_EQ(json::Unexpected::other("unit variant").text(), "unit variant");
}

TEST(JsonMessages, ExpectationsAndNameLists) {
  using json::Expected;
  EXPECT_EQ(Expected("u32").text(), "u32");
  EXPECT_EQ(Expected::named("struct ", "LockOwner").text(), "struct LockOwner");
  // An empty variant name leaves out the :: part, and a count of 1 takes the singular "element".
  EXPECT_EQ(Expected::named("struct ", "Active", {}, 1).text(), "struct Active with 1 element");
  EXPECT_EQ(Expected::named("struct variant ", "PropType", "Timestamp", 2).text(),
            "struct variant PropType::Timestamp with 2 elements");
  EXPECT_EQ(Expected::counted(Expected::Form::InSeq, 1).text(), "1 element in sequence");
  EXPECT_EQ(Expected::counted(Expected::Form::InSeq, 4).text(), "4 elements in sequence");
  EXPECT_EQ(Expected::counted(Expected::Form::ArrayOfLength, 4).text(), "an array of length 4");
  // The count is the excluded upper bound: three variants have the indexes 0, 1 and 2.
  EXPECT_EQ(Expected::counted(Expected::Form::VariantIndex, 3).text(), "variant index 0 <= i < 3");
  // The length of the list picks the wording: one name stands alone, two are joined with "or",
  // three follow "one of", and an empty list says that there are none.
  const std::string_view one[] = {"session_id"};
  const std::string_view two[] = {"metadata", "image"};
  const std::string_view three[] = {"inverse", "neg-log-share", "identity"};
  EXPECT_EQ(json::Error::unknown_field("zoom", one).message(), "unknown field `zoom`, expected `session_id`");
  EXPECT_EQ(json::Error::unknown_variant("Image", two).message(), "unknown variant `Image`, expected `metadata` or `image`");
  EXPECT_EQ(json::Error::unknown_variant("x", three).message(),
            "unknown variant `x`, expected one of `inverse`, `neg-log-share`, `identity`");
  EXPECT_EQ(json::Error::unknown_variant("x", {}).message(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::Error::unknown_field("x", {}).message(), "unknown field `x`, there are no fields");
  EXPECT_EQ(json::Error::missing_field("kind").message(), "missing field `kind`");
  EXPECT_EQ(json::Error::duplicate_field("weight").message(), "duplicate field `weight`");
  // A name read from the text is quoted: no control character of it reaches the message.
  EXPECT_EQ(json::Error::unknown_field("a\x1b[2J\nb", one).message(), "unknown field `a\\u{1b}[2J\\nb`, expected `session_id`");
  EXPECT_EQ(json::Error::unknown_variant("\a", two).message(), "unknown variant `\\u{7}`, expected `metadata` or `image`");
  EXPECT_EQ(json::Error::duplicate_field("w\r").message(), "duplicate field `w\\r`");
  EXPECT_EQ(json::Error::invalid_length(3, Expected::named("struct ", "FieldDef", {}, 3)).message(),
            "invalid length 3, expected struct FieldDef with 3 elements");
}

TEST(JsonMessages, ErrorCategoriesAndPositions) {
  // The text breaks off right after a key, before its colon. That is end of input and not a syntax
  // error, so a caller can tell a cut-off document from a malformed one. Column 14 is the length
  // of the text.
  auto e = json::from_text<LockOwner>("{\"pid\":1,\"zzz\"");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().category(), json::Category::Eof);
  // message() leaves the position out; text() adds it, as the Strict case below shows.
  EXPECT_EQ(e.error().message(), "EOF while parsing an object");
  EXPECT_EQ(e.error().line(), 1u);
  EXPECT_EQ(e.error().column(), 14u);
  // Well-formed JSON that does not suit the type is of category Data. Column 5 is the closing
  // quote of "zz": the name is refused before its value is read.
  auto s = json::from_text<Strict>("{\"zz\":1}");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code(), json::ErrorCode::UnknownField);
  EXPECT_EQ(s.error().category(), json::Category::Data);
  EXPECT_EQ(s.error().text(), "unknown field `zz`, expected one of `session_id`, `limit`, `flag` at line 1 column 5");
  auto t = json::parse("{]");
  EXPECT_EQ(t.error().category(), json::Category::Syntax);
}

}  // namespace
}  // namespace zorva::json_test
