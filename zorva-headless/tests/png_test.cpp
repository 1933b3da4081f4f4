// PNG files: what is written reads back, a failure leaves what was there, and image sizes
// are checked before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>

#include "headless_fixture.h"
#include "zorva/headless/png.h"
#include "zorva/headless/png_render.h"

namespace zorva::headless {
namespace {

using namespace testing;

TEST(PngFile, WritesRowsThatReadBackAndReplacesOnlyWhenDone) {
  TempDir tmp;
  std::vector<std::uint8_t> rgba(5 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  const fs::path out = tmp / "p.png";
  write_file(out, "old");
  ASSERT_TRUE(png::write(out, 5, 3, png::Channels::Rgba, rgba));
  const Image img = read_png(out);
  EXPECT_EQ(img.width, 5u);
  EXPECT_EQ(img.height, 3u);
  EXPECT_EQ(img.bytes, rgba);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  auto missing = png::write(tmp / "no" / "p.png", 5, 3, png::Channels::Rgba, rgba);
  ASSERT_FALSE(missing);
  // The path the caller gave, and the folder that is not there.
  EXPECT_EQ(missing.error().context(),
            (tmp / "no" / "p.png").string() + " (the folder " + (tmp / "no").string() + " does not exist)");
  EXPECT_EQ(std::get<IoError>(missing.error().wrapped()).text(), "No such file or directory");
  auto short_image = png::write(out, 5, 4, png::Channels::Rgba, rgba);
  ASSERT_FALSE(short_image);
  EXPECT_EQ(read_png(out).bytes, rgba);  // the file written before is kept
}

// A writer that names its partial file writes there, over what a killed run left, and
// leaves only the image once it is in place.
TEST(PngFile, ANamedPartialFileIsWhereTheImageIsWritten) {
  TempDir tmp;
  std::vector<std::uint8_t> rgba(5 * 3 * 4, 200);
  const fs::path out = tmp / "p.png", partial = tmp / ".p.png.partial";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  write_file(partial, "left by a killed run");
  ASSERT_TRUE(png::write(out, 5, 3, png::Channels::Rgba, rgba, {}, partial));
  EXPECT_EQ(read_png(out).bytes, rgba);
  EXPECT_EQ(listing(), std::vector<std::string>{"p.png"});

  auto stream = png::StreamWriter::create(out, 5, 3, png::Channels::Rgba, {}, partial);
  ASSERT_TRUE(stream);
  EXPECT_EQ(listing(), (std::vector<std::string>{".p.png.partial", "p.png"}));
  ASSERT_TRUE(stream->write_rows(rgba));
  ASSERT_TRUE(stream->finish());
  EXPECT_EQ(listing(), std::vector<std::string>{"p.png"});
}

// The fast options deflate bands of rows (about 1 MiB of filtered rows each) on all cores
// and join them into one stream: every size reads back exactly, whatever the band count and
// however many rows the last band keeps.
// The data chunks' lengths, in file order.
std::vector<std::uint32_t> data_chunk_lengths(const fs::path& file) {
  const std::string bytes = read_text(file);
  std::vector<std::uint32_t> out;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (bytes.compare(at + 4, 4, "IDAT") == 0) out.push_back(length);
    at += 12 + std::size_t{length};
  }
  return out;
}

TEST(PngFile, BandedRowsReadBackAsWritten) {
  struct Case {
    std::uint32_t width, height;
    png::Channels channels;
  };
  const Case cases[] = {
      {7, 5, png::Channels::Rgba},       // one band
      {700, 749, png::Channels::Rgba},   // 374 rows a band: three, the last of one row
      {1000, 1100, png::Channels::Rgb},  // three bands of 349 rows and one of 53
      {1, 300000, png::Channels::Rgb},   // rows of 4 bytes: one band of 262144 rows, then the rest
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<std::uint8_t> pixels(std::size_t{c.width} * c.height * static_cast<std::size_t>(c.channels));
    // Flat runs between noise: the filter's differences and zlib's matches both matter.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      state = state * 1103515245u + 12345u;
      pixels[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(i / 4096);
    }
    const fs::path banded = tmp / "banded.png", whole = tmp / "whole.png";
    ASSERT_TRUE(png::write(banded, c.width, c.height, c.channels, pixels, png::Options{1, false}));
    ASSERT_TRUE(png::write(whole, c.width, c.height, c.channels, pixels));
    const Image a = read_png(banded), b = read_png(whole);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    EXPECT_EQ(a.channels, static_cast<std::uint32_t>(c.channels));
    EXPECT_TRUE(a.bytes == pixels);
    EXPECT_TRUE(b.bytes == pixels);
    // Both encoders cut the compressed data into chunks of at most 4096 bytes.
    for (const fs::path& f : {banded, whole}) {
      const std::vector<std::uint32_t> chunks = data_chunk_lengths(f);
      ASSERT_FALSE(chunks.empty()) << f;
      EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), 4096u) << f;
      EXPECT_GT(chunks.front(), 0u) << f;
    }
  }
}

TEST(PngFile, ImageSizesAreCheckedFirst) {
  EXPECT_TRUE(admit_image(1600, 1200, 4, "the PNG"));
  auto zero = admit_image(0, 10, 4, "the PNG");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "the PNG needs a width and a height of at least 1 pixel");
  auto big = admit_image(32768, 32768, 4, "the PNG");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(),
            "the PNG of 32768×32768 pixels is too large: an image must have fewer than 1073741824 pixels");
  EXPECT_TRUE(admit_image(32767, 32768, 0, "the PNG"));  // just below the limit, nothing to hold
}

TEST(PngFile, LegendPaintedIntoDrawnPixels) {
  Showcase s;
  make_showcase(s);
  auto p = render_view(s.bundle, {}, "", 400, 300, {}, false);
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> rgba(400 * 300 * 4, 0);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  const fs::path out = s.dir / "v.png";
  ASSERT_TRUE(finish_png(rgba, 400, 300, *p, out, {0, 0, 0}, true));
  const Image with = read_png(out);
  std::vector<std::uint8_t> plain(400 * 300 * 4, 0);
  ASSERT_TRUE(finish_png(plain, 400, 300, *p, out, {0, 0, 0}, false));
  const Image without = read_png(out);
  // The panel starts at 0.6 × 16.8 = 10.08 px: pixel (20, 20) is panel, (300, 250) is not.
  EXPECT_NE(with.at(20, 20)[0], 0);
  EXPECT_EQ(with.at(300, 250)[0], 0);
  EXPECT_EQ(without.at(20, 20)[0], 0);
}

}  // namespace
}  // namespace zorva::headless
