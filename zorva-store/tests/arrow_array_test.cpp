// Builders, re-typing and concatenation of Arrow arrays.
#include <gtest/gtest.h>

#include "arrow_test_util.h"

namespace zorva::store::arrow {
namespace {

using arrow_test::cell_text;

// Renders values and nulls into one comparable list. Texts appear as "s:" plus their bytes in hex,
// so an empty text ("s:") stays distinct from a null ("null").
std::vector<std::string> cells(const Array& a) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < a.length(); ++i) out.push_back(cell_text(a, i));
  return out;
}

TEST(ArrowArray, TypeNames) {
  // The time zone is part of the name, in quotes, and is left out entirely when the type has none.
  const std::vector<std::pair<DataType, std::string>> cases = {
      {DataType::boolean(), "Boolean"},
      {DataType::int64(), "Int64"},
      {DataType::uint64(), "UInt64"},
      {DataType::uint32(), "UInt32"},
      {DataType::float32(), "Float32"},
      {DataType::float64(), "Float64"},
      {DataType::utf8(), "Utf8"},
      {DataType::large_utf8(), "LargeUtf8"},
      {DataType::timestamp(TimeUnit::Second), "Timestamp(Second)"},
      {DataType::timestamp(TimeUnit::Nanosecond, "Europe/Paris"),
       "Timestamp(Nanosecond, \"Europe/Paris\")"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(type.name(), name);
}

TEST(ArrowArray, BuildersKeepNullsAndZeroTheirSlots) {
  Int64Builder ints(DataType::int64());
  for (int i = 0; i < 11; ++i) {
    // Values run from -5 upwards. The null at index 3 replaces -2, and the one at index 10 puts a
    // null in the last, partly used bitmap byte.
    if (i == 3 || i == 10) ints.append_null(); else ints.append(i - 5);
  }
  Array a = ints.finish();
  EXPECT_EQ(a.length(), 11);
  EXPECT_EQ(a.null_count(), 2);
  EXPECT_EQ(cells(a), (std::vector<std::string>{"-5", "-4", "-3", "null", "-1", "0", "1", "2",
                                                 "3", "4", "null"}));
  // The slot under a null must hold zero, not leftover memory, so equal arrays also have equal
  // bytes there.
  EXPECT_EQ(a.values<std::int64_t>()[3], 0);
  // Bits past the end are zero: 11 elements, bits 0-9 set but 3, bit 10 null.
  ASSERT_EQ(a.validity_bytes().size(), 2u);
  // Bits count from the least significant: 0xF7 is 11110111 with element 3 cleared, and 0x03 marks
  // elements 8 and 9.
  EXPECT_EQ(a.validity_bytes()[0], 0xF7);
  EXPECT_EQ(a.validity_bytes()[1], 0x03);

  // Without nulls there is no bitmap at all.
  ints.append(7);
  // finish() leaves the builder empty and reusable. Had the earlier nulls survived, this
  // one-element array would still carry a bitmap.
  Array b = ints.finish();
  EXPECT_EQ(b.null_count(), 0);
  EXPECT_EQ(b.validity(), nullptr);
  EXPECT_TRUE(b.validity_bytes().empty());
  EXPECT_EQ(cells(a).size(), 11u);  // the first array is untouched by reuse

  BooleanBuilder bools;
  bools.append_null();
  // The leading null shifts everything by one, so the true values land at elements 1, 4 and 7.
  // Elements 8 and 9 are false, which leaves the second byte zero.
  for (int i = 0; i < 9; ++i) bools.append(i % 3 == 0);
  Array c = bools.finish();
  EXPECT_EQ(cells(c), (std::vector<std::string>{"null", "true", "false", "false", "true",
                                                 "false", "false", "true", "false", "false"}));
  EXPECT_EQ(c.value_bytes()[1], 0x00);  // bits past the end (and the null slot) stay zero

  LargeStringBuilder texts;
  texts.append("ab");
  texts.append_null();
  texts.append("");
  texts.append("cde");
  EXPECT_EQ(texts.data_size(), 5);
  Array d = texts.finish();
  EXPECT_EQ(cells(d), (std::vector<std::string>{"s:6162", "null", "s:", "s:636465"}));
  // Four elements need five 8-byte offsets, because each text ends where the next begins. The null
  // and the empty text add no data bytes: 2 + 0 + 0 + 3 = 5.
  EXPECT_EQ(d.offset_bytes().size(), 5u * 8u);
  EXPECT_EQ(d.data_bytes().size(), 5u);
  Array empty = texts.finish();
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(empty.offset_bytes().size(), 8u);  // one offset even when empty
}

TEST(ArrowArray, RetypingKeepsValuesAndRefusesOtherLayouts) {
  Int64Builder b(DataType::int64());
  b.append(-1);
  b.append_null();
  Array a = b.finish();
  auto ts = a.with_type(DataType::timestamp(TimeUnit::Millisecond, "UTC"));
  ASSERT_TRUE(ts.has_value());
  EXPECT_EQ(ts->type().name(), "Timestamp(Millisecond, \"UTC\")");
  EXPECT_EQ(cells(*ts), (std::vector<std::string>{"-1", "null"}));
  // Float64 is as wide as Int64, so equal width is not enough: the bits would mean something else.
  // Timestamps pass because they are 64-bit integers as well.
  auto bad = a.with_type(DataType::float64());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "format error: arrow: cannot view Int64 values as Float64");
}

TEST(ArrowArray, ConcatenationJoinsValuesNullsAndTexts) {
  LargeStringBuilder t;
  t.append("x");
  t.append_null();
  Array first = t.finish();
  t.append("yz");
  t.append("");
  t.append("w");
  Array second = t.finish();
  // Offsets must be shifted by the bytes already joined: 0,1,1 and 0,2,2,3 and 0,1,1 become
  // 0,1,1,3,3,4,5,5. The middle part has no nulls and so no bitmap, yet its elements must come out
  // as valid.
  std::vector<Array> parts = {first, second, first};
  auto joined = concatenate(parts);
  ASSERT_TRUE(joined.has_value()) << joined.error().text();
  EXPECT_EQ(joined->null_count(), 2);
  EXPECT_EQ(cells(*joined), (std::vector<std::string>{"s:78", "null", "s:797a", "s:", "s:77",
                                                       "s:78", "null"}));

  BooleanBuilder bb;
  for (int i = 0; i < 5; ++i) bb.append(true);
  Array ones = bb.finish();
  std::vector<Array> mixed = {ones, second};
  auto bad = concatenate(mixed);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "arrow: cannot concatenate Boolean and LargeUtf8 arrays");
  // Five bits per part means the second and third start at bits 5 and 10, inside a byte, so
  // copying whole bytes would not do. Fifteen set bits give 0xFF and 0x7F, with the unused top bit
  // zero.
  std::vector<Array> bits = {ones, ones, ones};
  auto fifteen = concatenate(bits);
  ASSERT_TRUE(fifteen.has_value());
  EXPECT_EQ(fifteen->validity(), nullptr);
  EXPECT_EQ(fifteen->value_bytes()[0], 0xFF);
  EXPECT_EQ(fifteen->value_bytes()[1], 0x7F);

  std::vector<RecordBatch> batches = {arrow_test::sample_batch(3), arrow_test::sample_batch(2)};
  // The schema sits behind a shared pointer, so a copy is renamed and swapped in; editing it in
  // place could change the first batch too. Only a field name differs, which is already enough for
  // a refusal.
  auto s = std::make_shared<Schema>(*batches[1].schema);
  s->fields[0].name = "other";
  batches[1].schema = s;
  auto refused = concatenate_batches(batches);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "arrow: cannot concatenate record batches of different schemas");
}

}  // namespace
}  // namespace zorva::store::arrow
