// The Parquet reader: files written by another implementation (parquet-wasm under
// Node.js, every codec and page version it offers), hand-built files for the forms that
// writer does not produce, and damaged or hostile files, which must fail with a format
// error that names the file.
#include <gtest/gtest.h>

#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>

#include "arrow/ipc_metadata_generated.h"
#include "zorva/base/base64.h"

#include "parquet_test_util.h"
#include "store_test_dir.h"
#include "zorva/store/parquet/reader.h"
#include "zorva/testkit/process.h"

namespace zorva::store::parquet {
namespace {

using arrow::DataType;
using arrow::TypeId;
using ptest::Bytes;
using ptest::Chunk;
using ptest::Element;
using ptest::Group;
using ptest::Page;

// Physical types, repetitions and converted types as numbered in the format.
enum { kBool = 0, kI32 = 1, kI64 = 2, kFloat = 4, kDouble = 5, kBytes = 6 };
// Optional elements raise a column's highest definition level by one, and repeated ones raise both
// the definition and the repetition level. An optional list holding a repeated group with an
// optional element thus reaches definition level 3 and repetition level 1, which is what the
// hand-written levels below count on.
enum { kRequired = 0, kOptional = 1, kRepeated = 2 };
// These tags change how the same physical type reads: BYTE_ARRAY with kUtf8 is text and without it
// has no readable type, INT32 with kInt8 narrows to Int8, and kList and kMap mark groups.
enum { kUtf8 = 0, kMap = 1, kList = 3, kInt8 = 15 };

// Every cell of one column across all batches.
std::vector<std::string> column_cells(const std::vector<arrow::RecordBatch>& batches, std::size_t col) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    // at() throws when a batch has too few columns, so a column missing from a later batch ends
    // the test instead of shortening the result unnoticed.
    for (std::int64_t i = 0; i < b.num_rows; ++i) out.push_back(ptest::cell(b.columns.at(col), i));
  }
  return out;
}

// Opens the bytes and reads every batch in order, returning the first error from either step and
// dropping the batches read before it. Tests of damaged files can therefore expect one error
// without knowing whether opening or decoding finds the fault.
DatasetResult<std::vector<arrow::RecordBatch>> read_bytes(Bytes bytes, const Projection& projection = {},
                                                          ReadOptions options = {}) {
  // The name given here is the one error messages carry, so the tests that look for "t.parquet"
  // depend on it. The bytes are taken by value, which lets a caller read the same file twice with
  // different options.
  auto r = FileReader::from_bytes(std::move(bytes), "t.parquet", options);
  if (!r) return fail(std::move(r.error()));
  std::vector<arrow::RecordBatch> out;
  for (std::size_t i = 0; i < r->num_batches(); ++i) {
    auto b = r->read_batch(i, projection);
    if (!b) return fail(std::move(b.error()));
    out.push_back(std::move(*b));
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Files written by parquet-wasm.

const std::filesystem::path kPeer =
    std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "parquet-peer";
// Passed to the peer script and used again as the expected row count. Being above 256 it makes the
// u8 column wrap: row 255 holds 255 and row 256 holds 0.
constexpr int kPeerRows = 300;

// The values the peer script writes for row i, as ptest::cell prints them.
std::string expected_cell(const std::string& column, int i) {
  static const char* kColors[] = {"red", "green", "blue"};
  // Narrows to float before formatting, so the text has the shortest digits that identify a float
  // and not those of the double it came from.
  auto f = [](double v) { return fmt::format("{}", static_cast<float>(v)); };
  // Row 3 is null, since 3 % 7 is 3, and row 4 is 4 * 1000003 - 5000 = 3995012.
  if (column == "id") return i % 7 == 3 ? "null" : std::to_string(std::int64_t(i) * 1000003 - 5000);
  // Covers both signs: row 0 is -10000 and row 3 is 23757 % 20001 - 10000 = -6244.
  if (column == "i32") return std::to_string((i * 7919) % 20001 - 10000);
  if (column == "i16") return std::to_string(i % 2 ? -i : i);
  if (column == "u8") return std::to_string(i % 256);
  // Starts at 2^63, one past the largest signed value, so a reader that treated the column as
  // signed would print negative numbers.
  if (column == "u64") return std::to_string((std::uint64_t(1) << 63) + std::uint64_t(i));
  // Stays within 0 to 31.5 in steps of a half, which a 16-bit float holds exactly, so no rounding
  // enters the comparison.
  if (column == "f16") return f((i % 64) * 0.5);
  if (column == "f32") return f(i * 0.25 - 3);
  if (column == "f64") return i % 5 == 0 ? "null" : fmt::format("{}", i / 3.0);
  if (column == "flag") return i % 11 == 0 ? "null" : (i % 3 == 0 ? "true" : "false");
  // Every fourth name ends in a letter that takes two bytes in UTF-8, so byte lengths and
  // character counts differ. Row 4 has that letter, while row 0 is null because the test for 13
  // comes first.
  if (column == "name") return i % 13 == 0 ? "null" : fmt::format("name-{}{}", i, i % 4 == 0 ? "\u00e9" : "");
  if (column == "cat") return i % 17 == 0 ? "null" : kColors[i % 3];
  // Mixes null lists, empty lists and null elements. Row 0 is null, row 4 is [] because 4 % 4 is
  // 0, and row 7 is [7,7.5,null] because its third element has (7 + 2) % 10 equal to 9.
  if (column == "vec") {
    if (i % 19 == 0) return "null";
    std::string s = "[";
    for (int j = 0; j < i % 4; ++j) s += (j ? "," : "") + ((i + j) % 10 == 9 ? std::string("null") : f(i + j * 0.5));
    return s + "]";
  }
  // The middle element negates a float and not an integer, so row 0 expects "-0" there: the sign
  // of a zero has to survive the reading too.
  if (column == "fvec") return fmt::format("[{},{},{}]", f(i), -static_cast<float>(i), f(i * 0.5));
  if (column == "ts") return std::to_string(1700000000000 + std::int64_t(i) * 1000);
  // A column added to the test's table without a case here compares against this mark, so it shows
  // up as wrong rows and is not passed over.
  return "?";
}

// Runs the peer script once for the whole suite and shares its output folder between tests. The
// static members tell three states apart: dir_ null means the peer is not installed, written_
// false means the script failed with error_ as its output, and otherwise the files are ready to
// read.
class ParquetPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null and reports nothing here; SetUp turns that into a failure of each test,
    // with the command that installs the peer.
    if (!std::filesystem::exists(kPeer / "node_modules" / "parquet-wasm" / "package.json")) return;
    dir_ = new testkit::TempDir();
    auto run = testkit::run_process({"node", (kPeer / "write.mjs").string(), dir_->path().string(),
                                     std::to_string(kPeerRows)});
    // The exit status decides whether the files count as written, and the error output is kept for
    // SetUp to show.
    written_ = run.status == 0;
    error_ = run.err;
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the peer was absent and no
    // folder was made.
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body. The bodies and files() can
  // therefore use dir_ without checking it again.
  void SetUp() override {
    if (dir_ == nullptr) {
      FAIL() << "the parquet-wasm peer is not installed: run `npm ci` in " << kPeer.string()
                   << " (scripts/setup.sh --test-peers does it)";
    }
    ASSERT_TRUE(written_) << error_;
  }
  static std::vector<std::filesystem::path> files() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path())) out.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the files, and so any failures, come
    // in the same order on each run.
    std::sort(out.begin(), out.end());
    return out;
  }
  static inline testkit::TempDir* dir_ = nullptr;
  static inline bool written_ = false;
  static inline std::string error_;
};

TEST_F(ParquetPeer, EveryCodecPageVersionAndEncodingReadsBackTheWrittenValues) {
  // In the order the columns have in a batch, since the loop below pairs entry c with field c. The
  // file also has the column "bin", which is absent here because the reader cannot turn it into an
  // array.
  const std::vector<std::pair<std::string, DataType>> columns = {
      {"id", DataType::int64()},
      {"i32", DataType::of(TypeId::Int32)},
      {"i16", DataType::of(TypeId::Int16)},
      {"u8", DataType::of(TypeId::UInt8)},
      {"u64", DataType::uint64()},
      {"f16", DataType::of(TypeId::Float16)},
      {"f32", DataType::float32()},
      {"f64", DataType::float64()},
      {"flag", DataType::boolean()},
      {"name", DataType::utf8()},
      {"cat", DataType::dictionary(TypeId::Int32, DataType::utf8())},
      {"vec", DataType::list(DataType::float32())},
      {"fvec", DataType::fixed_size_list(DataType::float32(), 3)},
      {"ts", DataType::timestamp(arrow::TimeUnit::Millisecond, "UTC")},
  };
  auto list = files();
  // Guards the loop below: with too few files written, the test would otherwise pass while
  // checking little or nothing.
  ASSERT_GE(list.size(), 14u);
  for (const auto& path : list) {
    SCOPED_TRACE(path.filename().string());
    auto reader = FileReader::open(path);
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ(reader->num_rows(), kPeerRows);
    // Several batches per file mean that the cells compared below are joined across row groups, so
    // a row group read twice or left out would shift them.
    EXPECT_GE(reader->num_batches(), 3u);
    // One more than the table, for "bin". The reader still counts and names a column it cannot
    // read, but a batch read without a projection leaves it out, so file column numbers and batch
    // positions need not agree.
    ASSERT_EQ(reader->num_columns(), static_cast<int>(columns.size()) + 1);
    const int bin = *reader->find_column("bin");
    EXPECT_FALSE(reader->column_supported(bin));
    EXPECT_EQ(reader->column_type_name(bin), "BYTE_ARRAY");
    std::vector<arrow::RecordBatch> batches;
    for (std::size_t k = 0; k < reader->num_batches(); ++k) {
      auto b = reader->read_batch(k);
      ASSERT_TRUE(b) << b.error().text();
      batches.push_back(std::move(*b));
    }
    // Fatal on purpose, since the loop below indexes the fields by the table's size.
    ASSERT_EQ(batches[0].schema->fields.size(), columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto& [name, type] = columns[c];
      SCOPED_TRACE(name);
      EXPECT_EQ(batches[0].schema->fields[c].name, name);
      EXPECT_EQ(batches[0].schema->fields[c].type, type) << batches[0].schema->fields[c].type.name();
      auto cells = column_cells(batches, c);
      ASSERT_EQ(cells.size(), static_cast<std::size_t>(kPeerRows));
      // Stops after three wrong rows in a column. One decoding fault can spoil all 300 rows, and
      // the first few already show the pattern.
      int wrong = 0;
      for (int i = 0; i < kPeerRows && wrong < 3; ++i) {
        if (cells[static_cast<std::size_t>(i)] != expected_cell(name, i)) {
          ++wrong;
          ADD_FAILURE() << "row " << i << ": " << cells[static_cast<std::size_t>(i)] << " != " << expected_cell(name, i);
        }
      }
    }
  }
}

TEST_F(ParquetPeer, ProjectionReadsOnlyTheChosenColumnsInTheirOrder) {
  auto reader = FileReader::open(dir_->path() / "zstd-v1-dict.parquet");
  ASSERT_TRUE(reader) << reader.error().text();
  // Asks for "vec" before "name", the reverse of their order in the file, so a reader that sorted
  // or ignored the projection would swap the two fields checked below.
  const int vec = *reader->find_column("vec"), name = *reader->find_column("name");
  auto b = reader->read_batch(1, std::vector<int>{vec, name});
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_EQ(b->columns.size(), 2u);
  EXPECT_EQ(b->schema->fields[0].name, "vec");
  EXPECT_EQ(b->schema->fields[1].name, "name");
  // Asking for the column no property can hold names its type.
  auto bad = reader->read_batch(0, std::vector<int>{*reader->find_column("bin")});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("\"bin\" of type BYTE_ARRAY cannot be read"), std::string::npos)
      << bad.error().message();
}

// ---------------------------------------------------------------------------------
// Hand-built files.

int arrow_bits(int max) { return max <= 1 ? max : max <= 3 ? 2 : 3; }

// Builds a version 1 data page, PLAIN (0) unless told otherwise. The body must already hold the
// levels followed by the values, and n counts level entries, so nulls and empty lists are included
// although they store no value.
Page v1(int n, Bytes levels_and_values, int encoding = 0) {
  Page p;
  p.num_values = n;
  p.encoding = encoding;
  p.body = std::move(levels_and_values);
  return p;
}

// Joins the pieces of a page body in the order given. The order is part of the format: repetition
// levels, definition levels, then values, or for dictionary indices one byte with their bit width
// before the runs. A braced {9} among the parts is that single byte.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) ptest::append(out, p);
  return out;
}

// A file of one INT32 column `x` (optional when `optional`) holding the given pages.
Bytes one_column(std::vector<Page> pages, std::int64_t rows, std::int64_t values, bool optional = false) {
  Chunk c;
  c.type = kI32;
  c.path = {"x"};
  c.pages = std::move(pages);
  // The chunk's value count and the row group's row count are separate arguments so that a test
  // can make them disagree, as the damaged case with 5 rows over 4 values does.
  c.num_values = values;
  return ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, optional ? kOptional : kRequired}},
                           {{rows, {c}}});
}

// Four ways of declaring a list must give the same Arrow type. A repetition level of 0 starts a
// row and 1 continues it, while the definition level says how far down the schema a value exists.
TEST(ParquetHandBuilt, ListFormsReadAsListsWithTheirNullsAndEmptyLists) {
  // Rows: [1,2], [], null, [3]  (the null row only where the list may be null).
  struct Case {
    const char* name;
    std::vector<Element> schema;
    std::vector<std::uint32_t> rep, def;
    int max_def;
    // Holds just the elements that are present; null lists, empty lists and null elements appear
    // in the levels alone.
    std::vector<std::int32_t> values;
    std::vector<std::string> expected;
  };
  // In the first case definition level 3 is a present element, 2 a null element, 1 an empty list
  // and 0 a null list. Levels 3,2,1,0,3,3 with repetitions 0,1,0,0,0,1 and values 1,3,4 thus read
  // as [1,null], [], null, [3,4]. The bare repeated field has no optional level above it, so its 0
  // means an empty list and no row can be null.
  const std::vector<Case> cases = {
      {"three levels, optional elements",
       {{"schema", -1, -1, 1}, {"l", -1, kOptional, 1, kList}, {"list", -1, kRepeated, 1},
        {"element", kI32, kOptional}},
       {0, 1, 0, 0, 0, 1}, {3, 2, 1, 0, 3, 3}, 3, {1, 3, 4},
       {"[1,null]", "[]", "null", "[3,4]"}},
      {"three levels, required elements",
       {{"schema", -1, -1, 1}, {"l", -1, kOptional, 1, kList}, {"list", -1, kRepeated, 1},
        {"item", kI32, kRequired}},
       {0, 1, 0, 0, 0}, {2, 2, 1, 0, 2}, 2, {1, 2, 3}, {"[1,2]", "[]", "null", "[3]"}},
      {"legacy two levels",
       {{"schema", -1, -1, 1}, {"l", -1, kOptional, 1, kList}, {"element", kI32, kRepeated}},
       {0, 1, 0, 0, 0}, {2, 2, 1, 0, 2}, 2, {1, 2, 3}, {"[1,2]", "[]", "null", "[3]"}},
      {"bare repeated field",
       {{"schema", -1, -1, 1}, {"l", kI32, kRepeated}},
       {0, 1, 0, 0}, {1, 1, 0, 1}, 1, {1, 2, 3}, {"[1,2]", "[]", "[3]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk chunk;
    chunk.type = kI32;
    // Counts level entries and not rows: the first case has 6 entries for 4 rows. The row count
    // comes from the expected cells below.
    chunk.num_values = static_cast<std::int64_t>(c.rep.size());
    chunk.pages = {v1(static_cast<int>(c.rep.size()),
                      cat({ptest::v1_levels(c.rep, 1), ptest::v1_levels(c.def, arrow_bits(c.max_def)),
                           ptest::plain(c.values)}))};
    auto file = ptest::build_file(c.schema, {{static_cast<std::int64_t>(c.expected.size()), {chunk}}});
    auto batches = read_bytes(file);
    ASSERT_TRUE(batches) << batches.error().text();
    EXPECT_EQ(batches->at(0).schema->fields[0].type, DataType::list(DataType::of(TypeId::Int32)));
    EXPECT_EQ(column_cells(*batches, 0), c.expected);
  }
}

TEST(ParquetHandBuilt, EncodingsOfOneInt32ColumnDecodeToTheSameValues) {
  // 300 values that cross delta blocks, with negative and large steps.
  std::vector<std::int32_t> v;
  // Row 3 is -3000 and row 4 is 16, so the steps change sign and grow along the column.
  for (int i = 0; i < 300; ++i) v.push_back(i % 3 == 0 ? -i * 1000 : i * i);
  std::vector<std::int64_t> wide(v.begin(), v.end());
  // Each row points at its own dictionary entry. With 300 entries the highest index is 299, which
  // needs 9 bits, since 8 reach only 255.
  std::vector<std::uint32_t> idx;
  for (int i = 0; i < 300; ++i) idx.push_back(static_cast<std::uint32_t>(i));
  Bytes split(v.size() * 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // BYTE_STREAM_SPLIT stores all lowest bytes first, then all second bytes and so on: byte k of
    // value i lands at k * 300 + i. Value 1 has its four bytes at 1, 301, 601 and 901. The
    // unsigned cast shifts the bit pattern of negative values without carrying their sign.
    for (std::size_t k = 0; k < 4; ++k) split[k * v.size() + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v[i]) >> (8 * k));
  }
  Page dict = v1(300, ptest::plain(v));
  // Page type 2 is a dictionary page. It has to come before the data pages that index into it.
  dict.type = 2;
  // The first byte gives the bit width of the indices, which a reader needs before it can unpack
  // the runs that follow.
  Bytes packed_idx = cat({{9}, ptest::hybrid(idx, 9, true)});
  struct Case {
    const char* name;
    std::vector<Page> pages;
  };
  // The number after each body is the format's number for the encoding; 2 and 8 both mean
  // dictionary indices. The last case splits the rows 100 and 200 over two pages that share one
  // dictionary, so the dictionary has to outlast the first data page.
  std::vector<Case> cases = {
      {"PLAIN", {v1(300, ptest::plain(v))}},
      {"DELTA_BINARY_PACKED", {v1(300, ptest::delta_binary(wide), 5)}},
      {"BYTE_STREAM_SPLIT", {v1(300, split, 9)}},
      {"PLAIN_DICTIONARY, bit-packed indices", {dict, v1(300, packed_idx, 2)}},
      {"RLE_DICTIONARY over two pages", {dict, v1(100, cat({{9}, ptest::hybrid({idx.begin(), idx.begin() + 100}, 9, true)}), 8),
                                         v1(200, cat({{9}, ptest::hybrid({idx.begin() + 100, idx.end()}, 9)}), 8)}},
  };
  Page v2 = v1(300, ptest::plain(v));
  // Type 3 is a version 2 data page, which carries its own row count. The column is required and
  // not repeated, so there are no level bytes before the values.
  v2.type = 3;
  v2.num_rows = 300;
  cases.push_back({"data page v2", {v2}});
  std::vector<std::string> expected;
  for (auto x : v) expected.push_back(std::to_string(x));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A dictionary page's entries do not count as column values, so the total is 300 for the
    // dictionary cases as well.
    auto batches = read_bytes(one_column(c.pages, 300, 300));
    ASSERT_TRUE(batches) << batches.error().text();
    EXPECT_EQ(column_cells(*batches, 0), expected);
  }
}

TEST(ParquetHandBuilt, DeltaIntegersSpanTheWholeInt64Range) {
  // Steps between the extremes need all 64 bits per packed delta.
  std::vector<std::int64_t> v;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // Rows 0 and 1 are INT64_MIN and INT64_MAX - 1. Their difference, 2^64 - 2, does not fit a
    // signed 64-bit integer and is stored as -2, so decoding gives the right values only if
    // additions wrap modulo 2^64.
    const std::int64_t x = i % 3 == 0 ? INT64_MIN + i : i % 3 == 1 ? INT64_MAX - i : std::int64_t(i) << 40;
    v.push_back(x);
    expected.push_back(std::to_string(x));
  }
  Chunk c{kI64, {"x"}, {v1(200, ptest::delta_binary(v), 5)}, 200};
  auto batches = read_bytes(ptest::build_file({{"schema", -1, -1, 1}, {"x", kI64, kRequired}}, {{200, {c}}}));
  ASSERT_TRUE(batches) << batches.error().text();
  EXPECT_EQ(column_cells(*batches, 0), expected);
}

TEST(ParquetHandBuilt, TextEncodingsAndNullsFromDefinitionLevels) {
  // The empty text is a present value with definition level 1. It must come back as an empty cell,
  // distinct from the null rows.
  const std::vector<std::string> texts = {"apple", "applesauce", "apply", "", "banana", "band"};
  // Rows: texts with a null after every second one.
  std::vector<std::uint32_t> def;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    def.push_back(1);
    expected.push_back(texts[i]);
    // Nulls follow texts 1, 3 and 5, so six texts make nine rows and the last row is null. A null
    // adds a level and nothing to the values.
    if (i % 2 == 1) {
      def.push_back(0);
      expected.push_back("null");
    }
  }
  std::vector<std::int64_t> lengths, prefixes, suffix_lengths;
  Bytes data, suffixes;
  std::string prev;
  for (const auto& t : texts) {
    lengths.push_back(static_cast<std::int64_t>(t.size()));
    data.insert(data.end(), t.begin(), t.end());
    std::size_t p = 0;
    while (p < prev.size() && p < t.size() && prev[p] == t[p]) ++p;
    // Each text is stored as the length it shares with the one before, plus the rest. "applesauce"
    // after "apple" shares 5 and keeps "sauce"; "apply" then shares 4 and keeps "y". The shared
    // lengths are 0, 5, 4, 0, 0 and 3, and null rows take no part in the chain.
    prefixes.push_back(static_cast<std::int64_t>(p));
    suffix_lengths.push_back(static_cast<std::int64_t>(t.size() - p));
    suffixes.insert(suffixes.end(), t.begin() + static_cast<std::ptrdiff_t>(p), t.end());
    // The next prefix is measured against the whole text and not its stored suffix, so a decoder
    // must rebuild each text before it can start on the following one.
    prev = t;
  }
  const Bytes levels = ptest::v1_levels(def, 1);
  // Nine entries, nulls included; the encoded lengths and texts number six. A reader that took
  // this as the number of stored values would run past them.
  const int n = static_cast<int>(def.size());
  struct Case {
    const char* name;
    Page page;
  };
  // Both delta forms put all lengths ahead of any text bytes. DELTA_BYTE_ARRAY has two such
  // blocks, shared lengths and then suffix lengths, so the start of the text is known only once
  // both blocks have been read to their end.
  const std::vector<Case> cases = {
      {"PLAIN", v1(n, cat({levels, ptest::plain_texts(texts)}))},
      {"DELTA_LENGTH_BYTE_ARRAY", v1(n, cat({levels, ptest::delta_binary(lengths), data}), 6)},
      {"DELTA_BYTE_ARRAY", v1(n, cat({levels, ptest::delta_binary(prefixes), ptest::delta_binary(suffix_lengths), suffixes}), 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk chunk;
    chunk.type = kBytes;
    chunk.num_values = n;
    chunk.pages = {c.page};
    auto file = ptest::build_file({{"schema", -1, -1, 1}, {"s", kBytes, kOptional, 0, kUtf8}}, {{n, {chunk}}});
    auto batches = read_bytes(file);
    ASSERT_TRUE(batches) << batches.error().text();
    EXPECT_EQ(batches->at(0).schema->fields[0].type, DataType::utf8());
    EXPECT_EQ(column_cells(*batches, 0), expected);
  }
}

TEST(ParquetHandBuilt, ManyPagesOfOneChunkJoinInFileOrder) {
  // 300 rows over pages of 1 to 13 rows, decoded side by side: a page joined out of
  // order, a text offset not moved past the earlier pages' bytes, or levels of one page
  // paired with another's values all change the cells.
  const int rows = 300;
  std::vector<int> sizes;
  for (int n = 0, i = 0; n < rows; ++i) {
    // The sizes run 1, 8, 2, 9 and on through every value from 1 to 13, because 7 and 13 share no
    // factor. The last page is cut to the rows that remain, so the sizes sum to exactly 300.
    sizes.push_back(std::min(1 + (i * 7) % 13, rows - n));
    n += sizes.back();
  }
  std::vector<Page> text_pages, list_pages;
  std::vector<std::string> texts, lists;
  int entries = 0;
  // r counts rows across the pages and is not reset for each one, so every cell depends on its
  // place in the whole column.
  for (int r = 0, p = 0; p < static_cast<int>(sizes.size()); ++p) {
    std::vector<std::uint32_t> text_def, rep, def;
    std::vector<std::string> present;
    std::vector<std::int32_t> items;
    int page_entries = 0;
    for (int j = 0; j < sizes[static_cast<std::size_t>(p)]; ++j, ++r) {
      const bool null = r % 5 == 3;
      text_def.push_back(null ? 0 : 1);
      // The text's length varies with the row, so a wrong offset shows: row 6 is "gg6", with 6 % 4
      // letters before the number.
      if (!null) present.push_back(std::string(static_cast<std::size_t>(r % 4), char('a' + r % 26)) + std::to_string(r));
      texts.push_back(null ? "null" : present.back());
      // Row r: null every 7th row, else r % 4 elements r * 10 + k.
      std::string cell = r % 7 == 6 ? "null" : "[";
      // A null list and an empty list each take one entry that stores no value, told apart by the
      // definition level: row 6 is null with 0 and row 4 is empty with 1.
      if (r % 7 == 6 || r % 4 == 0) {
        rep.push_back(0);
        def.push_back(r % 7 == 6 ? 0 : 1);
        ++page_entries;
      }
      // Row 7 has 7 % 4 = 3 elements and gives repetitions 0,1,1, definitions 2,2,2 and the cell
      // [70,71,72]. A row's elements all go into the page being built, so each page begins with a
      // new row.
      for (int k = 0; r % 7 != 6 && k < r % 4; ++k) {
        rep.push_back(k == 0 ? 0 : 1);
        def.push_back(2);
        items.push_back(r * 10 + k);
        cell += (k == 0 ? "" : ",") + std::to_string(r * 10 + k);
        ++page_entries;
      }
      lists.push_back(r % 7 == 6 ? cell : cell + "]");
    }
    text_pages.push_back(v1(static_cast<int>(text_def.size()), cat({ptest::v1_levels(text_def, 1), ptest::plain_texts(present)})));
    // The page's value count is its level entries, which exceed its rows where lists are longer
    // than one element. Definition levels go up to 2 here and so take two bits each.
    list_pages.push_back(v1(page_entries, cat({ptest::v1_levels(rep, 1), ptest::v1_levels(def, 2), ptest::plain(items)})));
    entries += page_entries;
  }
  struct Case {
    const char* name;
    std::vector<Element> schema;
    Chunk chunk;
    std::vector<std::string> expected;
  };
  // The text chunk counts one entry per row, 300 in all, while the list chunk needs the total of
  // entries gathered over its pages.
  const std::vector<Case> cases = {
      {"optional texts", {{"schema", -1, -1, 1}, {"s", kBytes, kOptional, 0, kUtf8}}, {kBytes, {"s"}, text_pages, rows}, texts},
      {"lists of integers",
       {{"schema", -1, -1, 1}, {"l", -1, kOptional, 1, kList}, {"list", -1, kRepeated, 1}, {"item", kI32, kRequired}},
       {kI32, {"l", "list", "item"}, list_pages, entries}, lists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = read_bytes(ptest::build_file(c.schema, {{rows, {c.chunk}}}));
    ASSERT_TRUE(batches) << batches.error().text();
    EXPECT_EQ(column_cells(*batches, 0), c.expected);
  }
}

TEST(ParquetHandBuilt, UnreadableColumnsAreSkippedAndLaterColumnsStayAligned) {
  // A struct of two leaves, raw bytes, a map, an empty group, a list of empty groups,
  // then the column we want.
  Chunk a{kI32, {"s", "a"}, {v1(2, ptest::plain(std::vector<std::int32_t>{7, 8}))}, 2};
  Chunk b{kI32, {"s", "b"}, {v1(2, ptest::plain(std::vector<std::int32_t>{9, 9}))}, 2};
  Chunk raw{kBytes, {"raw"}, {v1(2, ptest::plain_texts({"x", "y"}))}, 2};
  // The repeated group inside the map gives its key both kinds of level, even though each of the
  // two rows holds exactly one entry.
  Chunk key{kI32, {"m", "kv", "k"}, {v1(2, cat({ptest::v1_levels({0, 0}, 1), ptest::v1_levels({1, 1}, 1), ptest::plain(std::vector<std::int32_t>{1, 2})}))}, 2};
  Chunk small{kI32, {"small"}, {v1(2, ptest::plain(std::vector<std::int32_t>{-5, 100}))}, 2};
  // Elements are listed parent first, each group with its number of children. Groups without
  // children have no leaf and so no column chunk: the six columns own 2, 1, 1, 0, 0 and 1 chunks.
  // "small" is column 5 but chunk 4, and a reader that counted one chunk per column would look in
  // the wrong place.
  auto file = ptest::build_file(
      {{"schema", -1, -1, 6}, {"s", -1, kRequired, 2}, {"a", kI32, kRequired}, {"b", kI32, kRequired},
       {"raw", kBytes, kRequired}, {"m", -1, kRequired, 1, kMap}, {"kv", -1, kRepeated, 1},
       {"k", kI32, kRequired}, {"empty", -1, kOptional}, {"le", -1, kOptional, 1, kList},
       {"list", -1, kRepeated}, {"small", kI32, kRequired, 0, kInt8}},
      {{2, {a, b, raw, key, small}}});
  auto reader = FileReader::from_bytes(file, "t.parquet");
  ASSERT_TRUE(reader) << reader.error().text();
  ASSERT_EQ(reader->num_columns(), 6);
  // Each unreadable column is still described by its kind, which is what an error or a listing can
  // show for it.
  const std::vector<std::pair<bool, std::string>> described = {
      {false, "struct"}, {false, "BYTE_ARRAY"}, {false, "map"}, {false, "struct"}, {false, "list"}, {true, "Int8"}};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(reader->column_supported(c), described[static_cast<std::size_t>(c)].first) << c;
    EXPECT_EQ(reader->column_type_name(c), described[static_cast<std::size_t>(c)].second) << c;
  }
  auto batch = reader->read_batch(0);
  ASSERT_TRUE(batch) << batch.error().text();
  // Reading without a projection takes the readable columns alone; the five others neither fail
  // the batch nor leave a gap in it.
  ASSERT_EQ(batch->columns.size(), 1u);
  EXPECT_EQ(column_cells({*batch}, 0), (std::vector<std::string>{"-5", "100"}));
}

// Compresses a page body with the codec of that number in the format. Numbers without a case
// return the bytes unchanged, which is how 0, uncompressed, is handled.
Bytes compress(int codec, const Bytes& in) {
  Bytes out;
  switch (codec) {
    case 1: {
      std::string s;
      snappy::Compress(reinterpret_cast<const char*>(in.data()), in.size(), &s);
      return Bytes(s.begin(), s.end());
    }
    case 2: {
      // compressBound reckons with zlib's small wrapper, and gzip's header and trailer are larger.
      // The extra 32 bytes leave room for them, so the single deflate call with Z_FINISH can
      // complete.
      uLongf n = compressBound(static_cast<uLong>(in.size())) + 32;
      out.resize(n);
      z_stream zs{};
      deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // gzip wrapper
      zs.next_in = const_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(in.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(n);
      deflate(&zs, Z_FINISH);
      out.resize(zs.total_out);
      deflateEnd(&zs);
      return out;
    }
    case 6:
      out.resize(ZSTD_compressBound(in.size()));
      // The compression runs before the outer resize, so it writes into the buffer at its full
      // bound, and the resize then cuts that to the bytes produced.
      out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
      return out;
    case 7:
      out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
      // This writes a bare LZ4 block, with no frame and no record of the original size, so the
      // reader has to take that size from the page header.
      out.resize(static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                                               reinterpret_cast<char*>(out.data()),
                                                               static_cast<int>(in.size()), static_cast<int>(out.size()))));
      return out;
    default:
      return in;
  }
}

TEST(ParquetHandBuilt, EveryCodecReadsItsPagesAndRefusesASizeItsDataDoesNotHold) {
  std::vector<std::int32_t> v(5000);
  // The values repeat every 50 rows, which lets the codecs shrink the page. The last, row 4999, is
  // 4999 % 50 = 49.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int32_t>(i % 50);
  const Bytes raw = ptest::plain(v);
  const int n = static_cast<int>(v.size());
  for (const auto& named : std::vector<std::pair<int, std::string>>{
           {0, "UNCOMPRESSED"}, {1, "SNAPPY"}, {2, "GZIP"}, {6, "ZSTD"}, {7, "LZ4_RAW"}}) {
    const int codec = named.first;
    const std::string& name = named.second;
    SCOPED_TRACE(name);
    // Builds the same file with the true uncompressed size of 20000 bytes, or with a false claim
    // in the page header while the compressed bytes stay intact.
    auto file = [&](std::optional<int> claimed) {
      Page p = v1(n, compress(codec, raw));
      p.uncompressed_size = claimed.value_or(static_cast<int>(raw.size()));
      Chunk c{kI32, {"x"}, {p}, n};
      c.codec = codec;
      return ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, kRequired}}, {{n, {c}}});
    };
    auto ok = read_bytes(file(std::nullopt));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->at(0).columns[0].values<std::int32_t>()[4999], 49);
    // A claim one byte too long, and one far beyond what the data can hold: both refused
    // (the latter before a buffer of that size is made).
    for (int claimed : {static_cast<int>(raw.size()) + 1, 1 << 30}) {
      auto bad = read_bytes(file(claimed));
      ASSERT_FALSE(bad) << claimed;
      // The message names the codec, except that for pages without compression it speaks of the
      // uncompressed size in lower case.
      EXPECT_NE(bad.error().message().find(name == "UNCOMPRESSED" ? "uncompressed" : name), std::string::npos)
          << bad.error().message();
    }
  }
}

// The "ARROW:schema" value for fields: (name, kind) with kind "dict8" (a dictionary with
// Int8 indices over Utf8), "large" (LargeUtf8) or "fixedN" (a fixed-size list of N).
std::string arrow_schema(const std::vector<std::pair<std::string, std::string>>& fields) {
  namespace fb = arrow::fb;
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Field>> offs;
  for (const auto& [name, kind] : fields) {
    // FlatBuffers cannot build one object inside another, so the name, the type and the dictionary
    // must be finished before CreateField starts the table that refers to them.
    auto n = b.CreateString(name);
    flatbuffers::Offset<fb::DictionaryEncoding> dict;
    fb::Type type = fb::Type_Utf8;
    flatbuffers::Offset<void> type_off;
    if (kind == "dict8") {
      // A dictionary field states the type of its values, Utf8, as its own type, and the index
      // type, signed 8-bit, in the encoding beside it.
      dict = fb::CreateDictionaryEncoding(b, 0, fb::CreateInt(b, 8, true));
      type_off = fb::CreateUtf8(b).Union();
    } else if (kind == "large") {
      type = fb::Type_LargeUtf8;
      type_off = fb::CreateLargeUtf8(b).Union();
    } else {
      type = fb::Type_FixedSizeList;
      // Any kind other than the two above is taken as "fixedN": the text after the first five
      // letters is the size, so "fixed3" gives 3.
      type_off = fb::CreateFixedSizeList(b, std::stoi(kind.substr(5))).Union();
    }
    offs.push_back(fb::CreateField(b, n, true, type, type_off, dict));
  }
  auto schema = fb::CreateSchema(b, fb::Endianness_Little, b.CreateVector(offs));
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V5, fb::MessageHeader_Schema, schema.Union()));
  // Arrow's message framing: four 0xff bytes, the length as a 32-bit integer, then the message.
  // The length is copied as it lies in memory, so the result is the little-endian form on a
  // little-endian host.
  Bytes framed = {0xff, 0xff, 0xff, 0xff};
  auto size = static_cast<std::uint32_t>(b.GetSize());
  framed.insert(framed.end(), reinterpret_cast<std::uint8_t*>(&size), reinterpret_cast<std::uint8_t*>(&size) + 4);
  framed.insert(framed.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  // Metadata values in the footer are text, so the binary message is carried as base64.
  return base64::encode(framed);
}

TEST(ParquetHandBuilt, ArrowSchemaMetadataRestoresDictionariesLargeTextsAndFixedSizeLists) {
  const std::vector<std::string> words = {"b", "a", "b", "c"};
  Chunk text{kBytes, {"t"}, {v1(4, ptest::plain_texts(words))}, 4};
  Chunk large{kBytes, {"l"}, {v1(4, ptest::plain_texts(words))}, 4};
  // Rows [1,2,3] and [4,5,6]: two lists of three, as a 3-level LIST.
  auto list_chunk = [](std::vector<std::uint32_t> rep, std::vector<std::uint32_t> def, std::vector<float> vals) {
    const int n = static_cast<int>(rep.size());
    return Chunk{kFloat, {"v", "list", "element"},
                 {v1(n, cat({ptest::v1_levels(rep, 1), ptest::v1_levels(def, 2), ptest::plain(vals)}))}, n};
  };
  const std::vector<Element> schema = {
      {"schema", -1, -1, 3}, {"t", kBytes, kRequired, 0, kUtf8}, {"l", kBytes, kRequired, 0, kUtf8},
      {"v", -1, kOptional, 1, kList}, {"list", -1, kRepeated, 1}, {"element", kFloat, kRequired}};
  // The names must match the file's columns, and the sizes and index types come from here alone:
  // the Parquet schema has no notion of a dictionary index width or of a fixed-size list.
  const std::vector<std::pair<std::string, std::string>> kv = {
      {"ARROW:schema", arrow_schema({{"t", "dict8"}, {"l", "large"}, {"v", "fixed3"}})}};

  auto good = read_bytes(ptest::build_file(
      schema, {{4, {text, large, list_chunk({0, 1, 1, 0, 1, 1, 0, 0}, {2, 2, 2, 2, 2, 2, 0, 0}, {1, 2, 3, 4, 5, 6})}}}, kv));
  ASSERT_TRUE(good) << good.error().text();
  const auto& b = good->at(0);
  EXPECT_EQ(b.schema->fields[0].type, DataType::dictionary(TypeId::Int8, DataType::utf8()));
  EXPECT_EQ(b.schema->fields[1].type, DataType::large_utf8());
  EXPECT_EQ(b.schema->fields[2].type, DataType::fixed_size_list(DataType::float32(), 3));
  EXPECT_EQ(column_cells(*good, 0), words);
  // Four rows share three dictionary entries, since "b" occurs twice.
  EXPECT_EQ(b.columns[0].child()->length(), 3);  // b, a, c
  EXPECT_EQ(column_cells(*good, 1), words);
  // Null rows are accepted next to full ones: they hold no elements of their own and do not count
  // as lists of the wrong length.
  EXPECT_EQ(column_cells(*good, 2), (std::vector<std::string>{"[1,2,3]", "[4,5,6]", "null", "null"}));

  // A row of two elements cannot stand in a fixed-size list of three.
  auto bad = read_bytes(ptest::build_file(
      schema, {{4, {text, large, list_chunk({0, 1, 1, 0, 1, 0, 0}, {2, 2, 2, 2, 2, 0, 0}, {1, 2, 3, 4, 5})}}}, kv));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("row 1: list of 2 elements in a fixed-size list of 3"), std::string::npos)
      << bad.error().message();

  // A size no row confirms (every row null) may not make the reader fill millions of
  // null slots.
  const std::vector<std::pair<std::string, std::string>> huge = {
      {"ARROW:schema", arrow_schema({{"t", "dict8"}, {"l", "large"}, {"v", "fixed2097152"}})}};
  // Four null rows of 2097152 floats each would need over eight million slots, 32 MiB, from a file
  // of a few bytes. The claim is refused because no list in the data backs up the size.
  auto hostile = read_bytes(ptest::build_file(
      schema, {{4, {text, large, list_chunk({0, 0, 0, 0}, {0, 0, 0, 0}, {})}}}, huge));
  ASSERT_FALSE(hostile);
  EXPECT_NE(hostile.error().message().find("fixed-size lists of 2097152 elements that no row holds"), std::string::npos)
      << hostile.error().message();
}

// ---------------------------------------------------------------------------------
// Damaged and hostile files.

TEST(ParquetDamaged, FailsWithAFormatErrorNamingTheFileAndTheFault) {
  const std::vector<std::int32_t> values = {1, 2, 3, 4};
  const Bytes good = one_column({v1(4, ptest::plain(values))}, 4, 4);
  // The undamaged file must read first. Without this check, a fault in the builder would make each
  // case derived from it fail for a reason unrelated to the damage.
  ASSERT_TRUE(read_bytes(good));
  // Applies one change to a fresh copy, so the cases do not affect each other.
  auto with = [&](std::function<void(Bytes&)> change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // A Parquet file ends with the footer, its length in four bytes and a four-byte magic, so the
  // length sits eight bytes from the end. It is copied out because that position need not be
  // aligned.
  auto footer_len = [](const Bytes& b) {
    std::uint32_t n;
    std::memcpy(&n, b.data() + b.size() - 8, 4);
    return n;
  };
  Chunk far{kI32, {"x"}, {v1(4, ptest::plain(values))}, 4};
  far.data_page_offset = 1 << 20;
  Chunk long_chunk{kI32, {"x"}, {v1(4, ptest::plain(values))}, 4};
  long_chunk.total_size = 1 << 20;
  Page huge_page = v1(4, ptest::plain(values));
  // Only the header lies: it claims a gibibyte, while the body still has the 16 bytes of four
  // values.
  huge_page.compressed_size = 1 << 30;
  Page short_values = v1(4, ptest::plain(std::vector<std::int32_t>{1, 2}));
  // Two entries, so an index of 3 still fits the two-bit width of its run and is wrong only
  // against the dictionary's size.
  Page dict = v1(2, ptest::plain(std::vector<std::int32_t>{10, 20}));
  dict.type = 2;
  Page zstd_garbage = v1(4, Bytes(16, 0xAB));
  // The size claimed is right for four INT32 values, which leaves the bytes themselves, no ZSTD
  // frame, as the fault to find.
  zstd_garbage.uncompressed_size = 16;
  Chunk zstd{kI32, {"x"}, {zstd_garbage}, 4};
  zstd.codec = 6;
  Chunk lzo{kI32, {"x"}, {v1(4, ptest::plain(values))}, 4};
  // The bytes are not compressed at all; the codec's number is enough for the refusal.
  lzo.codec = 3;
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // Each message is a fragment of the error expected, so that a case cannot pass on some other
  // fault. In the footer length case the changed byte is the third of four and adds 0x7f0000, over
  // eight million, to the length of a tiny file.
  const std::vector<Case> cases = {
      {"empty", {}, "not a Parquet file"},
      {"wrong magic", with([](Bytes& b) { b[0] = 'X'; }), "not a Parquet file"},
      {"cut short", Bytes(good.begin(), good.end() - 5), "not a Parquet file"},
      {"footer length beyond the file", with([](Bytes& b) { b[b.size() - 6] = 0x7f; }), "footer length"},
      {"truncated footer",
       with([&](Bytes& b) {
         // Drop the footer's second half, keeping its (now wrong) length and the magic.
         const std::uint32_t n = footer_len(b);
         b.erase(b.end() - 8 - n / 2, b.end() - 8);
         // The stored length is set to the bytes that remain. It then agrees with the file, and it
         // is the parsing of the footer that runs out of data: a footer of 61 bytes loses 30 and
         // is stored as 31.
         const std::uint32_t half = n - n / 2;
         std::memcpy(b.data() + b.size() - 8, &half, 4);
       }),
       "footer"},
      {"chunk offset beyond the data", ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, kRequired}}, {{4, {far}}}),
       "lies outside the file's data"},
      {"chunk length beyond the data", ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, kRequired}}, {{4, {long_chunk}}}),
       "lies outside the file's data"},
      {"page longer than its chunk", one_column({huge_page}, 4, 4), "runs past its column chunk"},
      {"fewer values than the page claims", one_column({short_values}, 4, 4), "PLAIN values run past the end"},
      {"fewer pages than values", one_column({v1(4, ptest::plain(values))}, 4, 8), "ends after 4 of its 8 values"},
      {"rows disagree with values", one_column({v1(4, ptest::plain(values))}, 5, 4), "holds 4 values in a row group of 5 rows"},
      {"oversized byte array", [] {
         Bytes body = ptest::plain_texts({"ok"});
         // PLAIN texts begin with a four-byte length, lowest byte first. This turns the 2 of "ok"
         // into 255 while just two bytes follow.
         body[0] = 0xff;
         Chunk c{kBytes, {"s"}, {v1(1, body)}, 1};
         return ptest::build_file({{"schema", -1, -1, 1}, {"s", kBytes, kRequired, 0, kUtf8}}, {{1, {c}}});
       }(), "byte array runs past the end"},
      {"dictionary index beyond the dictionary", one_column({dict, v1(4, cat({{2}, ptest::hybrid({0, 1, 3, 0}, 2)}), 8)}, 4, 4),
       "dictionary index 3 beyond the dictionary's 2 entries"},
      {"dictionary indices without a dictionary", one_column({v1(4, cat({{1}, ptest::hybrid({0, 1, 1, 0}, 1)}), 8)}, 4, 4),
       "uses a dictionary the chunk does not have"},
      {"definition level above its maximum",
       one_column({v1(2, cat({ptest::v1_levels({1, 3}, 2), ptest::plain(std::vector<std::int32_t>{1})}))}, 2, 2, true),
       "wider than its bit width"},
      {"damaged ZSTD page", [&] {
         return ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, kRequired}}, {{4, {zstd}}});
       }(), "ZSTD"},
      {"codec not read", ptest::build_file({{"schema", -1, -1, 1}, {"x", kI32, kRequired}}, {{4, {lzo}}}),
       "compression LZO (3) is not supported"},
      {"schema with more children than elements",
       ptest::build_file({{"schema", -1, -1, 3}, {"x", kI32, kRequired}}, {}), "claims more children"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_bytes(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format);
    // rfind from position 0 tests for a prefix: every message has to begin with the reader and the
    // file's name, whichever stage found the fault.
    EXPECT_EQ(r.error().message().rfind("parquet: t.parquet: ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

TEST(ParquetDamaged, TheFirstFaultInFileOrderIsReported) {
  // Pages and columns decode side by side; the message is still the one a reading in file
  // order meets first.
  const std::vector<std::int32_t> values = {1, 2, 3, 4};
  const Page good = v1(4, ptest::plain(values));
  const Page short_values = v1(4, ptest::plain(std::vector<std::int32_t>{1, 2}));
  Page huge_page = good;
  huge_page.compressed_size = 1 << 30;
  Page dict = v1(2, ptest::plain(std::vector<std::int32_t>{10, 20}));
  dict.type = 2;
  // Index 3 is the third of four, so the page starts decoding normally and fails partway through.
  const Page bad_index = v1(4, cat({{2}, ptest::hybrid({0, 1, 3, 0}, 2)}), 8);
  const Page good_index = v1(4, cat({{2}, ptest::hybrid({0, 1, 1, 0}, 2)}), 8);
  auto two_columns = [&](Page a, Page b) {
    return ptest::build_file({{"schema", -1, -1, 2}, {"a", kI32, kRequired}, {"b", kI32, kRequired}},
                             {{4, {Chunk{kI32, {"a"}, {std::move(a)}, 4}, Chunk{kI32, {"b"}, {std::move(b)}, 4}}}});
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // In the first case the third page's fault is visible in its header, before anything is decoded,
  // yet the second page's short values must be reported. The third case asks the same across
  // columns: a decoding fault in "a" goes before a header fault in "b".
  const std::vector<Case> cases = {
      {"a bad page before a bad page header", one_column({good, short_values, huge_page}, 12, 12),
       "PLAIN values run past the end"},
      {"two bad pages", one_column({dict, good_index, bad_index, good_index, short_values}, 16, 16),
       "dictionary index 3 beyond the dictionary's 2 entries"},
      {"two bad columns", two_columns(short_values, huge_page), "column \"a\": PLAIN values run past the end"},
      {"a good column before a bad one", two_columns(good, huge_page), "column \"b\": page at offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_bytes(c.file);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

TEST(ParquetDamaged, RunLengthsCannotExpandPastTheBatchLimit) {
  // One RLE run of a million dictionary indices in a few bytes: fine under the default
  // limit, refused under a small one before anything of that size is allocated.
  Page dict = v1(1, ptest::plain(std::vector<std::int32_t>{42}));
  dict.type = 2;
  const int n = 1000000;
  // All indices are 0 into a dictionary of one entry, so a single run and its width byte stand for
  // a million rows.
  const Bytes file = one_column({dict, v1(n, cat({{1}, ptest::hybrid(std::vector<std::uint32_t>(n, 0), 1)}), 8)}, n, n);
  auto ok = read_bytes(file);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->at(0).num_rows, n);
  ReadOptions small;
  // The values alone take 4,000,000 bytes as INT32, against a limit of 1,048,576.
  small.max_batch_bytes = 1 << 20;
  auto r = read_bytes(file, {}, small);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("exceeds the reader's size limit"), std::string::npos) << r.error().message();
}

// With a memory budget, what a batch decodes is admitted before it is taken: the same run
// of a million indices is refused by a budget too small for its values, read whole under
// one that holds them (counting at least the values), and nothing stays reserved.
TEST(ParquetMemory, WhatABatchDecodesIsAdmittedBeforeItIsTaken) {
  Page dict = v1(1, ptest::plain(std::vector<std::int32_t>{42}));
  dict.type = 2;
  const int n = 1000000;
  const Bytes file = one_column({dict, v1(n, cat({{1}, ptest::hybrid(std::vector<std::uint32_t>(n, 0), 1)}), 8)}, n, n);
  // One reader serves both reads below, so the test also shows that a refused batch can be asked
  // for again with a larger budget.
  auto reader = FileReader::from_bytes(file, "t.parquet");
  ASSERT_TRUE(reader) << reader.error().text();

  auto tight = budget::MemoryBudget::make(1 << 20);
  auto refused = reader->read_batch(0, {}, tight);
  ASSERT_FALSE(refused);
  // A kind of its own and not Format: the file is sound, and the caller can tell that more memory
  // would let the read through.
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_TRUE(refused.error().message().starts_with("reading row group 0 of t.parquet needs "))
      << refused.error().message();
  EXPECT_EQ(tight->reserved(), 0u);

  auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30);
  auto read = reader->read_batch(0, {}, roomy);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->num_rows, n);
  EXPECT_EQ(ptest::cell(read->columns.at(0), n - 1), "42");
  // The peak must reach at least 4,000,000 bytes. A lower figure would mean that values were
  // decoded without being counted.
  EXPECT_GE(roomy->peak(), std::uint64_t{n} * sizeof(std::int32_t));
  // The batch is still alive here, so the reservation covers the reading and not the lifetime of
  // what was read. A caller that keeps batches has to account for them itself.
  EXPECT_EQ(roomy->reserved(), 0u);
}

TEST(ParquetDamaged, OpeningAMissingFileIsAnIoErrorAtItsPath) {
  auto r = FileReader::open("/nonexistent/dir/x.parquet");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  // The path is carried as a field of the error, so a caller can use it without taking the message
  // apart.
  EXPECT_EQ(r.error().path(), std::filesystem::path("/nonexistent/dir/x.parquet"));
}

}  // namespace
}  // namespace zorva::store::parquet
