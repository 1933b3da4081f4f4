/*
 * Checks and admits the memory of an image, and encodes 8-bit RGB or RGBA rows as PNG into a file
 * that takes its final name only on commit. write() takes a whole image and, when one filter
 * serves every row, deflates it in parallel bands; StreamWriter takes rows piece by piece, in the
 * order create, write_rows, finish. Both collect libpng's output in a Sink and flush it before the
 * commit. libpng reports errors by a long jump, so its writing calls sit in small functions that
 * catch the jump and return false.
 */
#include "zorva/headless/png.h"

#include <png.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/base/fs.h"

namespace zorva::headless {

HeadlessResult<budget::Reservation> admit_image(std::uint32_t width, std::uint32_t height,
                                                std::uint64_t bytes_per_pixel, std::string_view what,
                                                const budget::SharedBudget& memory) {
  // Widened before multiplying: 70000×70000 is 4,900,000,000, which 32 bits cannot hold.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) return fail(Error::message(fmt::format("{} needs a width and a height of at least 1 pixel", what)));
  if (pixels >= kMaxImagePixels)
    return fail(Error::message(fmt::format("{} of {}×{} pixels is too large: an image must have fewer than {} pixels",
                                           what, width, height, kMaxImagePixels)));
  auto bytes = budget::checked_bytes(pixels, bytes_per_pixel, what);
  if (!bytes) return fail(Error::dataset(std::move(bytes.error())));
  auto r = budget::MemoryBudget::admit(budget::MemoryBudget::given_or_available(memory), *bytes, what);
  if (!r) return fail(Error::dataset(std::move(r.error())));
  return std::move(*r);
}

namespace png {

namespace {

// Compressed image data goes out in chunks of at most this many bytes.
constexpr std::size_t kDataChunk = 4096;

// The buffered sink behind libpng's write callback.
struct Sink {
  // Borrowed from the AtomicFile, which must stay alive while the sink writes.
  int fd = -1;
  std::size_t used = 0;
  std::optional<IoError> error;
  std::string png_message;
  unsigned char buffer[8192];

  // The buffer counts as empty even after a failed write, so the same bytes are not sent twice;
  // `error` then holds the reason.
  bool flush() {
    if (used == 0) return true;
    auto r = fs::write_all(fd, std::as_bytes(std::span(buffer, used)));
    used = 0;
    if (!r) {
      error = r.error();
      return false;
    }
    return true;
  }
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  while (length > 0) {
    // With 8000 of the 8192 bytes used, a write of 500 copies 192, flushes, then copies the other
    // 308. png_error does not return, so the loop ends at the first failed flush.
    const std::size_t n = std::min(length, sizeof(s->buffer) - s->used);
    std::memcpy(s->buffer + s->used, data, n);
    s->used += n;
    data += n;
    length -= n;
    if (s->used == sizeof(s->buffer) && !s->flush()) png_error(png, "write failed");
  }
}

void on_flush(png_structp png) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  if (!s->flush()) png_error(png, "write failed");
}

// libpng requires that this never returns. The message is kept in the sink, and the jump lands in
// the setjmp of the function now running, which returns false.
void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<Sink*>(png_get_error_ptr(png));
  s->png_message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Each libpng call sequence behind its own setjmp; no object with a destructor lives in
// these frames.
bool begin_stream(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, int color_type,
                  const Options& options) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The sink was registered as the error pointer; libpng keeps a separate pointer for output, so
  // it is set again here.
  png_set_write_fn(png, png_get_error_ptr(png), on_write, on_flush);
  png_set_compression_buffer_size(png, kDataChunk);  // libpng cuts its data chunks at this size
  // A negative level leaves libpng's default in place.
  if (options.compression >= 0) png_set_compression_level(png, options.compression);
  // The same filter that deflate_bands applies by hand.
  if (!options.adaptive_filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool stream_rows(png_structp png, const std::uint8_t* rows, std::size_t count, std::size_t stride) {
  // Set anew on every call, because jumping into a frame that has already returned is undefined.
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::size_t y = 0; y < count; ++y) png_write_row(png, rows + y * stride);
  return true;
}

bool end_stream(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

// Sub-filtered rows deflated in bands on all cores. Each band is a raw deflate stream of
// its own that ends on a byte boundary (a sync flush; the last one finishes), so the bands
// join into one zlib stream whose checksum is combined from theirs. Decoders see the same
// rows as from one stream; only back references across bands are lost.
struct Deflated {
  // In image order from top to bottom, whichever band finished first.
  std::vector<std::vector<unsigned char>> bands;
  // The zlib header for a 32 KB window, which matches the window of the raw streams; its level
  // hint does not affect decoding.
  unsigned char header[2] = {0x78, 0x01};
  unsigned char trailer[4] = {};
  std::size_t size = 0;
};

// Input bytes per band: enough for zlib to find its matches, few enough to keep every core busy.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// An empty result means that this path cannot take the image or that zlib failed in some band;
// write() then streams the rows through libpng.
std::optional<Deflated> deflate_bands(const std::uint8_t* pixels, std::uint32_t height, std::size_t stride,
                                      std::size_t bpp, int level) {
  const std::size_t line = stride + 1;
  // zlib counts a call's input in 32 bits: rows longer than that go through the encoder.
  if (height == 0 || stride == 0 || line > std::numeric_limits<uInt>::max() / 2) return std::nullopt;
  // An RGB image 1000 pixels wide has lines of 3001 bytes with the filter byte, so 349 rows fit a
  // band and 1000 rows make three bands of 349, 349 and 302. A line longer than a band gets a band
  // to itself.
  const std::size_t rows_per_band = std::max<std::size_t>(1, kBandBytes / line);
  const std::size_t count = (height + rows_per_band - 1) / rows_per_band;
  Deflated d;
  d.bands.resize(count);
  std::vector<uLong> adler(count), length(count);
  // Bytes, not vector<bool>, whose packed bits would make neighbouring tasks write the same word.
  std::vector<char> ok(count, 0);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t b) {
    const std::size_t y0 = b * rows_per_band, y1 = std::min<std::size_t>(height, y0 + rows_per_band);
    std::vector<unsigned char> filtered((y1 - y0) * line);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = pixels + y * stride;
      unsigned char* f = filtered.data() + (y - y0) * line;
      // Sub looks only at the pixel to the left, so bands need nothing from each other. The RGB
      // bytes 10 20 30 12 25 29 become 10 20 30 2 5 255: the first pixel is copied, and
      // differences wrap modulo 256.
      f[0] = PNG_FILTER_VALUE_SUB;
      for (std::size_t x = 0; x < std::min(bpp, stride); ++x) f[1 + x] = row[x];
      for (std::size_t x = bpp; x < stride; ++x) f[1 + x] = static_cast<unsigned char>(row[x] - row[x - bpp]);
    }
    // The length before compression, which adler32_combine needs to join the checksums.
    length[b] = static_cast<uLong>(filtered.size());
    adler[b] = adler32(adler32(0L, Z_NULL, 0), filtered.data(), static_cast<uInt>(filtered.size()));
    z_stream z{};
    // Negative window bits ask for raw deflate, since the header and trailer are written once for
    // all bands. On failure ok[b] stays 0.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::vector<unsigned char>& out = d.bands[b];
    out.resize(deflateBound(&z, length[b]) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool last = b + 1 == count;
    const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush is complete only when output space remains; a full buffer could mean that zlib
    // still holds bytes back.
    ok[b] = (last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0) ? 1 : 0;
    out.resize(z.total_out);
    deflateEnd(&z);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  uLong sum = adler[0];
  // The combination depends on order, so the bands are folded in from first to last.
  for (std::size_t b = 1; b < count; ++b) sum = adler32_combine(sum, adler[b], static_cast<z_off_t>(length[b]));
  // Most significant byte first, as zlib stores it: 0x11223344 is written as 11 22 33 44.
  for (int i = 0; i < 4; ++i) d.trailer[i] = static_cast<unsigned char>(sum >> (24 - 8 * i));
  d.size = sizeof d.header + sizeof d.trailer;
  for (const auto& band : d.bands) d.size += band.size();
  return d;
}

// The joined stream cut into data chunks of kDataChunk bytes. Its own frame, so that the
// counters it changes live outside the caller's setjmp.
void write_data_chunks(png_structp png, const Deflated& d) {
  static constexpr png_byte kIdat[5] = "IDAT";
  // A chunk states its length before its data, so `room` is fixed when it opens: 10000 bytes go
  // out as 4096, 4096 and 1808. Chunks ignore the borders between bands, and the last one closes
  // exactly when `left` reaches zero.
  std::size_t left = d.size, room = 0;
  auto put = [&](const unsigned char* data, std::size_t length) {
    while (length > 0) {
      if (room == 0) {
        room = std::min(left, kDataChunk);
        png_write_chunk_start(png, kIdat, static_cast<png_uint_32>(room));
      }
      const std::size_t n = std::min(length, room);
      png_write_chunk_data(png, data, n);
      data += n;
      length -= n;
      left -= n;
      room -= n;
      if (room == 0) png_write_chunk_end(png);
    }
  };
  put(d.header, sizeof d.header);
  for (const auto& band : d.bands) put(band.data(), band.size());
  put(d.trailer, sizeof d.trailer);
}

// The data chunks, then the end chunk.
bool write_deflated(png_structp png, const Deflated& d) {
  if (setjmp(png_jmpbuf(png))) return false;
  static constexpr png_byte kIend[5] = "IEND";
  write_data_chunks(png, d);
  // The rows never went through libpng's own row calls, so the end chunk is written directly and
  // not by png_write_end.
  png_write_chunk(png, kIend, nullptr, 0);
  return true;
}

// The file renamed over `out` once complete: under `partial` when one is named.
Result<fs::AtomicFile, IoError> open_output(const fs::Place& out, const std::optional<fs::Place>& partial) {
  return partial ? fs::AtomicFile::create_at(out, *partial) : fs::AtomicFile::create(out);
}

}  // namespace

HeadlessResult<> write(const fs::Place& place, std::uint32_t width, std::uint32_t height, Channels channels,
                       std::span<const std::uint8_t> pixels, Options options, const std::optional<fs::Place>& partial) {
  const std::filesystem::path out = place.path();
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // Checked before the file is created, since the encoders read the rows through bare pointers.
  if (pixels.size() < stride * height) return fail(Error::message("the image holds fewer bytes than its size needs"));
  auto file = open_output(place, partial);
  if (!file) return fail(Error::io(std::move(file.error()), out));
  Sink sink;
  sink.fd = file->fd();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return fail(Error::message("PNG encoder: cannot start"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail(Error::message("PNG encoder: cannot start"));
  }
  const int color_type = channels == Channels::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  // With one filter for every row the rows are deflated in parallel; a data chunk must
  // stay below 2^31 bytes.
  std::optional<Deflated> deflated;
  if (!options.adaptive_filters)
    deflated = deflate_bands(pixels.data(), height, stride, static_cast<std::size_t>(channels),
                             options.compression);
  if (deflated && deflated->size >= (std::size_t{1} << 31)) deflated.reset();
  const bool ok = begin_stream(png, info, width, height, color_type, options) &&
                  (deflated ? write_deflated(png, *deflated)
                            : stream_rows(png, pixels.data(), height, stride) && end_stream(png, info));
  // Released before the results are looked at, so every return below is free of it.
  png_destroy_write_struct(&png, &info);
  // Asked first, because a failed write also makes `ok` false, with only "write failed" as its
  // message.
  if (sink.error) return fail(Error::io(std::move(*sink.error), out));
  if (!ok) return fail(Error::message(fmt::format("PNG encoder: {}", sink.png_message)));
  // Up to a buffer of output may still wait here; committing earlier would publish a file without
  // its end.
  if (!sink.flush()) return fail(Error::io(std::move(*sink.error), out));
  if (auto c = file->commit(); !c) return fail(Error::io(std::move(c.error()), out));
  return {};
}


// libpng holds the address of `sink`, so the state lives on the heap and moving a StreamWriter
// leaves it in place.
struct StreamWriter::State {
  std::optional<fs::AtomicFile> file;
  Sink sink;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::size_t stride = 0;
  std::uint32_t rows_left = 0;
  // Set by the first failure. libpng cannot go on after an error jump, so write_rows and finish
  // refuse from then on.
  bool broken = false;
  std::filesystem::path path;  // as the caller gave it, for the errors
  ~State() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  HeadlessResult<> failure(bool ok) {
    if (ok) return {};
    broken = true;
    if (sink.error) return fail(Error::io(*sink.error, path));
    return fail(Error::message(fmt::format("PNG encoder: {}", sink.png_message)));
  }
};

StreamWriter::StreamWriter(std::unique_ptr<State> s) : state_(std::move(s)) {}
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;
StreamWriter::~StreamWriter() = default;

HeadlessResult<StreamWriter> StreamWriter::create(const fs::Place& out, std::uint32_t width, std::uint32_t height,
                                                  Channels channels, Options options,
                                                  const std::optional<fs::Place>& partial) {
  // Also keeps the stride above zero, by which write_rows divides.
  if (width == 0 || height == 0) return fail(Error::message("PNG encoder: image width or height is zero"));
  auto file = open_output(out, partial);
  if (!file) return fail(Error::io(std::move(file.error()), out.path()));
  auto s = std::make_unique<State>();
  s->path = out.path();
  s->file.emplace(std::move(*file));
  s->sink.fd = s->file->fd();
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s->sink, on_error, on_warning);
  if (!s->png) return fail(Error::message("PNG encoder: cannot start"));
  s->info = png_create_info_struct(s->png);
  if (!s->info) return fail(Error::message("PNG encoder: cannot start"));
  s->stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  s->rows_left = height;
  const int color_type = channels == Channels::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  if (auto r = s->failure(begin_stream(s->png, s->info, width, height, color_type, options)); !r) return fail(r.error());
  return StreamWriter(std::move(s));
}

HeadlessResult<> StreamWriter::write_rows(std::span<const std::uint8_t> rows) {
  State& s = *state_;
  // Rounded down, so callers pass whole rows.
  const std::size_t count = rows.size() / s.stride;
  if (s.broken || count > s.rows_left) return fail(Error::message("PNG encoder: more rows than the image holds"));
  s.rows_left -= static_cast<std::uint32_t>(count);
  return s.failure(stream_rows(s.png, rows.data(), count, s.stride));
}

// Succeeds only after exactly `height` rows. A writer dropped without this call never commits its
// file.
HeadlessResult<> StreamWriter::finish() {
  State& s = *state_;
  if (s.broken || s.rows_left != 0) return fail(Error::message("PNG encoder: the image is missing rows"));
  if (auto r = s.failure(end_stream(s.png, s.info)); !r) return r;
  if (!s.sink.flush()) return fail(Error::io(std::move(*s.sink.error), s.path));
  if (auto c = s.file->commit(); !c) return fail(Error::io(std::move(c.error()), s.path));
  return {};
}

}  // namespace png

}  // namespace zorva::headless
