#include "zorva/compose/composition.h"

#include <cmath>
#include <limits>

#include "zorva/base/json/writer.h"
#include "zorva/base/utf8.h"

namespace zorva::compose {
namespace {

ComposeResult<void> write_form(const Composition& c, std::string& out, json::WriteOptions opts) {
  if (c.output.destination && !utf8::valid(*c.output.destination)) {
    return fail(ComposeError::format("path contains invalid UTF-8 characters"));
  }
  std::string text = json::to_text(c, opts);
  // A non-finite number is written as null, which no number field reads back.
  auto back = json::from_text<Composition>(text);
  if (!back) {
    return fail(ComposeError::format("the composition cannot be saved as it would not read back: " +
                                     back.error().message()));
  }
  if (out.empty()) out = std::move(text);
  else out += text;
  return {};
}

}  // namespace

std::uint64_t record_bytes(const Composition& c) {
  // A string that grows by appending holds, while it moves to a larger block, up to three
  // times its length: the old block and one twice its size.
  constexpr std::uint64_t kRest = std::uint64_t{1} << 20;
  const std::uint64_t script = c.animation.script.size(), escaped = json::json_string_size(c.animation.script);
  return 3 * escaped + 2 * script + kRest;
}

Result<Composition, std::string> read_text(std::string_view text) {
  auto r = json::from_text<Composition>(text);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

ComposeResult<void> write_pretty(const Composition& c, std::string& out) {
  return write_form(c, out, json::WriteOptions::pretty_print());
}

ComposeResult<void> write_compact(const Composition& c, std::string& out) {
  return write_form(c, out, json::WriteOptions::compact());
}

std::uint64_t film_frames(const Composition& c) {
  double n = std::round(c.animation.duration * c.output.fps);
  if (!(n >= 1.0)) return 1;
  if (n >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

}  // namespace zorva::compose
