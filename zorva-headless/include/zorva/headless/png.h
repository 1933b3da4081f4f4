#pragma once
// PNG files of the headless renders: 8-bit RGB or RGBA, not interlaced, written through an
// 8 KiB buffer into a temporary file that is renamed over the output once the end chunk is
// written, so a failed write leaves what was there before. And the size checks every image
// goes through before its pixels are allocated.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "zorva/base/fs.h"
#include "zorva/core/budget.h"
#include "zorva/headless/error.h"

namespace zorva::headless {

// Images hold fewer pixels than this.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 30;

// Refuses an image without pixels, one of 2^30 pixels or more, and one whose `bytes_per_pixel`
// bytes per pixel the memory available now cannot hold; the reservation holds them until
// it is dropped. `what` names the image in the messages ("the PNG", "the snapshot"). Without
// a budget, one of the memory available now.
HeadlessResult<budget::Reservation> admit_image(std::uint32_t width, std::uint32_t height,
                                                std::uint64_t bytes_per_pixel, std::string_view what,
                                                const budget::SharedBudget& memory = {});

namespace png {

enum class Channels : std::uint8_t { Rgb = 3, Rgba = 4 };

// zlib's level (-1: the encoder's default) and whether rows keep the encoder's adaptive
// choice of filter (false: the Sub filter on every row, much faster to write; a whole image
// is then deflated in bands of rows on all cores).
struct Options {
  int compression = -1;
  bool adaptive_filters = true;
};

// Writes `pixels` (height rows of width × channels bytes, top row first). The file is
// written under `partial` beside `out` when one is named (what a killed run left there is
// replaced), else under a random temporary name; both in the folder of `out`'s place.
HeadlessResult<> write(const zorva::fs::Place& out, std::uint32_t width, std::uint32_t height, Channels channels,
                       std::span<const std::uint8_t> pixels, Options options = {},
                       const std::optional<zorva::fs::Place>& partial = std::nullopt);

// The same file written strip by strip, for images larger than memory: rows go to the
// encoder as they come (under `partial` when named, as for write), and finish() writes the
// end chunk and renames the file over `out`. Dropped unfinished, it leaves `out` as it was.
class StreamWriter {
 public:
  static HeadlessResult<StreamWriter> create(const zorva::fs::Place& out, std::uint32_t width, std::uint32_t height,
                                             Channels channels, Options options = {},
                                             const std::optional<zorva::fs::Place>& partial = std::nullopt);
  StreamWriter(StreamWriter&&) noexcept;
  StreamWriter& operator=(StreamWriter&&) noexcept;
  ~StreamWriter();
  // `rows` whole rows of width × channels bytes each.
  HeadlessResult<> write_rows(std::span<const std::uint8_t> rows);
  HeadlessResult<> finish();

  struct State;

 private:
  explicit StreamWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

}  // namespace png

}  // namespace zorva::headless
