// Inputs with many columns or properties: the preview and the import of a CSV whose
// header names 200,000 columns (1.9 MB), a GraphML file of 40,000 node keys that share
// one attribute name, with a value for each on two nodes (4.7 MB), and a node-link
// document whose first node has 40,000 properties. The cost per column is constant, so
// each runs in a time proportional to its size; the CSV's import is refused by the bound
// on properties, after detection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zorva/import/import.h"
#include "zorva/import/preview.h"

using namespace zorva::import;

namespace {

struct Inputs {
  std::filesystem::path dir, csv, graphml, nodelink;

  static std::filesystem::path write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return p;
  }

  Inputs() {
    dir = std::filesystem::temp_directory_path() / ("zorva-wide-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += (i ? ",c" : "c") + std::to_string(i);
    text += '\n';
    for (int i = 0; i < 200'000; ++i) text += (i ? "," : "") + std::to_string(i % 10);
    text += '\n';
    csv = write(dir / "wide.csv", text);

    constexpr int kKeys = 40'000;
    text = "<?xml version=\"1.0\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n";
    for (int i = 0; i < kKeys; ++i) {
      text += "<key id=\"d" + std::to_string(i) + "\" for=\"node\" attr.name=\"a\" attr.type=\"int\"/>\n";
    }
    text += "<graph edgedefault=\"directed\">\n";
    for (int v = 0; v < 2; ++v) {
      text += "<node id=\"n" + std::to_string(v) + "\">";
      for (int i = 0; i < kKeys; ++i) text += "<data key=\"d" + std::to_string(i) + "\">" + std::to_string(i) + "</data>";
      text += "</node>\n";
    }
    text += "<edge source=\"n0\" target=\"n1\"/>\n</graph></graphml>\n";
    graphml = write(dir / "keys.graphml", text);

    text = R"({"nodes": [{"id": 0)";
    for (int i = 0; i < 40'000; ++i) text += ", \"p" + std::to_string(i) + "\": " + std::to_string(i);
    text += R"(}, {"id": 1}], "links": [{"source": 0, "target": 1}]})";
    nodelink = write(dir / "props.json", text);
  }
  ~Inputs() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const std::filesystem::path& pick(std::int64_t which) const { return which == 0 ? csv : which == 1 ? graphml : nodelink; }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

const char* kNames[] = {"csv_200000_columns", "graphml_40000_keys", "nodelink_40000_properties"};

void BM_Preview(benchmark::State& state) {
  const auto& path = inputs().pick(state.range(0));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    auto p = sources::inspect(path, {}, sources::kDialogScanLimit);
    if (!p) {
      state.SkipWithError(p.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(p->index());
  }
}
BENCHMARK(BM_Preview)->DenseRange(0, 2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  const auto& path = inputs().pick(state.range(0));
  state.SetLabel(kNames[state.range(0)]);
  const auto dest = inputs().dir / "out.zorva";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    state.ResumeTiming();
    auto r = pipeline::run(pipeline::FileSource{path}, dest, {});
    // The wide CSV is refused by the bound on properties; that refusal is what is timed.
    if (!r && state.range(0) != 0) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_Import)->DenseRange(0, 2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
