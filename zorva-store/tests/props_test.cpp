/*
 * Tests the property store from both ends: PropWriter turns rows of cells into Arrow shard files
 * and dictionaries, and open_table with its readers gets them back as text, numbers, codes or
 * search hits. Most tests push rows into a temporary staging folder, call finish for the shard
 * list, open a table on that list and compare what is read with what was written. The shard list
 * is the link between the halves, so several tests damage it or replace it to see that readers
 * notice. Others look at the shard cache and at the memory budget that copies and category names
 * are charged to. Tests that count heap bytes skip themselves where the counter is not available.
 */
#include "zorva/store/props.h"

#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>

#include "store_test_dir.h"
#include "zorva/store/arrow/builder.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/long_texts.h"

namespace zorva::store::props {
namespace {

using schema::PropType;
using K = PropType::Kind;
using testing::TempDir;

// Fields are nullable unless a test says otherwise, which the rows with null cells below rely on.
FieldDef field(std::string name, PropType type, bool nullable = true) {
  return FieldDef{std::move(name), std::move(type), nullable};
}

// A staging folder inside a temporary directory. dir must stay declared before staged: the
// constructor builds staged from it, and members are destroyed in reverse order, so the directory
// outlives what is staged in it. Nothing is committed here; tests read the files back from root()
// while they are still staged.
struct Staging {
  TempDir dir;
  bundle::StagedDir staged;
  Staging() : staged(std::move(*bundle::StagedDir::begin(dir / "b.zorva"))) {}
  std::filesystem::path root() const { return staged.staging(); }
};

// Cells are compared with the field's exact type and nothing is converted: U64(7) and F64(2.0) are
// refused for an I64 field. The width is checked before any cell, and cells from left to right, so
// a row of two nulls is reported for `n`.
TEST(PropsWrite, CellsAreCheckedAgainstTheirFields) {
  Staging s;
  PropWriter w("props/nodes", {field("n", PropType::of(K::I64), false), field("s", PropType::of(K::Utf8))});
  struct Case {
    std::vector<PropValue> cells;
    const char* expected;
  };
  const Case cases[] = {
      {{PropValue::i64(1)}, "validation error: property row width mismatch"},
      {{PropValue::i64(1), PropValue::null(), PropValue::null()}, "validation error: property row width mismatch"},
      {{PropValue::null(), PropValue::null()}, "validation error: null in non-nullable field `n`"},
      {{PropValue::str("x\"\t\\"), PropValue::null()},
       "validation error: value Str(\"x\\\"\\t\\\\\") does not match type of `n`"},
      {{PropValue::u64(7), PropValue::null()}, "validation error: value U64(7) does not match type of `n`"},
      {{PropValue::f64(2.0), PropValue::null()}, "validation error: value F64(2.0) does not match type of `n`"},
      {{PropValue::f64(1e20), PropValue::null()}, "validation error: value F64(1e20) does not match type of `n`"},
      {{PropValue::f64(2.5e-7), PropValue::null()}, "validation error: value F64(2.5e-7) does not match type of `n`"},
      {{PropValue::i64(1), PropValue::boolean(true)}, "validation error: value Bool(true) does not match type of `s`"},
      {{PropValue::i64(1), PropValue::i64(-3)}, "validation error: value I64(-3) does not match type of `s`"},
  };
  // One writer takes all the cases in turn, so a refusal must not affect how the next row is
  // judged.
  for (const Case& c : cases) {
    auto r = w.push_row(s.staged, c.cells);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  }
  // debug_text is what the messages above quote. It keeps floats recognisable as floats and
  // escapes control characters, so a refused text cannot break up the message.
  EXPECT_EQ(PropValue::null().debug_text(), "Null");
  EXPECT_EQ(PropValue::f64(std::nan("")).debug_text(), "F64(NaN)");
  EXPECT_EQ(PropValue::f64(-std::numeric_limits<double>::infinity()).debug_text(), "F64(-inf)");
  EXPECT_EQ(PropValue::str("\n\x01").debug_text(), "Str(\"\\n\\u{1}\")");
}

// With no fields there is nothing to store per row. The rows are accepted, but neither a shard nor
// a dictionary is staged.
TEST(PropsWrite, AnEntityWithoutFieldsWritesNothing) {
  Staging s;
  PropWriter w("props/edges", {});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.push_row(s.staged, {}));
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);
  EXPECT_TRUE(shards->empty());
  EXPECT_TRUE(s.staged.files().empty());
}

// Unlike an entity without fields, one with fields gets a shard even when it has no rows, so the
// file still carries the schema. The categorical field gets its dictionary too, because open_table
// needs one for each categorical field.
TEST(PropsWrite, FieldsWithoutRowsGetOneEmptyShardAndEmptyDictionaries) {
  Staging s;
  PropWriter w("props/nodes", {field("c", PropType::of(K::Categorical)), field("x", PropType::of(K::F64))});
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards) << shards.error().text();
  ASSERT_EQ(shards->size(), 1u);
  // A shard entry reads as path, first row and row count.
  EXPECT_EQ((*shards)[0], (ShardEntry{"props/nodes-00000.arrow", 0, 0}));
  EXPECT_TRUE(s.staged.files().count("props/nodes-00000.arrow"));
  EXPECT_TRUE(s.staged.files().count("props/nodes.c.dict.arrow"));
  auto dict = open_shard(s.root() / "props/nodes.c.dict.arrow");
  ASSERT_TRUE(dict) << dict.error().text();
  ASSERT_EQ(dict->size(), 1u);
  EXPECT_EQ((*dict)[0].num_rows, 0);
  // A dictionary file is a single column of non-null texts; the position of a text is its code.
  EXPECT_EQ((*dict)[0].schema->fields[0], (arrow::Field{"value", arrow::DataType::large_utf8(), false}));

  auto table = open_table(s.root(), "props/nodes", {field("c", PropType::of(K::Categorical)), field("x", PropType::of(K::F64))},
                          *shards);
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->row_count(), 0u);
  // Row 0 does not exist in an empty table. Asking for it, alone or in a list, gives an empty
  // result and not an error.
  EXPECT_FALSE(table->shard_of(0));
  EXPECT_TRUE(row_values(*table, 0)->empty());
  std::uint64_t rows[] = {0, 1};
  EXPECT_TRUE(read_values(*table, 1, rows)->empty());
}

TEST(PropsWrite, NamesAndTypesFollowTheFields) {
  EXPECT_EQ(shard_path("props/nodes", 0), "props/nodes-00000.arrow");
  // Shard numbers are padded to five digits but not cut to them, so shard 100000 simply gets a
  // longer name.
  EXPECT_EQ(shard_path("props/nodes", 100000), "props/nodes-100000.arrow");
  EXPECT_EQ(dictionary_path("props/nodes", "colour"), "props/nodes.colour.dict.arrow");
  struct U {
    const char* unit;
    arrow::TimeUnit expected;
  };
  // The four known units map to their Arrow counterparts. An unknown one such as "days" falls back
  // to nanoseconds instead of failing.
  for (U u : {U{"s", arrow::TimeUnit::Second}, U{"ms", arrow::TimeUnit::Millisecond},
              U{"us", arrow::TimeUnit::Microsecond}, U{"ns", arrow::TimeUnit::Nanosecond},
              U{"", arrow::TimeUnit::Nanosecond}, U{"days", arrow::TimeUnit::Nanosecond}}) {
    EXPECT_EQ(arrow_type(PropType::timestamp(u.unit, "UTC")), arrow::DataType::timestamp(u.expected, "UTC")) << u.unit;
  }
  EXPECT_EQ(arrow_type(PropType::timestamp("s")).timezone, std::nullopt);
  EXPECT_EQ(arrow_type(PropType::of(K::Utf8)), arrow::DataType::large_utf8());
  // The column of a categorical field holds just the codes; the texts are in the dictionary file.
  EXPECT_EQ(arrow_type(PropType::of(K::Categorical)), arrow::DataType::uint32());
  EXPECT_EQ(arrow_type(PropType::of(K::F32)), arrow::DataType::float32());
}

// One nullable field for each type used here. The order matters: the round-trip test addresses the
// fields by position, such as 3 for the F32 field, 6 for the categorical one and 7 for the
// timestamp.
std::vector<FieldDef> every_type() {
  return {field("b", PropType::of(K::Bool)),        field("i", PropType::of(K::I64)),
          field("u", PropType::of(K::U64)),         field("f", PropType::of(K::F32)),
          field("d", PropType::of(K::F64)),         field("s", PropType::of(K::Utf8)),
          field("c", PropType::of(K::Categorical)), field("t", PropType::timestamp("ms", "UTC"))};
}

// Rows: 0 full, 1 all null, 2 full with other values.
DatasetResult<std::vector<ShardEntry>> write_every_type(Staging& s) {
  PropWriter w("props/nodes", every_type());
  // Some cells are given in a wider or plainer kind than their field: F32 takes an f64 value, the
  // categorical field a text, and the timestamp an i64.
  std::vector<PropValue> r0 = {PropValue::boolean(true), PropValue::i64(-5),   PropValue::u64(18446744073709551615ull),
                               PropValue::f64(0.1),      PropValue::f64(2.0),  PropValue::str("Zoë"),
                               PropValue::str("red"),    PropValue::i64(1700000000123)};
  // Eight nulls, one for each field of every_type(); a different width would be refused.
  std::vector<PropValue> r1(8, PropValue::null());
  std::vector<PropValue> r2 = {PropValue::boolean(false), PropValue::i64(7),   PropValue::u64(3),
                               PropValue::f64(1e20),      PropValue::f64(1e-7), PropValue::str(""),
                               PropValue::str("blue"),    PropValue::i64(-1)};
  for (auto* r : {&r0, &r1, &r2}) {
    if (auto p = w.push_row(s.staged, *r); !p) return fail(p.error());
  }
  return std::move(w).finish(s.staged);
}

TEST(PropsRoundTrip, EveryTypeReadsBackAsTextAndNumber) {
  Staging s;
  auto shards = write_every_type(s);
  ASSERT_TRUE(shards) << shards.error().text();
  ASSERT_EQ(shards->size(), 1u);
  EXPECT_EQ((*shards)[0], (ShardEntry{"props/nodes-00000.arrow", 0, 3}));

  // The shard's schema and stored values, as the Arrow layer sees them.
  auto batches = open_shard(s.root() / "props/nodes-00000.arrow");
  ASSERT_TRUE(batches) << batches.error().text();
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_EQ(*(*batches)[0].schema, arrow_schema(every_type()));
  // The F32 column stores the value narrowed to single precision, so it is compared with 0.1f and
  // not with 0.1.
  EXPECT_EQ((*batches)[0].columns[3].values<float>()[0], 0.1f);

  auto t = open_table(s.root(), "props/nodes", every_type(), *shards);
  ASSERT_TRUE(t) << t.error().text();
  auto row0 = row_values(*t, 0);
  ASSERT_TRUE(row0);
  using P = std::pair<std::string, std::optional<std::string>>;
  // Text comes from the stored type. The F32 cell prints as 0.1, although widened to double it
  // would show more digits, and a whole double prints without a decimal point.
  EXPECT_EQ(*row0, (std::vector<P>{{"b", "true"},
                                   {"i", "-5"},
                                   {"u", "18446744073709551615"},
                                   {"f", "0.1"},
                                   {"d", "2"},
                                   {"s", "Zoë"},
                                   {"c", "red"},
                                   {"t", "1700000000123"}}));
  auto row1 = row_values(*t, 1);
  ASSERT_TRUE(row1);
  // A null cell keeps its field name and has no text, which is different from the empty text in
  // row 2.
  for (const auto& [name, text] : *row1) EXPECT_FALSE(text) << name;
  auto row2 = row_values(*t, 2);
  ASSERT_TRUE(row2);
  EXPECT_EQ((*row2)[3].second, "100000000000000000000");  // shortest at single precision
  EXPECT_EQ((*row2)[4].second, "0.0000001");
  EXPECT_EQ((*row2)[5].second, "");
  EXPECT_EQ((*row2)[6].second, "blue");
  // The table has rows 0 to 2; a row past the end gives an empty list and not an error.
  EXPECT_TRUE(row_values(*t, 3)->empty());
  // The first fields only, as a table of a few columns reads a wide row.
  EXPECT_EQ(*row_values(*t, 0, SIZE_MAX, 2), (std::vector<P>{{"b", "true"}, {"i", "-5"}}));
  // A field limit above the field count is harmless: all 8 fields come back.
  EXPECT_EQ(row_values(*t, 0, SIZE_MAX, 20)->size(), 8u);

  auto nums = [&](std::size_t f) { return *numeric_values(*t, f); };
  EXPECT_EQ(nums(0)[0], 1.0);
  EXPECT_EQ(nums(0)[2], 0.0);
  EXPECT_EQ(nums(1)[0], -5.0);
  // Numbers have no separate null marker, so a null reads as NaN.
  EXPECT_TRUE(std::isnan(nums(1)[1]));
  // The largest uint64 has no exact double. The reader and the literal both round to the nearest
  // one, 2 to the power 64.
  EXPECT_EQ(nums(2)[0], 18446744073709551615.0);
  // The stored single-precision value is widened, so it equals 0.1f as a double and differs from
  // 0.1.
  EXPECT_EQ(nums(3)[0], static_cast<double>(0.1f));
  EXPECT_EQ(nums(6)[2], 1.0);  // the code of "blue"
  EXPECT_EQ(nums(7)[2], -1.0);
  // Texts have no numeric value. The column reads as all NaN instead of failing, while asking a
  // non-categorical column for codes is an error.
  for (double v : nums(5)) EXPECT_TRUE(std::isnan(v));

  auto codes = categorical_codes(*t, 6);
  ASSERT_TRUE(codes);
  // Codes follow first use, so "red" is 0 and "blue" is 1. The null row gets kNullCode, which
  // takes up no place in the dictionary.
  EXPECT_EQ(*codes, (std::vector<std::uint32_t>{0, kNullCode, 1}));
  auto not_cat = categorical_codes(*t, 1);
  ASSERT_FALSE(not_cat);
  EXPECT_EQ(not_cat.error().text(), "validation error: not a categorical column");
  // Fields are numbered 0 to 7, so 8 is the first one out of range.
  auto beyond = numeric_values(*t, 8);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind(), DatasetError::Kind::Format);
}

// The dictionary belongs to the writer and not to a shard. The texts b, a go to shard 0 as codes
// 0, 1. After the flush b, c, a become 0, 2, 1: the known texts keep their codes and just c is
// new.
TEST(PropsRoundTrip, CategoryCodesSpanShardsAndTheDictionaryKeepsFirstSeenOrder) {
  Staging s;
  std::vector<FieldDef> fields = {field("c", PropType::of(K::Categorical))};
  PropWriter w("props/edges", fields);
  const char* texts[] = {"b", "a", "b", "c", "a"};
  for (std::size_t i = 0; i < 5; ++i) {
    PropValue v = PropValue::str(texts[i]);
    ASSERT_TRUE(w.push_row(s.staged, {&v, 1}));
    // Cuts the shard by hand after two rows, so that the second one has to reuse codes given out
    // in the first.
    if (i == 1) {
      ASSERT_TRUE(w.flush_shard(s.staged));
    }
  }
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);
  EXPECT_EQ(*shards, (std::vector<ShardEntry>{{"props/edges-00000.arrow", 0, 2}, {"props/edges-00001.arrow", 2, 3}}));
  auto t = open_table(s.root(), "props/edges", fields, *shards);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->dictionaries[0], (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*categorical_codes(*t, 0), (std::vector<std::uint32_t>{0, 1, 0, 2, 1}));
  // Search compares the category's text without regard to case and gives row numbers of the whole
  // table, so row 4 is found in the second shard.
  EXPECT_EQ(*search_values(*t, 0, "A", 10), (std::vector<std::uint64_t>{1, 4}));
}

// An explicit flush may leave nothing for finish to write. The empty shard is made just when no
// other shard exists, as the test without rows shows.
TEST(PropsWrite, FinishWritesNoTrailingEmptyShard) {
  Staging s;
  PropWriter w("props/nodes", {field("x", PropType::of(K::I64))});
  PropValue v = PropValue::i64(1);
  ASSERT_TRUE(w.push_row(s.staged, {&v, 1}));
  ASSERT_TRUE(w.flush_shard(s.staged));
  ASSERT_TRUE(w.flush_shard(s.staged));  // nothing buffered: no second shard
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);
  EXPECT_EQ(*shards, (std::vector<ShardEntry>{{"props/nodes-00000.arrow", 0, 1}}));
}

// Pins the cut by row count for small fixed-width cells. Nulls and booleans are mixed in to show
// that the cut does not move with the cells' contents.
TEST(PropsWrite, FourNumericFieldsCutAShardEvery1048576Rows) {
  Staging s;
  std::vector<FieldDef> fields = {field("a", PropType::of(K::I64)), field("b", PropType::of(K::I64)),
                                  field("c", PropType::of(K::F64)), field("d", PropType::of(K::Bool))};
  PropWriter w("props/nodes", fields);
  std::vector<PropValue> row = {PropValue::i64(1), PropValue::null(), PropValue::f64(0.5), PropValue::boolean(true)};
  for (std::uint64_t i = 0; i < 1048576; ++i) {
    ASSERT_TRUE(w.push_row(s.staged, row));
  }
  // The push that completes the shard also writes it, so the list has one entry and the buffer is
  // empty before the next row arrives.
  ASSERT_EQ(w.shards().size(), 1u);
  EXPECT_EQ(w.buffered_rows(), 0u);
  ASSERT_TRUE(w.push_row(s.staged, row));
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);
  // The one further row opens shard 1, whose first row is the count of rows before it.
  EXPECT_EQ(*shards, (std::vector<ShardEntry>{{"props/nodes-00000.arrow", 0, 1048576},
                                               {"props/nodes-00001.arrow", 1048576, 1}}));
}

TEST(PropsWrite, LongTextsCutShardsByTheirBytes) {
  Staging s;
  PropWriter w("props/nodes", {field("s", PropType::of(K::Utf8))});
  // With 16 bytes counted on top of each text, 31 rows come to 31 MiB + 496 bytes and the 32nd
  // brings the sum to 32 MiB + 512, where the shard is cut.
  std::string big(std::size_t{1} << 20, 'x');  // 1 MiB + 16 per row: 32 rows fill a shard
  PropValue v = PropValue::str(big);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(w.push_row(s.staged, {&v, 1}));
  EXPECT_EQ(w.shards().size(), 1u);
  EXPECT_EQ(w.shards()[0].rows, 32u);
}

// A staged table of a text field (0) and an integer field (1) whose contents follow from the row
// number, so expected results can be worked out by hand. The constructor opens the table on what
// write() returns; s and fields are initialised before that, because its body runs after the
// members are set up.
struct Table {
  Staging s;
  std::vector<FieldDef> fields = {field("name", PropType::of(K::Utf8)), field("n", PropType::of(K::I64))};
  PropTable t;
  // `per_shard` rows in each of `count` shards; row r is named "Row r".
  Table(int count, int per_shard) { t = std::move(*open_table(s.root(), "props/nodes", fields, write(count, per_shard))); }
  // Shards of another entity in the same folder, row r named "{prefix}r".
  std::vector<ShardEntry> write(int count, int per_shard, const std::string& entity = "props/nodes",
                                const std::string& prefix = "Row ") {
    PropWriter w(entity, fields);
    int r = 0;
    for (int k = 0; k < count; ++k) {
      // r runs on across shards while i restarts, so names and numbers follow the row's position
      // in the whole table.
      for (int i = 0; i < per_shard; ++i, ++r) {
        std::string name = prefix + std::to_string(r);
        std::vector<PropValue> row = {PropValue::str(name), PropValue::i64(r)};
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns one.
        EXPECT_TRUE(w.push_row(s.staged, row));
      }
      // Cuts the shard after per_shard rows, far below the writer's own limits, so the tests
      // control which row lies in which shard.
      EXPECT_TRUE(w.flush_shard(s.staged));
    }
    auto shards = std::move(w).finish(s.staged);
    EXPECT_TRUE(shards);
    return shards ? *shards : std::vector<ShardEntry>{};
  }
};

TEST(PropsRead, ChosenRowsComeByShardThenRequestOrder) {
  Table tb(3, 4);  // rows 0-3, 4-7, 8-11
  // The request is unsorted, repeats row 9 and includes row 12, one past the end.
  std::uint64_t rows[] = {9, 5, 1, 9, 12, 0};
  auto got = read_values(tb.t, 0, rows);
  ASSERT_TRUE(got);
  using P = std::pair<std::uint64_t, std::optional<std::string>>;
  // Shard 0 comes first with rows 1 and 0 in the order asked, then shard 1 with 5, then shard 2
  // with 9 twice. Row 12 is left out without an error, so callers must match results by row number
  // and not by position.
  EXPECT_EQ(*got, (std::vector<P>{{1, "Row 1"}, {0, "Row 0"}, {5, "Row 5"}, {9, "Row 9"}, {9, "Row 9"}}));
  // Several fields at once (one twice, in any order) give each field's list as alone.
  const std::size_t fields[] = {1, 0, 1};
  auto many = read_values(tb.t, fields, rows);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ((*many)[k], read_values(tb.t, fields[k], rows).value()) << k;
  EXPECT_EQ((*many)[0].front(), (P{1, "1"}));
  // Asking for no fields is allowed and gives no lists.
  EXPECT_EQ(read_values(tb.t, std::span<const std::size_t>{}, rows).value().size(), 0u);
  // A field beyond the table's fails as the one-field read does.
  const std::size_t beyond[] = {0, 2};
  EXPECT_EQ(read_values(tb.t, beyond, rows).error().text(), read_values(tb.t, 2, rows).error().text());
  // These are the edges of the shards: 3 and 4 lie on either side of the first cut, 11 is the last
  // row and 12 belongs to no shard.
  EXPECT_EQ(tb.t.shard_of(3), 0u);
  EXPECT_EQ(tb.t.shard_of(4), 1u);
  EXPECT_EQ(tb.t.shard_of(11), 2u);
  EXPECT_FALSE(tb.t.shard_of(12));
}

// Long texts as a window shows them: short ones whole, 1 MiB ones cut to the bound at a
// character boundary, whichever of the reads and cell kinds gives them.
class LongTexts : public ::testing::Test {
 protected:
  // Passed as the text limit to the readers and also to the helper that makes the texts, so the
  // texts fall around this size.
  static constexpr std::size_t kBound = 4000;
  const std::vector<std::string> texts_ = testkit::long_texts(kBound);
};

TEST_F(LongTexts, ReadsKeepNoMoreOfThemThanTheBound) {
  Staging s;
  PropWriter w("props/nodes", {field("s", PropType::of(K::Utf8))});
  for (const std::string& text : texts_) {
    PropValue v = PropValue::str(text);
    ASSERT_TRUE(w.push_row(s.staged, {&v, 1}));
  }
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);
  auto t = open_table(s.root(), "props/nodes", {field("s", PropType::of(K::Utf8))}, *shards);
  ASSERT_TRUE(t);
  std::vector<std::uint64_t> rows(texts_.size());
  // Rows are asked for in rising order, so result r belongs to text r and the two can be compared
  // by position.
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
  auto read = read_values(*t, 0, rows, kBound);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), texts_.size());
  for (std::size_t r = 0; r < texts_.size(); ++r) {
    testkit::expect_cut(texts_[r], (*read)[r].second, kBound, fmt::format("read_values row {}", r));
    // row_values has its own path to the text, so the same limit is checked there too. Field 0 is
    // the one field of the table.
    auto row = row_values(*t, r, kBound);
    ASSERT_TRUE(row);
    testkit::expect_cut(texts_[r], row->at(0).second, kBound, fmt::format("row_values row {}", r));
  }
  // Without a bound the texts come whole.
  EXPECT_EQ(read_values(*t, 0, rows)->at(3).second, texts_[3]);
}

TEST_F(LongTexts, DictionaryAndListCellsAreCutAsTexts) {
  arrow::LargeStringBuilder b;
  for (const std::string& text : texts_) b.append(text);
  // Shared by both arrays below: once as the dictionary and once as the elements of the lists.
  auto values = std::make_shared<const arrow::Array>(b.finish());
  std::vector<std::int32_t> indices(texts_.size());
  // Slot i points at text i, so the dictionary cells can be compared with texts_ directly. The
  // array is built on a pointer into this vector, which therefore stays in scope while the array
  // is read.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::int32_t>(i);
  const auto n = static_cast<std::int64_t>(texts_.size());
  const arrow::Array coded = arrow::Array::from_parts(
      arrow::DataType::dictionary(arrow::TypeId::Int32, arrow::DataType::large_utf8()), n, 0, nullptr, nullptr,
      reinterpret_cast<const std::uint8_t*>(indices.data()), nullptr, nullptr, values);
  for (std::int64_t i = 0; i < n; ++i)
    testkit::expect_cut(texts_[static_cast<std::size_t>(i)], cell_text(coded, i, nullptr, kBound), kBound,
                        fmt::format("dictionary slot {}", i));
  // Lists of two texts each, every one past the bound as text.
  const arrow::Array listed =
      arrow::Array::from_parts(arrow::DataType::fixed_size_list(arrow::DataType::large_utf8(), 2),
                               n / 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, values);
  // Two texts make one list, so n texts give n / 2 lists; with an odd n the last text belongs to
  // none.
  for (std::int64_t i = 0; i < n / 2; ++i) {
    // The list's full text is read without a limit first and serves as the reference, since a list
    // is cut as one text and not element by element.
    const std::string whole = *cell_text(listed, i);
    testkit::expect_cut(whole, cell_text(listed, i, nullptr, kBound), kBound, fmt::format("list {}", i));
  }
}

TEST(PropsRead, TheCacheKeepsTheEightMostRecentlyUsedShards) {
  Table tb(10, 2);
  // With 2 rows per shard, row 2 * k is the first row of shard k, so this loads shards 0 to 7 and
  // fills the cache.
  for (std::uint64_t k = 0; k < 8; ++k) ASSERT_TRUE(row_values(tb.t, 2 * k));
  // order() lists the shards from least to most recently used; the front is the next to go.
  EXPECT_EQ(tb.t.cache->order(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  auto hit = row_values(tb.t, 1);  // shard 0 again: now the most recent
  ASSERT_TRUE(hit);
  EXPECT_EQ((*hit)[0].second, "Row 1");
  EXPECT_EQ(tb.t.cache->order(), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 0}));
  ASSERT_TRUE(row_values(tb.t, 17));  // shard 8 evicts shard 1
  EXPECT_EQ(tb.t.cache->order(), (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 0, 8}));
  auto row = row_values(tb.t, 17);
  // Reading the row again, now from the cached shard, gives the right cells: row 17 is the second
  // row of shard 8.
  ASSERT_TRUE(row);
  using P = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(*row, (std::vector<P>{{"name", "Row 17"}, {"n", "17"}}));
}

// Column reads keep each shard's decoded field: a hit gives what a cold read gives, the
// bytes held stay within the bound, and a changed shard list is read afresh.
TEST(PropsRead, FieldReadsAreCachedWithinTheirBoundAndNeverStale) {
  Table tb(4, 5);  // rows 0-4, 5-9, 10-14, 15-19
  // The rows touch shards 3, 0 and 1 but not 2. Row 3 is asked for twice, and row 25 lies past the
  // end of the 20 rows.
  const std::vector<std::uint64_t> rows = {17, 3, 8, 3, 19, 0, 25};
  const auto cold = read_values(tb.t, 0, rows);
  ASSERT_TRUE(cold);
  // order(0) is the cache's list for field 0. Shards are read in table order whatever the order of
  // the request, and shard 2 was never loaded.
  EXPECT_EQ(tb.t.cache->order(0), (std::vector<std::size_t>{0, 1, 3}));
  const auto numbers = read_values(tb.t, 1, rows);
  ASSERT_TRUE(numbers);
  // Each pass reads both fields, so cached entries of one field must not be taken for those of the
  // other.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(read_values(tb.t, 0, rows).value(), *cold) << pass;
    EXPECT_EQ(read_values(tb.t, 1, rows).value(), *numbers) << pass;
  }
  // Whole rows and single fields keep apart: neither pushes the other out.
  for (std::uint64_t r = 0; r < 20; r += 5) ASSERT_TRUE(row_values(tb.t, r));
  // order() without an argument lists whole-row entries and order(0) those of the single field.
  // Reading the first row of each shard filled the first list and left the second as it was.
  EXPECT_EQ(tb.t.cache->order(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(tb.t.cache->order(0), (std::vector<std::size_t>{0, 1, 3}));

  // A bound of two shards' names keeps the two most recent (shards 2 and 3 are alike).
  tb.t.cache = std::make_unique<ShardCache>();
  // Row 15 loads just shard 3, which gives the cost of one shard's names. Shard 2 costs the same,
  // as both hold five names of six characters, "Row 10" to "Row 19". The names in shards 0 and 1
  // are one character shorter.
  ASSERT_TRUE(read_values(tb.t, 0, std::vector<std::uint64_t>{15}));
  const std::uint64_t bound = 2 * tb.t.cache->field_bytes();
  ASSERT_GT(bound, 0u);
  tb.t.cache = std::make_unique<ShardCache>(bound);
  for (std::uint64_t r = 0; r < 20; r += 5) ASSERT_TRUE(read_values(tb.t, 0, std::vector<std::uint64_t>{r}));
  // Reading shards 0, 1, 2, 3 in turn pushes out the oldest, and the last two fill the bound
  // exactly. An entry that just fits must therefore be kept.
  EXPECT_EQ(tb.t.cache->order(0), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(tb.t.cache->field_bytes(), bound);
  // Shards 0 and 1 are gone by now, so this read mixes reloading with evicting and must still give
  // the first answer.
  EXPECT_EQ(read_values(tb.t, 0, rows).value(), *cold);
  EXPECT_LE(tb.t.cache->field_bytes(), bound);
  // A batch larger than the whole bound is not kept.
  tb.t.cache = std::make_unique<ShardCache>(1);
  // With a bound of one byte no batch fits, yet the read has to succeed; being cached is not a
  // condition for being read.
  EXPECT_EQ(read_values(tb.t, 0, rows).value(), *cold);
  EXPECT_TRUE(tb.t.cache->order(0).empty());
  EXPECT_EQ(tb.t.cache->field_bytes(), 0u);

  // The table's shards replaced under the same cache: the new files are read.
  tb.t.cache = std::make_unique<ShardCache>();
  // Fills the cache with the old shards' names first. Without this the next read would be cold and
  // prove nothing.
  ASSERT_TRUE(read_values(tb.t, 0, rows));
  // The new shards have the same positions and row counts as the old ones, so just the file behind
  // them tells the entries apart.
  tb.t.shards = tb.write(4, 5, "props/edges", "Edge ");
  const auto fresh = read_values(tb.t, 0, std::vector<std::uint64_t>{3, 17});
  ASSERT_TRUE(fresh);
  using P = std::pair<std::uint64_t, std::optional<std::string>>;
  EXPECT_EQ(*fresh, (std::vector<P>{{3, "Edge 3"}, {17, "Edge 17"}}));
  // A file changed in place is read again: here it is no longer a shard.
  std::ofstream(std::filesystem::path(tb.t.folder.full(tb.t.shards[0].path)), std::ios::trunc) << "not a shard";
  // Row 3 lies in shard 0, which the read above has just cached. Answering from the cache would
  // succeed here, so the failure shows that the file was checked.
  EXPECT_FALSE(read_values(tb.t, 0, std::vector<std::uint64_t>{3}));
}

// Shards as other writers make them: a column the reader cannot use where the file lies
// (compressed, cut into batches, off its alignment, view strings) is copied. What a read
// holds is admitted before it is made and stays reserved while the copy lives; the values
// and their order are those of the plain file.
// Every reader of a column, given a budget, admits what a foreign form makes it copy: beyond
// what the same read of the plain file holds, the heap it holds is admitted.
TEST(PropsRead, ForeignShardsAdmitWhatTheirReadHolds) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
  // 40000 rows whose names carry a 100-byte prefix make the copied columns large beside the fixed
  // overhead allowed for below.
  constexpr int kShards = 2, kRows = 20000;
  const std::string prefix(100, 'n');
  std::vector<std::uint64_t> rows;
  // Takes every tenth row from 39999 down to 9, 4000 in all. The loop ends at r = 0, before the
  // unsigned counter could wrap.
  for (std::uint64_t r = kShards * kRows; r >= 10; r -= 10) rows.push_back(r - 1);  // asked backwards
  // Not admitted beyond the plain read: the readers' metadata and the batches' records.
  constexpr std::uint64_t slack = std::uint64_t{64} << 10;
  using Memory = arrow::ipc::CopyBudget;
  // Joins pairs into one text so that all the readers can be compared as strings, with nulls
  // spelled out.
  const auto lines = [](auto&& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) out += fmt::format("{}={}\n", k, v.value_or("<null>"));
    return out;
  };
  // Each entry wraps one way of reading a column behind the same signature: a table and a budget
  // in, the values as one string out. A new reader joins the test by being added here.
  const struct {
    const char* name;
    std::function<DatasetResult<std::string>(const PropTable&, const Memory&)> read;
  } readers[] = {
      {"visit_values",
       [&](const PropTable& t, const Memory& m) -> DatasetResult<std::string> {
         std::string out;
         auto visited = visit_values(
             t, 0, rows,
             [&](std::uint64_t row, std::optional<std::string_view> text) {
               out += fmt::format("{}={}\n", row, text.value_or("<null>"));
             },
             m);
         if (!visited) return fail(visited.error());
         return out;
       }},
      {"read_values",
       [&](const PropTable& t, const Memory& m) -> DatasetResult<std::string> {
         // The limit of 40 is below the 100-byte prefix, so this reader returns cut texts even
         // when it has to copy whole columns.
         auto got = read_values(t, 0, rows, 40, m);
         if (!got) return fail(got.error());
         return lines(*got);
       }},
      {"search_values",
       [&](const PropTable& t, const Memory& m) -> DatasetResult<std::string> {
         auto got = search_values(t, 0, "99", SIZE_MAX, nullptr, m);
         if (!got) return fail(got.error());
         return fmt::format("{}", fmt::join(*got, ","));
       }},
      {"numeric_values",
       [&](const PropTable& t, const Memory& m) -> DatasetResult<std::string> {
         auto got = numeric_values(t, 1, m);
         if (!got) return fail(got.error());
         // A digest, not the numbers' text, which would outweigh the copies.
         const std::string_view bytes(reinterpret_cast<const char*>(got->data()), got->size() * sizeof(double));
         return fmt::format("{:x}", std::hash<std::string_view>{}(bytes));
       }},
      {"row_values",  // the inspector, a row at a time, in each batch of a split shard
       [&](const PropTable& t, const Memory& m) -> DatasetResult<std::string> {
         std::string out;
         // Takes the first and last row of each shard and some between them, so that a shard split
         // into batches is read in several places.
         for (std::uint64_t row : std::initializer_list<std::uint64_t>{0, 7000, 13999, 19999, 20000, 33333, 39999}) {
           auto got = row_values(t, row, SIZE_MAX, SIZE_MAX, m);
           if (!got) return fail(got.error());
           out += lines(*got);
         }
         return out;
       }},
  };
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    // This table's own single row is not read. It supplies the staging folder and the fields, and
    // a new one for each form means that each rewrite starts from plain files.
    Table tb(1, 1);
    const auto shards = tb.write(kShards, kRows, "props/edges", prefix);
    const auto read_with = [&](const auto& reader, const Memory& m, std::uint64_t* held) {
      // Opens the table anew for each read so that its cache is empty and one reader cannot profit
      // from the last. This happens before the heap is watched, so opening is not counted.
      auto t = open_table(tb.s.root(), "props/edges", tb.fields, shards);
      EXPECT_TRUE(t);
      const testkit::HeapPeak heap;
      auto got = reader.read(*t, m);
      // Taken while the table and the result are still alive, so the cached columns are part of
      // the figure.
      if (held) *held = heap.bytes();
      return got;
    };
    std::vector<std::pair<std::string, std::uint64_t>> plain;
    // The plain files have to be measured first, because the rewrite below replaces them in place.
    for (const auto& reader : readers) {
      std::uint64_t held = 0;
      auto got = read_with(reader, {}, &held);
      ASSERT_TRUE(got) << reader.name;
      plain.emplace_back(std::move(*got), held);
    }
    for (const ShardEntry& e : shards) testkit::rewrite_ipc(tb.s.root() / e.path, form);
    for (std::size_t r = 0; r < std::size(readers); ++r) {
      SCOPED_TRACE(fmt::format("{} of {}", readers[r].name, form.name));
      const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
      std::uint64_t held = 0;
      auto got = read_with(readers[r], {roomy, "the test's read"}, &held);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(*got == plain[r].first) << "the values differ from the plain file's";
      // What the plain read held anyway is allowed for; anything more must have been admitted,
      // apart from the slack. If plain reading holds 1 MiB and 4 MiB were admitted, up to 5 MiB +
      // 64 KiB may be held.
      EXPECT_LE(held, roomy->peak() + plain[r].second + slack)
          << "admitted " << roomy->peak() << ", the plain read held " << plain[r].second;
      // The table was local to read_with, so its cache and the copies in it are gone by now.
      EXPECT_EQ(roomy->reserved(), 0u) << "reserved after the copies are gone";
      // A reader that had nothing to admit for this form has no peak to halve, so it cannot be
      // refused.
      if (roomy->peak() == 0) continue;
      // Half the peak is too little for what the read needs at once. The refusal must name the
      // reader's purpose and leave nothing reserved, even if part of the read was admitted before
      // it stopped.
      const auto tight = budget::MemoryBudget::make(roomy->peak() / 2, [] { return std::uint64_t{0}; });
      const auto refused = read_with(readers[r], {tight, "the test's read"}, nullptr);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
      EXPECT_NE(refused.error().text().find("the test's read needs"), std::string::npos) << refused.error().text();
      EXPECT_EQ(tight->reserved(), 0u);
    }
  }
}

TEST(PropsRead, SearchFoldsCaseAndStopsAtTheLimit) {
  Table tb(3, 4);
  // The needle may stand anywhere in the text and case is ignored, so "ROW 1" finds rows 1, 10 and
  // 11.
  EXPECT_EQ(*search_values(tb.t, 0, "ROW 1", 10), (std::vector<std::uint64_t>{1, 10, 11}));
  // Twelve rows match and the limit is 5, so the first five in row order come back.
  EXPECT_EQ(*search_values(tb.t, 0, "row", 5), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(search_values(tb.t, 0, "", 100)->size(), 12u);
  EXPECT_TRUE(search_values(tb.t, 1, "1", 10)->empty());  // numbers never match
  std::atomic<bool> cancel{true};
  // The flag is set before the search starts. A cancelled search is not an error; it returns the
  // hits so far, here none.
  EXPECT_TRUE(search_values(tb.t, 0, "row", 10, &cancel)->empty());

  Staging s;
  std::vector<FieldDef> fields = {field("s", PropType::of(K::Utf8))};
  PropWriter w("props/nodes", fields);
  for (const char* text : {"ÉCOLE", "école", "Ecole", "ΣΟΦΙΑ"}) {
    PropValue v = PropValue::str(text);
    ASSERT_TRUE(w.push_row(s.staged, {&v, 1}));
  }
  auto t = open_table(s.root(), "props/nodes", fields, *std::move(w).finish(s.staged));
  ASSERT_TRUE(t);
  // Case folding reaches beyond ASCII but accents count: "éc" finds both accented spellings and
  // not "Ecole", and "ECO" finds just that one.
  EXPECT_EQ(*search_values(*t, 0, "éc", 10), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(*search_values(*t, 0, "ECO", 10), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(*search_values(*t, 0, "σοφ", 10), (std::vector<std::uint64_t>{3}));
}

// Labels and category names are lower-cased by the full mapping: Ł folds, and a sigma ending
// a word is the final one, so a needle typed in small letters finds both.
TEST(PropsRead, SearchLowerCasesLatinExtendedAndFinalSigma) {
  Staging s;
  std::vector<FieldDef> fields = {field("s", PropType::of(K::Utf8)), field("c", PropType::of(K::Categorical))};
  PropWriter w("props/nodes", fields);
  const char* rows[][2] = {{"ŁÓDŹ", "ΟΔΟΣ"}, {nullptr, "ŁAŃCUT"}, {"ΣΟΦΙΑΣ", nullptr}, {"plain", "x"}};
  for (const auto& row : rows) {
    PropValue v[2];
    // A nullptr in the table above becomes a null cell. Rows 1 and 2 each have one null, in
    // different fields, and it must not match any needle.
    for (int j = 0; j < 2; ++j) v[j] = row[j] ? PropValue::str(row[j]) : PropValue::null();
    ASSERT_TRUE(w.push_row(s.staged, {v, 2}));
  }
  auto t = open_table(s.root(), "props/nodes", fields, *std::move(w).finish(s.staged));
  ASSERT_TRUE(t);
  // The needles are given in both cases and from the start, middle and end of words. "φιας" ends
  // in the final form of sigma and has to find the capital form at the end of the text in row 2.
  const struct {
    std::size_t field;
    std::string needle;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {0, "łódź", {0}},    {0, "Łód", {0}},  {0, "φιας", {2}},  {0, "σοφ", {2}},  {0, "", {0, 2, 3}},
      {1, "οδος", {0}},    {1, "łań", {1}},  {1, "ΟΔΟΣ", {0}},  {1, "", {0, 1, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(*search_values(*t, c.field, c.needle, 10), c.want) << c.needle;
}

TEST(PropsRead, OpeningChecksShardsAndDictionaries) {
  Staging s;
  std::vector<FieldDef> fields = {field("x", PropType::of(K::I64))};
  // No shard files exist here, yet the errors concern the listing: shard ranges are checked before
  // any shard is read. The first entry covers rows 0 to 9, so the second must start at 10.
  auto gap = open_table(s.root(), "props/nodes", fields, {{"props/nodes-00000.arrow", 0, 10}, {"props/nodes-00001.arrow", 11, 5}});
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().text(), "format error: property shard props/nodes-00001.arrow starts at 11, expected 10");
  auto late = open_table(s.root(), "props/nodes", fields, {{"p", 1, 1}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "property shard p starts at 1, expected 0");
  // The first shard ends at the largest uint64, so adding the second one's 2 rows would overflow
  // the row total. This has to be refused, as a wrapped total would look like a small table.
  auto wrap = open_table(s.root(), "props/nodes", fields,
                         {{"p", 0, 18446744073709551615ull}, {"q", 18446744073709551615ull, 2}});
  ASSERT_FALSE(wrap);
  EXPECT_EQ(wrap.error().kind(), DatasetError::Kind::Format);

  // There is no shard at all, but a categorical field still needs its dictionary when the table
  // opens. The error carries the path of the file that was not found.
  auto no_dict = open_table(s.root(), "props/nodes", {field("c", PropType::of(K::Categorical))}, {});
  ASSERT_FALSE(no_dict);
  EXPECT_EQ(no_dict.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(no_dict.error().path(), s.root() / "props/nodes.c.dict.arrow");
}

// A table's category names are copied out of their files when it opens and held while it
// lives: what they hold is admitted first, so an open that would run the memory out is
// refused instead, naming the field, and holds nothing.
TEST(PropsRead, OpeningAdmitsTheCategoryNamesItHolds) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
  // Not admitted: the readers' metadata, the batches' records and the table's own vectors.
  constexpr std::uint64_t floor = std::uint64_t{64} << 10;
  // The three sets differ in what dominates the memory: the string objects themselves, long texts,
  // or a great many middling ones.
  const struct {
    const char* name;
    int count;
    std::size_t bytes;  // of each name, beyond its number
  } dictionaries[] = {
      {"short names", 3000, 0},  // kept inside their strings
      {"long names", 300, 4000},
      {"many names", 40000, 40},
  };
  // The store's own form goes first and must stay at index 0, since the loop below recognises it
  // by its address.
  std::vector<testkit::IpcForm> forms = {{"the store's own", 1}};
  for (testkit::IpcForm& form : testkit::foreign_ipc_forms()) forms.push_back(std::move(form));
  const std::vector<FieldDef> fields = {field("x", PropType::of(K::I64)), field("c", PropType::of(K::Categorical))};
  const auto unlimited = [] { return std::uint64_t{0}; };
  for (const auto& d : dictionaries) {
    Staging s;
    PropWriter w("props/nodes", fields);
    for (int i = 0; i < d.count; ++i) {
      const std::string name = fmt::format("{}{}", std::string(d.bytes, 'n'), i);
      // Each row has a name of its own, so the dictionary has exactly as many entries as there are
      // rows.
      PropValue v[2] = {PropValue::i64(i), PropValue::str(name)};
      ASSERT_TRUE(w.push_row(s.staged, {v, 2}));
    }
    const auto shards = std::move(w).finish(s.staged);
    ASSERT_TRUE(shards) << shards.error().text();
    for (const testkit::IpcForm& form : forms) {
      SCOPED_TRACE(fmt::format("{} in {} form", d.name, form.name));
      // Just the dictionary file is rewritten, as opening copies the names alone. The first form
      // is left as the writer made it.
      if (&form != &forms[0]) testkit::rewrite_ipc(s.root() / "props/nodes.c.dict.arrow", form);
      const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, unlimited);
      std::uint64_t held = 0;
      {
        const testkit::HeapPeak heap;
        auto t = open_table(s.root(), "props/nodes", fields, *shards, roomy);
        // Read while the table is alive, so the names it holds are counted. The enclosing block
        // then destroys the table before the budget is checked for leftovers.
        held = heap.bytes();
        ASSERT_TRUE(t) << t.error().text();
        ASSERT_EQ((*t->dictionaries[1]).size(), static_cast<std::size_t>(d.count));
        EXPECT_EQ((*t->dictionaries[1])[d.count - 1], fmt::format("{}{}", std::string(d.bytes, 'n'), d.count - 1));
        EXPECT_GT(roomy->reserved(), 0u) << "the names stay admitted while the table lives";
      }
      EXPECT_EQ(roomy->reserved(), 0u) << "given back with the table";
      const std::uint64_t asked = roomy->peak();
      // The two checks bracket the charge: it must cover what is held, and it may not exceed twice
      // that, so the budget does not refuse tables that would fit easily.
      EXPECT_LE(held, asked + floor) << "admitted " << asked;
      EXPECT_LE(asked, 2 * held + floor) << "held " << held;

      // One byte below the measured peak has to be refused. This requires the charge to be the
      // same each time the same files are opened.
      const auto short_by_one = budget::MemoryBudget::make(asked - 1, unlimited);
      auto refused = open_table(s.root(), "props/nodes", fields, *shards, short_by_one);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
      // The message names the field and the folder, so a user can tell which column was too large.
      EXPECT_TRUE(refused.error().message().starts_with(
          fmt::format("the category names of the nodes' field \"c\" in {} needs ", s.root().filename().string())))
          << refused.error().message();
      EXPECT_TRUE(refused.error().message().ends_with("; run it where more memory is free"))
          << refused.error().message();
      EXPECT_EQ(short_by_one->reserved(), 0u);
    }
  }
}

TEST(PropsRead, CellTextsOfCodesAndFloats) {
  arrow::UInt32Builder codes(arrow::DataType::uint32());
  // The codes are 7, 1 and null against a dictionary of five names. Code 7 has no name and is
  // shown as a placeholder instead of being read out of range.
  codes.append(7);
  codes.append(1);
  codes.append_null();
  arrow::Array a = codes.finish();
  std::vector<std::string> dict = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(cell_text(a, 0, &dict), "<code 7>");
  EXPECT_EQ(cell_text(a, 1, &dict), "b");
  // Without a dictionary the codes are plain numbers.
  EXPECT_EQ(cell_text(a, 0), "7");
  EXPECT_EQ(cell_text(a, 2, &dict), std::nullopt);

  arrow::Float64Builder f(arrow::DataType::float64());
  for (double v : {2.0, 1e20, 1e-7, -0.5, std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -0.0}) {
    f.append(v);
  }
  arrow::Array fa = f.finish();
  // Floats print in plain decimal without an exponent, whatever their size, and negative zero
  // loses its sign.
  const char* texts[] = {"2", "100000000000000000000", "0.0000001", "-0.5", "NaN", "inf", "-inf", "0"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cell_text(fa, i), texts[i]);

  // Filling the output with 42 first shows which slots were written: the code gives 7 and the null
  // gives NaN.
  std::vector<double> out(3, 42.0);
  fill_numeric(a, out);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_TRUE(std::isnan(out[2]));
  arrow::LargeStringBuilder sb;
  sb.append("1");
  std::vector<double> untouched(1, 42.0);
  // For an array of texts fill_numeric writes nothing, even when a text looks like a number. The
  // caller's initial values therefore stay and must already be what it wants for such columns.
  fill_numeric(sb.finish(), untouched);
  EXPECT_EQ(untouched[0], 42.0);
}

}  // namespace
}  // namespace zorva::store::props

namespace zorva::store::props {
namespace {

// A manifest may claim fewer or more rows than a shard file holds; reads must stay
// inside the table and the batch.
// A shard whose rows differ from its manifest entry would move values between rows:
// every reader refuses it instead.
TEST(PropsRead, ShardsHoldingOtherRowCountsThanListedAreRefused) {
  Staging s;
  std::vector<FieldDef> fields = {field("c", PropType::of(K::Categorical)), field("n", PropType::of(K::I64))};
  PropWriter w("props/nodes", fields);
  for (int i = 0; i < 3; ++i) {
    std::vector<PropValue> row = {PropValue::str("x"), PropValue::i64(i)};
    ASSERT_TRUE(w.push_row(s.staged, row));
  }
  auto shards = std::move(w).finish(s.staged);
  ASSERT_TRUE(shards);

  // The file holds 3 rows; the manifest claims one fewer and then more. Opening succeeds both
  // times, as the file's own count is compared when a shard is read.
  for (std::uint64_t listed : {2, 5}) {
    SCOPED_TRACE(listed);
    auto t = open_table(s.root(), "props/nodes", fields, {{"props/nodes-00000.arrow", 0, listed}});
    ASSERT_TRUE(t);
    const std::string message = fmt::format("format error: props/nodes-00000.arrow: 3 rows, manifest says {}", listed);
    // Row 1 exists in the file and under both claims, so a refusal can come just from the
    // differing counts.
    std::uint64_t rows[] = {1};
    std::vector<std::string> errors;
    auto text = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
    errors.push_back(text(numeric_values(*t, 1)));
    errors.push_back(text(categorical_codes(*t, 0)));
    errors.push_back(text(read_values(*t, 1, rows)));
    const std::size_t both[] = {0, 1};
    errors.push_back(text(read_values(*t, both, rows)));
    errors.push_back(text(row_values(*t, 1)));
    errors.push_back(text(search_values(*t, 0, "x", 10)));
    errors.push_back(text(open_table_shard(*t, 0)));
    // All seven ways into a shard must give the same message; one that answered "ok" would show up
    // here.
    EXPECT_EQ(errors, std::vector<std::string>(7, message));
  }
}

}  // namespace
}  // namespace zorva::store::props

namespace zorva::store::props {
namespace {

// Rows in bulk cut shards where push_row cuts them (by text bytes and by row count) and
// write the same files; a refused row stops the batch with push_row's refusal.
TEST(PropsWrite, RowsInBulkCutAndWriteAsRowByRow) {
  std::vector<FieldDef> fields = {field("s", PropType::of(K::Utf8)), field("c", PropType::of(K::Categorical)),
                                  field("b", PropType::of(K::Bool)), field("i", PropType::of(K::I64), false)};
  const std::string big(std::size_t{1} << 20, 'x');  // 32 such rows fill a shard
  std::vector<std::string> cats;
  for (int i = 0; i < 20; ++i) cats.push_back("c" + std::to_string(i));
  std::vector<PropValue> cells;
  constexpr std::uint32_t kRows = 200;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    // 53 of the 200 rows carry the big text (67 multiples of 3 less the 14 that are multiples of
    // 15 and null), more than the 32 that fill a shard. So at least one cut happens part way
    // through.
    cells.push_back(r % 5 == 0 ? PropValue::null() : PropValue::str(r % 3 == 0 ? std::string_view(big) : "t"));
    // The first 50 rows have no category, the next 70 use three and the rest use up to twenty, so
    // codes are given out at different points of the run.
    cells.push_back(r < 50 ? PropValue::null() : PropValue::str(cats[(r * 7) % (r < 120 ? 3 : 20)]));
    cells.push_back(r % 4 == 1 ? PropValue::null() : PropValue::boolean(r % 3 == 1));
    cells.push_back(PropValue::i64(static_cast<std::int64_t>(r) * 1000 - 7));
  }
  std::vector<std::uint32_t> rows(kRows);
  // 13 has no factor in common with 200, so this visits each row once in a scattered order: 0, 13,
  // 26 and so on. Bulk writing must follow this list and not the order of the cells.
  for (std::uint32_t k = 0; k < kRows; ++k) rows[k] = (k * 13) % kRows;

  // Reduces a staging folder to paths and checksums, so equal lists mean the same set of files
  // with matching contents, dictionaries included.
  auto files = [](Staging& s) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [rel, e] : s.staged.files()) out.emplace_back(rel, e.checksum);
    return out;
  };
  Staging one;
  PropWriter w1("props/nodes", fields);
  // The cells lie row after row, four to a row, so row r starts at r * 4.
  for (auto r : rows) ASSERT_TRUE(w1.push_row(one.staged, std::span(cells).subspan(r * 4, 4)));
  auto s1 = std::move(w1).finish(one.staged);
  ASSERT_TRUE(s1);
  ASSERT_GE(s1->size(), 2u);
  // Batches of 7 leave a last one of 4 rows and place cuts at odd points between calls. A single
  // batch of 200 has to cut inside one call.
  for (std::size_t batch : {std::size_t{7}, std::size_t{kRows}}) {
    SCOPED_TRACE(batch);
    Staging many;
    PropWriter w("props/nodes", fields);
    for (std::size_t from = 0; from < kRows; from += batch) {
      RowCells part{cells, 4, std::span(rows).subspan(from, std::min<std::size_t>(batch, kRows - from))};
      ASSERT_TRUE(w.push_rows(many.staged, part));
    }
    auto s2 = std::move(w).finish(many.staged);
    ASSERT_TRUE(s2);
    EXPECT_EQ(*s2, *s1);
    EXPECT_EQ(files(many), files(one));
  }

  // row is a position in the rows list and not a row of the cells: position 9 means cell row 9 *
  // 13 = 117.
  struct Case {
    std::size_t row;
    std::size_t column;
    PropValue cell;
    const char* expected;
  };
  const Case cases[] = {
      {0, 3, PropValue::null(), "validation error: null in non-nullable field `i`"},
      {9, 2, PropValue::i64(1), "validation error: value I64(1) does not match type of `b`"},
      {130, 0, PropValue::f64(0.5), "validation error: value F64(0.5) does not match type of `s`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Staging s;
    PropWriter w("props/nodes", fields);
    std::vector<PropValue> bad = cells;
    bad[rows[c.row] * 4 + c.column] = c.cell;
    // accepted_prefix gives the number of rows that would be taken before the first bad one, which
    // equals that row's position. It stages nothing, so the same writer can then be given the
    // batch.
    EXPECT_EQ(w.accepted_prefix(RowCells{bad, 4, rows}), c.row);
    auto r = w.push_rows(s.staged, RowCells{bad, 4, rows});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
  }
  Staging s;
  PropWriter w("props/nodes", fields);
  // The stride of 3 does not match the four fields, so the batch is refused for its width before
  // any cell is judged.
  auto narrow = w.push_rows(s.staged, RowCells{cells, 3, std::span(rows).first(3)});
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().text(), "validation error: property row width mismatch");
}

}  // namespace
}  // namespace zorva::store::props
