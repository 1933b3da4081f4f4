#include "zorva/headless/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "zorva/base/fs.h"

namespace zorva::headless {

HeadlessResult<budget::Reservation> admit_image(std::uint32_t width, std::uint32_t height,
                                                std::uint64_t bytes_per_pixel, std::string_view what) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) return fail(Error::message(fmt::format("{} needs a width and a height of at least 1 pixel", what)));
  if (pixels >= kMaxImagePixels)
    return fail(Error::message(fmt::format("{} of {}×{} pixels is too large: an image must have fewer than {} pixels",
                                           what, width, height, kMaxImagePixels)));
  auto bytes = budget::checked_bytes(pixels, bytes_per_pixel, what);
  if (!bytes) return fail(Error::dataset(std::move(bytes.error())));
  auto r = budget::MemoryBudget::admit(budget::MemoryBudget::make_available(), *bytes, what);
  if (!r) return fail(Error::dataset(std::move(r.error())));
  return std::move(*r);
}

namespace png {

namespace {

// The buffered sink behind libpng's write callback.
struct Sink {
  int fd = -1;
  std::size_t used = 0;
  std::optional<IoError> error;
  std::string png_message;
  unsigned char buffer[8192];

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
  png_set_write_fn(png, png_get_error_ptr(png), on_write, on_flush);
  if (options.compression >= 0) png_set_compression_level(png, options.compression);
  if (!options.adaptive_filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool stream_rows(png_structp png, const std::uint8_t* rows, std::size_t count, std::size_t stride) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::size_t y = 0; y < count; ++y) png_write_row(png, rows + y * stride);
  return true;
}

bool end_stream(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

}  // namespace

HeadlessResult<> write(const std::filesystem::path& out, std::uint32_t width, std::uint32_t height, Channels channels,
                       std::span<const std::uint8_t> pixels, Options options) {
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (pixels.size() < stride * height) return fail(Error::message("the image holds fewer bytes than its size needs"));
  auto file = fs::AtomicFile::create(out);
  if (!file) return fail(Error::io(std::move(file.error())));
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
  const bool ok = begin_stream(png, info, width, height, color_type, options) &&
                  stream_rows(png, pixels.data(), height, stride) && end_stream(png, info);
  png_destroy_write_struct(&png, &info);
  if (sink.error) return fail(Error::io(std::move(*sink.error)));
  if (!ok) return fail(Error::message(fmt::format("PNG encoder: {}", sink.png_message)));
  if (!sink.flush()) return fail(Error::io(std::move(*sink.error)));
  if (auto c = file->commit(); !c) return fail(Error::io(std::move(c.error())));
  return {};
}


struct StreamWriter::State {
  std::optional<fs::AtomicFile> file;
  Sink sink;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::size_t stride = 0;
  std::uint32_t rows_left = 0;
  bool broken = false;
  ~State() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  HeadlessResult<> failure(bool ok) {
    if (ok) return {};
    broken = true;
    if (sink.error) return fail(Error::io(*sink.error));
    return fail(Error::message(fmt::format("PNG encoder: {}", sink.png_message)));
  }
};

StreamWriter::StreamWriter(std::unique_ptr<State> s) : state_(std::move(s)) {}
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;
StreamWriter::~StreamWriter() = default;

HeadlessResult<StreamWriter> StreamWriter::create(const std::filesystem::path& out, std::uint32_t width,
                                                  std::uint32_t height, Channels channels, Options options) {
  if (width == 0 || height == 0) return fail(Error::message("PNG encoder: image width or height is zero"));
  auto file = fs::AtomicFile::create(out);
  if (!file) return fail(Error::io(std::move(file.error())));
  auto s = std::make_unique<State>();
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
  const std::size_t count = rows.size() / s.stride;
  if (s.broken || count > s.rows_left) return fail(Error::message("PNG encoder: more rows than the image holds"));
  s.rows_left -= static_cast<std::uint32_t>(count);
  return s.failure(stream_rows(s.png, rows.data(), count, s.stride));
}

HeadlessResult<> StreamWriter::finish() {
  State& s = *state_;
  if (s.broken || s.rows_left != 0) return fail(Error::message("PNG encoder: the image is missing rows"));
  if (auto r = s.failure(end_stream(s.png, s.info)); !r) return r;
  if (!s.sink.flush()) return fail(Error::io(std::move(*s.sink.error)));
  if (auto c = s.file->commit(); !c) return fail(Error::io(std::move(c.error())));
  return {};
}

}  // namespace png

}  // namespace zorva::headless
