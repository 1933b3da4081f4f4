/*
 * Rewrites the Arrow IPC shards of a stored bundle into equally valid layouts: other codecs,
 * several batches, shifted alignment, view strings. foreign_copy duplicates the bundle and hands
 * the copy to rewrite_bundle_shards, which runs rewrite_ipc on each shard and then brings the
 * manifest's sizes and checksums into line. rewrite_ipc joins a file's batches into one, cuts it
 * into row ranges, and lets add_column and add_buffer fill a Piece per range. Metadata is written
 * with FlatBuffers directly, and positions are taken from the growing byte vector, so the order of
 * appends matters.
 */
#include "zorva/testkit/foreign_ipc.h"

#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "arrow/ipc_format.h"
#include "arrow/ipc_metadata_generated.h"
#include "zorva/store/array.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/store/manifest.h"

namespace zorva::testkit {

namespace {

namespace fb = store::arrow::fb;
namespace arrow = store::arrow;
namespace d = store::arrow::ipc::detail;
using Bytes = std::vector<std::uint8_t>;
using Bits = std::span<const std::uint8_t>;

// The returned offset is valid only inside the builder `b`, which is why rewrite_ipc calls this
// once for the schema message and again for the footer. With `views` set, both text types become
// Utf8View. A type with no case fails the test without stopping it, and its field is still added
// with Type_NONE.
flatbuffers::Offset<fb::Schema> schema_of(flatbuffers::FlatBufferBuilder& b, const arrow::Schema& s, bool views) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  for (const arrow::Field& f : s.fields) {
    // FlatBuffers can't build one table inside another, so the name, children and type must be
    // finished before CreateField starts.
    const auto name = b.CreateString(f.name);
    const auto children = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
    std::pair<fb::Type, flatbuffers::Offset<void>> t{fb::Type_NONE, 0};
    switch (f.type.id) {
      case arrow::TypeId::Boolean: t = {fb::Type_Bool, fb::CreateBool(b).Union()}; break;
      case arrow::TypeId::Int64: t = {fb::Type_Int, fb::CreateInt(b, 64, true).Union()}; break;
      case arrow::TypeId::UInt64: t = {fb::Type_Int, fb::CreateInt(b, 64, false).Union()}; break;
      case arrow::TypeId::UInt32: t = {fb::Type_Int, fb::CreateInt(b, 32, false).Union()}; break;
      case arrow::TypeId::Float32: t = {fb::Type_FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision_SINGLE).Union()}; break;
      case arrow::TypeId::Float64: t = {fb::Type_FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision_DOUBLE).Union()}; break;
      case arrow::TypeId::Utf8:
      case arrow::TypeId::LargeUtf8:
        if (views) t = {fb::Type_Utf8View, fb::CreateUtf8View(b).Union()};
        else if (f.type.id == arrow::TypeId::Utf8) t = {fb::Type_Utf8, fb::CreateUtf8(b).Union()};
        else t = {fb::Type_LargeUtf8, fb::CreateLargeUtf8(b).Union()};
        break;
      default: ADD_FAILURE() << "no foreign form for a column of " << f.type.name();
    }
    fields.push_back(fb::CreateField(b, name, f.nullable, t.first, t.second, 0, children));
  }
  return fb::CreateSchema(b, fb::Endianness_Little, b.CreateVector(fields));
}

// One record batch's metadata and body, built buffer by buffer.
struct Piece {
  std::int64_t rows = 0;
  std::vector<fb::FieldNode> nodes;
  // Offsets count from the start of `body`, not of the file, and lengths leave out the padding
  // between buffers.
  std::vector<fb::Buffer> buffers;
  // One entry per view column, giving how many data buffers follow its views. Stays empty when no
  // column uses views, and the field is then left out of the message.
  std::vector<std::int64_t> variadic;
  Bytes body;
};

// Pads the body to a multiple of 8 before appending, and 4 bytes further for a misaligned form: a
// body of 13 bytes puts the next buffer at 16, or at 20 when misaligned. Buffers must be added in
// the order the column's layout prescribes, since readers find them by position.
void add_buffer(Piece& p, std::span<const std::uint8_t> raw, const IpcForm& form) {
  p.body.resize(static_cast<std::size_t>(d::align_up(static_cast<std::int64_t>(p.body.size()), 8)) +
                (form.misaligned ? 4 : 0));
  const auto at = static_cast<std::int64_t>(p.body.size());
  // An empty buffer stays at length zero even under a codec, with no length prefix and no frame.
  if (form.codec == IpcForm::Codec::None || raw.empty()) {
    p.body.insert(p.body.end(), raw.begin(), raw.end());
  } else {
    // Arrow puts the uncompressed length, as 8 bytes, ahead of each compressed buffer; the
    // recorded buffer length covers both prefix and frame.
    const auto len = static_cast<std::int64_t>(raw.size());
    const auto* l = reinterpret_cast<const std::uint8_t*>(&len);
    p.body.insert(p.body.end(), l, l + 8);
    Bytes frame;
    if (form.codec == IpcForm::Codec::Zstd) {
      // Sized for the worst case first, then cut to the size the compressor returns.
      frame.resize(ZSTD_compressBound(raw.size()));
      frame.resize(ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 1));
    } else {
      frame.resize(LZ4F_compressFrameBound(raw.size(), nullptr));
      frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), raw.data(), raw.size(), nullptr));
    }
    p.body.insert(p.body.end(), frame.begin(), frame.end());
  }
  p.buffers.emplace_back(at, static_cast<std::int64_t>(p.body.size()) - at);
}

// The span borrows the vector's memory, so the vector must outlive its use; add_buffer copies the
// bytes before it returns.
template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Rows [r0, r1) of column `a`, r0 a multiple of 8 so that bitmaps are cut at a byte.
void add_column(Piece& p, const arrow::Array& a, std::int64_t r0, std::int64_t r1, const IpcForm& form) {
  std::int64_t nulls = 0;
  for (std::int64_t i = r0; i < r1; ++i) nulls += a.is_null(i);
  p.nodes.emplace_back(r1 - r0, nulls);
  // Cuts a bitmap to whole bytes: rows 8 to 21 start at byte 1 and take (13 + 7) / 8 = 2 bytes. An
  // empty bitmap is passed through, as a subspan at r0 / 8 could lie outside it.
  const auto bits = [&](Bits all) { return all.empty() ? all : all.subspan(std::size_t(r0 / 8), std::size_t((r1 - r0 + 7) / 8)); };
  // The validity buffer is present for every column but empty when this range has no nulls, even
  // if other ranges of the column have some.
  add_buffer(p, nulls > 0 ? bits(a.validity_bytes()) : Bits{}, form);
  if (!a.type().is_text()) {
    if (a.type().id == arrow::TypeId::Boolean) {
      add_buffer(p, bits(a.value_bytes()), form);
    } else {
      const auto w = static_cast<std::size_t>(a.type().byte_width());
      add_buffer(p, a.value_bytes().subspan(std::size_t(r0) * w, std::size_t(r1 - r0) * w), form);
    }
    return;
  }
  // Offsets are rebuilt from 0 for this range, so each batch carries only its own text and none of
  // the source's offsets.
  std::vector<std::int64_t> offsets{0};
  Bytes data;
  for (std::int64_t i = r0; i < r1; ++i) {
    const std::string_view t = a.text(i);
    data.insert(data.end(), t.begin(), t.end());
    offsets.push_back(static_cast<std::int64_t>(data.size()));
  }
  if (form.views) {
    // A view is 16 bytes: the length, then either up to 12 bytes of text inline, or a 4-byte
    // prefix, a buffer index and an offset. Zero filling leaves the unused tail of a short text as
    // zeros. A 20-byte text starting at 5 gives 20, its first four bytes, 0 and 5.
    Bytes views(std::size_t(r1 - r0) * 16, 0);
    for (std::int64_t i = 0; i < r1 - r0; ++i) {
      std::uint8_t* v = views.data() + 16 * i;
      const auto len = static_cast<std::int32_t>(offsets[std::size_t(i) + 1] - offsets[std::size_t(i)]);
      const auto off = static_cast<std::int32_t>(offsets[std::size_t(i)]);
      std::memcpy(v, &len, 4);
      if (len <= 12) {
        std::memcpy(v + 4, data.data() + off, std::size_t(len));
      } else {
        const std::int32_t which = 0;
        std::memcpy(v + 4, data.data() + off, 4);
        std::memcpy(v + 8, &which, 4);
        std::memcpy(v + 12, &off, 4);
      }
    }
    add_buffer(p, views, form);
    // Added even when empty, so the count of one data buffer pushed next holds for every view
    // column. Short texts are in it too, though their views don't point there.
    add_buffer(p, data, form);
    p.variadic.push_back(1);
    return;
  }
  if (a.type().id == arrow::TypeId::Utf8) {
    const std::vector<std::int32_t> narrow(offsets.begin(), offsets.end());
    add_buffer(p, bytes_of(narrow), form);
  } else {
    add_buffer(p, bytes_of(offsets), form);
  }
  add_buffer(p, data, form);
}

}  // namespace

// The fields are positional, the last two being `misaligned` and `views`. The name also ends up in
// the folder name foreign_copy makes, so it must be usable there.
std::vector<IpcForm> foreign_ipc_forms() {
  using C = IpcForm::Codec;
  return {
      {"zstd", 1, C::Zstd, false, false},
      {"lz4 in three batches", 3, C::Lz4, false, false},
      {"three batches", 3, C::None, false, false},
      {"misaligned", 1, C::None, true, false},
      {"view strings", 1, C::None, false, true},
  };
}

// An ASSERT leaves only this function, so a caller carries on after a failure unless it checks for
// one.
void rewrite_ipc(const std::filesystem::path& path, const IpcForm& form) {
  auto read = arrow::ipc::read_file(path);
  ASSERT_TRUE(read) << read.error().text();
  auto joined = arrow::concatenate_batches(*read);
  ASSERT_TRUE(joined) << joined.error().text();
  const arrow::RecordBatch& batch = *joined;

  Bytes file(64, 0);
  std::memcpy(file.data(), d::kMagic, 6);
  {
    flatbuffers::FlatBufferBuilder b;
    const auto schema = schema_of(b, *batch.schema, form.views);
    b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V5, fb::MessageHeader_Schema, schema.Union(), 0));
    const auto meta = d::frame_metadata({b.GetBufferPointer(), b.GetSize()}, static_cast<std::int64_t>(file.size()));
    file.insert(file.end(), meta.begin(), meta.end());
  }
  std::vector<fb::Block> blocks;
  const std::int64_t rows = batch.num_rows;
  // Rounds the batch size up to a multiple of 8, as add_column needs. 100 rows in three give 100 /
  // 3 = 33, then 40, so batches of 40, 40 and 20. The form's count sets the size rather than an
  // exact number: 10 rows in three give 8 and 2.
  const std::int64_t step = std::max<std::int64_t>(8, (rows / std::int64_t(form.batches) + 7) / 8 * 8);
  // A table with no rows still gets one empty batch.
  for (std::int64_t r0 = 0; r0 < rows || (rows == 0 && blocks.empty()); r0 += step) {
    const std::int64_t r1 = std::min(rows, r0 + step);
    Piece p;
    p.rows = r1 - r0;
    for (const arrow::Array& a : batch.columns) add_column(p, a, r0, r1, form);
    // Padded before the body length is taken, so that length covers the padding and the next
    // message starts right after it.
    p.body.resize(static_cast<std::size_t>(d::align_up(static_cast<std::int64_t>(p.body.size()))), 0);
    flatbuffers::FlatBufferBuilder b;
    // A null offset leaves the field out of the message, which readers take as uncompressed.
    flatbuffers::Offset<fb::BodyCompression> comp;
    if (form.codec != IpcForm::Codec::None)
      comp = fb::CreateBodyCompression(b, form.codec == IpcForm::Codec::Zstd ? fb::CompressionType_ZSTD
                                                                             : fb::CompressionType_LZ4_FRAME);
    const auto nodes = b.CreateVectorOfStructs(p.nodes);
    const auto buffers = b.CreateVectorOfStructs(p.buffers);
    flatbuffers::Offset<flatbuffers::Vector<std::int64_t>> variadic;
    if (!p.variadic.empty()) variadic = b.CreateVector(p.variadic);
    const auto rb = fb::CreateRecordBatch(b, p.rows, nodes, buffers, comp, variadic);
    const auto body = static_cast<std::int64_t>(p.body.size());
    b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch, rb.Union(), body));
    // Taken before anything is appended: the footer's block needs where the metadata starts, and
    // the body follows at this position plus meta.size().
    const auto at = static_cast<std::int64_t>(file.size());
    const auto meta = d::frame_metadata({b.GetBufferPointer(), b.GetSize()}, at);
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), p.body.begin(), p.body.end());
    blocks.emplace_back(at, static_cast<std::int32_t>(meta.size()), body);
    if (rows == 0) break;
  }
  // A continuation marker with a zero length ends the stream for readers that go through messages
  // in order and don't use the footer.
  const std::uint32_t eos[2] = {d::kContinuation, 0};
  file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(eos), reinterpret_cast<const std::uint8_t*>(eos) + 8);
  if (form.misaligned) file.resize(file.size() + 4, 0);  // the footer off its alignment too
  flatbuffers::FlatBufferBuilder f;
  const auto schema = schema_of(f, *batch.schema, form.views);
  const auto dictionaries = f.CreateVectorOfStructs(std::vector<fb::Block>{});
  const auto batches = f.CreateVectorOfStructs(blocks);
  f.Finish(fb::CreateFooter(f, fb::MetadataVersion_V5, schema, dictionaries, batches));
  file.insert(file.end(), f.GetBufferPointer(), f.GetBufferPointer() + f.GetSize());
  // Readers start from the end: 6 bytes of magic, 4 of footer length, then the footer before them.
  // A footer of 300 bytes starts 310 bytes before the end.
  const auto footer = static_cast<std::int32_t>(f.GetSize());
  file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&footer), reinterpret_cast<const std::uint8_t*>(&footer) + 4);
  file.insert(file.end(), d::kMagic, d::kMagic + 6);

  // Opened only now, once the whole new content is in memory, because opening truncates the file
  // the batches were read from.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Changes the bundle in place. The manifest is written last, after every shard's new size and
// checksum is known; with the old entries it would no longer describe the shards.
void rewrite_bundle_shards(const std::filesystem::path& bundle, const IpcForm& form) {
  const auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto m = store::manifest::Manifest::parse(slurp(bundle / "manifest.json"));
  ASSERT_TRUE(m) << m.error().text();
  for (const auto* entity : {&m->nodes, &m->edges}) {
    for (const auto& shard : entity->shards) {
      rewrite_ipc(bundle / shard.path, form);
      const std::string bytes = slurp(bundle / shard.path);
      m->files[shard.path] = {bytes.size(), store::array::checksum(std::as_bytes(std::span(bytes)))};
    }
  }
  std::ofstream out(bundle / "manifest.json", std::ios::binary | std::ios::trunc);
  out << m->to_pretty_json();
  ASSERT_TRUE(out.good()) << bundle;
}

// The copy lies beside the original, which stays as it was: "a.ext" in the form "zstd" becomes "a
// in zstd.ext". A second call for the same bundle and form throws, since the copy doesn't
// overwrite existing files.
std::filesystem::path foreign_copy(const std::filesystem::path& bundle, const IpcForm& form) {
  const auto copy = bundle.parent_path() / (bundle.stem().string() + " in " + form.name + bundle.extension().string());
  std::filesystem::copy(bundle, copy, std::filesystem::copy_options::recursive);
  rewrite_bundle_shards(copy, form);
  return copy;
}

}  // namespace zorva::testkit
