// Makes the sample bundles' inputs:
//   zorva-sample social-media <folder> [--seed N]   the tables `zorva-graph import` reads
//   zorva-sample default-view <bundle> <script>     views/default.json from script lines
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "default_view.h"
#include "social_media.h"

namespace {

int usage() {
  std::fputs("usage: zorva-sample social-media <folder> [--seed N]\n"
             "       zorva-sample default-view <bundle> <script>\n",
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
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  if (command == "social-media") {
    std::uint64_t seed = zorva::samples::kDefaultSeed;
    if (argc == 5 && std::string_view(argv[3]) == "--seed") {
      const std::string_view text = argv[4];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
      if (ec != std::errc() || end != text.data() + text.size()) return usage();
    } else if (argc != 3) {
      return usage();
    }
    return report(zorva::samples::write_tables(zorva::samples::social_media(seed), argv[2]));
  }
  if (command == "default-view" && argc == 4) return report(zorva::samples::write_default_view(argv[2], argv[3]));
  return usage();
}
