// Writing IPC files. Layout, every piece starting at a multiple of 64:
//   "ARROW1" + zeros to 64 | schema message | batch metadata | batch body (each buffer
//   padded to 64) | end-of-stream marker | footer | footer length | "ARROW1"
// Nothing depends on the time, the machine or the thread count, so equal batches give
// equal files (their checksums feed the dataset identity).
#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

#include "arrow/ipc_format.h"
#include "arrow/ipc_metadata_generated.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::arrow::ipc {

namespace fb = zorva::store::arrow::fb;
using detail::align_up;
using detail::kAlignment;

namespace {

// Where the bytes go: memory, or a file through an 8 KiB buffer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const void* data, std::size_t size) = 0;
  // Pads in chunks of at most kAlignment bytes: a request for 100 writes 64, then 36. With n at 0
  // it writes nothing and succeeds.
  bool zeros(std::size_t n) {
    static const std::uint8_t kZeros[kAlignment] = {};
    while (n > 0) {
      std::size_t k = std::min<std::size_t>(n, sizeof kZeros);
      if (!write(kZeros, k)) return false;
      n -= k;
    }
    return true;
  }
};

// Appends to a vector it only refers to, so the vector must outlive the sink.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  bool write(const void* data, std::size_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Borrows the descriptor: opening, syncing and closing it stay with write_file. The destructor
// doesn't flush, so the caller must call flush() after the last write or the buffered tail is
// lost.
class FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool write(const void* data, std::size_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // With 8000 bytes held, 100 more fit and are only copied; 300 more would pass 8192, so the
    // held bytes go out first.
    if (used_ + size <= sizeof buf_) {
      std::memcpy(buf_ + used_, p, size);
      used_ += size;
      return true;
    }
    // Earlier bytes must reach the file before these ones, above all when the new data skips the
    // buffer below.
    if (!flush()) return false;
    if (size < sizeof buf_) {
      std::memcpy(buf_, p, size);
      used_ = size;
      return true;
    }
    return write_all(p, size);  // large buffers go straight to the file
  }
  // The buffer counts as empty afterwards even when the write failed, so a failed flush can't be
  // retried; the cause stays in errno_.
  bool flush() {
    bool ok = write_all(buf_, used_);
    used_ = 0;
    return ok;
  }
  int error() const { return errno_; }

 private:
  // write() may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and any other error is kept in errno_ for error().
  bool write_all(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        errno_ = errno;
        return false;
      }
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }
  int fd_;
  // 0 as long as no write has failed.
  int errno_ = 0;
  std::uint8_t buf_[8192];
  std::size_t used_ = 0;
};

// The type is a union in the Field table, so it travels as a pair: the tag that names the table,
// and the untyped offset to it. Both have to be stored together.
std::pair<fb::Type, flatbuffers::Offset<void>> build_type(flatbuffers::FlatBufferBuilder& b,
                                                          const DataType& t) {
  switch (t.id) {
    case TypeId::Boolean: return {fb::Type_Bool, fb::CreateBool(b).Union()};
    case TypeId::Int64: return {fb::Type_Int, fb::CreateInt(b, 64, true).Union()};
    case TypeId::UInt64: return {fb::Type_Int, fb::CreateInt(b, 64, false).Union()};
    case TypeId::UInt32: return {fb::Type_Int, fb::CreateInt(b, 32, false).Union()};
    case TypeId::Float32:
      return {fb::Type_FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision_SINGLE).Union()};
    case TypeId::Float64:
      return {fb::Type_FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision_DOUBLE).Union()};
    case TypeId::Utf8: return {fb::Type_Utf8, fb::CreateUtf8(b).Union()};
    case TypeId::LargeUtf8: return {fb::Type_LargeUtf8, fb::CreateLargeUtf8(b).Union()};
    case TypeId::Timestamp: {
      flatbuffers::Offset<flatbuffers::String> tz;
      // The string has to be finished before the timestamp table is begun, as a FlatBuffers
      // builder can't nest them. Without a timezone the offset stays null and the field is left
      // out.
      if (t.timezone) tz = b.CreateString(*t.timezone);
      // The plain cast relies on both unit enums using the same numbers.
      auto unit = static_cast<fb::TimeUnit>(static_cast<int>(t.unit));
      return {fb::Type_Timestamp, fb::CreateTimestamp(b, unit, tz).Union()};
    }
    default: break;  // refused by check()
  }
  return {fb::Type_NONE, 0};
}

// Offsets are valid only within the builder that made them, so write_to calls this once for the
// schema message and again for the footer.
flatbuffers::Offset<fb::Schema> build_schema(flatbuffers::FlatBufferBuilder& b, const Schema& s) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  fields.reserve(s.fields.size());
  for (const Field& f : s.fields) {
    auto name = b.CreateString(f.name);
    auto [type_type, type] = build_type(b, f.type);
    auto children = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
    fields.push_back(fb::CreateField(b, name, f.nullable, type_type, type, 0, children));
  }
  auto vec = b.CreateVector(fields);
  return fb::CreateSchema(b, fb::Endianness_Little, vec);
}

// The body's buffers of one batch, in the order the format lists them.
std::vector<std::span<const std::uint8_t>> body_buffers(const RecordBatch& batch) {
  std::vector<std::span<const std::uint8_t>> out;
  for (const Array& c : batch.columns) {
    // The validity slot is listed even when it is empty, since readers match buffers to columns by
    // position. An Int64 column followed by a Utf8 column gives 2 + 3 = 5 entries.
    out.push_back(c.validity_bytes());
    if (c.type().is_text()) {
      out.push_back(c.offset_bytes());
      out.push_back(c.data_bytes());
    } else {
      out.push_back(c.value_bytes());
    }
  }
  return out;
}

// Runs before any output is made, so write_to can take the schema pointer and the column types for
// granted.
DatasetResult<void> check(const RecordBatch& batch) {
  if (!batch.schema) return fail(arrow_error("record batch without a schema"));
  // Built only for the checks made on the way; the result is dropped and the caller's batch is
  // what gets written.
  auto checked = RecordBatch::make(batch.schema, batch.num_rows, batch.columns);
  if (!checked) return fail(std::move(checked.error()));
  // The types read from foreign files only; build_type has no form for them.
  for (const Field& f : batch.schema->fields) {
    // Depends on the order of TypeId: everything build_type handles must come no later than
    // Timestamp.
    if (f.type.id > TypeId::Timestamp) {
      return fail(arrow_error(fmt::format("cannot write column `{}` of type {}", f.name, f.type.name())));
    }
  }
  return {};
}

// Streams the whole file; false when the sink failed.
bool write_to(Sink& out, const RecordBatch& batch) {
  // Position in the file, counted here because a Sink doesn't report one. Padding and the footer's
  // block offset both rest on it.
  std::int64_t pos = 0;
  auto put = [&](const void* p, std::size_t n) {
    pos += static_cast<std::int64_t>(n);
    return out.write(p, n);
  };
  // `to` must not lie before pos, or the unsigned count would wrap to a huge one. From 70 to 128
  // it writes 58 zeros.
  auto pad = [&](std::int64_t to) {
    std::size_t n = static_cast<std::size_t>(to - pos);
    pos = to;
    return out.zeros(n);
  };

  if (!put(detail::kMagic, sizeof detail::kMagic) || !pad(kAlignment)) return false;

  // Schema message.
  {
    flatbuffers::FlatBufferBuilder b(1024);
    auto schema = build_schema(b, *batch.schema);
    b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V5, fb::MessageHeader_Schema,
                               schema.Union(), 0));
    auto framed = detail::frame_metadata({b.GetBufferPointer(), b.GetSize()}, pos);
    if (!put(framed.data(), framed.size())) return false;
  }

  // Record batch: metadata, then the body.
  const auto buffers = body_buffers(batch);
  std::vector<fb::FieldNode> nodes;
  for (const Array& c : batch.columns) nodes.emplace_back(c.length(), c.null_count());
  std::vector<fb::Buffer> specs;
  std::int64_t body = 0;
  for (auto buf : buffers) {
    // Offsets count from the start of the body and sizes leave out the padding. Buffers of 10 and
    // 100 bytes get offsets 0 and 64, and body ends at 192. The loop that writes them must pad in
    // the same way.
    specs.emplace_back(body, static_cast<std::int64_t>(buf.size()));
    body += align_up(static_cast<std::int64_t>(buf.size()));
  }
  // Taken before the metadata goes out, because the footer's block points at the start of the
  // message.
  const std::int64_t batch_offset = pos;
  std::int64_t metadata_length = 0;
  {
    flatbuffers::FlatBufferBuilder b(1024);
    auto rb = fb::CreateRecordBatch(b, batch.num_rows, b.CreateVectorOfStructs(nodes),
                                    b.CreateVectorOfStructs(specs));
    b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch,
                               rb.Union(), body));
    auto framed = detail::frame_metadata({b.GetBufferPointer(), b.GetSize()}, pos);
    metadata_length = static_cast<std::int64_t>(framed.size());
    if (!put(framed.data(), framed.size())) return false;
  }
  for (auto buf : buffers) {
    // An empty buffer adds no bytes, and as pos is already aligned its padding is nothing too.
    if (!buf.empty() && !put(buf.data(), buf.size())) return false;
    if (!pad(align_up(pos))) return false;
  }

  // End-of-stream marker, for readers that take the file as a stream.
  const std::uint32_t eos[2] = {detail::kContinuation, 0};
  if (!put(eos, sizeof eos)) return false;

  flatbuffers::FlatBufferBuilder b(1024);
  auto schema = build_schema(b, *batch.schema);
  auto dictionaries = b.CreateVectorOfStructs(std::vector<fb::Block>{});
  // The file holds a single batch, so there is one block: where its message starts, the length of
  // the framed metadata, and the body length with padding.
  std::vector<fb::Block> blocks{fb::Block(batch_offset, static_cast<std::int32_t>(metadata_length), body)};
  auto batches = b.CreateVectorOfStructs(blocks);
  b.Finish(fb::CreateFooter(b, fb::MetadataVersion_V5, schema, dictionaries, batches));
  const auto footer_size = static_cast<std::int32_t>(b.GetSize());
  // Readers start from the end: the closing magic, then the 4-byte length before it, which tells
  // them where the footer begins.
  return put(b.GetBufferPointer(), b.GetSize()) && put(&footer_size, 4) &&
         put(detail::kMagic, sizeof detail::kMagic);
}

}  // namespace

DatasetResult<std::vector<std::uint8_t>> encode_file(const RecordBatch& batch) {
  if (auto ok = check(batch); !ok) return fail(std::move(ok.error()));
  std::vector<std::uint8_t> out;
  // Body plus padding, and the schema twice (message and footer).
  std::size_t estimate = 4096;
  // kAlignment per buffer covers the worst padding. The estimate only saves reallocations; the
  // vector still grows if it is too low.
  for (auto buf : body_buffers(batch)) estimate += buf.size() + kAlignment;
  for (const Field& f : batch.schema->fields) estimate += 2 * (f.name.size() + 128);
  out.reserve(estimate);
  VectorSink sink(out);
  // The result can be ignored, as VectorSink::write returns only true.
  write_to(sink, batch);
  return out;
}

DatasetResult<void> write_file(const std::filesystem::path& path, const RecordBatch& batch) {
  // Checked before the open, since O_TRUNC empties an existing file: a refused batch leaves it
  // untouched.
  if (auto ok = check(batch); !ok) return fail(std::move(ok.error()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  FileSink sink(fd);
  // The end of the file usually still sits in the sink's buffer, so success counts only after the
  // flush.
  bool ok = write_to(sink, batch) && sink.flush();
  if (!ok) {
    // EIO stands in when the sink failed without recording an errno.
    int e = sink.error();
    ::close(fd);
    return fail(DatasetError::io(path, IoError::from_errno(e != 0 ? e : EIO)));
  }
  // Forced to disk before anyone records the file.
  if (::fsync(fd) != 0) {
    // Read before close(), which may overwrite errno.
    IoError e = IoError::last();
    ::close(fd);
    return fail(DatasetError::io(path, e));
  }
  // close() can report a late write error, so its result counts as well.
  if (::close(fd) != 0) return fail(DatasetError::io(path, IoError::last()));
  return {};
}

}  // namespace zorva::store::arrow::ipc
