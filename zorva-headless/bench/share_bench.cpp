// Share benchmark.
//
// Goals: `share` of the 1,000,000-node generator graph with --max 1000000 (every node) in
// at most 3 s end to end, with the size of data.js reported; the written page opened in
// headless Chromium (software WebGL) reaching its first drawn frame within 3 s for
// 100,000 nodes, and the figure for 1,000,000 reported.
//
// The bundles (generator graphs of 100k / 300k and 1M / 3M, Leiden stored, laid out) are
// built once with zorva-graph under $ZORVA_BENCH_DIR (default: the temporary folder)/
// zorva-share-bench and kept for later runs. Program runs are timed whole; the in-process
// figures split the work into preparing the view, building data.js and writing the folder.
// The browser figures come from the test peer in tests/browser-peer (puppeteer-core over
// Debian's /usr/bin/chromium); they are skipped when it is not installed.
// Runs: ZORVA_SHARE_RUNS (default 3), the median reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json/codec.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/share.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "bench_support.h"

namespace {

using namespace zorva::headless::bench;

int runs() { return zorva::testkit::run_count("ZORVA_SHARE_RUNS"); }
fs::path data_dir() { return tk::kept_dir("zorva-share-bench"); }
void must(const std::vector<std::string>& args) { tk::run_or_exit("share-bench", args); }

// A generator graph of `nodes` nodes and three times as many edges, Leiden stored, laid out.
fs::path graph(const std::string& program, const std::string& name, const std::string& nodes, const std::string& edges) {
  const fs::path b = data_dir() / (name + ".zorva");
  if (fs::exists(b / "derived" / "layout" / "active.json")) return b;
  must({program, "generate", "--nodes", nodes, "--edges", edges, "--out", b.string(), "--force"});
  must({program, "analyze", b.string(), "--only", "leiden"});
  must({program, "layout", b.string()});
  return b;
}

// Milliseconds from navigation to the first drawn frame of the page, by the browser peer;
// negative when the peer is missing or failed.
double first_frame_ms(const fs::path& page) {
  const fs::path peer = fs::path(ZORVA_BENCH_SOURCE_DIR) / ".." / "tests" / "browser-peer";
  if (!fs::exists(peer / "node_modules" / "puppeteer-core")) return -1.0;
  const fs::path spec = data_dir() / "probe.json";
  std::ofstream(spec) << "{\"page\": \"" << fs::absolute(page).string() << "\", \"out\": \"" << data_dir().string()
                      << "\", \"width\": 1600, \"height\": 1000, \"load_only\": true, \"timeout_ms\": 120000}";
  // The browser's one-instance socket goes in TMPDIR.
  const tk::TempDir sockets("zorva-chromium", tk::kForSockets);
  tk::EnvGuard env;
  env.set("TMPDIR", sockets.path().string());
  const tk::ChildRun r = tk::run_program({"node", (peer / "probe.mjs").string(), spec.string()});
  if (!r.ok) return -1.0;
  auto doc = zorva::json::parse(r.out);
  if (!doc || !doc->find("first_frame_ms")) return -1.0;
  const auto* errors = doc->find("page_errors");
  if (errors && !errors->as_array().empty()) std::fprintf(stderr, "[share-bench] page error: %s\n", r.out.c_str());
  return doc->find("first_frame_ms")->number_as_f64();
}

}  // namespace

int main() {
  const std::string program = tk::zorva_graph_program();
  if (!fs::exists(program)) {
    std::fprintf(stderr, "no program at %s (set ZORVA_GRAPH)\n", program.c_str());
    return 1;
  }
  const fs::path g100k = graph(program, "g100k", "100000", "300000");
  const fs::path g1m = graph(program, "g1m", "1000000", "3000000");
  std::printf("share benchmark: %d run(s) each, median wall time; load %.1f\n\n", runs(), tk::load_average());

  const fs::path out1m = data_dir() / "share-1m", out100k = data_dir() / "share-100k";
  const auto share_1m = median_run({program, "share", g1m.string(), "--out", out1m.string(), "--scope", "all", "--max",
                                    "1000000"}, runs());
  const auto share_100k = median_run({program, "share", g100k.string(), "--out", out100k.string(), "--scope", "all"}, runs());
  for (const auto& [what, r, out] : {std::tuple{"share 1M nodes / 3M edges, --max 1000000 (program)", &share_1m, &out1m},
                                     std::tuple{"share 100k nodes / 300k edges (program)", &share_100k, &out100k}}) {
    if (!*r) {
      std::printf("%-55s  failed\n", what);
      continue;
    }
    std::printf("%-55s  %7.3f s  (goal 3.0 s)  cpu %.2f s  peak %.0f MiB  data.js %.1f MB\n", what, (*r)->wall, (*r)->cpu,
                (*r)->peak_mib, static_cast<double>(fs::file_size(*out / "data.js")) / 1e6);
  }

  // In process, step by step, on the 1M graph.
  std::vector<double> prep_s, data_s, write_s;
  std::uint64_t bytes = 0, nodes = 0, edges = 0;
  for (int i = 0; i < runs(); ++i) {
    auto t0 = Clock::now();
    auto p = zorva::headless::render_view(g1m, {}, std::nullopt, 1600, 1000, {}, false, false);
    if (!p) {
      std::fprintf(stderr, "[share-bench] %s\n", p.error().text().c_str());
      return 1;
    }
    prep_s.push_back(since(t0));
    t0 = Clock::now();
    auto d = zorva::headless::share::share_data(*p, "all", 1600, 1000, 1000000);
    data_s.push_back(since(t0));
    bytes = 0;
    for (const auto& part : d->parts) bytes += part.size();
    nodes = d->summary.nodes;
    edges = d->summary.edges;
    t0 = Clock::now();
    (void)zorva::headless::share::write_share_bundle(*p, "all", 1600, 1000, 1000000, data_dir() / "share-inproc");
    write_s.push_back(since(t0) - data_s.back());
  }
  std::printf("\nin process, 1M graph (%llu nodes, %llu edges, data.js %.1f MB): prepare %.3f s, data %.3f s, write "
              "%.3f s\n",
              static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(edges), static_cast<double>(bytes) / 1e6,
              median(prep_s), median(data_s), median(write_s));

  std::printf("\nbrowser (headless Chromium, software WebGL, 1600x1000, navigation to first drawn frame):\n");
  for (const auto& [what, out, goal] : {std::tuple{"100k nodes", out100k, 3.0}, std::tuple{"1M nodes", out1m, 0.0}}) {
    std::vector<double> ms;
    for (int i = 0; i < runs(); ++i) ms.push_back(first_frame_ms(out / "index.html"));
    const double m = median(ms);
    if (m < 0)
      std::printf("  %-12s not run (browser peer missing or failed)\n", what);
    else if (goal > 0)
      std::printf("  %-12s %7.3f s  (goal %.1f s)\n", what, m / 1000.0, goal);
    else
      std::printf("  %-12s %7.3f s  (reported)\n", what, m / 1000.0);
  }
  return 0;
}
