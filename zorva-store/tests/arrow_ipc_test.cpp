// The IPC file writer and reader: round trips, the byte layout other readers rely on,
// determinism, and the errors for damaged files.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <fcntl.h>

#include <bit>
#include <cmath>

#include <fstream>
#include <functional>
#include <iterator>

#include "arrow/ipc_format.h"
#include "arrow/ipc_metadata_generated.h"
#include "arrow_test_util.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::arrow {
namespace {

namespace fb = zorva::store::arrow::fb;
using arrow_test::cell_lines;
using arrow_test::sample_batch;
using arrow_test::TempDir;

// A failed encode is recorded with EXPECT, and the test goes on with an empty vector. The caller's
// own check on what it reads then fails instead of a dereferenced error.
std::vector<std::uint8_t> encode(const RecordBatch& b) {
  auto bytes = ipc::encode_file(b);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A file that cannot be opened yields an empty vector, so a missing file shows up as a mismatch in
// the comparison that follows.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies the four bytes out because `at` need not be a multiple of 4. There is no bounds check, so
// the caller must make sure that `at + 4` lies within the vector. The bytes are taken in host
// order.
std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The file ends with the footer, its 4-byte length and the 6-byte magic, so the length sits 10
// bytes before the end and the footer ends right there. The result points into `file`, which must
// outlive it. Nothing is verified here, so use it on well-formed bytes.
const fb::Footer* footer_of(const std::vector<std::uint8_t>& file) {
  const std::size_t len = std::size_t(i32_at(file, file.size() - 10));
  return flatbuffers::GetRoot<fb::Footer>(file.data() + file.size() - 10 - len);
}

TEST(ArrowIpc, RoundTripKeepsTypesNullsAndValues) {
  // Zero rows gives empty buffers; 7, 8 and 9 lie on either side of a full bitmap byte; 64 fills
  // eight bitmap bytes exactly.
  for (std::int64_t rows : {0, 1, 7, 8, 9, 64, 1000}) {
    SCOPED_TRACE(rows);
    RecordBatch b = sample_batch(rows);
    auto read = ipc::read_bytes(encode(b));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    const RecordBatch& r = (*read)[0];
    // The schemas are compared by value, since the reader builds its own object and the pointers
    // differ.
    EXPECT_EQ(*r.schema, *b.schema);
    EXPECT_EQ(r.num_rows, rows);
    for (std::size_t c = 0; c < b.columns.size(); ++c) {
      EXPECT_EQ(r.columns[c].null_count(), b.columns[c].null_count()) << c;
    }
    EXPECT_EQ(cell_lines(r), cell_lines(b));
  }
}

TEST(ArrowIpc, FileOnDiskMatchesEncodedBytesAndMapsBack) {
  TempDir dir;
  RecordBatch b = sample_batch(100);
  ASSERT_TRUE(ipc::write_file(dir / "x.arrow", b).has_value());
  // Writing to disk and encoding in memory have to agree byte for byte, so the layout checks made
  // on encoded bytes hold for files too.
  EXPECT_EQ(slurp(dir / "x.arrow"), encode(b));

  auto reader = ipc::FileReader::open(dir / "x.arrow");
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  EXPECT_EQ(reader->num_batches(), 1u);
  EXPECT_EQ(reader->schema(), *b.schema);
  auto batch = reader->read_batch(0);
  ASSERT_TRUE(batch.has_value()) << batch.error().text();
  reader = ipc::FileReader::open(dir / "x.arrow");  // arrays keep the mapping alive
  EXPECT_EQ(cell_lines(*batch), cell_lines(b));
}

TEST(ArrowIpc, SameRowsGiveSameBytes) {
  const auto a = encode(sample_batch(300));
  EXPECT_EQ(a, encode(sample_batch(300)));
  // The same rows assembled another way: built in two parts and joined, so that null
  // slots and bitmap tails come from different buffers.
  std::vector<RecordBatch> parts = {arrow_test::sample_rows(0, 137), arrow_test::sample_rows(137, 300)};
  // The split is off a byte boundary: 137 is 17 * 8 + 1, so the second part's bits start one bit
  // into a byte of a joined bitmap. The total of 300 rows leaves four unused bits in the last byte
  // (300 = 37 * 8 + 4), and those have to come out the same as in `a`.
  auto joined = concatenate_batches(parts);
  ASSERT_TRUE(joined.has_value()) << joined.error().text();
  EXPECT_EQ(encode(*joined), a);
  // A batch read back writes the same bytes again.
  auto read = ipc::read_bytes(a);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(encode((*read)[0]), a);
}

TEST(ArrowIpc, LayoutIsAlignedAndPadded) {
  // With 37 rows no plain column ends on a 64-byte boundary by itself. Eight-byte values take 296
  // bytes, for example, so 24 bytes of padding must follow to reach 320.
  RecordBatch b = sample_batch(37);
  auto file = encode(b);
  // Stops the test before the fixed positions below are indexed, up to byte 71.
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "ARROW1");
  // The magic takes 6 bytes; the rest of the first 64 must be zero, both for determinism and so
  // that the schema message starts aligned.
  for (std::size_t i = 6; i < 64; ++i) ASSERT_EQ(file[i], 0) << i;
  EXPECT_EQ(std::string(file.end() - 6, file.end()), "ARROW1");
  // The schema message starts at 64 with the continuation marker.
  EXPECT_EQ(i32_at(file, 64), -1);
  // The frame is a 4-byte marker, a 4-byte length and the metadata itself. The length does not
  // count the first 8 bytes, so they are added back: a length of 120 would pass, as 128 is a
  // multiple of 64, while 128 would not.
  EXPECT_EQ((8 + i32_at(file, 68)) % 64, 0);

  const fb::Footer* footer = footer_of(file);
  EXPECT_EQ(footer->version(), fb::MetadataVersion_V5);
  ASSERT_NE(footer->record_batches(), nullptr);
  ASSERT_EQ(footer->record_batches()->size(), 1u);
  // An absent vector and an empty one mean the same to a reader, so both are accepted.
  EXPECT_TRUE(footer->dictionaries() == nullptr || footer->dictionaries()->size() == 0);
  EXPECT_EQ(footer->custom_metadata(), nullptr);
  const fb::Block* block = footer->record_batches()->Get(0);
  EXPECT_EQ(block->offset() % 64, 0);
  EXPECT_EQ(block->meta_data_length() % 64, 0);
  EXPECT_EQ(block->body_length() % 64, 0);

  // The block's offset points at the continuation marker; the flatbuffer starts after marker and
  // length, 8 bytes further on.
  const auto* msg = flatbuffers::GetRoot<fb::Message>(file.data() + block->offset() + 8);
  EXPECT_EQ(msg->version(), fb::MetadataVersion_V5);
  EXPECT_EQ(msg->body_length(), block->body_length());
  const fb::RecordBatch* rb = msg->header_as_RecordBatch();
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->length(), 37);
  EXPECT_EQ(rb->compression(), nullptr);
  ASSERT_EQ(rb->nodes()->size(), b.columns.size());

  // Buffers: each at a multiple of 64, zeros up to the next; a validity bitmap only
  // where the column has nulls.
  const std::uint8_t* body = file.data() + block->offset() + block->meta_data_length();
  // `k` runs through the flat buffer list of the whole batch while `c` and `j` name the column and
  // the buffer within it. It is not reset per column.
  std::size_t k = 0;
  std::int64_t end_of_previous = 0;
  for (std::size_t c = 0; c < b.columns.size(); ++c) {
    const Array& col = b.columns[c];
    EXPECT_EQ(rb->nodes()->Get(c)->null_count(), col.null_count());
    // Text columns have validity, offsets and text; the other columns of this batch have validity
    // and values. A nested column in the sample batch would need a different count here.
    const std::size_t n = col.type().is_text() ? 3 : 2;
    for (std::size_t j = 0; j < n; ++j, ++k) {
      const fb::Buffer* buf = rb->buffers()->Get(k);
      EXPECT_EQ(buf->offset() % 64, 0) << c << "/" << j;
      // Checks the gap between the end of the last buffer and the start of this one. Stray bytes
      // there would make equal batches encode differently.
      for (std::int64_t p = end_of_previous; p < buf->offset(); ++p) ASSERT_EQ(body[p], 0);
      end_of_previous = buf->offset() + buf->length();
      // Buffer 0 is the validity bitmap. It keeps its entry in the list even when the column has
      // no nulls, but then with length 0.
      if (j == 0) {
        EXPECT_EQ(buf->length() > 0, col.null_count() > 0) << b.schema->fields[c].name;
      }
    }
  }
  // Every listed buffer must have been claimed by a column; a surplus one would shift the columns
  // for a reader that counts along.
  EXPECT_EQ(k, rb->buffers()->size());
  for (std::int64_t p = end_of_previous; p < block->body_length(); ++p) ASSERT_EQ(body[p], 0);
  // End-of-stream marker, then the footer.
  const std::size_t eos = std::size_t(block->offset() + block->meta_data_length() + block->body_length());
  EXPECT_EQ(i32_at(file, eos), -1);
  EXPECT_EQ(i32_at(file, eos + 4), 0);
}

TEST(ArrowIpc, ProjectionPicksColumnsInTheOrderAsked) {
  RecordBatch b = sample_batch(20);
  // Index 6 is asked for twice and out of order, so the result must have three columns, with
  // `name` first and last and `count` between.
  auto read = ipc::read_bytes(encode(b), std::vector<int>{6, 1, 6});
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const RecordBatch& r = (*read)[0];
  ASSERT_EQ(r.columns.size(), 3u);
  EXPECT_EQ(r.schema->fields[0].name, "name");
  EXPECT_EQ(r.schema->fields[1].name, "count");
  // The expected batch carries no schema; the field names were checked above and this comparison
  // is about cells.
  RecordBatch want{nullptr, 20, {b.columns[6], b.columns[1], b.columns[6]}};
  EXPECT_EQ(cell_lines(r), cell_lines(want));
  // An empty projection is not the same as none given: it selects no columns, but the batch still
  // knows its 20 rows.
  auto none = ipc::read_bytes(encode(b), std::vector<int>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)[0].num_rows, 20);
  EXPECT_TRUE((*none)[0].columns.empty());
}

TEST(ArrowIpc, WriteRefusesInconsistentBatches) {
  auto schema = arrow_test::sample_schema();
  RecordBatch good = sample_batch(4);
  struct Case {
    const char* what;
    // Gets a fresh copy of `good` and breaks one property of it, so the cases do not affect one
    // another.
    std::function<void(RecordBatch&)> spoil;
    std::string message;
  };
  std::vector<Case> cases = {
      {"type", [](RecordBatch& b) { std::swap(b.columns[1], b.columns[2]); },
       "format error: arrow: column 1 (`count`) is UInt64, the schema says Int64"},
      {"rows", [](RecordBatch& b) { b.num_rows = 5; },
       "format error: arrow: column 0 (`flag`) has 4 rows, the batch 5"},
      {"width", [](RecordBatch& b) { b.columns.pop_back(); },
       "format error: arrow: 8 columns for a schema of 9 fields"},
      {"nulls", [](RecordBatch& b) {
         // The copied batch still shares its schema with `good` through the pointer. The change is
         // made on a new Schema, as editing the shared one would spoil the batch for the other
         // cases.
         auto s = std::make_shared<Schema>(*b.schema);
         s->fields[1].nullable = false;
         b.schema = s;
       },
       "format error: arrow: column 1 (`count`) is not nullable but holds 0 nulls"},
  };
  // With four rows `count` has no null; make it hold one for the nullability case.
  {
    // Four values, one of them null, so that the replacement column still matches the batch's row
    // count and the nullability check is the one that fails.
    Int64Builder c(DataType::int64());
    c.append(1);
    c.append_null();
    c.append(2);
    c.append(3);
    good.columns[1] = c.finish();
    // Index 3 is the "nulls" case, so the order of the list above matters: a case inserted before
    // it would receive this message instead.
    cases[3].message = "format error: arrow: column 1 (`count`) is not nullable but holds 1 nulls";
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBatch b = good;
    c.spoil(b);
    auto bytes = ipc::encode_file(b);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().text(), c.message);
    // Both ways of writing have to refuse the batch, and with the same words.
    auto written = ipc::write_file(dir / "bad.arrow", b);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), c.message);
  }
}

TEST(ArrowIpc, FileSystemFailuresAreIoErrorsAtThePath) {
  TempDir dir;
  // The directory `missing` is never created, so neither writing nor reading can open this path.
  auto path = dir / "missing" / "x.arrow";
  auto w = ipc::write_file(path, sample_batch(3));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(w.error().path(), path);

  auto r = ipc::read_file(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(r.error().path(), path);

  // A directory exists but cannot be read as a file. That has to count as an I/O failure, not as a
  // damaged Arrow file.
  auto d = ipc::read_file(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), DatasetError::Kind::Io);
}

// ---- Files made by hand, to reach every check of the reader ----

// One column of a hand-made file.
struct Col {
  std::string name;
  // Builds the type table in the builder it is given and returns the union tag with the table's
  // offset. It is a function and not a stored offset because an offset is valid only in the
  // builder that made it, and a schema may be built in two of them: the message and the footer.
  std::function<std::pair<fb::Type, flatbuffers::Offset<void>>(flatbuffers::FlatBufferBuilder&)> type;
  // When set, `type` describes the dictionary's values, and the column's own buffers hold 32-bit
  // indices.
  bool dictionary = false;
  std::vector<Col> children = {};
  // Matched against the id of the dictionary batches; it is written only when `dictionary` is set.
  std::int64_t dictionary_id = 0;
};

Col int64_col(std::string name) {
  return {std::move(name), [](auto& b) { return std::pair{fb::Type_Int, fb::CreateInt(b, 64, true).Union()}; }};
}
// Offsets of this type are 64-bit, so three rows need 4 * 8 = 32 bytes of them.
Col large_utf8_col(std::string name) {
  return {std::move(name), [](auto& b) { return std::pair{fb::Type_LargeUtf8, fb::CreateLargeUtf8(b).Union()}; }};
}
// Offsets of this type are 32-bit, half the width of those of `large_utf8_col`.
Col utf8_col(std::string name) {
  return {std::move(name), [](auto& b) { return std::pair{fb::Type_Utf8, fb::CreateUtf8(b).Union()}; }};
}
Col date32_col(std::string name) {
  return {std::move(name), [](auto& b) { return std::pair{fb::Type_Date, fb::CreateDate(b, fb::DateUnit_DAY).Union()}; }};
}
Col float32_col(std::string name) {
  return {std::move(name), [](auto& b) {
            return std::pair{fb::Type_FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision_SINGLE).Union()};
          }};
}
// The element column becomes the only child. Its field node and buffers come after those of the
// list itself in the batch.
Col list_col(std::string name, Col element) {
  Col c{std::move(name), [](auto& b) { return std::pair{fb::Type_List, fb::CreateList(b).Union()}; }};
  c.children.push_back(std::move(element));
  return c;
}
Col fixed_list_col(std::string name, int size, Col element) {
  // `size` is captured by value, since the function is called long after this one has returned.
  Col c{std::move(name), [size](auto& b) {
          return std::pair{fb::Type_FixedSizeList, fb::CreateFixedSizeList(b, size).Union()};
        }};
  c.children.push_back(std::move(element));
  return c;
}
Col utf8_view_col(std::string name) {
  return {std::move(name), [](auto& b) { return std::pair{fb::Type_Utf8View, fb::CreateUtf8View(b).Union()}; }};
}

// A batch's field nodes, buffers and body.
struct Body {
  std::int64_t length = 3;
  // One node for each field in depth-first order, a parent before its children. The buffers follow
  // the same order.
  std::vector<fb::FieldNode> nodes;
  // Offsets are relative to the start of `body`, not to the file.
  std::vector<fb::Buffer> buffers;
  std::vector<std::uint8_t> body;
};

// A dictionary batch of a hand-made file.
struct Dict : Body {
  std::int64_t id = 0;
  // A delta adds its entries behind those already loaded for the id; without the flag the batch
  // stands for the whole dictionary.
  bool delta = false;
};

// The description that `craft` turns into a file. Nothing checks that its parts agree, which is
// what lets a test set one of them wrong. With the defaults, and nodes, buffers and body that fit
// `cols`, the file is well formed.
struct Crafted : Body {
  std::vector<Col> cols;
  // Goes into the batch messages; the footer is written as V5 whatever is set here.
  fb::MetadataVersion version = fb::MetadataVersion_V5;
  fb::Endianness endianness = fb::Endianness_Little;
  // Adds the compression entry to the metadata and nothing more: the bytes of `body` stay as they
  // are unless `compress_body` has rewritten them. The entry is also added to dictionary batches,
  // so their bodies would have to be compressed as well.
  bool compressed = false;
  fb::CompressionType codec = fb::CompressionType_ZSTD;
  std::vector<std::int64_t> variadic;  // data buffer counts of view columns
  std::vector<Dict> dicts;             // written before the record batch, in order
  bool schema_header = false;  // a Schema message where the batch should be
  bool legacy_prefix = false;  // no continuation marker
  // Moves the offset recorded in the footer's block; the message itself stays where it is.
  std::int64_t block_offset_shift = 0;
  // Added to the body length in both the message and the block, so the two agree with each other
  // but not with the bytes in the file.
  std::int64_t body_length_extra = 0;
  std::size_t body_shift = 0;  // extra bytes before the body, to misalign its buffers
  std::size_t footer_shift = 0;  // extra bytes before the footer, to misalign it
};

// Children, name, type and dictionary entry are all finished before the field's table is started,
// because FlatBuffers cannot build one table inside another. Recursion handles nested types of any
// depth.
flatbuffers::Offset<fb::Field> craft_field(flatbuffers::FlatBufferBuilder& b, const Col& col) {
  std::vector<flatbuffers::Offset<fb::Field>> children;
  for (const Col& c : col.children) children.push_back(craft_field(b, c));
  auto kids = b.CreateVector(children);
  auto name = b.CreateString(col.name);
  auto [tt, t] = col.type(b);
  // A null offset leaves the entry out of the table, which marks the column as not
  // dictionary-encoded.
  flatbuffers::Offset<fb::DictionaryEncoding> dict;
  if (col.dictionary) dict = fb::CreateDictionaryEncoding(b, col.dictionary_id, fb::CreateInt(b, 32, true));
  return fb::CreateField(b, name, true, tt, t, dict, kids);
}

// Called with the footer's builder, and also with the message's builder when a schema message
// takes the place of the batch.
flatbuffers::Offset<fb::Schema> craft_schema(flatbuffers::FlatBufferBuilder& b, const Crafted& c) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  for (const Col& col : c.cols) fields.push_back(craft_field(b, col));
  return fb::CreateSchema(b, c.endianness, b.CreateVector(fields));
}

// Lays out the magic padded to 64 bytes, the dictionary batches, one record batch, the footer, its
// length and the magic again. No schema message leads the file and no end-of-stream marker closes
// it, so such a file can be read only by way of its footer.
std::vector<std::uint8_t> craft(const Crafted& c) {
  namespace d = ipc::detail;
  std::vector<std::uint8_t> file(64, 0);
  std::memcpy(file.data(), d::kMagic, 6);
  // Shared by the dictionary batches and the record batch. Codec and view buffer counts come from
  // `c`, so they apply to both, while length, nodes and buffers come from the body passed in. The
  // optional parts stay null offsets, and so out of the message, when not asked for.
  auto record_batch = [&](flatbuffers::FlatBufferBuilder& b, const Body& body) {
    flatbuffers::Offset<fb::BodyCompression> comp;
    if (c.compressed) comp = fb::CreateBodyCompression(b, c.codec);
    auto nodes = b.CreateVectorOfStructs(body.nodes);
    auto buffers = b.CreateVectorOfStructs(body.buffers);
    flatbuffers::Offset<flatbuffers::Vector<std::int64_t>> variadic;
    if (!c.variadic.empty()) variadic = b.CreateVector(c.variadic);
    return fb::CreateRecordBatch(b, body.length, nodes, buffers, comp, variadic);
  };
  std::vector<fb::Block> dict_blocks;
  for (const Dict& dict : c.dicts) {
    // Taken before anything is appended: it is the position that the footer's block has to name.
    const std::int64_t at = std::int64_t(file.size());
    flatbuffers::FlatBufferBuilder b;
    auto header = fb::CreateDictionaryBatch(b, dict.id, record_batch(b, dict), dict.delta);
    b.Finish(fb::CreateMessage(b, c.version, fb::MessageHeader_DictionaryBatch, header.Union(),
                               std::int64_t(dict.body.size())));
    auto meta = d::frame_metadata({b.GetBufferPointer(), b.GetSize()}, at);
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), dict.body.begin(), dict.body.end());
    // Pads the file so that the next message starts aligned. The padding is not part of the body
    // length written to the message and the block.
    file.resize(std::size_t(d::align_up(std::int64_t(file.size()))), 0);
    dict_blocks.emplace_back(at, std::int32_t(meta.size()), std::int64_t(dict.body.size()));
  }
  const std::int64_t at = std::int64_t(file.size());
  flatbuffers::FlatBufferBuilder b;
  flatbuffers::Offset<void> header;
  if (c.schema_header) {
    header = craft_schema(b, c).Union();
  } else {
    header = record_batch(b, c).Union();
  }
  // The same value goes into the message and the block, so an exaggerated length is found by
  // comparing it with the file size and not by the two disagreeing.
  const std::int64_t body_len = std::int64_t(c.body.size()) + c.body_length_extra;
  b.Finish(fb::CreateMessage(b, c.version,
                             c.schema_header ? fb::MessageHeader_Schema : fb::MessageHeader_RecordBatch,
                             header, body_len));
  auto meta = d::frame_metadata({b.GetBufferPointer(), b.GetSize()}, at);
  if (c.legacy_prefix) {
    // Old framing: the length alone, then the flatbuffer, padded to 8.
    std::vector<std::uint8_t> old(4);
    // Only the flatbuffer is rounded up to 8; the 4-byte length comes on top. The frame therefore
    // takes 4 more than a multiple of 8, and after an aligned start both the flatbuffer and the
    // body lie 4 bytes off an 8-byte boundary.
    std::int32_t n = std::int32_t(d::align_up(b.GetSize(), 8));
    std::memcpy(old.data(), &n, 4);
    old.insert(old.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    old.resize(4 + std::size_t(n), 0);
    meta = old;
  }
  // The extra zeros are counted as metadata, so the block still leads to the right body, only at a
  // shifted position. With a shift of 4 after an aligned frame, buffers at 0 and 64 of the body
  // lose their 8-byte alignment.
  meta.resize(meta.size() + c.body_shift, 0);
  const std::int32_t meta_len = std::int32_t(meta.size());
  file.insert(file.end(), meta.begin(), meta.end());
  file.insert(file.end(), c.body.begin(), c.body.end());
  // Rounds up to 8 first and then shifts, so `footer_shift` alone decides how far the footer lies
  // off alignment.
  file.resize(std::size_t(d::align_up(std::int64_t(file.size()), 8)) + c.footer_shift, 0);

  // The footer is a flatbuffer of its own. Offsets from `b` mean nothing in it, which is why the
  // schema is built again.
  flatbuffers::FlatBufferBuilder f;
  auto schema = craft_schema(f, c);
  std::vector<fb::Block> blocks{fb::Block(at + c.block_offset_shift, meta_len, body_len)};
  flatbuffers::Offset<flatbuffers::Vector<const fb::Block*>> dicts;
  if (!dict_blocks.empty()) dicts = f.CreateVectorOfStructs(dict_blocks);
  // The vectors are created as arguments, so they are complete before the footer's table begins.
  f.Finish(fb::CreateFooter(f, fb::MetadataVersion_V5, schema, dicts, f.CreateVectorOfStructs(blocks)));
  file.insert(file.end(), f.GetBufferPointer(), f.GetBufferPointer() + f.GetSize());
  const std::int32_t flen = std::int32_t(f.GetSize());
  file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&flen),
              reinterpret_cast<const std::uint8_t*>(&flen) + 4);
  file.insert(file.end(), d::kMagic, d::kMagic + 6);
  return file;
}

template <class T>
void put(std::vector<std::uint8_t>& body, std::size_t at, std::initializer_list<T> values) {
  if (body.size() < at + values.size() * sizeof(T)) body.resize(at + values.size() * sizeof(T), 0);
  std::memcpy(body.data() + at, std::data(values), values.size() * sizeof(T));
}

// An Int64 column `a` of 3 rows [10, 20, 30] (values at 0) and a LargeUtf8 column `s`
// ["ab", "", "cde"] (offsets at 64, text at 128).
Crafted good_file() {
  Crafted c;
  c.cols = {int64_col("a"), large_utf8_col("s")};
  // No column has nulls, so both validity buffers below have length 0.
  c.nodes = {fb::FieldNode(3, 0), fb::FieldNode(3, 0)};
  c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 24), fb::Buffer(64, 0), fb::Buffer(64, 32),
               fb::Buffer(128, 5)};
  put<std::int64_t>(c.body, 0, {10, 20, 30});
  // Four offsets bound three rows: 0 to 2 is "ab", 2 to 2 is empty and 2 to 5 is "cde".
  put<std::int64_t>(c.body, 64, {0, 2, 2, 5});
  put<char>(c.body, 128, {'a', 'b', 'c', 'd', 'e'});
  // The tests for damaged files rely on this size: a buffer of 24 bytes at 184 ends at 208, beyond
  // the 192 bytes of the body.
  c.body.resize(192, 0);
  return c;
}

TEST(ArrowIpcRead, HandMadeFileReads) {
  struct Case {
    const char* what;
    std::function<void(Crafted&)> change;
  };
  std::vector<Case> cases = {
      {"as made", [](Crafted&) {}},
      {"without continuation marker", [](Crafted& c) { c.legacy_prefix = true; }},
      {"misaligned buffers", [](Crafted& c) { c.body_shift = 4; }},
      {"metadata version 4", [](Crafted& c) { c.version = fb::MetadataVersion_V4; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Crafted c = good_file();
    k.change(c);
    // The changes affect framing, alignment and version, not content, so the same cells are
    // expected for all of them. Dropping the continuation marker also moves the body 4 bytes off
    // its alignment.
    auto r = ipc::read_bytes(craft(c));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const RecordBatch& b = (*r)[0];
    ASSERT_EQ(b.num_rows, 3);
    EXPECT_EQ(b.columns[0].values<std::int64_t>()[2], 30);
    EXPECT_EQ(b.columns[1].text(0), "ab");
    EXPECT_EQ(b.columns[1].text(1), "");
    EXPECT_EQ(b.columns[1].text(2), "cde");
  }
}

TEST(ArrowIpcRead, EmptyTextColumnMayLeaveOffsetsOut) {
  Crafted c;
  c.cols = {utf8_col("s")};
  c.length = 0;
  c.nodes = {fb::FieldNode(0, 0)};
  // Zero rows would normally still have one offset, a single 0. Here even that buffer is empty,
  // and the reader must not look for it.
  c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 0), fb::Buffer(0, 0)};
  auto r = ipc::read_bytes(craft(c));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)[0].columns[0].length(), 0);
  EXPECT_EQ((*r)[0].columns[0].data_bytes().size(), 0u);
}

TEST(ArrowIpcRead, DamagedFilesGiveFormatErrors) {
  struct Case {
    const char* what;
    std::function<void(Crafted&)> change;
    std::string message;
    // Without a value the read takes all columns.
    ipc::Projection projection = std::nullopt;
  };
  // Each change breaks one thing in `good_file`, and the message shows which check caught it. For
  // the compressed length that lies, the plain body is merely declared compressed: the first 8
  // bytes of the values buffer, the number 10, are then taken for its uncompressed size.
  const std::vector<Case> cases = {
      {"buffer past the body", [](Crafted& c) { c.buffers[1] = fb::Buffer(184, 24); },
       "buffer 1 of column `a` lies outside its record batch"},
      {"negative buffer offset", [](Crafted& c) { c.buffers[4] = fb::Buffer(-8, 5); },
       "buffer 2 of column `s` lies outside its record batch"},
      {"huge buffer length", [](Crafted& c) { c.buffers[1] = fb::Buffer(0, INT64_MAX); },
       "buffer 1 of column `a` lies outside its record batch"},
      {"short values", [](Crafted& c) { c.buffers[1] = fb::Buffer(0, 16); },
       "column `a` needs 24 bytes of values, its buffer holds 16"},
      {"huge row count", [](Crafted& c) {
         // INT64_MAX rows of 8 bytes do not fit in 64 bits. The expected message names INT64_MAX
         // as the need, so the size must stop at the maximum; a wrapped product could come out
         // small enough to pass.
         c.length = INT64_MAX;
         c.nodes = {fb::FieldNode(INT64_MAX, 0), fb::FieldNode(INT64_MAX, 0)};
       },
       "column `a` needs 9223372036854775807 bytes of values, its buffer holds 24"},
      {"short offsets", [](Crafted& c) { c.buffers[3] = fb::Buffer(64, 24); },
       "column `s` needs 32 bytes of offsets, its buffer holds 24"},
      {"decreasing offsets", [](Crafted& c) { put<std::int64_t>(c.body, 64, {0, 2, 1, 5}); },
       "offsets of column `s` decrease or point beyond its 5 bytes of text"},
      {"negative first offset", [](Crafted& c) { put<std::int64_t>(c.body, 64, {-1, 2, 2, 5}); },
       "offsets of column `s` decrease or point beyond its 5 bytes of text"},
      {"offsets past the text", [](Crafted& c) { put<std::int64_t>(c.body, 64, {0, 2, 2, 6}); },
       "offsets of column `s` decrease or point beyond its 5 bytes of text"},
      {"column shorter than batch", [](Crafted& c) { c.nodes[0] = fb::FieldNode(2, 0); },
       "column `a` has 2 rows, its record batch 3"},
      {"null count above length", [](Crafted& c) { c.nodes[0] = fb::FieldNode(3, 4); },
       "column `a` has a null count of 4 for 3 rows"},
      {"nulls without bitmap", [](Crafted& c) { c.nodes[0] = fb::FieldNode(3, 1); },
       "column `a` needs 1 bytes of validity bitmap, its buffer holds 0"},
      {"too few nodes", [](Crafted& c) { c.nodes.pop_back(); },
       "record batch 0 describes fewer columns than its schema"},
      {"too few buffers", [](Crafted& c) { c.buffers.pop_back(); },
       "record batch 0 describes fewer columns than its schema"},
      {"negative length", [](Crafted& c) { c.length = -1; }, "record batch 0 has a negative length"},
      {"compressed length that lies", [](Crafted& c) { c.compressed = true; },
       "buffer 1 of column `a` does not decompress to its 10 bytes"},
      {"old metadata", [](Crafted& c) { c.version = fb::MetadataVersion_V3; },
       "metadata version V3 is not supported"},
      {"big-endian", [](Crafted& c) { c.endianness = fb::Endianness_Big; },
       "big-endian files are not supported"},
      {"block past the end", [](Crafted& c) { c.block_offset_shift = 1 << 20; },
       "record batch 0 lies outside the file"},
      {"body past the end", [](Crafted& c) { c.body_length_extra = 1 << 20; },
       "record batch 0 lies outside the file"},
      {"schema message as batch", [](Crafted& c) { c.schema_header = true; },
       "block 0 does not hold a record batch"},
      {"projection past the columns", [](Crafted&) {},
       "projection index 2 is out of range for 2 columns", std::vector<int>{0, 2}},
      {"negative projection", [](Crafted&) {},
       "projection index -1 is out of range for 2 columns", std::vector<int>{-1}},
      {"unsupported type", [](Crafted& c) { c.cols[0] = date32_col("a"); },
       "column `a` has type Date32, which is not supported"},
      {"dictionary without its batch", [](Crafted& c) { c.cols[1].dictionary = true; },
       "column `s` refers to dictionary 0, which the file lacks"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Crafted c = good_file();
    k.change(c);
    auto r = ipc::read_bytes(craft(c), k.projection);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format);
    // `message()` is the text without the "format error: " that `text()` puts in front. The whole
    // string is compared, so rewording an error means changing these tables.
    EXPECT_EQ(r.error().message(), "arrow: " + k.message);
  }
}

// A list of 3 float lists [1, 2], [], [3, 4, 5].
Crafted list_file() {
  Crafted c;
  c.cols = {list_col("v", float32_col("item"))};
  // The second node belongs to the float elements, which have their own length: 5 values spread
  // over 3 lists.
  c.nodes = {fb::FieldNode(3, 0), fb::FieldNode(5, 0)};
  c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 16), fb::Buffer(0, 0), fb::Buffer(64, 20)};
  // List i spans offsets i to i + 1: 0 to 2, 2 to 2 and 2 to 5. The last offset must not exceed
  // the 5 elements.
  put<std::int32_t>(c.body, 0, {0, 2, 2, 5});
  put<float>(c.body, 64, {1, 2, 3, 4, 5});
  return c;
}

// Texts ["c", "a", "b"] as indices into a dictionary ["a", "b"] and its delta ["c"].
Crafted dictionary_file() {
  Crafted c;
  Col s = large_utf8_col("s");
  s.dictionary = true;
  c.cols = {s};
  c.nodes = {fb::FieldNode(3, 0)};
  c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 12)};
  // Entries are numbered across the first batch and its delta: "a" is 0, "b" is 1 and "c" is 2.
  // Index 2 therefore resolves only if the delta has been appended.
  put<std::int32_t>(c.body, 0, {2, 0, 1});
  Dict first;
  first.length = 2;
  first.nodes = {fb::FieldNode(2, 0)};
  first.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 24), fb::Buffer(64, 2)};
  put<std::int64_t>(first.body, 0, {0, 1, 2});
  put<char>(first.body, 64, {'a', 'b'});
  Dict delta;
  delta.delta = true;
  delta.length = 1;
  delta.nodes = {fb::FieldNode(1, 0)};
  delta.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 16), fb::Buffer(64, 1)};
  put<std::int64_t>(delta.body, 0, {0, 1});
  put<char>(delta.body, 64, {'c'});
  // The order counts: the delta extends what came before it. Both ids are left at 0, which is also
  // the column's default id.
  c.dicts = {first, delta};
  return c;
}

// View strings "abc" (inline), "" and a 20-byte text in data buffer 0.
Crafted view_file() {
  Crafted c;
  c.cols = {utf8_view_col("s")};
  // One data buffer follows the views. The number has to be stated because the type alone does not
  // tell how many buffers a view column has.
  c.variadic = {1};
  c.nodes = {fb::FieldNode(3, 0)};
  // A view takes 16 bytes, so three rows need 48; the long text lies behind them at 64.
  c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 48), fb::Buffer(64, 20)};
  // Row 0 keeps its length in the first 4 bytes and its text in the view itself. Row 1, bytes 16
  // to 31, is never written and stays zero, which makes it an empty string.
  put<std::int32_t>(c.body, 0, {3});
  put<char>(c.body, 4, {'a', 'b', 'c'});
  // A text longer than 12 bytes is stored outside the view: length 20, its first four bytes as a
  // prefix, the data buffer's index and the offset in it. These fields lie at bytes 32, 36, 40 and
  // 44 of the body.
  put<std::int32_t>(c.body, 32, {20, 0x64636261, 0, 0});
  put<char>(c.body, 64, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'});
  return c;
}

// Rewrites each buffer of the body as a compressed one: its uncompressed length, then a
// frame of `codec`; buffer `raw` is kept as it is, marked with length -1.
void compress_body(Crafted& c, fb::CompressionType codec, int raw = -1) {
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < c.buffers.size(); ++k) {
    const fb::Buffer b = c.buffers[k];
    // An empty buffer gets neither prefix nor frame, so it stays at length 0.
    if (b.length() == 0) continue;
    const std::uint8_t* src = c.body.data() + b.offset();
    std::vector<std::uint8_t> frame;
    std::int64_t len = b.length();
    if (int(k) == raw) {
      frame.assign(src, src + len);
      len = -1;
    } else if (codec == fb::CompressionType_ZSTD) {
      // The frame is first made as large as the worst case needs, then cut to the number of bytes
      // the compressor returns. The LZ4 branch does the same.
      frame.resize(ZSTD_compressBound(std::size_t(b.length())));
      frame.resize(ZSTD_compress(frame.data(), frame.size(), src, std::size_t(b.length()), 1));
    } else {
      frame.resize(LZ4F_compressFrameBound(std::size_t(b.length()), nullptr));
      frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), src, std::size_t(b.length()), nullptr));
    }
    const std::int64_t at = std::int64_t(out.size());
    // `at` is the current end, so this appends the 8-byte prefix; the frame then goes right behind
    // it.
    put<std::int64_t>(out, std::size_t(at), {len});
    out.insert(out.end(), frame.begin(), frame.end());
    // The length counts the prefix and the frame but not the padding added next, since a reader
    // takes what follows the prefix as the frame.
    c.buffers[k] = fb::Buffer(at, std::int64_t(out.size()) - at);
    out.resize(std::size_t(ipc::detail::align_up(std::int64_t(out.size()), 8)), 0);
  }
  // The source is replaced only after the loop, because every round still reads from the old body.
  c.body = out;
  c.compressed = true;
  c.codec = codec;
}

std::vector<std::string> column_cells(const RecordBatch& b, std::size_t j) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < b.num_rows; ++i) out.push_back(arrow_test::cell_text(b.columns[j], i));
  return out;
}

TEST(ArrowIpcRead, ListDictionaryViewAndCompressedColumnsRead) {
  using Cells = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<Crafted()> make;
    DataType type;
    // Expected cells of column 0 in the notation of `cell_text`: floats as their bits in hex, so
    // 1.0 is 3f800000, and text as its bytes in hex, so "abc" is 616263. Comparing this way is
    // exact.
    Cells cells;
  };
  const Cells good_a = {"10", "20", "30"};
  const std::vector<Case> cases = {
      {"list of floats", list_file, DataType::list(DataType::float32()),
       {"[f32:3f800000,f32:40000000]", "[]", "[f32:40400000,f32:40800000,f32:40a00000]"}},
      {"fixed-size list of floats",
       [] {
         Crafted c;
         c.cols = {fixed_list_col("v", 2, float32_col("item"))};
         c.nodes = {fb::FieldNode(3, 1), fb::FieldNode(6, 0)};
         c.buffers = {fb::Buffer(64, 1), fb::Buffer(0, 0), fb::Buffer(0, 24)};
         put<float>(c.body, 0, {1, 2, 3, 4, 5, 6});
         // Bits are counted from the lowest: rows 0 and 2 are valid and row 1 is null. The null
         // row still takes up its two elements, 3 and 4, so row 2 starts at element 4 and reads
         // [5, 6].
         put<std::uint8_t>(c.body, 64, {0b101});
         return c;
       },
       DataType::fixed_size_list(DataType::float32(), 2),
       {"[f32:3f800000,f32:40000000]", "null", "[f32:40a00000,f32:40c00000]"}},
      {"dictionary with a delta", dictionary_file, DataType::dictionary(TypeId::Int32, DataType::large_utf8()),
       {"s:63", "s:61", "s:62"}},
      {"view strings", view_file, DataType::large_utf8(),
       {"s:616263", "s:", "s:6162636465666768696a6b6c6d6e6f7071727374"}},
      {"zstd body",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_ZSTD);
         return c;
       },
       DataType::int64(), good_a},
      {"lz4 body, one buffer left uncompressed",
       [] {
         Crafted c = good_file();
         // Buffer 1 holds the values of `a`, the column compared here. Its -1 prefix has to be
         // recognised and the plain bytes behind it used.
         compress_body(c, fb::CompressionType_LZ4_FRAME, 1);
         return c;
       },
       DataType::int64(), good_a},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = ipc::read_bytes(craft(k.make()));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const RecordBatch& b = (*r)[0];
    EXPECT_EQ(b.columns[0].type(), k.type);
    EXPECT_EQ(column_cells(b, 0), k.cells);
  }
  // The loop above looks at column 0 only. This one checks the text column, where the offsets and
  // the text are compressed as two separate buffers.
  auto compressed = [] {
    Crafted c = good_file();
    compress_body(c, fb::CompressionType_ZSTD);
    return c;
  }();
  auto r = ipc::read_bytes(craft(compressed));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(column_cells((*r)[0], 1), (Cells{"s:6162", "s:", "s:636465"}));
}

// What a read copies (decompressed buffers, view strings, a dictionary joined from its
// delta, buffers off their alignment) is admitted in the read's budget for as long as its
// arrays live; a budget that cannot hold it refuses the read.
TEST(ArrowIpcRead, CopiesAreAdmittedWhileTheirArraysLive) {
  TempDir dir;
  const struct {
    const char* what;
    std::function<Crafted()> make;
    bool kept;  // the copies live with the arrays, not only while the file is read
  } cases[] = {
      {"dictionary with a delta", dictionary_file, true},
      {"view strings", view_file, true},
      {"zstd body",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_ZSTD);
         return c;
       },
       true},
      {"misaligned buffers",
       [] {
         Crafted c = good_file();
         c.body_shift = 4;
         return c;
       },
       true},
      {"misaligned metadata",  // the batch's message and the footer 4 bytes off; the buffers aligned
       [] {
         Crafted c = good_file();
         // The two shifts cancel for the body: the old framing ends 4 bytes off a multiple of 8,
         // and `body_shift` adds the missing 4. The message, after its 4-byte length, and the
         // footer remain misaligned.
         c.legacy_prefix = true;
         c.body_shift = 4;
         c.footer_shift = 4;
         return c;
       },
       false},
  };
  for (const auto& [what, make, kept] : cases) {
    SCOPED_TRACE(what);
    const auto path = dir.path() / "copied.arrow";
    const auto bytes = craft(make());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto read_with = [&](const budget::SharedBudget& b) {
      return ipc::read_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path, {}, {b, "the read"});
    };
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30, [] { return std::uint64_t{0}; });
    auto read = read_with(roomy);
    ASSERT_TRUE(read) << read.error().text();
    // Copies that live with the arrays are still reserved after the read. Copies needed only
    // during the read may be gone by then, so the peak is what shows that they were admitted.
    EXPECT_GT(kept ? roomy->reserved() : roomy->peak(), 0u);
    // Noted before the batches are dropped, for use in the failure message.
    const std::uint64_t held = roomy->reserved();
    // Replacing the result destroys the batches and with them the last holders of the copies, so
    // the reservation has to fall to zero.
    read = std::vector<RecordBatch>{};
    EXPECT_EQ(roomy->reserved(), 0u) << "while " << held << " bytes were reserved";

    // A budget of one byte cannot hold any of the copies these files need.
    const auto tight = budget::MemoryBudget::make(1, [] { return std::uint64_t{0}; });
    const auto refused = read_with(tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
    EXPECT_TRUE(refused.error().text().starts_with("admission refused: the read needs")) << refused.error().text();
    // A refused read must give back whatever it had reserved before the refusal.
    EXPECT_EQ(tight->reserved(), 0u);
  }
}

TEST(ArrowIpcRead, DamagedNestedAndCompressedColumnsGiveFormatErrors) {
  struct Case {
    const char* what;
    std::function<Crafted()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list offsets past the elements",
       [] {
         Crafted c = list_file();
         put<std::int32_t>(c.body, 0, {0, 2, 2, 6});
         return c;
       },
       "offsets of column `v` decrease or point beyond its 5 elements"},
      {"list offsets decreasing",
       [] {
         Crafted c = list_file();
         put<std::int32_t>(c.body, 0, {0, 3, 2, 5});
         return c;
       },
       "offsets of column `v` decrease or point beyond its 5 elements"},
      {"list without its element node",
       [] {
         Crafted c = list_file();
         c.nodes.pop_back();
         return c;
       },
       "record batch 0 describes fewer columns than its schema"},
      {"list element buffer missing",
       [] {
         Crafted c = list_file();
         c.buffers.pop_back();
         return c;
       },
       "record batch 0 describes fewer columns than its schema"},
      {"fixed-size list short of elements",
       [] {
         Crafted c;
         c.cols = {fixed_list_col("v", 2, float32_col("item"))};
         // Three lists of 2 need 6 elements and the node offers 5. The buffer of 24 bytes would be
         // enough for 6 floats, so it is the element count that has to be checked.
         c.nodes = {fb::FieldNode(3, 0), fb::FieldNode(5, 0)};
         c.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 0), fb::Buffer(0, 24)};
         c.body.resize(24);
         return c;
       },
       "column `v` needs 6 list elements, it has 5"},
      {"dictionary index past its end",
       [] {
         Crafted c = dictionary_file();
         // The dictionary has 3 entries with its delta, so 2 is the last valid index and 3 the
         // first one past the end.
         put<std::int32_t>(c.body, 0, {3, 0, 1});
         return c;
       },
       "column `s` row 0 refers to entry 3 of a dictionary of 3"},
      {"negative dictionary index",
       [] {
         Crafted c = dictionary_file();
         put<std::int32_t>(c.body, 0, {0, -1, 1});
         return c;
       },
       "column `s` row 1 refers to entry -1 of a dictionary of 3"},
      {"dictionary replaced",
       [] {
         Crafted c = dictionary_file();
         // Without the delta flag, a second batch for the same id would replace the first one.
         c.dicts[1].delta = false;
         return c;
       },
       "dictionary batch 1 replaces dictionary 0, which files do not allow"},
      {"dictionary batch of an unknown id",
       [] {
         Crafted c = dictionary_file();
         c.dicts[1].id = 7;
         return c;
       },
       "dictionary batch 1 has id 7, which no column uses"},
      {"view past its data buffer",
       [] {
         Crafted c = view_file();
         // Byte 44 is the offset in row 2's view. Starting at 1, its 20 bytes would end at 21 in a
         // data buffer of 20.
         put<std::int32_t>(c.body, 44, {1});
         return c;
       },
       "column `s` row 2 points outside its data buffers"},
      {"view of a data buffer that does not exist",
       [] {
         Crafted c = view_file();
         // Byte 40 is the data buffer index in row 2's view. The column has one data buffer, so 0
         // is the only valid index.
         put<std::int32_t>(c.body, 40, {1});
         return c;
       },
       "column `s` row 2 points outside its data buffers"},
      {"view with a negative length",
       [] {
         Crafted c = view_file();
         put<std::int32_t>(c.body, 0, {-5});
         return c;
       },
       "column `s` row 0 has a negative length"},
      {"compressed size beyond any ratio",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_LZ4_FRAME);
         // Overwrites the length prefix and leaves the frame as it is. A claim of 1 << 40 bytes
         // from such a small frame has to be refused as a claim, with its own message.
         put<std::int64_t>(c.body, std::size_t(c.buffers[1].offset()), {std::int64_t(1) << 40});
         return c;
       },
       fmt::format("buffer 1 of column `a` claims 1099511627776 bytes uncompressed from {}",
                   [] {
                     Crafted c = good_file();
                     compress_body(c, fb::CompressionType_LZ4_FRAME);
                     // The size of the frame depends on the LZ4 library, so the expected number is
                     // computed by compressing again. The 8 bytes of the prefix are not part of
                     // it.
                     return c.buffers[1].length() - 8;
                   }())},
      {"truncated zstd frame",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_ZSTD);
         // The prefix still says 24, which is right, but the frame lacks its last 3 bytes and
         // cannot be finished.
         c.buffers[1] = fb::Buffer(c.buffers[1].offset(), c.buffers[1].length() - 3);
         return c;
       },
       "buffer 1 of column `a` does not decompress to its 24 bytes"},
      {"lz4 frame shorter than declared",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_LZ4_FRAME);
         // The frame is intact and yields 24 bytes. The prefix now promises 32, so a frame that
         // decompresses without error must still be refused when the size differs.
         put<std::int64_t>(c.body, std::size_t(c.buffers[1].offset()), {32});
         return c;
       },
       "buffer 1 of column `a` does not decompress to its 32 bytes"},
      {"compressed buffer shorter than its length prefix",
       [] {
         Crafted c = good_file();
         compress_body(c, fb::CompressionType_ZSTD);
         // Five bytes cannot hold the 8-byte prefix, so the reader must check the length before it
         // reads one.
         c.buffers[1] = fb::Buffer(c.buffers[1].offset(), 5);
         return c;
       },
       "buffer 1 of column `a` is too short to be compressed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = ipc::read_bytes(craft(k.make()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format);
    EXPECT_EQ(r.error().message(), "arrow: " + k.message);
  }
}

TEST(ArrowIpcRead, NarrowNumbersWidenExactly) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  // Covers both zeros, ordinary values, the largest finite half (0x7bff), the smallest normal
  // (0x0400), both ends of the subnormals (0x0001 and 0x03ff) and infinity. For 0xc000 the sign is
  // set, the exponent field is 16 and the fraction 0: -(2 to the power 16 - 15) = -2.
  const Case cases[] = {{0x0000, 0.0f},        {0x8000, -0.0f},       {0x3c00, 1.0f},
                        {0xc000, -2.0f},       {0x7bff, 65504.0f},    {0x0400, 6.103515625e-05f},
                        {0x0001, 5.9604645e-08f}, {0x03ff, 6.0975552e-05f}, {0x7c00, INFINITY}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.half);
    // Compares bits, since 0.0f == -0.0f is true for floats and would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(k.half)), std::bit_cast<std::uint32_t>(k.value));
  }
  // A NaN may carry different payload bits, so only its being a NaN is checked.
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
}

TEST(ArrowIpcRead, UnsupportedColumnsAreSkippedWhenNotProjected) {
  // A Date32 column before the one wanted: its buffers must be stepped over.
  Crafted c = good_file();
  // The type changes while the nodes and buffers stay. Column `s` begins at buffer 2, so a reader
  // that did not count the two buffers of `a` would take them for those of `s`.
  c.cols[0] = date32_col("a");
  auto r = ipc::read_bytes(craft(c), std::vector<int>{1});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)[0].columns[0].text(2), "cde");

  auto reader = ipc::FileReader::from_bytes(craft(c));
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->column_supported(0));
  EXPECT_TRUE(reader->column_supported(1));
  EXPECT_EQ(reader->column_type_name(0), "Date32");
  EXPECT_EQ(reader->column_type_name(1), "LargeUtf8");
  // Batches are numbered from 0, so 1 is the first index past the end of this file.
  auto missing = reader->read_batch(1, std::vector<int>{1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "arrow: record batch 1 does not exist, the file has 1");
}

TEST(ArrowIpcRead, DamagedEnvelopeGivesFormatErrors) {
  const auto good = encode(sample_batch(5));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", [](auto& f) { f.clear(); },
       "not an Arrow IPC file (no ARROW1 magic at its start and end)"},
      {"cut short", [](auto& f) { f.resize(f.size() - 1); },
       "not an Arrow IPC file (no ARROW1 magic at its start and end)"},
      {"wrong leading magic", [](auto& f) { f[0] = 'a'; },
       "not an Arrow IPC file (no ARROW1 magic at its start and end)"},
      {"footer longer than the file", [](auto& f) {
         // The length claims the whole file, which leaves no room for the 10 bytes that follow the
         // footer. That is why the expected message names the same size twice.
         std::int32_t n = std::int32_t(f.size());
         std::memcpy(f.data() + f.size() - 10, &n, 4);
       },
       fmt::format("footer length {} does not fit in a file of {} bytes", good.size(), good.size())},
      {"negative footer length", [](auto& f) {
         std::int32_t n = -5;
         std::memcpy(f.data() + f.size() - 10, &n, 4);
       },
       fmt::format("footer length -5 does not fit in a file of {} bytes", good.size())},
      {"footer overwritten", [](auto& f) {
         // The length is read first, and the fill stops 10 bytes before the end. Length and magic
         // stay intact, so the failure has to come from the footer's own content.
         std::int32_t n = i32_at(f, f.size() - 10);
         std::fill(f.end() - 10 - n, f.end() - 10, 0xEE);
       },
       "the file's footer is damaged"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto f = good;
    k.change(f);
    auto r = ipc::read_bytes(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "arrow: " + k.message);
  }
}

TEST(ArrowIpcRead, EveryTruncationOrFlippedByteFailsCleanly) {
  // No check may be missing: a cut file never reads, and a file with one byte changed
  // either reports an arrow error or reads batches that can be walked in full.
  const auto good = encode(sample_batch(11));
  const auto want = ipc::read_bytes(good);
  ASSERT_TRUE(want);
  // Covers every proper prefix, from the empty file to one lacking just its last byte.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = ipc::read_bytes(std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)));
    ASSERT_FALSE(r) << "cut at " << n;
    // `rfind` with position 0 can match at the start alone, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(r.error().message().rfind("arrow: ", 0), 0u) << r.error().message();
  }
  std::size_t refused = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto f = good;
    // XOR with a value other than zero changes the byte whatever it held, so no round repeats the
    // good file.
    f[i] ^= 0x5A;
    auto r = ipc::read_bytes(f);
    if (!r) {
      EXPECT_EQ(r.error().message().rfind("arrow: ", 0), 0u) << "byte " << i << ": " << r.error().message();
      ++refused;
      continue;
    }
    ASSERT_EQ(r->size(), want->size()) << "byte " << i;
    // A changed value byte cannot be detected by a reader, so the cells may differ and only their
    // number is compared. Building the lines visits the cells of the batch, which would bring out
    // an offset or length that passed the checks but leads out of its buffer.
    for (const RecordBatch& b : *r) EXPECT_EQ(arrow_test::cell_lines(b).size(), arrow_test::cell_lines((*want)[0]).size());
  }
  // The magic, the lengths and the offsets are all checked.
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace zorva::store::arrow
