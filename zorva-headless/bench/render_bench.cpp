// Headless render benchmark, with graph-tool's graph_draw as the peer in the same run.
//
// Goals: `render` of the 1,000,000-node / ~8,000,000-edge generator graph (multilevel
// layout, Leiden colour, PageRank size) to a 3840×2160 PNG with legend in at most 5 s end
// to end; a 100,000-node Barabási–Albert graph at 2000×2000 at least 20× faster than
// graph_draw with the same positions and colours; `render --format svg` of the 100k graph in
// at most 2 s; `snapshot` of the 1M graph at 2048² in at most 1 s.
//
// The bundles are built once with zorva-graph (generate or import, analyze, layout) under
// $ZORVA_BENCH_DIR (default: the temporary folder)/zorva-render-bench and kept for later
// runs. Each program run is timed whole (start to exit); the in-process figures split the
// work into its steps. Runs: ZORVA_RENDER_RUNS (default 3), the median reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/headless/png.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/snapshot.h"
#include "zorva/headless/svg_render.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"
#include "bench_support.h"

namespace {

using namespace zorva::headless::bench;

int runs() { return zorva::testkit::run_count("ZORVA_RENDER_RUNS"); }
fs::path data_dir() { return tk::kept_dir("zorva-render-bench"); }
void must(const std::vector<std::string>& args) { tk::run_or_exit("render-bench", args); }

// The generator graph: 1M nodes, 8M edges, Leiden and PageRank stored, multilevel layout.
fs::path million(const std::string& program) { return tk::million_graph(program, "zorva-render-bench", "render-bench"); }

// A Barabási–Albert graph of 100,000 nodes (4 edges per new node) from igraph, imported.
fs::path barabasi(const std::string& program) {
  const fs::path b = data_dir() / "ba100k.zorva";
  if (fs::exists(b / "derived" / "layout" / "active.json")) return b;
  const fs::path csv = data_dir() / "ba100k.csv";
  const auto gen = tk::run_python_code(
      "import sys, igraph\n"
      "g = igraph.Graph.Barabasi(100000, 4, directed=False)\n"
      "with open(sys.argv[1], 'w') as f:\n"
      "    f.write('source,target\\n')\n"
      "    for s, t in g.get_edgelist(): f.write(f'{s},{t}\\n')\n",
      {csv.string()});
  if (gen.status != 0) {
    std::fprintf(stderr, "[render-bench] igraph could not make the BA graph: %s\n", gen.err.c_str());
    std::exit(1);
  }
  must({program, "import", csv.string(), "--out", b.string(), "--force", "--undirected"});
  must({program, "analyze", b.string(), "--only", "leiden,pagerank"});
  must({program, "layout", b.string(), "--algorithm", "multilevel"});
  return b;
}

// Program runs, timed whole; none when the program does not have the subcommand yet.
std::optional<tk::ChildRun> best_of(const std::vector<std::string>& args) { return median_run(args, runs()); }

void report(const char* what, const std::optional<tk::ChildRun>& r, double goal) {
  if (!r) {
    std::printf("%-58s  (not run: the program lacks it or failed)\n", what);
    return;
  }
  std::printf("%-58s  %7.3f s  (goal %.1f s)  cpu %.2f s  peak %.0f MiB\n", what, r->wall, goal, r->cpu, r->peak_mib);
}

zorva::headless::PreparedRender prepare(const fs::path& bundle, std::uint32_t w, std::uint32_t h) {
  zorva::headless::HeadlessView view;
  view.style.color.source = zorva::render::style::Source::analysis("leiden");
  view.style.size.source = zorva::render::style::Source::analysis("pagerank");
  auto p = zorva::headless::render_view(bundle, view, std::nullopt, w, h, {}, false);
  if (!p) {
    std::fprintf(stderr, "[render-bench] %s\n", p.error().text().c_str());
    std::exit(1);
  }
  return std::move(*p);
}

// graph_draw of the prepared 100k graph at the same positions and node colours; seconds
// of the draw, or a negative value when graph-tool is missing.
double graph_tool_peer(const zorva::headless::PreparedRender& p, std::uint32_t size) {
  const fs::path dir = data_dir();
  const auto& pos = *p.spatial->positions;
  {
    std::ofstream nodes(dir / "peer-nodes.txt");
    for (std::uint32_t n = 0; n < pos.size(); ++n) {
      const auto c = zorva::render::scene::node_color(p.scene, n);
      nodes << pos[n][0] << ' ' << pos[n][1] << ' ' << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
    }
    std::ofstream edges(dir / "peer-edges.txt");
    const auto src = p.spatial->sources(), dst = p.spatial->targets();
    for (std::size_t e = 0; e < src.size(); ++e) edges << src[e] << ' ' << dst[e] << '\n';
  }
  const std::string script = std::string(ZORVA_BENCH_SOURCE_DIR) + "/graph_tool_draw.py";
  const auto run = tk::run_python(script, {(dir / "peer-nodes.txt").string(), (dir / "peer-edges.txt").string(),
                                           (dir / "peer.png").string(), std::to_string(size)});
  if (run.status != 0) {
    std::fprintf(stderr, "[render-bench] graph-tool peer failed: %s\n", run.err.c_str());
    return -1.0;
  }
  return std::atof(run.out.c_str());
}

}  // namespace

// Parts to run: the comma-separated words of the first argument (program, snapshot, svg,
// peer), all of them without one.
bool wanted(int argc, char** argv, const char* part) {
  if (argc < 2) return true;
  const std::string list = std::string(",") + argv[1] + ",";
  return list.find(std::string(",") + part + ",") != std::string::npos;
}

int main(int argc, char** argv) {
  const std::string program = tk::zorva_graph_program();
  if (!fs::exists(program)) {
    std::fprintf(stderr, "no program at %s (set ZORVA_GRAPH)\n", program.c_str());
    return 1;
  }
  const fs::path g1m = million(program), ba = barabasi(program);
  const fs::path out = data_dir() / "out";
  fs::create_directories(out);
  std::printf("render benchmark: %d run(s) each, median wall time; load %.1f\n\n", runs(), tk::load_average());

  // Program runs first: nothing of ours has started a thread pool yet.
  std::optional<tk::ChildRun> png_ba;
  if (wanted(argc, argv, "program")) {
  const auto png_1m = best_of({program, "render", g1m.string(), "--out", (out / "g1m.png").string(), "--width",
                               "3840", "--height", "2160", "--color", "analysis:leiden", "--size", "analysis:pagerank"});
  png_ba = best_of({program, "render", ba.string(), "--out", (out / "ba.png").string(), "--width", "2000",
                               "--height", "2000", "--color", "analysis:leiden", "--size", "analysis:pagerank"});
  const auto svg_ba = best_of({program, "render", ba.string(), "--out", (out / "ba.svg").string(), "--width", "2000",
                               "--height", "2000", "--color", "analysis:leiden", "--size", "analysis:pagerank"});
  const auto snap = best_of({program, "snapshot", g1m.string(), "--out", (out / "snap.png").string(), "--size", "2048"});
  report("render 1M/8M -> 3840x2160 PNG with legend (program)", png_1m, 5.0);
  report("render BA 100k -> 2000x2000 PNG (program)", png_ba, 0.0);
  report("render --format svg BA 100k, 2000x2000 (program)", svg_ba, 2.0);
  report("snapshot 1M at 2048x2048 (program)", snap, 1.0);
  }

  // In process, step by step.
  std::printf("\nin process (median of %d):\n", runs());
  if (wanted(argc, argv, "snapshot")) {
    std::vector<double> open_s, raster_s, png_s;
    for (int i = 0; i < runs(); ++i) {
      auto t0 = Clock::now();
      auto ds = zorva::store::dataset::open(g1m);
      auto name = zorva::layout::slot::active_name(*ds);
      auto lay = zorva::layout::slot::load_positions(*ds, *name);
      open_s.push_back(since(t0));
      t0 = Clock::now();
      auto rgb = zorva::headless::snapshot::raster(*ds, lay->positions, lay->meta.bounds, 2048, false);
      raster_s.push_back(since(t0));
      t0 = Clock::now();
      (void)zorva::headless::png::write(out / "snap-inproc.png", 2048, 2048, zorva::headless::png::Channels::Rgb, rgb->rgb, {1, false});
      png_s.push_back(since(t0));
    }
    std::printf("  snapshot 1M 2048^2: open+positions %.3f s, raster %.3f s, PNG %.3f s, total %.3f s\n",
                median(open_s), median(raster_s), median(png_s), median(open_s) + median(raster_s) + median(png_s));
  }
  double svg_total = 0;
  if (wanted(argc, argv, "svg")) {
    std::vector<double> prep_s, doc_s, text_s, write_s;
    std::uint64_t bytes = 0, elements = 0;
    for (int i = 0; i < runs(); ++i) {
      auto t0 = Clock::now();
      auto p = prepare(ba, 2000, 2000);
      prep_s.push_back(since(t0));
      t0 = Clock::now();
      const auto doc = zorva::headless::svg_document(p, 2000, 2000, {0, 0, 0}, true);
      doc_s.push_back(since(t0));
      elements = doc.children().size();
      t0 = Clock::now();
      const std::string text = zorva::headless::svg::serialize(doc);
      text_s.push_back(since(t0));
      t0 = Clock::now();
      (void)zorva::fs::write_atomic(out / "ba-inproc.svg", text);
      write_s.push_back(since(t0));
      bytes = text.size();
    }
    svg_total = median(prep_s) + median(doc_s) + median(text_s) + median(write_s);
    std::printf("  SVG BA 100k 2000^2 (%llu elements, %.1f MB): prepare %.3f s, document %.3f s, text %.3f s, "
                "write %.3f s, total %.3f s\n",
                static_cast<unsigned long long>(elements), static_cast<double>(bytes) / 1e6, median(prep_s),
                median(doc_s), median(text_s), median(write_s), svg_total);
  }

  if (!wanted(argc, argv, "peer")) return 0;
  std::printf("\npeer (graph-tool graph_draw, cairo, same positions and colours, 2000x2000):\n");
  const auto p = prepare(ba, 2000, 2000);
  const double peer = graph_tool_peer(p, 2000);
  if (peer < 0) {
    std::printf("  not run (python3-graph-tool missing)\n");
  } else {
    std::printf("  graph_draw %.3f s\n", peer);
    if (png_ba) std::printf("  zorva render PNG end to end %.3f s: %.1fx faster (goal 20x)\n", png_ba->wall, peer / png_ba->wall);
    // Only when the svg part ran: otherwise there is no time to compare.
    if (svg_total > 0) std::printf("  zorva SVG in process %.3f s: %.1fx faster\n", svg_total, peer / svg_total);
  }
  return 0;
}
