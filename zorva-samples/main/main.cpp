// Makes the sample bundles' inputs:
//   zorva-sample social-media <folder> [--seed N]     the tables `zorva-graph import` reads
//   zorva-sample night-sky <folder> [--seed N]        the tables, positions.csv, film.txt, look.json
//   zorva-sample channel-network <folder> [--seed N]  the tables
//   zorva-sample default-view <bundle> <script>       views/default.json from script lines
//   zorva-sample still <in.png> <out.png> rgb|rgba    a card's still with its channels
//   zorva-sample film-frames <bundle> <composition>   the composition's film written as frames
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "channel_network.h"
#include "default_view.h"
#include "film.h"
#include "night_sky.h"
#include "social_media.h"
#include "still.h"

namespace {

int usage() {
  std::fputs("usage: zorva-sample social-media|night-sky|channel-network <folder> [--seed N]\n"
             "       zorva-sample default-view <bundle> <script>\n"
             "       zorva-sample still <in.png> <out.png> rgb|rgba\n"
             "       zorva-sample film-frames <bundle> <composition>\n",
             stderr);
  return 2;
}

int report(const zorva::Result<void, std::string>& ok) {
  if (ok) return 0;
  fmt::print(stderr, "error: {}\n", ok.error());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace s = zorva::samples;
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  if (command == "social-media" || command == "night-sky" || command == "channel-network") {
    std::uint64_t seed = command == "social-media" ? s::kDefaultSeed
                         : command == "night-sky"  ? s::kSkySeed
                                                   : s::kChannelSeed;
    if (argc == 5 && std::string_view(argv[3]) == "--seed") {
      const std::string_view text = argv[4];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
      if (ec != std::errc() || end != text.data() + text.size()) return usage();
    } else if (argc != 3) {
      return usage();
    }
    if (command == "night-sky") return report(s::write_sky(s::night_sky(seed), argv[2]));
    if (command == "channel-network") return report(s::write_channels(s::channel_network(seed), argv[2]));
    return report(s::write_tables(s::social_media(seed), argv[2]));
  }
  if (command == "default-view" && argc == 4) return report(s::write_default_view(argv[2], argv[3]));
  if (command == "film-frames" && argc == 4) return report(s::film_as_frames(argv[2], argv[3]));
  if (command == "still" && argc == 5) {
    const std::string_view channels = argv[4];
    if (channels != "rgb" && channels != "rgba") return usage();
    return report(s::rewrite_still(argv[2], argv[3], channels == "rgba"));
  }
  return usage();
}
