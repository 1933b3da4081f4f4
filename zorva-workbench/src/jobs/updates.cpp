/*
 * Fetches the description of the latest release and compares version numbers. An external download
 * program reads the feed, and its output is parsed as JSON into a Release; a failure on the way
 * comes back as a sentence in the same variant. Version texts are reduced to three numbers and a
 * release mark, which is all that is_newer looks at.
 */
#include "zorva/workbench/jobs/updates.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/json.h"
#include "zorva/base/process.h"
#include "zorva/base/utf8.h"
#include "zorva/base/version.h"

namespace zorva::workbench::updates {


bool is_https(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  return address.size() > kScheme.size() && utf8::ascii_lower(address.substr(0, kScheme.size())) == kScheme;
}

// Never fails: "v1.4.x-beta" gives 1, 4, 0 and is no release. Text after the first dash and parts
// after the third are ignored.
Version parse_version(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    text = text.substr(0, dash);
    v.is_release = false;
  }
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3 && at <= text.size(); ++part) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    std::string_view piece = text.substr(at, dot - at);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // A part counts only if it is a number to its last character; anything else, or a value too
    // large for 64 bits, becomes 0.
    v.numbers[part] = !piece.empty() && ec == std::errc() && end == piece.data() + piece.size() ? n : 0;
    at = dot + 1;
  }
  return v;
}

// With equal numbers, 1.4.0 is newer than 1.4.0-beta, but one pre-release is never newer than
// another.
bool is_newer(const Version& feed, const Version& running) {
  if (feed.numbers != running.numbers) return feed.numbers > running.numbers;
  return feed.is_release && !running.is_release;
}

std::string_view feed_host() { return ZORVA_UPDATE_HOST; }

std::string feed_address() { return fmt::format("https://{}/download/zorva/latest/linux-x64.json", feed_host()); }

std::string client_identification() { return fmt::format("Zorva/{} ({})", version::number(), "linux"); }

std::variant<files::Release, std::string> fetch_release(std::string_view address, std::string_view client,
                                                        const std::atomic<bool>* cancel, std::string_view program) {
  if (!is_https(address)) return fmt::format("the update feed must be an https address: {}", address);
  const std::string name(program);
  // The feed is a few hundred bytes; anything far larger (1 MiB) is not a feed.
  process::RunOptions options;
  options.cancel = cancel;
  // These are curl's options: -f turns an HTTP error into a failing status, -S keeps the message
  // despite -s, and --proto holds redirects to https.
  auto ran = process::run({name, "-fsSL", "--max-time", "20", "--proto", "=https", "-A", std::string(client),
                           std::string(address)},
                          options);
  if (!ran) return fmt::format("could not run {}: {}", name, ran.error().text());
  if (ran->stopped) return std::string("cancelled");
  if (ran->overflowed) return std::string("unreadable update feed: it is larger than 1 MiB");
  if (ran->status != 0) {
    const std::string_view said = utf8::trim_white_space(ran->err);
    if (said.empty()) return fmt::format("{} ended with status {}", name, ran->status);
    return utf8::lossy(said);
  }
  auto release = json::from_text<files::Release>(ran->out);
  if (!release) return "unreadable update feed: " + release.error().text();
  return std::move(*release);
}

}  // namespace zorva::workbench::updates
